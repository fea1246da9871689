#include "library/readers/lzh.h"

#include <algorithm>

#include "library/base/errors.h"

namespace vorpex {

// ---- Bit reader ------------------------------------------------------------

void MsbBitReader::Reset(ByteSource& in) {
    src_ = &in;
    eof_ = false;
    overrun_ = 0;
    r = Regs{};
    r.next = r.end = in_;
}

void MsbBitReader::FillInput() {
    size_t have = static_cast<size_t>(r.end - r.next);
    if (have && r.next != in_) std::memmove(in_, r.next, have);
    while (!eof_ && have < 8) {
        const size_t got = src_->Pull(in_ + have, kInSize - have);
        if (got == 0) eof_ = true;
        have += got;
    }
    r.next = in_;
    r.end = in_ + have;
}

void MsbBitReader::SlowRefill() {
    if (r.end - r.next < 8 && !eof_) FillInput();
    if (r.FastRefill()) return;
    // The last bytes one at a time, then zeros; what lies below count goes.
    r.buf &= r.count ? ~uint64_t{0} << (64 - r.count) : 0;
    while (r.count <= 56) {
        uint64_t b = 0;
        if (r.next < r.end)
            b = *r.next++;
        else
            overrun_++;
        r.buf |= b << (56 - r.count);
        r.count += 8;
    }
}

// ---- Output window ------------------------------------------------------------

LzWindow::LzWindow() : buf_(new uint8_t[kHist + kChunk + kSlack]) {
    base_ = buf_.get() + kHist;
    flushAt_ = base_ + kChunk;
}

LzWindow::~LzWindow() = default;

void LzWindow::Reset(ByteSink& sink, uint64_t size, size_t hist) {
    sink_ = &sink;
    size_ = size;
    flushed_ = 0;
    hist_ = std::min(hist, kHist);
    failed_ = false;
    o = base_;
    lowest = base_;
    Limits();
}

void LzWindow::Prime(const uint8_t* data, size_t n) {
    n = std::min(n, hist_);
    std::memcpy(base_ - n, data, n);
    lowest = base_ - n;
}

void LzWindow::Limits() {
    const uint64_t left = size_ - flushed_;  // counted from base_
    if (left >= kChunk + kMaxMatch)
        fastLimit = flushAt_;
    else if (left > kMaxMatch)
        fastLimit = base_ + (left - kMaxMatch);
    else
        fastLimit = base_;
}

bool LzWindow::Flush() {
    const size_t n = static_cast<size_t>(o - base_);
    if (failed_ || (n && !sink_->Put(base_, n))) {
        failed_ = true;
        return false;
    }
    flushed_ += n;
    // The last hist bytes stay as history just below base_.
    const size_t keep = std::min(hist_, static_cast<size_t>(o - lowest));
    std::memmove(base_ - keep, o - keep, keep);
    lowest = base_ - keep;
    o = base_;
    Limits();
    return true;
}

bool LzWindow::Finish() {
    if (failed_) return false;
    if (o == base_) return true;
    return Flush();
}

// ---- Tables -------------------------------------------------------------------

namespace {

constexpr unsigned kNC = 510;  // literal/length alphabet: 256 literals, lengths 3 to 256
constexpr unsigned kNT = 19;   // code-length alphabet
constexpr unsigned kCBit = 9;
constexpr unsigned kTBit = 5;
constexpr unsigned kMaxLen = 16;
constexpr unsigned kMaxNP = 17;

// Entry: value << 16 | flags | extra << 8 | bits to take.
constexpr uint32_t kLit = 0x8000;   // value is a literal byte
constexpr uint32_t kLink = 0x2000;  // value is the offset of a sub-table of 'extra' index bits
constexpr uint32_t kBad = 0x1000;   // no code here
constexpr uint32_t kBadEntry = kBad;

constexpr unsigned kLitRoot = 12;
constexpr unsigned kPosRoot = 8;
constexpr unsigned kLenRoot = 8;
// A complete code of at most 16 bits has at most one prefix per two long
// codes, each with a sub-table of at most 2^(16 - root) entries.
constexpr size_t kLitCap = (1u << kLitRoot) + (kNC / 2) * (1u << (kMaxLen - kLitRoot));
constexpr size_t kPosCap = (1u << kPosRoot) + (kMaxNP / 2) * (1u << (kMaxLen - kPosRoot));
constexpr size_t kLenCap = (1u << kLenRoot) + (kNT / 2) * (1u << (kMaxLen - kLenRoot));

enum class Alphabet { LitLen, Pos, CodeLen };

uint32_t SymbolEntry(Alphabet a, unsigned sym, unsigned bits) {
    switch (a) {
        case Alphabet::LitLen:
            if (sym < 256) return (sym << 16) | kLit | bits;
            return ((sym - 253) << 16) | bits;  // match length
        case Alphabet::Pos:
            // Position code p: 0 is distance 0, else 2^(p-1) plus p - 1 more bits.
            if (sym == 0) return bits;
            return ((1u << (sym - 1)) << 16) | ((sym - 1) << 8) | bits;
        case Alphabet::CodeLen:
            return (sym << 16) | bits;
    }
    return kBadEntry;
}

// Builds the lookup table of a canonical code read most significant bit
// first: 2^root entries indexed by the next root bits, then sub-tables for
// longer codes. A code must be complete; a code with no lengths at all gives
// a table of bad entries (an error only once it is used). Codes are taken in
// canonical order (by length, then symbol), so each one's entries follow the
// last one's and every table entry is written once.
bool BuildTable(const uint8_t* lens, unsigned n, Alphabet a, unsigned root, uint32_t* table, size_t cap) {
    unsigned count[kMaxLen + 1] = {};
    for (unsigned i = 0; i < n; ++i) count[lens[i]]++;
    count[0] = 0;
    const size_t rootSize = size_t{1} << root;
    uint32_t room = 1;
    unsigned used = 0;
    for (unsigned len = 1; len <= kMaxLen; ++len) {
        room <<= 1;
        if (count[len] > room) return false;  // over-subscribed
        room -= count[len];
        used += count[len];
    }
    if (used == 0) {
        std::fill(table, table + rootSize, kBadEntry);
        return true;
    }
    if (room != 0) return false;  // incomplete

    unsigned first[kMaxLen + 2];
    first[1] = 0;
    for (unsigned len = 1; len <= kMaxLen; ++len) first[len + 1] = first[len] + count[len];
    uint16_t sorted[kNC];
    for (unsigned s = 0; s < n; ++s)
        if (lens[s]) sorted[first[lens[s]]++] = static_cast<uint16_t>(s);

    unsigned k = 0;
    size_t pos = 0;
    for (unsigned len = 1; len <= root && len <= kMaxLen; ++len) {
        const size_t span = size_t{1} << (root - len);
        for (unsigned i = 0; i < count[len]; ++i, pos += span)
            std::fill(table + pos, table + pos + span, SymbolEntry(a, sorted[k++], len));
        count[len] = 0;
    }
    // The rest of the root: one link per prefix of the longer codes, to a
    // sub-table as wide as the prefix's codes need to fill it.
    size_t nextFree = rootSize;
    while (k < used) {
        unsigned w = lens[sorted[k]] - root;
        for (int64_t slots = int64_t{1} << w; root + w < kMaxLen; slots <<= 1) {
            slots -= count[root + w];
            if (slots <= 0) break;
            ++w;
        }
        const size_t size = size_t{1} << w;
        if (pos >= rootSize || nextFree + size > cap) return false;
        table[pos++] = (static_cast<uint32_t>(nextFree) << 16) | kLink | (w << 8) | root;
        for (size_t at = 0; at < size;) {
            if (k == used) return false;
            const unsigned len = lens[sorted[k]];
            const unsigned rest = len - root;
            if (rest > w) return false;
            const size_t span = size_t{1} << (w - rest);
            std::fill(table + nextFree + at, table + nextFree + at + span, SymbolEntry(a, sorted[k++], rest));
            count[len]--;
            at += span;
        }
        nextFree += size;
    }
    return pos == rootSize;
}

// The single-symbol form: every code is sym and takes no bits.
void FillSingle(uint32_t* table, unsigned root, Alphabet a, unsigned sym) {
    std::fill(table, table + (size_t{1} << root), SymbolEntry(a, sym, 0));
}

// Table lookup on the top bits of buf, taking the code's bits.
inline uint32_t Lookup(const uint32_t* t, unsigned root, uint64_t& buf, unsigned& count) {
    uint32_t e = t[buf >> (64 - root)];
    if (e & kLink) {
        buf <<= root;
        count -= root;
        e = t[(e >> 16) + static_cast<uint32_t>((buf >> 1) >> (63 - ((e >> 8) & 0xF)))];
    }
    buf <<= e & 0xFF;
    count -= e & 0xFF;
    return e;
}

}  // namespace

// ---- Decoder --------------------------------------------------------------------

struct LzhDecoder::State {
    MsbBitReader bits;
    LzWindow win;
    uint32_t lit[kLitCap];
    uint32_t pos[kPosCap];
    uint32_t len[kLenCap];
    unsigned np = 0, pbit = 0;
    uint32_t blockLeft = 0;
    int err = 0;

    DecodeResult Fail(int e) {
        err = e;
        return DecodeResult::BadData;
    }
    DecodeResult ReadBlock();
    DecodeResult ReadLengthCode(unsigned nn, unsigned nbit, bool special, Alphabet a, uint32_t* table, unsigned root,
                                size_t cap);
    DecodeResult ReadLitCode();
    DecodeResult Symbols();
    DecodeResult SymbolsBody();
    DecodeResult SymbolsPlain();
    [[gnu::target("bmi2")]] DecodeResult SymbolsBmi2();
    DecodeResult SlowSymbol();
};

// The code-length code (special: a 2-bit count of zeros after the third
// length) and the position code share one form: a count, then lengths 0 to
// 6 in 3 bits, longer ones as 7 and one 1 bit per further unit, closed by a
// 0 bit. A count of 0 sends a single symbol instead.
DecodeResult LzhDecoder::State::ReadLengthCode(unsigned nn, unsigned nbit, bool special, Alphabet a, uint32_t* table,
                                               unsigned root, size_t cap) {
    const unsigned n = bits.Get(nbit);
    if (n == 0) {
        const unsigned sym = bits.Get(nbit);
        if (bits.PastEnd()) return DecodeResult::Truncated;
        if (sym >= nn) return Fail(err::InvalidCode);
        FillSingle(table, root, a, sym);
        return DecodeResult::Ok;
    }
    if (n > nn) return bits.PastEnd() ? DecodeResult::Truncated : Fail(err::BadHuffmanCode);
    uint8_t lens[kNT > kMaxNP ? kNT : kMaxNP] = {};
    unsigned i = 0;
    while (i < n) {
        bits.Refill();
        unsigned c = bits.r.Peek(3);
        if (c < 7) {
            bits.r.Skip(3);
        } else {
            const unsigned ones = static_cast<unsigned>(__builtin_clzll(~(bits.r.buf << 3)));
            c = 7 + ones;
            if (c > kMaxLen) return bits.PastEnd() ? DecodeResult::Truncated : Fail(err::BadHuffmanCode);
            bits.r.Skip(3 + ones + 1);
        }
        lens[i++] = static_cast<uint8_t>(c);
        if (special && i == 3) {
            unsigned z = bits.Get(2);
            while (z-- && i < nn) lens[i++] = 0;
        }
    }
    if (bits.PastEnd()) return DecodeResult::Truncated;
    if (!BuildTable(lens, nn, a, root, table, cap)) return Fail(err::BadHuffmanCode);
    return DecodeResult::Ok;
}

// Literal/length code lengths, coded with the code-length code: 0 is one
// zero, 1 is 3 + 4 bits zeros, 2 is 20 + 9 bits zeros, s >= 3 is s - 2.
DecodeResult LzhDecoder::State::ReadLitCode() {
    const unsigned n = bits.Get(kCBit);
    if (n == 0) {
        const unsigned sym = bits.Get(kCBit);
        if (bits.PastEnd()) return DecodeResult::Truncated;
        if (sym >= kNC) return Fail(err::InvalidCode);
        FillSingle(lit, kLitRoot, Alphabet::LitLen, sym);
        return DecodeResult::Ok;
    }
    if (n > kNC) return bits.PastEnd() ? DecodeResult::Truncated : Fail(err::BadHuffmanCode);
    uint8_t lens[kNC] = {};
    unsigned i = 0;
    while (i < n) {
        bits.Refill();
        const uint32_t e = Lookup(len, kLenRoot, bits.r.buf, bits.r.count);
        if (e & kBad) return bits.PastEnd() ? DecodeResult::Truncated : Fail(err::BadHuffmanCode);
        const unsigned c = e >> 16;
        if (c > 2) {
            lens[i++] = static_cast<uint8_t>(c - 2);
            continue;
        }
        const unsigned zeros = c == 0 ? 1 : c == 1 ? 3 + bits.r.Peek(4) : 20 + bits.r.Peek(kCBit);
        bits.r.Skip(c == 0 ? 0 : c == 1 ? 4 : kCBit);
        if (zeros > kNC - i) return bits.PastEnd() ? DecodeResult::Truncated : Fail(err::BadHuffmanCode);
        i += zeros;  // lens[] is already zero there
    }
    if (bits.PastEnd()) return DecodeResult::Truncated;
    if (!BuildTable(lens, kNC, Alphabet::LitLen, kLitRoot, lit, kLitCap)) return Fail(err::BadHuffmanCode);
    return DecodeResult::Ok;
}

DecodeResult LzhDecoder::State::ReadBlock() {
    blockLeft = bits.Get(16);
    if (bits.PastEnd()) return DecodeResult::Truncated;
    if (blockLeft == 0) return Fail(err::BadBlock);  // the end mark, with output still due
    DecodeResult r = ReadLengthCode(kNT, kTBit, true, Alphabet::CodeLen, len, kLenRoot, kLenCap);
    if (r == DecodeResult::Ok) r = ReadLitCode();
    if (r == DecodeResult::Ok) r = ReadLengthCode(np, pbit, false, Alphabet::Pos, pos, kPosRoot, kPosCap);
    return r;
}

// The hot loop: at most 16 + 16 + 15 bits per symbol, so one refill of 56
// bits serves each. It runs while a whole match fits before the flush point
// and the end of the entry, and 8 input bytes are at hand. After a literal
// the next entry is looked up before the refill (its bits are there), so the
// lookup does not wait for it.
inline DecodeResult LzhDecoder::State::SymbolsBody() {
    uint64_t bb = bits.r.buf;
    unsigned bc = bits.r.count;
    const uint8_t* ip = bits.r.next;
    const uint8_t* const ie = bits.r.end;
    uint8_t* o = win.o;
    uint8_t* const lim = win.fastLimit;
    const uint8_t* const low = win.lowest;
    uint32_t left = blockLeft;
    DecodeResult result = DecodeResult::Ok;
    const auto refill = [&] {
        uint64_t w;
        std::memcpy(&w, ip, 8);
        bb |= __builtin_bswap64(w) >> bc;
        ip += (63 - bc) >> 3;
        bc |= 56;
    };
    refill();
    uint32_t e = lit[bb >> (64 - kLitRoot)];
    for (;;) {
        if (e & kLink) [[unlikely]] {
            bb <<= kLitRoot;
            bc -= kLitRoot;
            e = lit[(e >> 16) + static_cast<uint32_t>((bb >> 1) >> (63 - ((e >> 8) & 0xF)))];
        }
        bb <<= e & 0xFF;
        bc -= e & 0xFF;
        if (e & kLit) {
            *o++ = static_cast<uint8_t>(e >> 16);
            e = lit[bb >> (64 - kLitRoot)];
            if (--left == 0 || o >= lim || ie - ip < 8) break;
            refill();
            continue;
        }
        if (e & kBad) [[unlikely]] {
            result = Fail(err::BadHuffmanCode);
            break;
        }
        const uint32_t d = Lookup(pos, kPosRoot, bb, bc);
        if (d & kBad) [[unlikely]] {
            result = Fail(err::BadHuffmanCode);
            break;
        }
        const unsigned extra = (d >> 8) & 0xF;
        const size_t back = (d >> 16) + static_cast<size_t>((bb >> 1) >> (63 - extra)) + 1;
        bb <<= extra;
        bc -= extra;
        if (back > static_cast<size_t>(o - low)) [[unlikely]] {
            result = Fail(err::InvalidCode);
            break;
        }
        const size_t n = e >> 16;
        LzWindow::Copy(o, back, n);
        o += n;
        if (--left == 0 || o >= lim || ie - ip < 8) break;
        refill();
        e = lit[bb >> (64 - kLitRoot)];
    }
    bits.r.buf = bb;
    bits.r.count = bc;
    bits.r.next = ip;
    win.o = o;
    blockLeft = left;
    return result;
}

// The same loop built twice: the variable shifts of the bit buffer are much
// cheaper with BMI2, which the baseline target does not assume.
DecodeResult LzhDecoder::State::SymbolsPlain() { return SymbolsBody(); }
DecodeResult LzhDecoder::State::SymbolsBmi2() { return SymbolsBody(); }
DecodeResult LzhDecoder::State::Symbols() {
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    return bmi2 ? SymbolsBmi2() : SymbolsPlain();
}

// One symbol with every check: near the end of the input, of the entry or
// of a chunk.
DecodeResult LzhDecoder::State::SlowSymbol() {
    bits.Refill();
    const uint32_t e = Lookup(lit, kLitRoot, bits.r.buf, bits.r.count);
    uint32_t d = 0;
    if (!(e & (kLit | kBad))) d = Lookup(pos, kPosRoot, bits.r.buf, bits.r.count);
    const unsigned extra = (d >> 8) & 0xF;
    const size_t back = (d >> 16) + bits.r.Peek(extra) + 1;
    bits.r.Skip(extra);
    // Nothing decoded from the padding past the input goes out.
    if (bits.PastEnd()) return DecodeResult::Truncated;
    if ((e | d) & kBad) return Fail(err::BadHuffmanCode);
    --blockLeft;
    if (e & kLit) {
        *win.o++ = static_cast<uint8_t>(e >> 16);
        return DecodeResult::Ok;
    }
    if (back > static_cast<size_t>(win.o - win.lowest)) return Fail(err::InvalidCode);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(e >> 16, win.Left()));
    LzWindow::Copy(win.o, back, n);
    win.o += n;
    return DecodeResult::Ok;
}

LzhDecoder::LzhDecoder() : s_(std::make_unique<State>()) {}
LzhDecoder::~LzhDecoder() = default;

DecodeResult LzhDecoder::Decode(ByteSource& in, ByteSink& out, const DecodeParams& p) {
    error_ = 0;
    if (p.dict_bits < 10 || p.dict_bits > 16 || p.pos_bits < 4 || p.pos_bits > 5) return DecodeResult::Unsupported;
    State& s = *s_;
    s.np = p.dict_bits + 1u;
    s.pbit = p.pos_bits;
    s.err = 0;
    s.blockLeft = 0;
    s.bits.Reset(in);
    s.win.Reset(out, p.unpacked_size, size_t{1} << p.dict_bits);
    DecodeResult r = DecodeResult::Ok;
    while (!s.win.Done()) {
        if (s.win.NeedFlush() && !s.win.Flush()) {
            r = DecodeResult::WriteFailed;
            break;
        }
        if (s.blockLeft == 0) {
            r = s.ReadBlock();
            if (r != DecodeResult::Ok) break;
        }
        if (s.win.o < s.win.fastLimit && s.bits.r.end - s.bits.r.next >= 8) {
            r = s.Symbols();
        } else {
            // Near the flush point, the end of the entry or the end of the
            // input buffer.
            r = s.SlowSymbol();
        }
        if (r != DecodeResult::Ok) break;
    }
    if (r == DecodeResult::Ok && s.bits.PastEnd()) r = DecodeResult::Truncated;
    if (!s.win.Finish() && r != DecodeResult::WriteFailed) r = DecodeResult::WriteFailed;
    if (r == DecodeResult::WriteFailed) s.err = err::WriteError;
    error_ = r == DecodeResult::BadData || r == DecodeResult::WriteFailed ? s.err : 0;
    return r;
}

}  // namespace vorpex
