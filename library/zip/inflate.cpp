#include "library/zip/inflate.h"

#include <cstring>

namespace vorpex::zip {
namespace {

// Output buffer: the history (32 KiB, 64 KiB for Deflate64), then a long
// span of new output. Each 0x8000 piece goes to the sink in place as soon as
// it is whole, while it is still in the cache; only when the span is full do
// the history's bytes (and a partial piece) move down. The history is zeroed at the start of every
// stream, so a distance reaching before the first byte reads zeros and never
// leaves the buffer; the entry's CRC check then reports the damage. A sink
// that lends its own memory (ByteSink::Space) gets the output decoded
// straight there instead, with the same pieces and the same zeros before the
// start.
constexpr size_t kPiece = 0x8000;
constexpr size_t kSpan = 0x40000;
constexpr size_t kInSize = 0x8000;
// Stored runs at least this long go from a borrowed input straight to the
// sink; shorter ones are cheaper copied through the window.
constexpr size_t kDirectMin = 2048;
// Stored pieces sent straight from a borrowed input whose bytes are not yet
// in the window (see Settle).
constexpr unsigned kMaxSpans = 8;

// Table entry: value << 16 | flags | field << 8 | bits.
//   bits   the stream bits the entry takes: its code, plus the extra bits of
//          a length or distance;
//   field  lengths and distances: their code bits, below the extra bits;
//          links: the index bits of the sub-table.
constexpr uint32_t kLit = 0x8000;   // value is a literal byte
constexpr uint32_t kLink = 0x2000;  // value is the offset of a sub-table
constexpr uint32_t kEnd = 0x1000;   // end of block; with a value, no code at all
constexpr uint32_t kExc = kLink | kEnd;
constexpr uint32_t kNoCode = (1u << 16) | kEnd;

constexpr unsigned kLitRoot = 11;
constexpr unsigned kDistRoot = 8;
constexpr unsigned kLenRoot = 7;
// Root plus the largest sub-tables a complete canonical code can need. The
// codes longer than the root come last, so each sub-table but the last is
// no larger than the count of codes under the next one: together at most
// the symbol count plus the last one's 2^(15 - root).
constexpr size_t kLitCap = (1u << kLitRoot) + 288 + (1u << (15 - kLitRoot));
constexpr size_t kDistCap = (1u << kDistRoot) + 32 + (1u << (15 - kDistRoot));
constexpr size_t kLenCap = 1u << kLenRoot;

constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class Kind { LitLen, Dist, CodeLen, LitLen64, Dist64 };

// What sets the two formats apart for the decoder: the history a distance
// may reach, the longest match and the codes' meanings. kSlack: the hot loop
// runs while the output is below its limit and may then write this far past
// it (the longest match copied in 32-byte steps). A sink's memory is used
// only when it has room for at least kDirectMin.
struct Deflate {
    static constexpr size_t kHist = 0x8000;
    static constexpr size_t kSlack = 320;
    static constexpr size_t kDirectMin = 0x10000;
    static constexpr bool k64 = false;
    static constexpr Kind kLitKind = Kind::LitLen;
    static constexpr Kind kDistKind = Kind::Dist;
};
// Length code 285 with 16 extra bits (up to 65538) and distance codes 30
// and 31 into a 64 KiB history.
struct Deflate64 {
    static constexpr size_t kHist = 0x10000;
    static constexpr size_t kSlack = 65538 + 62;
    static constexpr size_t kDirectMin = 0x30000;
    static constexpr bool k64 = true;
    static constexpr Kind kLitKind = Kind::LitLen64;
    static constexpr Kind kDistKind = Kind::Dist64;
};

enum class BuildResult { Ok, Incomplete, Bad };

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian host assumed (x86_64)
}
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void Copy8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }
inline void Copy16(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 16); }

// The low n bits of v (n < 64).
inline uint64_t LowBits(uint64_t v, unsigned n) { return v & ((uint64_t{1} << n) - 1); }

struct Reverser {
    uint8_t r[256];
    constexpr Reverser() : r() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned v = 0;
            for (unsigned k = 0; k < 8; ++k) v |= ((i >> k) & 1) << (7 - k);
            r[i] = static_cast<uint8_t>(v);
        }
    }
};
constexpr Reverser kRev{};

// The low len bits of code, reversed: Deflate sends codes from their top bit
// and the tables are indexed by the stream's bits as they arrive.
inline unsigned Reverse(unsigned code, unsigned len) {
    return ((unsigned{kRev.r[code & 0xFF]} << 8) | kRev.r[(code >> 8) & 0xFF]) >> (16 - len);
}

// Entry of each symbol without its code length: adding length * 0x101 puts
// the length into the entry's bits and into its code-bits field.
struct Entries {
    uint32_t litLen[288];
    uint32_t dist[32];
    uint32_t codeLen[19];
    constexpr Entries() : litLen(), dist(), codeLen() {
        for (unsigned s = 0; s < 288; ++s) {
            if (s < 256)
                litLen[s] = (s << 16) | kLit;
            else if (s == 256)
                litLen[s] = kEnd;
            else if (s < 286)
                litLen[s] = (uint32_t{kLenBase[s - 257]} << 16) | kLenExtra[s - 257];
            else
                litLen[s] = kNoCode;
        }
        for (unsigned s = 0; s < 32; ++s)
            dist[s] = s < 30 ? (uint32_t{kDistBase[s]} << 16) | kDistExtra[s] : kNoCode;
        for (unsigned s = 0; s < 19; ++s) codeLen[s] = s << 16;
    }
};
constexpr Entries kEntries{};

// Deflate64: code 285 is a length of 3 plus 16 extra bits, and distance
// codes 30 and 31 reach into the 64 KiB window with 14 extra bits.
struct Entries64 {
    uint32_t litLen[288];
    uint32_t dist[32];
    constexpr Entries64() : litLen(), dist() {
        for (unsigned s = 0; s < 288; ++s) litLen[s] = kEntries.litLen[s];
        litLen[285] = (uint32_t{3} << 16) | 16;
        for (unsigned s = 0; s < 30; ++s) dist[s] = kEntries.dist[s];
        dist[30] = (uint32_t{32769} << 16) | 14;
        dist[31] = (uint32_t{49153} << 16) | 14;
    }
};
constexpr Entries64 kEntries64{};

// Builds a root table of 2^root entries followed by sub-tables from code
// lengths (0 = unused). An incomplete code is usable only when it is a single
// one-bit code (Deflate's lone distance code); an empty code gives a table
// of invalid entries.
BuildResult BuildTable(const uint8_t* lens, unsigned n, Kind kind, unsigned root, uint32_t* table, size_t cap) {
    const uint32_t* entry = kind == Kind::LitLen     ? kEntries.litLen
                            : kind == Kind::Dist     ? kEntries.dist
                            : kind == Kind::LitLen64 ? kEntries64.litLen
                            : kind == Kind::Dist64   ? kEntries64.dist
                                                     : kEntries.codeLen;
    unsigned count[16] = {};
    for (unsigned i = 0; i < n; ++i) count[lens[i]]++;
    count[0] = 0;
    int left = 1;
    unsigned used = 0, maxlen = 0;
    for (unsigned len = 1; len <= 15; ++len) {
        left <<= 1;
        left -= static_cast<int>(count[len]);
        if (left < 0) return BuildResult::Bad;  // over-subscribed
        used += count[len];
        if (count[len]) maxlen = len;
    }
    const size_t rootSize = size_t{1} << root;
    if (used == 0) {
        for (size_t i = 0; i < rootSize; ++i) table[i] = kNoCode;
        return BuildResult::Ok;
    }
    if (left > 0 && !(used == 1 && maxlen == 1)) return BuildResult::Incomplete;

    // Symbols in code order: by length, then by value.
    uint16_t order[320];
    unsigned start[16];
    start[1] = 0;
    for (unsigned len = 1; len < 15; ++len) start[len + 1] = start[len] + count[len];
    for (unsigned s = 0; s < n; ++s)
        if (lens[s]) order[start[lens[s]]++] = static_cast<uint16_t>(s);

    // The root: codes of each length fill a table of 2^len entries, which
    // then doubles, so that every shorter code repeats through the index
    // bits it leaves free.
    table[0] = kNoCode;
    size_t size = 1;
    unsigned code = 0, k = 0;
    const unsigned rootTop = maxlen < root ? maxlen : root;
    for (unsigned len = 1; len <= rootTop; ++len) {
        std::memcpy(table + size, table, size * sizeof *table);
        size <<= 1;
        for (unsigned i = 0; i < count[len]; ++i, ++code)
            table[Reverse(code, len)] = entry[order[k++]] + len * 0x101;
        code <<= 1;
    }
    for (; size < rootSize; size <<= 1) std::memcpy(table + size, table, size * sizeof *table);

    // Longer codes, in code order, share a sub-table while their first root
    // bits agree; the last (longest) of them sets its size.
    struct Long {
        uint16_t code, sym;
        uint8_t len;
    };
    Long longs[288];
    unsigned nl = 0;
    for (unsigned len = root + 1; len <= maxlen; ++len) {
        for (unsigned i = 0; i < count[len]; ++i, ++code)
            longs[nl++] = {static_cast<uint16_t>(code), order[k++], static_cast<uint8_t>(len)};
        code <<= 1;
    }
    size_t nextFree = rootSize;
    for (unsigned i = 0; i < nl;) {
        const unsigned top = unsigned{longs[i].code} >> (longs[i].len - root);
        unsigned j = i + 1;
        while (j < nl && (unsigned{longs[j].code} >> (longs[j].len - root)) == top) ++j;
        const unsigned bits = longs[j - 1].len - root;
        const size_t subSize = size_t{1} << bits;
        if (nextFree + subSize > cap) return BuildResult::Bad;
        for (size_t q = 0; q < subSize; ++q) table[nextFree + q] = kNoCode;
        table[Reverse(top, root)] = (static_cast<uint32_t>(nextFree) << 16) | kLink | (bits << 8) | root;
        for (; i < j; ++i) {
            const unsigned len = longs[i].len;
            const unsigned r = Reverse(longs[i].code, len);
            const uint32_t e = entry[longs[i].sym] + (len - root) * 0x101;
            for (size_t q = r >> root; q < subSize; q += size_t{1} << (len - root)) table[nextFree + q] = e;
        }
        nextFree += subSize;
    }
    return BuildResult::Ok;
}

template <class T>
struct Machine {
    static constexpr size_t kHist = T::kHist;
    static constexpr size_t kSlack = T::kSlack;
    static constexpr size_t kWinSize = kHist + kSpan + kSlack;
    alignas(64) uint8_t win[kWinSize];
    alignas(64) uint8_t in[kInSize];
    // The current block's tables; fixed blocks build theirs here too and
    // keep them while no dynamic block comes between.
    uint32_t lit[kLitCap];
    uint32_t dist[kDistCap];
    uint32_t cl[kLenCap];
    bool fixedBuilt = false;

    // Per stream.
    ByteSource* src = nullptr;
    ByteSink* sink = nullptr;
    // The input is either in[] or, when lent is set, the source's own
    // memory from lent (not yet consumed) to iend.
    const uint8_t* ip = nullptr;
    const uint8_t* iend = nullptr;
    const uint8_t* lent = nullptr;
    bool eof = false;
    unsigned overrun = 0;  // zero bytes fed past the end of the input
    uint64_t taken = 0;    // bytes pulled or consumed from the source in this stream
    uint64_t bitbuf = 0;
    unsigned bitcnt = 0;
    // Next output byte, in [dbase, dend): win, or, while direct is set, the
    // sink's own memory. [dput, out) is pending, not yet handed over; in win
    // the history before dput is always there.
    uint8_t* out = nullptr;
    bool direct = false;
    uint8_t* dbase = nullptr;
    uint8_t* dend = nullptr;
    uint8_t* dput = nullptr;
    uint64_t flushed = 0;
    int err = 0;
    uint8_t* histEnd = nullptr;  // end of the last stream's output in win
    // Output already handed to the sink straight from the borrowed input and
    // not yet in the window, oldest first. While there are any, nothing is
    // pending in the window (out == dput) and they follow its history.
    struct Span {
        const uint8_t* p;
        size_t n;
    };
    Span spans[kMaxSpans];
    unsigned nSpans = 0;
    size_t spanBytes = 0;

    void Reset(ByteSource& s, ByteSink& k, bool keepHistory) {
        src = &s;
        sink = &k;
        ip = iend = in;
        lent = nullptr;
        nSpans = 0;
        spanBytes = 0;
        eof = false;
        overrun = 0;
        taken = 0;
        bitbuf = 0;
        bitcnt = 0;
        flushed = 0;
        err = 0;
        direct = false;
        size_t room = 0;
        uint8_t* space = keepHistory && histEnd ? nullptr : k.Space(room);
        if (space && room >= T::kDirectMin) {
            // Decoding goes straight into the sink's memory; a distance
            // before its start reads zeros, as from a fresh window.
            direct = true;
            dbase = dput = out = space;
            dend = space + room;
            return;
        }
        if (keepHistory && histEnd)
            std::memmove(win, histEnd - kHist, kHist);
        else
            std::memset(win, 0, kHist);
        ToWindow(win + kHist, 0);
    }
    // Output goes to win from here on: history ends at hist, pending bytes
    // follow it.
    void ToWindow(uint8_t* hist, size_t pending) {
        direct = false;
        dbase = win;
        dend = win + kWinSize;
        dput = hist;
        out = hist + pending;
    }

    // Real input bits are gone and zero padding is being decoded.
    bool PastEnd() const { return overrun * 8 > bitcnt; }

    // Brings the history up to date with the spans: the window must hold
    // the whole history before anything is written to it, and the spans must
    // not outlive the borrowed input.
    void Settle() {
        if (!nSpans) return;
        const size_t t = spanBytes < kHist ? spanBytes : kHist;
        uint8_t* dst = dput;
        if (t < kHist) std::memmove(dst - kHist, dst - kHist + t, kHist - t);
        size_t need = t;
        for (unsigned i = nSpans; i-- > 0 && need;) {
            const size_t k = spans[i].n < need ? spans[i].n : need;
            dst -= k;
            std::memcpy(dst, spans[i].p + spans[i].n - k, k);
            need -= k;
        }
        nSpans = 0;
        spanBytes = 0;
    }
    void AddSpan(const uint8_t* p, size_t n) {
        // Spans wholly hidden by the newer history are no history any more.
        unsigned drop = 0;
        while (drop < nSpans && spanBytes - spans[drop].n + n >= kHist) spanBytes -= spans[drop++].n;
        if (drop) {
            std::memmove(spans, spans + drop, (nSpans - drop) * sizeof(Span));
            nSpans -= drop;
        }
        if (nSpans == kMaxSpans) Settle();
        spans[nSpans++] = {p, n};
        spanBytes += n;
    }
    // Gives back a borrowed input: what was read is consumed, the rest stays
    // in the source.
    void Return() {
        Settle();
        if (!lent) return;
        src->Consume(static_cast<size_t>(ip - lent));
        taken += static_cast<uint64_t>(ip - lent);
        lent = nullptr;
        ip = iend = in;
    }
    // Borrows the source's next bytes when it lends at least min of them.
    bool TryBorrow(size_t min) {
        size_t n = 0;
        const uint8_t* b = src->Borrow(n);
        if (!b || n < min) return false;
        lent = ip = b;
        iend = b + n;
        return true;
    }

    // Keeps at least 8 bytes readable at ip while the input lasts.
    void FillInput() {
        if (lent) Return();
        Settle();
        size_t have = static_cast<size_t>(iend - ip);
        if (have && ip != in) std::memmove(in, ip, have);
        ip = in;
        iend = in + have;
        if (!have && !eof && TryBorrow(8)) return;
        while (!eof && have < 8) {
            size_t got = src->Pull(in + have, kInSize - have);
            taken += got;
            if (got == 0) eof = true;
            have += got;
            iend = in + have;
        }
    }

    // Slow refill: tops the bit buffer up to at least 56 bits, with zero
    // bytes once the input has ended. False once padding has been consumed.
    bool SlowRefill() {
        if (PastEnd()) return false;
        if (iend - ip < 8 && !eof) FillInput();
        if (iend - ip >= 8) {
            bitbuf |= Load64(ip) << bitcnt;
            ip += (63 - bitcnt) >> 3;
            bitcnt |= 56;
            return true;
        }
        bitbuf &= bitcnt ? (~uint64_t{0} >> (64 - bitcnt)) : 0;
        while (bitcnt < 56) {
            if (ip < iend) {
                bitbuf |= uint64_t{*ip++} << bitcnt;
            } else {
                overrun++;
            }
            bitcnt += 8;
        }
        return true;
    }

    bool Need(unsigned n) {
        if (bitcnt >= n) return true;
        return SlowRefill();
    }
    uint32_t Take(unsigned n) {
        uint32_t v = static_cast<uint32_t>(bitbuf & ((uint64_t{1} << n) - 1));
        bitbuf >>= n;
        bitcnt -= n;
        return v;
    }

    // Hands over what is pending, in pieces of 0x8000 as each fills; all of
    // it when all is set.
    bool PutDirect(bool all) {
        while (out - dput >= static_cast<ptrdiff_t>(kPiece) || (all && out > dput)) {
            size_t n = static_cast<size_t>(out - dput);
            if (n > kPiece) n = kPiece;
            if (!sink->Put(dput, n)) return false;
            flushed += n;
            dput += n;
        }
        return true;
    }
    // The output buffer is full (whole pieces handed over): in win, the
    // history and what is pending move down to its start; from the sink's
    // memory, they move into win (zeros before the stream's first byte).
    void Slide() {
        const size_t pending = static_cast<size_t>(out - dput);
        if (!direct) {
            std::memmove(win, dput - kHist, kHist + pending);
            ToWindow(win + kHist, pending);
            return;
        }
        const size_t have = static_cast<size_t>(dput - dbase);
        const size_t k = have < kHist ? have : kHist;
        if (k < kHist) std::memset(win, 0, kHist - k);
        std::memcpy(win + kHist - k, dput - k, k + pending);
        ToWindow(win + kHist, pending);
    }
    // Makes room for the hot loop: false when the sink refuses bytes.
    bool MakeRoom() {
        if (!PutDirect(false)) return false;
        if (out >= dend - kSlack) Slide();
        return true;
    }
    // Where the hot loop must stop: below it, a whole symbol fits. A piece
    // is handed over as soon as it is whole, and past the first history's
    // worth of direct output no distance reaches before the start.
    uint8_t* OutLimit() {
        uint8_t* lim = dend - kSlack;
        if (dput + kPiece < lim) lim = dput + kPiece;
        return lim;
    }

    DecodeResult Fail(int e) {
        err = e;
        return DecodeResult::BadData;
    }

    enum class Exit { Room, End, Bad, Short };

    DecodeResult Stored();
    // Up to k (> 0) stored bytes to `to`: from the input in hand, else from
    // the source. 0 once the source is dry.
    size_t StoredBytes(uint8_t* to, size_t k) {
        if (ip < iend) {
            if (k > static_cast<size_t>(iend - ip)) k = static_cast<size_t>(iend - ip);
            std::memcpy(to, ip, k);
            ip += k;
            return k;
        }
        k = eof ? 0 : src->Pull(to, k);
        taken += k;
        if (k == 0) eof = true;
        return k;
    }
    DecodeResult Dynamic();
    DecodeResult Codes(const uint32_t* lt, const uint32_t* dt, int invalid);
    template <bool kBmi2, bool kNear>
    [[gnu::always_inline]] inline Exit FastBody(const uint32_t* lt, const uint32_t* dt);
    template <bool kNear>
    Exit FastPlain(const uint32_t* lt, const uint32_t* dt);
    template <bool kNear>
    [[gnu::target("bmi2")]] Exit FastBmi2(const uint32_t* lt, const uint32_t* dt);
    void BuildFixed();
};

template <class T>
void Machine<T>::BuildFixed() {
    uint8_t lens[288];
    for (unsigned i = 0; i < 144; ++i) lens[i] = 8;
    for (unsigned i = 144; i < 256; ++i) lens[i] = 9;
    for (unsigned i = 256; i < 280; ++i) lens[i] = 7;
    for (unsigned i = 280; i < 288; ++i) lens[i] = 8;
    BuildTable(lens, 288, T::kLitKind, kLitRoot, lit, kLitCap);
    // All 32 five-bit distance codes; in Deflate 30 and 31 decode as invalid.
    uint8_t dl[32];
    std::memset(dl, 5, sizeof dl);
    BuildTable(dl, 32, T::kDistKind, kDistRoot, dist, kDistCap);
    fixedBuilt = true;
}

template <class T>
DecodeResult Machine<T>::Stored() {
    Take(bitcnt & 7);
    if (!Need(32)) return DecodeResult::Truncated;
    uint32_t n = Take(16);
    uint32_t check = Take(16);
    if (PastEnd()) return DecodeResult::Truncated;
    if (n != (~check & 0xFFFF)) return Fail(err::BadBlock);
    // The whole bytes left in the bit buffer are the ones just before ip:
    // while they are still there, step back and take them from the input.
    if (n && overrun == 0 && bitcnt) {
        const size_t back = bitcnt / 8;
        if (static_cast<size_t>(ip - (lent ? lent : in)) >= back) {
            ip -= back;
            bitcnt = 0;
        }
    }
    if (n && bitcnt >= 8) Settle();
    // Otherwise they come first, then the input.
    while (n && bitcnt >= 8) {
        if (PastEnd() || bitcnt / 8 <= overrun) return DecodeResult::Truncated;
        if (out >= dend - kSlack && !MakeRoom()) return Fail(err::WriteError);
        *out++ = static_cast<uint8_t>(Take(8));
        n--;
    }
    if (bitcnt == 0) bitbuf = 0;  // drop bytes a word load saw ahead of ip
    while (n) {
        if (ip == iend && !eof) {
            Return();
            TryBorrow(1);
        }
        if (!direct && lent && ip < iend) {
            size_t k = static_cast<size_t>(iend - ip);
            if (k > n) k = n;
            if (k >= kDirectMin) {
                // Straight from the borrowed input to the sink, after what
                // is pending; the window catches up later from the spans.
                if (!PutDirect(true)) return Fail(err::WriteError);
                for (size_t done = 0; done < k;) {
                    const size_t m = k - done < kPiece ? k - done : kPiece;
                    if (!sink->Put(ip + done, m)) return Fail(err::WriteError);
                    flushed += m;
                    done += m;
                }
                AddSpan(ip, k);
                ip += k;
                n -= static_cast<uint32_t>(k);
                continue;
            }
        }
        Settle();
        if (!MakeRoom()) return Fail(err::WriteError);
        // Bulk stored data go straight from the source into the output.
        const size_t room = static_cast<size_t>(dend - kSlack - out);
        const size_t k = StoredBytes(out, n < room ? n : room);
        if (k == 0) return DecodeResult::Truncated;
        out += k;
        n -= static_cast<uint32_t>(k);
        if (!PutDirect(false)) return Fail(err::WriteError);
    }
    return DecodeResult::Ok;
}

template <class T>
DecodeResult Machine<T>::Dynamic() {
    if (!Need(14)) return DecodeResult::Truncated;
    unsigned nlit = Take(5) + 257;
    unsigned ndist = Take(5) + 1;
    unsigned ncl = Take(4) + 4;
    if (nlit > 288 || ndist > 32) return Fail(err::BadLengths);
    uint8_t cl[19] = {};
    for (unsigned i = 0; i < ncl; ++i) {
        if (!Need(3)) return DecodeResult::Truncated;
        cl[kClOrder[i]] = static_cast<uint8_t>(Take(3));
    }
    if (BuildTable(cl, 19, Kind::CodeLen, kLenRoot, this->cl, kLenCap) != BuildResult::Ok)
        return PastEnd() ? DecodeResult::Truncated : Fail(err::IncompleteCodeSet);
    uint8_t lens[288 + 32] = {};
    unsigned total = nlit + ndist, i = 0, last = 0;
    while (i < total) {
        if (!Need(14)) return DecodeResult::Truncated;
        uint32_t e = this->cl[bitbuf & (kLenCap - 1)];
        if (e & kEnd) return PastEnd() ? DecodeResult::Truncated : Fail(err::IncompleteCodeSet);
        Take(e & 0xFF);
        unsigned sym = e >> 16, rep, val;
        if (sym < 16) {
            lens[i++] = static_cast<uint8_t>(sym);
            last = sym;
            continue;
        }
        if (sym == 16) {
            rep = 3 + Take(2);
            val = last;
        } else if (sym == 17) {
            rep = 3 + Take(3);
            val = 0;
            last = 0;
        } else {
            rep = 11 + Take(7);
            val = 0;
            last = 0;
        }
        if (i + rep > total) return PastEnd() ? DecodeResult::Truncated : Fail(err::IncompleteCodeSet);
        while (rep--) lens[i++] = static_cast<uint8_t>(val);
    }
    if (PastEnd()) return DecodeResult::Truncated;
    fixedBuilt = false;
    if (BuildTable(lens, nlit, T::kLitKind, kLitRoot, lit, kLitCap) != BuildResult::Ok ||
        BuildTable(lens + nlit, ndist, T::kDistKind, kDistRoot, dist, kDistCap) != BuildResult::Ok)
        return Fail(err::IncompleteCodeSet);
    return Codes(lit, dist, err::IncompleteCodeSet);
}

// Store step for a distance below 8: the largest multiple of it within 8.
constexpr uint8_t kStep[8] = {0, 8, 8, 6, 8, 5, 6, 7};


// A match reaching before the first byte of direct output: zeros there, as
// a fresh window holds.
[[gnu::noinline]] void CopyFar(uint8_t* dst, size_t dist, unsigned len, const uint8_t* lo) {
    for (unsigned i = 0; i < len; ++i, ++dst) *dst = dist <= static_cast<size_t>(dst - lo) ? *(dst - dist) : 0;
}

// The low (e & 0xFF) bits of v, e being a table entry (its bit count is
// below 64). BMI2 does it in one instruction, which the compiler does not
// always find by itself.
template <bool kBmi2>
[[gnu::always_inline]] inline uint64_t EntryBits(uint64_t v, uint32_t e) {
    if constexpr (kBmi2) {
        uint64_t r;
        asm("bzhi %2, %1, %0" : "=r"(r) : "r"(v), "r"(uint64_t{e}));
        return r;
    } else {
        return LowBits(v, e & 63);
    }
}

// The hot loop. A refill leaves at least 56 bits: enough for four root
// literal entries (11 bits each) and the lookup after them, or for a length
// with its extra bits (20 at most, through a sub-table) and a distance with
// its extra bits (28); Deflate64 refills between the two. The next entry
// is looked up before the refill, so the lookup overlaps the output and the
// refill. The bit count is the low byte of bc: whole entries are subtracted
// from it, which leaves garbage above. Copies may write up to kSlack bytes
// past the output limit. kNear: every distance stays inside the output
// buffer (the window, or direct output at least the history's size on).
template <class T>
template <bool kBmi2, bool kNear>
inline typename Machine<T>::Exit Machine<T>::FastBody(const uint32_t* lt, const uint32_t* dt) {
    uint64_t bb = bitbuf;
    uint32_t bc = bitcnt;
    const uint8_t* p = ip;
    // Local copies: byte stores through o may alias any member, which would
    // make the compiler reload the member after every store.
    uintptr_t pLast = reinterpret_cast<uintptr_t>(iend) - 8;  // last place for a word load
    uint8_t* o = out;
    uint8_t* const limit = OutLimit();
    const uint8_t* const lo = dbase;
    constexpr uint64_t kRootMask = (uint64_t{1} << kLitRoot) - 1;
    constexpr uint64_t kDistMask = (uint64_t{1} << kDistRoot) - 1;
    Exit exit = Exit::Room;
    uint32_t e;

#define VX_SAVE() (bitbuf = bb, bitcnt = bc & 0xFF, ip = p, out = o)
#define VX_LOAD() (bb = bitbuf, bc = bitcnt, p = ip, pLast = reinterpret_cast<uintptr_t>(iend) - 8)
#define VX_REFILL()                                        \
    do {                                                   \
        if (reinterpret_cast<uintptr_t>(p) <= pLast) [[likely]] { \
            bb |= Load64(p) << (bc & 63);                  \
            p += ((bc & 0xFF) ^ 63) >> 3;                  \
            bc |= 56;                                      \
        } else {                                           \
            VX_SAVE();                                     \
            const bool ok_ = SlowRefill();                 \
            VX_LOAD();                                     \
            if (!ok_) {                                    \
                exit = Exit::Short;                        \
                goto done;                                 \
            }                                              \
        }                                                  \
    } while (0)
#define VX_DROP(x) (bb >>= ((x) & 63), bc -= (x))
#define VX_LIT() (VX_DROP(e), *o++ = static_cast<uint8_t>(e >> 16))

    VX_REFILL();
    e = lt[bb & kRootMask];
    while (o < limit) {
        if (e & kLit) {
            VX_LIT();
            e = lt[bb & kRootMask];
            if (e & kLit) {
                VX_LIT();
                e = lt[bb & kRootMask];
                if (e & kLit) {
                    VX_LIT();
                    e = lt[bb & kRootMask];
                    if (e & kLit) {
                        VX_LIT();
                        e = lt[bb & kRootMask];
                    }
                }
            }
            VX_REFILL();
            continue;
        }
        if (e & kExc) [[unlikely]] {
            if (e & kLink) {
                VX_DROP(e);
                e = lt[(e >> 16) + LowBits(bb, (e >> 8) & 0xF)];
                if (e & kLit) {
                    // A long literal code.
                    VX_DROP(e);
                    *o++ = static_cast<uint8_t>(e >> 16);
                    VX_REFILL();
                    e = lt[bb & kRootMask];
                    continue;
                }
            }
            if (e & kExc) {
                if (e >> 16) {
                    exit = Exit::Bad;
                } else {
                    VX_DROP(e);
                    exit = Exit::End;
                }
                break;
            }
        }
        // A length, then its distance; extra bits sit above their code, so
        // one shift takes both and the saved bits give the extra value.
        uint64_t saved = bb;
        VX_DROP(e);
        const size_t len = (e >> 16) + static_cast<size_t>(EntryBits<kBmi2>(saved, e) >> ((e >> 8) & 63));
        if constexpr (T::k64) {
            // Deflate64 lengths take up to 31 bits and distances 29: their
            // sum is more than one refill leaves.
            if ((bc & 0xFF) < 29) VX_REFILL();
        }
        uint32_t d = dt[bb & kDistMask];
        if (d & kExc) [[unlikely]] {
            if (d & kLink) {
                VX_DROP(d);
                d = dt[(d >> 16) + LowBits(bb, (d >> 8) & 0xF)];
            }
            if (d & kExc) {
                exit = Exit::Bad;
                break;
            }
        }
        saved = bb;
        VX_DROP(d);
        const size_t distance = (d >> 16) + static_cast<size_t>(EntryBits<kBmi2>(saved, d) >> ((d >> 8) & 63));
        VX_REFILL();
        e = lt[bb & kRootMask];
        uint8_t* dst = o;
        o += len;
        if constexpr (!kNear) {
            if (distance > static_cast<size_t>(dst - lo)) {
                CopyFar(dst, distance, static_cast<unsigned>(len), lo);
                continue;
            }
        }
        const uint8_t* from = dst - distance;
        if (distance >= 16) {
            // Whole 16-byte pieces: each reads only bytes already in place.
            do {
                Copy16(dst, from);
                Copy16(dst + 16, from + 16);
                dst += 32;
                from += 32;
            } while (dst < o);
        } else if (distance >= 8) {
            do {
                Copy8(dst, from);
                dst += 8;
                from += 8;
            } while (dst < o);
        } else if (distance == 1) {
            const uint64_t w = uint64_t{*from} * 0x0101010101010101u;
            do {
                Store64(dst, w);
                dst += 8;
            } while (dst < o);
        } else {
            // One period repeated through a word; stores then step by the
            // largest multiple of the period within the word.
            uint64_t w = LowBits(Load64(from), 8 * static_cast<unsigned>(distance));
            w |= w << (8 * distance);
            if (distance < 4) w |= w << (16 * distance);
            const size_t step = kStep[distance];
            do {
                Store64(dst, w);
                dst += step;
            } while (dst < o);
        }
    }
    VX_SAVE();
done:
#undef VX_SAVE
#undef VX_LOAD
#undef VX_REFILL
#undef VX_DROP
#undef VX_LIT
    return exit;
}

// The loop built for both kinds of processor: the variable shifts and masks
// of the bit buffer are much cheaper with BMI2, which most x86-64 processors
// have but the baseline target does not assume.
template <class T>
template <bool kNear>
typename Machine<T>::Exit Machine<T>::FastPlain(const uint32_t* lt, const uint32_t* dt) {
    return FastBody<false, kNear>(lt, dt);
}
template <class T>
template <bool kNear>
typename Machine<T>::Exit Machine<T>::FastBmi2(const uint32_t* lt, const uint32_t* dt) {
    return FastBody<true, kNear>(lt, dt);
}

template <class T>
DecodeResult Machine<T>::Codes(const uint32_t* lt, const uint32_t* dt, int invalid) {
    static const bool bmi2 = __builtin_cpu_supports("bmi2");
    for (;;) {
        if (!MakeRoom()) return Fail(err::WriteError);
        const bool near = out - dbase >= static_cast<ptrdiff_t>(kHist);
        Exit x;
        if (bmi2)
            x = near ? FastBmi2<true>(lt, dt) : FastBmi2<false>(lt, dt);
        else
            x = near ? FastPlain<true>(lt, dt) : FastPlain<false>(lt, dt);
        switch (x) {
            case Exit::Room:
                break;
            case Exit::End:
                return PastEnd() ? DecodeResult::Truncated : DecodeResult::Ok;
            case Exit::Bad:
                return PastEnd() ? DecodeResult::Truncated : Fail(invalid);
            case Exit::Short:
                return DecodeResult::Truncated;
        }
    }
}

// How a stream came to its end, for the Inflater to keep.
struct StreamEnd {
    DecodeResult result = DecodeResult::Ok;
    int error = 0;
    bool finalFlushFailed = false;
    uint64_t totalOut = 0;
    uint64_t bytesUsed = 0;
};

template <class T>
StreamEnd RunStream(Machine<T>& s, ByteSource& in, ByteSink& out, bool keepHistory) {
    s.Reset(in, out, keepHistory);
    StreamEnd end;
    DecodeResult r = DecodeResult::Ok;
    for (;;) {
        if (!s.Need(3)) {
            r = DecodeResult::Truncated;
            break;
        }
        unsigned final = s.Take(1);
        unsigned type = s.Take(2);
        if (s.PastEnd()) {
            r = DecodeResult::Truncated;
            break;
        }
        if (type == 0) {
            r = s.Stored();
        } else if (type == 1) {
            s.Settle();
            if (!s.fixedBuilt) s.BuildFixed();
            r = s.Codes(s.lit, s.dist, err::BadBlock);
        } else if (type == 2) {
            s.Settle();
            r = s.Dynamic();
        } else {
            r = s.Fail(err::BadBlock);
        }
        if (r != DecodeResult::Ok || final) break;
    }
    end.error = s.err;
    // The input the stream occupied: everything read, less what still waits
    // in the input buffer and the whole real bytes left in the bit buffer.
    {
        uint64_t loaded = s.taken;
        if (s.lent)
            loaded += static_cast<uint64_t>(s.ip - s.lent);
        else
            loaded -= static_cast<uint64_t>(s.iend - s.ip);
        const unsigned pad = s.overrun * 8;
        const uint64_t unused = s.bitcnt > pad ? (s.bitcnt - pad) / 8 : 0;
        end.bytesUsed = loaded > unused ? loaded - unused : 0;
    }
    s.Return();
    constexpr size_t kHist = T::kHist;
    if (r == DecodeResult::BadData && s.err == err::WriteError) {
        // A refused piece ends the stream; what was pending is dropped.
        if (s.direct) s.ToWindow(s.win + kHist, 0);
        s.histEnd = s.dput;
        r = DecodeResult::WriteFailed;
    } else {
        // All goes out, then the window keeps the history for a stream that
        // follows with it.
        if (s.PutDirect(true)) {
            if (s.direct) s.Slide();
        } else {
            if (s.direct) s.ToWindow(s.win + kHist, 0);
            end.finalFlushFailed = true;
            end.error = err::WriteError;
            r = DecodeResult::WriteFailed;
        }
        s.histEnd = s.dput;
    }
    end.result = r;
    end.totalOut = s.flushed;
    return end;
}

}  // namespace

struct Inflater::State : Machine<Deflate> {};
struct Inflater::State64 : Machine<Deflate64> {};

Inflater::Inflater() : s_(std::make_unique<State>()) {}
Inflater::~Inflater() = default;

DecodeResult Inflater::Run(ByteSource& in, ByteSink& out, bool keepHistory) {
    const StreamEnd end = RunStream<Deflate>(*s_, in, out, keepHistory);
    error_ = end.error;
    final_flush_failed_ = end.finalFlushFailed;
    total_out_ = end.totalOut;
    bytes_used_ = end.bytesUsed;
    return end.result;
}

DecodeResult Inflater::Run64(ByteSource& in, ByteSink& out) {
    if (!s64_) s64_ = std::make_unique<State64>();
    const StreamEnd end = RunStream<Deflate64>(*s64_, in, out, false);
    error_ = end.error;
    final_flush_failed_ = end.finalFlushFailed;
    total_out_ = end.totalOut;
    bytes_used_ = end.bytesUsed;
    return end.result;
}

DecodeResult Inflate64(ByteSource& in, ByteSink& out, const DecodeParams&, int* why) {
    thread_local Inflater inflater;
    const DecodeResult r = inflater.Run64(in, out);
    if (why) *why = r == DecodeResult::BadData ? inflater.Error() : 0;
    return r;
}

DecodeResult Inflate(ByteSource& in, ByteSink& out, const DecodeParams&, int* why) {
    thread_local Inflater inflater;
    const DecodeResult r = inflater.Run(in, out);
    if (why) *why = r == DecodeResult::BadData ? inflater.Error() : 0;
    return r;
}

}  // namespace vorpex::zip
