#include "library/zip/deflat.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <memory>
#include <vector>

#include <emmintrin.h>

#include "library/base/crc.h"

namespace vorpex::zip {
namespace {

constexpr uint32_t kWSize = 0x8000;             // longest distance the format allows
constexpr uint32_t kWMask = kWSize - 1;
constexpr uint32_t kWinBuf = 2 * kWSize;        // two halves; the upper one slides down
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr uint32_t kMaxDist = kWSize - kMinLookahead;  // 32506
constexpr uint32_t kTooFar = 4096;              // a 3-byte match farther away costs more than it saves
constexpr uint32_t kWinPad = 64;                // word-wise compares may read a little past the data

constexpr unsigned kHashLen = 4;  // bytes hashed for the chains: shorter matches are rarely worth a search
constexpr unsigned kHashBits = 16;
constexpr uint32_t kHashSize = 1u << kHashBits;
// Chains hash four bytes; a table of the newest position per 3-byte hash
// still offers the 3-byte matches those chains cannot see (32 Ki entries:
// binaries live on such matches, and fewer collisions find more of them).
constexpr unsigned kHash3Bits = 15;
constexpr uint32_t kHash3Size = 1u << kHash3Bits;

// Records per block at most. Blocks usually end earlier, where the data
// changes character (see SplitHere).
constexpr uint32_t kBlockRecs = 0x8000;
// The split test runs every kSplitStep records, once the block holds at least
// kSplitMin, and splits when the new records' statistics differ from the
// block's by more than kSplitNum / kSplitDen (sum of absolute differences of
// the normalised class counts, 0..2).
constexpr uint32_t kSplitStep = 512;
constexpr uint32_t kSplitMin = 2048;
constexpr uint32_t kSplitNum = 5, kSplitDen = 10;
constexpr unsigned kObsClasses = 13;

constexpr unsigned kMaxBits = 15;    // longest literal/length or distance code
constexpr unsigned kMaxBlBits = 7;   // longest code-length code
constexpr unsigned kLitCodes = 286;
constexpr unsigned kDistCodes = 30;
constexpr unsigned kBlCodes = 19;
constexpr unsigned kEob = 256;

constexpr uint8_t kBlOrder[kBlCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Search effort per level. Levels 1 to 3 parse greedily: there lazy is the
// longest match whose strings still join the chains. Levels 4 to 8 parse
// lazily: lazy is the match length from which the next position is not
// tried any more, and a quarter of the chain is searched once a match of
// good bytes is in hand. Level 9 parses near-optimally: from a match of good
// bytes on, the positions inside it are not searched. A chain search stops
// at a match of nice bytes or after chain candidates.
struct Level {
    uint16_t good, lazy, nice, chain;
};
constexpr Level kLevels[10] = {
    {0, 0, 0, 0},          {4, 4, 8, 4},          {4, 258, 16, 8},      {4, 258, 32, 16},
    {258, 16, 16, 16},     {258, 32, 32, 24},     {258, 48, 48, 32},    {258, 65, 65, 48},
    {258, 128, 128, 256},  {20, 258, 128, 32},
};

// Length and distance code tables, fixed codes: built once, at compile time.
struct Tables {
    uint8_t len_code[256]{};    // match length - 3 -> length code - 257
    uint8_t len_extra[29]{};
    uint16_t len_base[29]{};    // base of each length code, minus 3
    uint8_t dist_code[512]{};   // distance - 1 (< 256 direct, else 256 + (d >> 7)) -> distance code
    uint8_t dist_extra[30]{};
    uint16_t dist_base[30]{};   // base of each distance code, minus 1
    uint8_t fixed_llen[288]{};
    uint16_t fixed_lcode[288]{};
    uint16_t fixed_dcode[30]{};
    uint8_t fixed_dlen[30]{};

    static constexpr uint16_t Reverse(uint32_t code, unsigned len) {
        uint32_t r = 0;
        for (unsigned i = 0; i < len; ++i) {
            r = (r << 1) | (code & 1);
            code >>= 1;
        }
        return static_cast<uint16_t>(r);
    }

    constexpr Tables() {
        uint32_t length = 0;
        for (unsigned code = 0; code < 28; ++code) {
            len_extra[code] = static_cast<uint8_t>(code < 8 ? 0 : (code - 4) / 4);
            len_base[code] = static_cast<uint16_t>(length);
            for (uint32_t n = 0; n < (1u << len_extra[code]); ++n) len_code[length++] = static_cast<uint8_t>(code);
        }
        // Length 258 has its own code; 227 + 31 through code 27 would be ambiguous.
        len_code[255] = 28;
        len_extra[28] = 0;
        len_base[28] = 255;
        uint32_t dist = 0;
        for (unsigned code = 0; code < 16; ++code) {
            dist_extra[code] = static_cast<uint8_t>(code < 4 ? 0 : (code - 2) / 2);
            dist_base[code] = static_cast<uint16_t>(dist);
            for (uint32_t n = 0; n < (1u << dist_extra[code]); ++n) dist_code[dist++] = static_cast<uint8_t>(code);
        }
        dist >>= 7;
        for (unsigned code = 16; code < 30; ++code) {
            dist_extra[code] = static_cast<uint8_t>((code - 2) / 2);
            dist_base[code] = static_cast<uint16_t>(dist << 7);
            for (uint32_t n = 0; n < (1u << (dist_extra[code] - 7)); ++n)
                dist_code[256 + dist++] = static_cast<uint8_t>(code);
        }
        for (unsigned s = 0; s < 288; ++s)
            fixed_llen[s] = static_cast<uint8_t>(s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
        // Canonical codes of the fixed lengths, stored bit-reversed for LSB-first output.
        uint32_t count[16]{}, next[16]{};
        for (unsigned s = 0; s < 288; ++s) count[fixed_llen[s]]++;
        uint32_t code = 0;
        for (unsigned b = 1; b < 16; ++b) {
            code = (code + count[b - 1]) << 1;
            next[b] = code;
        }
        next[0] = 0;
        for (unsigned s = 0; s < 288; ++s) fixed_lcode[s] = Reverse(next[fixed_llen[s]]++, fixed_llen[s]);
        for (unsigned s = 0; s < 30; ++s) {
            fixed_dcode[s] = Reverse(s, 5);
            fixed_dlen[s] = 5;
        }
    }
};
constexpr Tables kT{};

// Distance code of a distance - 1. Both halves of the table are read and
// one is picked: a branch here would be mispredicted all the time.
inline unsigned DistCode(uint32_t d) {
    const unsigned near = kT.dist_code[d & 0xFF], far = kT.dist_code[256 + ((d >> 7) & 0xFF)];
    return d < 256 ? near : far;
}

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Length of the common prefix of a and b, at most max. May read up
// to 7 bytes past a + max and b + max.
inline uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t max) {
    uint32_t len = 0;
    for (;;) {
        uint64_t x = Load64(a + len) ^ Load64(b + len);
        if (x) {
            len += static_cast<uint32_t>(__builtin_ctzll(x)) >> 3;
            return len < max ? len : max;
        }
        len += 8;
        if (len >= max) return max;
    }
}

// Code lengths for freq[0..n) limited to maxbits: Huffman's construction, and
// the package-merge construction when Huffman's tree is too deep. Always at
// least two codes, so that every code set is complete.
class LengthBuilder {
public:
    void Build(const uint32_t* freq, unsigned n, unsigned maxbits, uint8_t* lens) {
        std::memset(lens, 0, n);
        unsigned m = 0;
        for (unsigned s = 0; s < n; ++s)
            if (freq[s]) keys_[m++] = (static_cast<uint64_t>(freq[s]) << 16) | s;
        if (m < 2) {
            unsigned a = m ? static_cast<unsigned>(keys_[0] & 0xFFFF) : 0;
            lens[a] = 1;
            lens[a == 0 ? 1 : 0] = 1;
            return;
        }
        std::sort(keys_, keys_ + m);
        // Two-queue Huffman: leaves in order, internal nodes are made in order too.
        for (unsigned i = 0; i < m; ++i) weight_[i] = keys_[i] >> 16;
        unsigned leaf = 0, inner = m, next = m;
        auto take = [&]() {
            if (leaf < m && (inner >= next || weight_[leaf] <= weight_[inner])) return leaf++;
            return inner++;
        };
        while (next < 2 * m - 1) {
            unsigned a = take();
            unsigned b = take();
            weight_[next] = weight_[a] + weight_[b];
            parent_[a] = parent_[b] = static_cast<uint16_t>(next);
            ++next;
        }
        depth_[2 * m - 2] = 0;
        unsigned deepest = 0;
        for (int i = static_cast<int>(2 * m) - 3; i >= 0; --i) {
            depth_[i] = static_cast<uint8_t>(depth_[parent_[i]] + 1);
            if (static_cast<unsigned>(i) < m && depth_[i] > deepest) deepest = depth_[i];
        }
        if (deepest <= maxbits) {
            for (unsigned i = 0; i < m; ++i) lens[keys_[i] & 0xFFFF] = depth_[i];
            return;
        }
        PackageMerge(m, maxbits, lens);
    }

private:
    struct Item {
        uint64_t w;
        int32_t a, b;  // b < 0: leaf a; otherwise a package of items a and b
    };

    // Optimal lengths under the limit: each of the first 2m-2 items of the
    // final list adds one bit to every leaf it contains.
    void PackageMerge(unsigned m, unsigned maxbits, uint8_t* lens) {
        items_.clear();
        cur_.clear();
        for (unsigned i = 0; i < m; ++i) {
            items_.push_back({keys_[i] >> 16, static_cast<int32_t>(i), -1});
            cur_.push_back(static_cast<int32_t>(i));
        }
        for (unsigned level = 1; level < maxbits; ++level) {
            merged_.clear();
            unsigned li = 0, pi = 0, npk = static_cast<unsigned>(cur_.size()) / 2;
            while (li < m || pi < npk) {
                uint64_t pw = pi < npk ? items_[cur_[2 * pi]].w + items_[cur_[2 * pi + 1]].w : 0;
                if (li < m && (pi >= npk || items_[li].w <= pw)) {
                    merged_.push_back(static_cast<int32_t>(li++));
                } else {
                    items_.push_back({pw, cur_[2 * pi], cur_[2 * pi + 1]});
                    merged_.push_back(static_cast<int32_t>(items_.size() - 1));
                    ++pi;
                }
            }
            cur_.swap(merged_);
        }
        uint8_t count[kLitCodes]{};
        stack_.clear();
        for (unsigned i = 0; i < 2 * m - 2; ++i) {
            stack_.push_back(cur_[i]);
            while (!stack_.empty()) {
                const Item it = items_[stack_.back()];
                stack_.pop_back();
                if (it.b < 0) {
                    count[it.a]++;
                } else {
                    stack_.push_back(it.a);
                    stack_.push_back(it.b);
                }
            }
        }
        for (unsigned i = 0; i < m; ++i) lens[keys_[i] & 0xFFFF] = count[i];
    }

    uint64_t keys_[kLitCodes];
    uint64_t weight_[2 * kLitCodes];
    uint16_t parent_[2 * kLitCodes];
    uint8_t depth_[2 * kLitCodes];
    std::vector<Item> items_;
    std::vector<int32_t> cur_, merged_, stack_;
};

// Canonical codes for the lengths, bit-reversed for LSB-first output.
void MakeCodes(const uint8_t* lens, unsigned n, uint16_t* codes) {
    uint32_t count[16]{}, next[16]{};
    for (unsigned s = 0; s < n; ++s) count[lens[s]]++;
    count[0] = 0;
    uint32_t code = 0;
    for (unsigned b = 1; b < 16; ++b) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    for (unsigned s = 0; s < n; ++s)
        codes[s] = lens[s] ? Tables::Reverse(next[lens[s]]++, lens[s]) : 0;
}

}  // namespace

void BuildCodeLengths(const uint32_t* freq, unsigned n, unsigned maxbits, uint8_t* lens) {
    static thread_local LengthBuilder builder;
    builder.Build(freq, n, maxbits, lens);
}

struct Deflater::State {
    State()
        : win(kWinBuf + kWinPad, 0),
          head(kHashSize, 0),
          prev(kWSize, 0),
          head3(kHash3Size, 0),
          recs(kBlockRecs, 0),
          obuf(kOutCap + kOutSlack, 0) {}

    // Output buffer: a whole block always fits after a flush.
    static constexpr size_t kOutCap = 1 << 15;
    static constexpr size_t kOutSlack = 8 * kBlockRecs + 4096;

    std::vector<uint8_t> win;
    std::vector<uint16_t> head;  // newest position per hash, 0 = none
    std::vector<uint16_t> prev;  // older position with the same hash, by position & kWMask
    std::vector<uint16_t> head3; // newest position per 3-byte hash, 0 = none
    std::vector<uint32_t> recs;  // distance << 16 | (length - 3), or a literal byte with distance 0
    std::vector<uint8_t> obuf;

    uint32_t lfreq[kLitCodes]{};
    uint32_t dfreq[kDistCodes]{};
    uint32_t nrec = 0;
    uint32_t obs_mark[kObsClasses]{};  // record classes counted at the last split test

    uint32_t strstart = 0;
    uint32_t lookahead = 0;
    int64_t block_start = 0;   // negative once the block's first bytes have slid away
    bool eof = false;
    Level lv{};

    uint64_t bitbuf = 0;
    unsigned bitcnt = 0;
    size_t opos = 0;  // bytes of obuf in use

    bool emitted = false;
    bool sink_ok = true;
    bool bare = false;

    // Data that a sample found incompressible go out in stored blocks,
    // gathered in raw (made on first use) up to the largest stored block,
    // without parsing: they cost a scan and a copy.
    static constexpr uint32_t kRawMax = 0xFFFF;
    static constexpr uint32_t kRawSample = 4096;  // bytes a test looks at and decides for
    static constexpr uint32_t kRawStep = 16384;   // input between tests while parsing
    bool raw_mode = false;
    uint32_t raw_len = 0;
    uint64_t raw_next = 0;  // input position of the next test while parsing
    std::unique_ptr<uint8_t[]> raw;
    // Called at the top of a parser's outer loop with its record count:
    // true when it took the lookahead as stored data (the parser asks Ahead
    // again), false to parse it.
    bool Raw(uint32_t& n);
    uint64_t in_bytes = 0, out_bytes = 0;
    uint32_t crc = 0;
    ByteSource* src = nullptr;
    ByteSink* dst = nullptr;

    LengthBuilder lengths;
    uint8_t llen[kLitCodes]{}, dlen[kDistCodes]{}, bllen[kBlCodes]{};
    uint16_t lcode[kLitCodes]{}, dcode[kDistCodes]{}, blcode[kBlCodes]{};
    uint16_t rle[kLitCodes + kDistCodes]{};  // code-length symbol | extra bits << 5
    unsigned nrle_lit = 0, nrle_dist = 0;

    DeflateOutcome Run(ByteSource& in, ByteSink& out, int level);

    // A piece of a longer stream (DeflatePiece): its window starts with dict,
    // and unless it is the last it ends with a sync point, not a final block.
    bool piece = false, piece_last = true;
    const uint8_t* dict = nullptr;
    uint32_t dict_len = 0;
    void PrimeDictionary();

    void RunGreedy();
    void RunLazy();
    void RunOptimal();
    void SetCosts();

    // Near-optimal parsing: the matches of a chunk of positions, the
    // cheapest way through it and the bit costs it is weighed by.
    static constexpr uint32_t kChunk = 4096;
    static constexpr uint32_t kCutSpan = 8;
    static constexpr uint32_t kCandMax = 4;  // matches kept per position
    struct Optimal {
        uint32_t first[kChunk + 1];  // each position's matches start here in cand
        uint32_t cand[kChunk * kCandMax];  // length | distance << 9
        uint32_t cost[kChunk + 1];
        uint32_t how[kChunk + 1];  // how the cheapest way reaches a position: 1 (literal) or length | distance << 9
        uint32_t path[kChunk];
        uint32_t litCost[256], lenCost[kMaxMatch + 1], distCost[kDistCodes];  // sixteenths of a bit
    };
    std::unique_ptr<Optimal> opt;  // made by the first run that parses this way

    void Fill();
    // Tops up the lookahead; false once all input is parsed. end is where
    // the data end; positions before stop have a whole match ahead, or all
    // the rest.
    bool Ahead(uint32_t& end, uint32_t& stop) {
        if (lookahead < kMinLookahead) {
            Fill();
            if (lookahead == 0) return false;
        }
        end = strstart + lookahead;
        stop = eof ? end : end - kMinLookahead + 1;
        return true;
    }
    // Called every kSplitStep records with the count of records: ends the
    // block at pos when SplitHere says so. False once the sink refused bytes.
    bool Checkpoint(uint32_t& n, uint32_t pos) {
        nrec = n;
        if (SplitHere()) {
            strstart = pos;
            EndBlock(false);
            n = nrec;
        }
        return sink_ok;
    }
    bool SplitHere();
    void Observe(uint32_t* obs) const;
    void EndBlock(bool final);
    void EndRaw(bool final);
    unsigned BuildHeader(unsigned& hlit, unsigned& hdist, unsigned& hclen);
    void RleLengths(const uint8_t* lens, unsigned n, uint32_t* blfreq, unsigned& count);
    void WriteRecords(const uint8_t* ll, const uint16_t* lc, const uint8_t* dl, const uint16_t* dc);
    void StoredBlocks(const uint8_t* buf, uint64_t len, bool final);

    void Put(uint64_t v, unsigned n) {
        bitbuf |= v << bitcnt;
        bitcnt += n;
    }
    void Flush8() {
        std::memcpy(&obuf[opos], &bitbuf, 8);
        unsigned k = bitcnt >> 3;
        opos += k;
        bitbuf = k ? bitbuf >> (k * 8) : bitbuf;
        bitcnt &= 7;
    }
    void AlignByte() {
        Put(0, (8 - (bitcnt & 7)) & 7);
        Flush8();
    }
    void Send(const uint8_t* p, size_t n) {
        if (!sink_ok || n == 0) return;
        if (!dst->Put(p, n)) {
            sink_ok = false;
            return;
        }
        out_bytes += n;
    }
    void FlushOut() {
        Send(obuf.data(), opos);
        opos = 0;
    }
};

namespace {

// Positions after the window slid by kWSize; those that slid out become 0
// (none): a saturating subtraction, eight at a time (n is a multiple of 8).
void Rebase(uint16_t* t, size_t n) {
    const __m128i k = _mm_set1_epi16(static_cast<int16_t>(kWSize));
    for (size_t i = 0; i < n; i += 8) {
        __m128i* q = reinterpret_cast<__m128i*>(t + i);
        _mm_storeu_si128(q, _mm_subs_epu16(_mm_loadu_si128(q), k));
    }
}

}  // namespace

void Deflater::State::Fill() {
    while (lookahead < kMinLookahead && !eof) {
        uint32_t more = kWinBuf - lookahead - strstart;
        if (strstart >= kWSize + kMaxDist) {
            std::memcpy(win.data(), win.data() + kWSize, kWSize);
            strstart -= kWSize;
            block_start -= kWSize;
            Rebase(head.data(), head.size());
            Rebase(prev.data(), prev.size());
            Rebase(head3.data(), head3.size());
            more += kWSize;
        }
        uint8_t* at = win.data() + strstart + lookahead;
        size_t got = src->Pull(at, more);
        if (got == 0) {
            eof = true;
            break;
        }
        if (got > more) got = more;  // a source that overstates what it copied
        Crc32Update(at, got, crc);
        in_bytes += got;
        lookahead += static_cast<uint32_t>(got);
    }
}

namespace {

// log2(x) in sixteenths, x >= 1, to within a sixteenth.
uint32_t Log2x16(uint32_t x) {
    static constexpr uint8_t kFrac[16] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14, 15};
    const unsigned e = 31 - static_cast<unsigned>(__builtin_clz(x));
    const unsigned top = e >= 4 ? (x >> (e - 4)) & 15 : (x << (4 - e)) & 15;
    return 16 * e + kFrac[top];
}

// Whether the n bytes (n >= 1024) at pos of the window w look
// incompressible: a code of their byte counts would spend more than 7.8 bits
// a byte, and hardly any four of them (taken at every fourth position) come
// again among them or in the history the chains' heads (hashed as Hash4)
// know.
bool Incompressible(const uint8_t* w, uint32_t pos, uint32_t n, const uint16_t* head) {
    const uint8_t* p = w + pos;
    uint32_t hist[4][256] = {};
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        hist[0][p[i]]++;
        hist[1][p[i + 1]]++;
        hist[2][p[i + 2]]++;
        hist[3][p[i + 3]]++;
    }
    for (; i < n; ++i) hist[0][p[i]]++;
    const uint32_t whole = Log2x16(n);
    uint64_t bits = 0;  // sixteenths
    for (unsigned c = 0; c < 256; ++c) {
        const uint32_t k = hist[0][c] + hist[1][c] + hist[2][c] + hist[3][c];
        if (k) bits += uint64_t{k} * (whole - Log2x16(k));
    }
    if (bits * 10 < uint64_t{n} * 16 * 78) return false;
    uint16_t seen[1 << 12] = {};
    uint32_t repeats = 0;
    // Every fourth position: a match of seven bytes or more has one.
    for (i = 0; i + 4 <= n; i += 4) {
        uint32_t v;
        std::memcpy(&v, p + i, 4);
        uint16_t& slot = seen[(v * 0x9E3779B1u) >> 20];
        uint32_t u;
        if (slot) {
            std::memcpy(&u, p + slot - 1, 4);
            repeats += u == v;
        }
        slot = static_cast<uint16_t>(i + 1);
        const uint32_t old = head[(v * 0x9E3779B1u) >> (32 - kHashBits)];
        if (old && pos + i - old <= kMaxDist) {
            std::memcpy(&u, w + old, 4);
            repeats += u == v;
        }
    }
    return repeats * 256 < n;
}

}  // namespace

bool Deflater::State::Raw(uint32_t& n) {
    const uint64_t at = in_bytes - lookahead;  // input position of strstart
    if (!raw_mode) {
        if (at < raw_next || (lookahead < kRawSample && !eof) || lookahead < 1024) return false;
        if (!Incompressible(win.data(), strstart, lookahead < kRawSample ? lookahead : kRawSample, head.data())) {
            raw_next = at + kRawStep;
            return false;
        }
        // The block so far ends here; stored data follow.
        if (n) {
            nrec = n;
            EndBlock(false);
            n = nrec;
        }
        if (!sink_ok) return false;
        if (!raw) raw = std::make_unique<uint8_t[]>(kRawMax);
        raw_mode = true;
        raw_len = 0;
    } else if (lookahead >= 1024 &&
               !Incompressible(win.data(), strstart, lookahead < kRawSample ? lookahead : kRawSample, head.data())) {
        // Compressible again: the stored data so far go out, parsing resumes.
        EndRaw(false);
        raw_mode = false;
        block_start = strstart;
        raw_next = at + kRawStep;
        return false;
    }
    // What was tested goes out (all of a short rest).
    uint32_t k = lookahead < kRawSample + 1024 ? lookahead : kRawSample;
    const uint8_t* from = win.data() + strstart;
    strstart += k;
    lookahead -= k;
    while (k) {
        const uint32_t m = k < kRawMax - raw_len ? k : kRawMax - raw_len;
        std::memcpy(raw.get() + raw_len, from, m);
        raw_len += m;
        from += m;
        k -= m;
        if (raw_len == kRawMax) {
            StoredBlocks(raw.get(), raw_len, false);
            emitted = true;
            raw_len = 0;
        }
    }
    block_start = strstart;
    return true;
}

namespace {

inline uint32_t Hash4(uint32_t v) { return (v * 0x9E3779B1u) >> (32 - kHashBits); }
inline uint32_t Hash3(uint32_t v) { return ((v << 8) * 0x9E3779B1u) >> (32 - kHash3Bits); }

// The parsers' view of the window and its chains, in locals of their loops.
struct Finder {
    const uint8_t* w;
    uint16_t* head;
    uint16_t* prev;
    uint16_t* head3;

    // Links pos into the chains (four bytes at pos must be data); returns
    // the previous head of its chain and, in near3, the newest earlier
    // position with the same 3-byte hash.
    [[gnu::always_inline]] uint32_t Insert(uint32_t pos, uint32_t& near3) const {
        const uint32_t v = Load32(w + pos);
        uint16_t& slot = head[Hash4(v)];
        const uint32_t cur = slot;
        slot = static_cast<uint16_t>(pos);
        prev[pos & kWMask] = static_cast<uint16_t>(cur);
        uint16_t& slot3 = head3[Hash3(v)];
        near3 = slot3;
        slot3 = static_cast<uint16_t>(pos);
        return cur;
    }
    [[gnu::always_inline]] void Insert(uint32_t pos) const {
        uint32_t near3;
        Insert(pos, near3);
    }

    // Longest match at pos (at most max bytes, max >= 4) longer than best,
    // among chain entries from cur; found(length, start) hears of every
    // longer match on the way. Candidates must first agree on the four bytes
    // ending where a longer match would end: most fail right there.
    template <class Found>
    [[gnu::always_inline]] uint32_t Search(uint32_t pos, uint32_t cur, uint32_t best, uint32_t max, uint32_t nice,
                                           uint32_t chain, Found&& found) const {
        const uint32_t limit = pos > kMaxDist ? pos - kMaxDist : 0;
        if (cur <= limit || best >= max) return best;
        const uint8_t* scan = w + pos;
        const uint32_t start = Load32(scan);
        // Few values stay live in the loop: the bytes to agree on and where
        // they sit relative to a candidate.
        const uint8_t* we = w + (best > 4 ? best - 3 : 0);
        uint32_t end = Load32(scan + (we - w));
        do {
            if (Load32(we + cur) == end && Load32(w + cur) == start) {
                const uint32_t len = kHashLen + CommonLength(w + cur + kHashLen, scan + kHashLen, max - kHashLen);
                if (len > best) {
                    best = len;
                    found(len, cur);
                    if (len >= nice) break;
                    we = w + (best - 3);
                    end = Load32(scan + best - 3);
                }
            }
            cur = prev[cur & kWMask];
        } while (cur > limit && --chain != 0);
        return best;
    }

    // The longest match; its start goes to at.
    [[gnu::always_inline]] uint32_t Longest(uint32_t pos, uint32_t cur, uint32_t best, uint32_t max,
                                            uint32_t nice, uint32_t chain, uint32_t& at) const {
        return Search(pos, cur, best, max, nice, chain, [&](uint32_t, uint32_t c) { at = c; });
    }

    // Every longer match found on the way goes to out (length | distance
    // << 9), at most cap of them: past that the last slot keeps the
    // longest. count grows by the number written.
    [[gnu::always_inline]] uint32_t Collect(uint32_t pos, uint32_t cur, uint32_t best, uint32_t max, uint32_t nice,
                                            uint32_t chain, uint32_t* out, uint32_t cap, uint32_t& count) const {
        uint32_t k = 0;
        best = Search(pos, cur, best, max, nice, chain,
                      [&](uint32_t len, uint32_t c) { out[k < cap ? k++ : cap - 1] = len | ((pos - c) << 9); });
        count += k;
        return best;
    }

    // The newest 3-byte candidate, for when the chains gave nothing: a
    // match of 3 or more (at most max, max >= 3) within reach, or 0.
    [[gnu::always_inline]] uint32_t Near(uint32_t pos, uint32_t near3, uint32_t max, uint32_t reach = kTooFar) const {
        const uint8_t* scan = w + pos;
        const uint8_t* m = w + near3;
        // The bytes first: on data without matches they almost never agree,
        // while whether the candidate is near is anyone's guess.
        if (((Load32(m) ^ Load32(scan)) & 0xFFFFFF) != 0) return 0;
        if (near3 == 0 || pos - near3 > reach) return 0;
        return max > kMinMatch ? kMinMatch + CommonLength(m + 3, scan + 3, max - 3) : kMinMatch;
    }
};

}  // namespace

namespace {

inline unsigned Log2(uint32_t v) { return 31 - static_cast<unsigned>(__builtin_clz(v)); }

// Whether a match of len2 at dist2 starting one byte later pays for the
// literal it leaves behind, against len at dist here: a byte more of match
// is worth about kLenWeight bits of distance.
constexpr int kLenWeight = 4;
constexpr int kLazyBias = 0;
inline bool Better(uint32_t len2, uint32_t dist2, uint32_t len, uint32_t dist) {
    return static_cast<int>(len2 * kLenWeight) - static_cast<int>(Log2(dist2)) >
           static_cast<int>(len * kLenWeight) - static_cast<int>(Log2(dist)) + kLazyBias;
}

// The records of the current block, in locals of a parsing loop. Both
// return true every kSplitStep records, when the block may end.
struct Recorder {
    uint32_t* recs;  // distance << 16 | distance code << 8 | (length - 3), or a literal byte
    uint32_t* lfreq;
    uint32_t* dfreq;
    uint32_t n;

    [[gnu::always_inline]] bool Lit(uint8_t c) {
        recs[n++] = c;
        lfreq[c]++;
        return (n & (kSplitStep - 1)) == 0;
    }
    [[gnu::always_inline]] bool Match(uint32_t dist, uint32_t len) {
        const uint32_t lc = len - kMinMatch;
        const uint32_t dc = DistCode(dist - 1);
        recs[n++] = (dist << 16) | (dc << 8) | lc;
        lfreq[257 + kT.len_code[lc]]++;
        dfreq[dc]++;
        return (n & (kSplitStep - 1)) == 0;
    }
};

}  // namespace

// Greedy parsing for the fast levels: the longest match at each position is
// taken; the strings inside a short one join the chains, a long one is
// skipped.
void Deflater::State::RunGreedy() {
    const Finder f{win.data(), head.data(), prev.data(), head3.data()};
    const uint32_t chain = lv.chain, nice = lv.nice, insertMax = lv.lazy;
    Recorder r{recs.data(), lfreq, dfreq, nrec};
    uint32_t end, stop;
    while (Ahead(end, stop)) {
        if (Raw(r.n)) continue;
        uint32_t pos = strstart;
        while (pos < stop) {
            const uint32_t ahead = end - pos;
            uint32_t len = 0, at = 0;
            if (ahead >= kHashLen) {
                uint32_t near3;
                const uint32_t cur = f.Insert(pos, near3);
                const uint32_t max = ahead < kMaxMatch ? ahead : kMaxMatch;
                len = f.Longest(pos, cur, kMinMatch - 1, max, nice < max ? nice : max, chain, at);
                if (len < kMinMatch) {
                    len = f.Near(pos, near3, max);
                    at = near3;
                }
            }
            bool check;
            if (len >= kMinMatch) {
                assert(std::memcmp(f.w + pos, f.w + at, len) == 0);
                check = r.Match(pos - at, len);
                if (len <= insertMax) {
                    const uint32_t last = pos + len < end - 3 ? pos + len : end - 3;
                    for (uint32_t q = pos + 1; q < last; ++q) f.Insert(q);
                }
                pos += len;
            } else {
                check = r.Lit(f.w[pos]);
                pos++;
            }
            if (check && !Checkpoint(r.n, pos)) return;
        }
        lookahead = end - pos;
        strstart = pos;
    }
    nrec = r.n;
    EndBlock(true);
}

// Lazy evaluation: a match is taken only when the next position offers no
// longer one; otherwise a literal goes out and the next match is weighed
// against the one after it.
void Deflater::State::RunLazy() {
    const Finder f{win.data(), head.data(), prev.data(), head3.data()};
    const uint32_t chain = lv.chain, nice = lv.nice, lazy = lv.lazy, good = lv.good;
    Recorder r{recs.data(), lfreq, dfreq, nrec};
    uint32_t end, stop;
    while (Ahead(end, stop)) {
        if (Raw(r.n)) continue;
        uint32_t pos = strstart;
        // The match at q longer than best; q joins the chains.
        auto find = [&](uint32_t q, uint32_t best, uint32_t depth, uint32_t& at) {
            uint32_t near3;
            const uint32_t cur = f.Insert(q, near3);
            const uint32_t max = end - q < kMaxMatch ? end - q : kMaxMatch;
            uint32_t len = f.Longest(q, cur, best, max, nice < max ? nice : max, depth, at);
            if (len < kMinMatch) {
                len = f.Near(q, near3, max);
                at = near3;
            }
            // A 3-byte match far back costs about what its literals do.
            if (len == kMinMatch && q - at > kTooFar) len = 0;
            return len;
        };
        while (pos < stop) {
            uint32_t len = 0, at = 0;
            if (end - pos >= kHashLen) len = find(pos, kMinMatch - 1, chain, at);
            bool check;
            if (len < kMinMatch) {
                check = r.Lit(f.w[pos]);
                pos++;
            } else {
                bool nextIn = false;  // pos + 1 already joined the chains
                while (len < lazy && end - pos > kHashLen) {
                    uint32_t at2 = 0;
                    const uint32_t len2 = find(pos + 1, len, len >= good ? chain >> 2 : chain, at2);
                    nextIn = true;
                    if (len2 <= len || !Better(len2, pos + 1 - at2, len, pos - at)) break;
                    // The next position does better: this one is a literal.
                    if (r.Lit(f.w[pos]) && !Checkpoint(r.n, pos + 1)) return;
                    pos++;
                    len = len2;
                    at = at2;
                    nextIn = false;
                }
                assert(std::memcmp(f.w + pos, f.w + at, len) == 0);
                check = r.Match(pos - at, len);
                // The strings inside the match join the chains.
                const uint32_t last = pos + len < end - 3 ? pos + len : end - 3;
                for (uint32_t q = pos + 1 + (nextIn ? 1 : 0); q < last; ++q) f.Insert(q);
                pos += len;
            }
            if (check && !Checkpoint(r.n, pos)) return;
        }
        lookahead = end - pos;
        strstart = pos;
    }
    nrec = r.n;
    EndBlock(true);
}

// Near-optimal parsing for the maximum level. The input goes in chunks of
// kChunk positions: every position joins the chains and lists its matches
// (each longer than the one before it, the nearest first for each length);
// then the cheapest way through the chunk, literal by literal or match by
// match, is found by the bit costs the block's statistics so far suggest,
// and its records go out. A long match is taken as it is, and the
// positions inside it are not searched.
void Deflater::State::RunOptimal() {
    const Finder f{win.data(), head.data(), prev.data(), head3.data()};
    // Here good is the match length from which the positions inside a
    // match are not searched.
    const uint32_t chain = lv.chain, nice = lv.nice, skip = lv.good < lv.nice ? lv.good : lv.nice;
    Recorder r{recs.data(), lfreq, dfreq, nrec};
    Optimal& o = *opt;
    uint32_t end, stop;
    while (Ahead(end, stop)) {
        if (Raw(r.n)) continue;
        const uint32_t p0 = strstart;
        const uint32_t n = stop - p0 < kChunk ? stop - p0 : kChunk;
        const uint32_t p1 = p0 + n;  // matches end here at the latest
        nrec = r.n;
        SetCosts();

        // Matches at each position.
        uint32_t nc = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t q = p0 + i;
            o.first[i] = nc;
            if (end - q < kHashLen) continue;
            uint32_t near3;
            uint32_t cur = f.Insert(q, near3);
            const uint32_t max = p1 - q < kMaxMatch ? p1 - q : kMaxMatch;
            if (max < kMinMatch) continue;
            const uint32_t n3 = f.Near(q, near3, max, kMaxDist);
            uint32_t best = kMinMatch - 1;
            if (n3) {
                o.cand[nc++] = n3 | ((q - near3) << 9);
                best = n3;
            }
            if (max >= kHashLen)
                best = f.Collect(q, cur, best, max, nice < max ? nice : max, chain, o.cand + nc, kCandMax - (n3 ? 1 : 0), nc);
            if (best >= skip) {
                // Long enough to take as it is: only the longest match
                // leaves here, and the positions inside only join the chains.
                o.cand[o.first[i]] = o.cand[nc - 1];
                nc = o.first[i] + 1;
                const uint32_t last = q + best < end - 3 ? q + best : end - 3;
                for (uint32_t k = q + 1; k < last; ++k) f.Insert(k);
                for (uint32_t k = 1; k < best; ++k) o.first[i + k] = nc;
                i += best - 1;
            }
        }
        o.first[n] = nc;

        // Cheapest way to each position of the chunk.
        uint32_t* cost = o.cost;
        uint32_t* how = o.how;
        cost[0] = 0;
        for (uint32_t i = 1; i <= n; ++i) cost[i] = ~0u;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t c = cost[i];
            const uint32_t lit = c + o.litCost[f.w[p0 + i]];
            if (lit < cost[i + 1]) {
                cost[i + 1] = lit;
                how[i + 1] = 1;
            }
            uint32_t lo = kMinMatch;
            for (uint32_t k = o.first[i]; k < o.first[i + 1]; ++k) {
                const uint32_t len = o.cand[k] & 0x1FF, dist = o.cand[k] >> 9;
                const uint32_t base = c + o.distCost[DistCode(dist - 1)];
                // Every length up to a few past the shorter matches, then the
                // whole match: cuts deep inside a long match seldom pay.
                const uint32_t top = len < lo + kCutSpan ? len : lo + kCutSpan;
                for (uint32_t l = lo; l <= top; ++l) {
                    const uint32_t t = base + o.lenCost[l];
                    if (t < cost[i + l]) {
                        cost[i + l] = t;
                        how[i + l] = l | (dist << 9);
                    }
                }
                if (len > top) {
                    const uint32_t t = base + o.lenCost[len];
                    if (t < cost[i + len]) {
                        cost[i + len] = t;
                        how[i + len] = len | (dist << 9);
                    }
                }
                lo = len + 1;
            }
        }

        // Back from the end, then forward with the records.
        uint32_t m = 0;
        for (uint32_t j = n; j > 0;) {
            const uint32_t h = how[j];
            o.path[m++] = h;
            j -= h & 0x1FF;
        }
        uint32_t pos = p0;
        while (m > 0) {
            const uint32_t h = o.path[--m];
            const uint32_t len = h & 0x1FF;
            bool check;
            if (len == 1) {
                check = r.Lit(f.w[pos]);
            } else {
                assert(std::memcmp(f.w + pos, f.w + pos - (h >> 9), len) == 0);
                check = r.Match(h >> 9, len);
            }
            pos += len;
            if (check && !Checkpoint(r.n, pos)) return;
        }
        strstart = p1;
        lookahead = end - p1;
    }
    nrec = r.n;
    EndBlock(true);
}

// Bit costs for near-optimal parsing: from the block's own statistics once
// it has some, before that from the code lengths of the block before (or
// the fixed codes at the start).

void Deflater::State::SetCosts() {
    Optimal& o = *opt;
    uint32_t lbits[kLitCodes], dbits[kDistCodes];  // sixteenths
    if (nrec >= kSplitMin) {
        // Twice the counts, so that a symbol not seen yet can count as half
        // a sighting: it costs about as much as the rarest.
        uint32_t lt = 2, dt = 2;
        for (unsigned s = 0; s < kLitCodes; ++s) lt += 2 * lfreq[s];
        for (unsigned c = 0; c < kDistCodes; ++c) dt += 2 * dfreq[c];
        const uint32_t ll = Log2x16(lt), dl = Log2x16(dt);
        for (unsigned s = 0; s < kLitCodes; ++s) lbits[s] = ll - Log2x16(lfreq[s] ? 2 * lfreq[s] : 1);
        for (unsigned c = 0; c < kDistCodes; ++c) dbits[c] = dl - Log2x16(dfreq[c] ? 2 * dfreq[c] : 1);
    } else {
        for (unsigned s = 0; s < kLitCodes; ++s) lbits[s] = 16u * (emitted && llen[s] ? llen[s] : kT.fixed_llen[s]);
        for (unsigned c = 0; c < kDistCodes; ++c) dbits[c] = 16u * (emitted && dlen[c] ? dlen[c] : 5);
    }
    for (unsigned c = 0; c < 256; ++c) o.litCost[c] = lbits[c];
    for (unsigned l = kMinMatch; l <= kMaxMatch; ++l) {
        const unsigned code = kT.len_code[l - kMinMatch];
        o.lenCost[l] = lbits[257 + code] + 16u * kT.len_extra[code];
    }
    for (unsigned c = 0; c < kDistCodes; ++c) o.distCost[c] = dbits[c] + 16u * kT.dist_extra[c];
}

// Coarse classes of the block's records: literals by their top three bits,
// short and long matches, near, middle and far distances.
void Deflater::State::Observe(uint32_t* obs) const {
    for (unsigned k = 0; k < 8; ++k) {
        uint32_t sum = 0;
        for (unsigned c = 0; c < 32; ++c) sum += lfreq[32 * k + c];
        obs[k] = sum;
    }
    obs[8] = obs[9] = obs[10] = obs[11] = obs[12] = 0;
    for (unsigned c = 257; c < 265; ++c) obs[8] += lfreq[c];
    for (unsigned c = 265; c < kLitCodes; ++c) obs[9] += lfreq[c];
    for (unsigned c = 0; c < 10; ++c) obs[10] += dfreq[c];
    for (unsigned c = 10; c < 20; ++c) obs[11] += dfreq[c];
    for (unsigned c = 20; c < kDistCodes; ++c) obs[12] += dfreq[c];
}

// True when the block should end here: it is full, or its latest records
// look unlike the ones before, so that fresh codes would pay.
bool Deflater::State::SplitHere() {
    if (nrec >= kBlockRecs) return true;
    uint32_t now[kObsClasses];
    Observe(now);
    if (nrec > kSplitMin) {
        uint64_t old_total = 0, new_total = 0;
        for (unsigned i = 0; i < kObsClasses; ++i) {
            old_total += obs_mark[i];
            new_total += now[i] - obs_mark[i];
        }
        uint64_t diff = 0;
        for (unsigned i = 0; i < kObsClasses; ++i) {
            uint64_t a = uint64_t{now[i] - obs_mark[i]} * old_total;
            uint64_t b = uint64_t{obs_mark[i]} * new_total;
            diff += a > b ? a - b : b - a;
        }
        if (diff * kSplitDen > kSplitNum * old_total * new_total) return true;
    }
    std::memcpy(obs_mark, now, sizeof now);
    return false;
}

void Deflater::State::RleLengths(const uint8_t* lens, unsigned n, uint32_t* blfreq, unsigned& count) {
    auto emit = [&](unsigned sym, unsigned extra) {
        rle[count++] = static_cast<uint16_t>(sym | (extra << 5));
        blfreq[sym]++;
    };
    unsigned i = 0;
    while (i < n) {
        const unsigned v = lens[i];
        unsigned run = 1;
        while (i + run < n && lens[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            while (run >= 11) {
                unsigned r = run < 138 ? run : 138;
                emit(18, r - 11);
                run -= r;
            }
            if (run >= 3) {
                emit(17, run - 3);
                run = 0;
            }
        } else {
            emit(v, 0);
            --run;
            while (run >= 3) {
                unsigned r = run < 6 ? run : 6;
                emit(16, r - 3);
                run -= r;
            }
        }
        while (run--) emit(v, 0);
    }
}

// Builds the code-length code for the dynamic header; returns the header's
// size in bits (without the 3 block-type bits).
unsigned Deflater::State::BuildHeader(unsigned& hlit, unsigned& hdist, unsigned& hclen) {
    hlit = kLitCodes;
    while (hlit > 257 && llen[hlit - 1] == 0) --hlit;
    hdist = kDistCodes;
    while (hdist > 1 && dlen[hdist - 1] == 0) --hdist;
    uint32_t blfreq[kBlCodes]{};
    unsigned count = 0;
    RleLengths(llen, hlit, blfreq, count);
    nrle_lit = count;
    RleLengths(dlen, hdist, blfreq, count);
    nrle_dist = count - nrle_lit;
    lengths.Build(blfreq, kBlCodes, kMaxBlBits, bllen);
    MakeCodes(bllen, kBlCodes, blcode);
    hclen = kBlCodes;
    while (hclen > 4 && bllen[kBlOrder[hclen - 1]] == 0) --hclen;
    unsigned bits = 5 + 5 + 4 + 3 * hclen;
    bits += blfreq[16] * 2 + blfreq[17] * 3 + blfreq[18] * 7;
    for (unsigned s = 0; s < kBlCodes; ++s) bits += blfreq[s] * bllen[s];
    return bits;
}

void Deflater::State::WriteRecords(const uint8_t* ll, const uint16_t* lc, const uint8_t* dl, const uint16_t* dc) {
    // Length code and extra bits joined, per match length.
    uint32_t lenval[256];
    uint8_t lenbits[256];
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = kT.len_code[i];
        unsigned sym = 257 + c;
        lenval[i] = lc[sym] | ((i - kT.len_base[c]) << ll[sym]);
        lenbits[i] = static_cast<uint8_t>(ll[sym] + kT.len_extra[c]);
    }
    uint64_t buf = bitbuf;
    unsigned cnt = bitcnt;
    uint8_t* op = obuf.data() + opos;
    const uint32_t* r = recs.data();
    const uint32_t* end = r + nrec;
    for (; r != end; ++r) {
        uint32_t v = *r;
        if (v < 0x10000) {
            buf |= static_cast<uint64_t>(lc[v]) << cnt;
            cnt += ll[v];
        } else {
            uint32_t len = v & 0xFF;
            uint32_t d = (v >> 16) - 1;
            unsigned c = (v >> 8) & 0x1F;
            buf |= static_cast<uint64_t>(lenval[len]) << cnt;
            cnt += lenbits[len];
            buf |= static_cast<uint64_t>(dc[c] | ((d - kT.dist_base[c]) << dl[c])) << cnt;
            cnt += dl[c] + kT.dist_extra[c];
        }
        // At most 7 + 48 bits are pending: whole bytes go out, 0 to 6 of them.
        std::memcpy(op, &buf, 8);
        op += cnt >> 3;
        buf >>= cnt & ~7u;
        cnt &= 7;
    }
    buf |= static_cast<uint64_t>(lc[kEob]) << cnt;
    cnt += ll[kEob];
    bitbuf = buf;
    bitcnt = cnt;
    opos = static_cast<size_t>(op - obuf.data());
    Flush8();
}

void Deflater::State::StoredBlocks(const uint8_t* buf, uint64_t len, bool final) {
    do {
        uint32_t n = len < 0xFFFF ? static_cast<uint32_t>(len) : 0xFFFF;
        bool last = final && n == len;
        Put(last ? 1 : 0, 3);
        AlignByte();
        Put(n | ((~n & 0xFFFFu) << 16), 32);
        Flush8();
        FlushOut();
        Send(buf, n);
        buf += n;
        len -= n;
    } while (len != 0);
}

void Deflater::State::EndRaw(bool final) {
    if (final && !emitted && !piece) {
        // Nothing went out yet and nothing compresses: the bare bytes.
        Send(raw.get(), raw_len);
        bare = true;
    } else if (raw_len || final) {
        StoredBlocks(raw.get(), raw_len, final);
    }
    emitted = emitted || raw_len || final;
    raw_len = 0;
}

void Deflater::State::EndBlock(bool final) {
    if (final && piece && !piece_last) {
        if (raw_mode || nrec) EndBlock(false);
        // An empty stored block: byte aligned, and the stream goes on.
        Put(0, 3);
        AlignByte();
        Put(0xFFFF0000u, 32);
        Flush8();
        FlushOut();
        return;
    }
    if (raw_mode) {
        // The data since the last block are all in raw.
        EndRaw(final);
        if (final && !bare) {
            AlignByte();
            FlushOut();
        }
        return;
    }
    const uint64_t stored_len = static_cast<uint64_t>(static_cast<int64_t>(strstart) - block_start);
    const uint8_t* buf = block_start >= 0 ? win.data() + block_start : nullptr;
    lfreq[kEob] = 1;
    lengths.Build(lfreq, kLitCodes, kMaxBits, llen);
    lengths.Build(dfreq, kDistCodes, kMaxBits, dlen);
    unsigned hlit, hdist, hclen;
    const uint64_t header = BuildHeader(hlit, hdist, hclen);

    uint64_t dyn = 3 + header, fix = 3;
    for (unsigned s = 0; s < kLitCodes; ++s) {
        dyn += uint64_t{lfreq[s]} * llen[s];
        fix += uint64_t{lfreq[s]} * kT.fixed_llen[s];
    }
    for (unsigned c = 0; c < 29; ++c) {
        uint64_t extra = uint64_t{lfreq[257 + c]} * kT.len_extra[c];
        dyn += extra;
        fix += extra;
    }
    for (unsigned c = 0; c < kDistCodes; ++c) {
        dyn += uint64_t{dfreq[c]} * (dlen[c] + kT.dist_extra[c]);
        fix += uint64_t{dfreq[c]} * (5 + kT.dist_extra[c]);
    }
    uint64_t opt = (dyn + 7) / 8;
    const uint64_t stat = (fix + 7) / 8;
    if (stat <= opt) opt = stat;
    // Each stored block costs 5 bytes beyond its data (3 bits rounded up, LEN, NLEN).
    const uint64_t stored_blocks = stored_len ? (stored_len + 0xFFFE) / 0xFFFF : 1;

    if (final && !emitted && buf && stored_len <= opt && !piece) {
        // Compressing does not pay for the whole input: it goes out as it is.
        Send(buf, stored_len);
        bare = true;
    } else if (buf && stored_len + 5 * stored_blocks - 1 <= opt) {
        StoredBlocks(buf, stored_len, final);
    } else {
        if (opos > State::kOutCap) FlushOut();
        if (stat == opt) {
            Put(final ? 3 : 2, 3);
            Flush8();
            WriteRecords(kT.fixed_llen, kT.fixed_lcode, kT.fixed_dlen, kT.fixed_dcode);
        } else {
            MakeCodes(llen, kLitCodes, lcode);
            MakeCodes(dlen, kDistCodes, dcode);
            Put((final ? 1 : 0) | (2 << 1), 3);
            Put(hlit - 257, 5);
            Put(hdist - 1, 5);
            Put(hclen - 4, 4);
            Flush8();
            for (unsigned i = 0; i < hclen; ++i) {
                Put(bllen[kBlOrder[i]], 3);
                Flush8();
            }
            for (unsigned i = 0; i < nrle_lit + nrle_dist; ++i) {
                unsigned sym = rle[i] & 31, extra = rle[i] >> 5;
                Put(blcode[sym], bllen[sym]);
                if (sym == 16) Put(extra, 2);
                else if (sym == 17) Put(extra, 3);
                else if (sym == 18) Put(extra, 7);
                Flush8();
            }
            WriteRecords(llen, lcode, dlen, dcode);
        }
    }
    emitted = true;
    nrec = 0;
    std::memset(lfreq, 0, sizeof lfreq);
    std::memset(dfreq, 0, sizeof dfreq);
    std::memset(obs_mark, 0, sizeof obs_mark);
    block_start = strstart;
    if (final && !bare) {
        AlignByte();
        FlushOut();
    }
}

DeflateOutcome Deflater::State::Run(ByteSource& in, ByteSink& out, int level) {
    if (level < 1) level = 1;
    if (level > 9) level = 9;
    lv = kLevels[level];
    src = &in;
    dst = &out;
    std::fill(head.begin(), head.end(), 0);
    std::fill(head3.begin(), head3.end(), 0);
    nrec = 0;
    std::memset(lfreq, 0, sizeof lfreq);
    std::memset(dfreq, 0, sizeof dfreq);
    std::memset(obs_mark, 0, sizeof obs_mark);
    strstart = lookahead = 0;
    block_start = 0;
    eof = false;
    bitbuf = 0;
    bitcnt = 0;
    opos = 0;
    emitted = false;
    sink_ok = true;
    bare = false;
    raw_mode = false;
    raw_len = 0;
    raw_next = 0;
    in_bytes = out_bytes = 0;
    crc = 0xFFFFFFFFu;

    if (piece) PrimeDictionary();
    Fill();
    if (piece) PrimeDictionary();
    if (lookahead == 0 && piece) {
        EndBlock(true);
    } else if (lookahead == 0) {
        bare = true;
    } else if (level <= 3) {
        RunGreedy();
    } else if (level < 9) {
        RunLazy();
    } else {
        if (!opt) opt = std::make_unique<Optimal>();
        RunOptimal();
    }
    DeflateOutcome r;
    r.ok = sink_ok;
    r.stored = bare;
    r.flags = bare ? 0 : DeflateFlags(level);
    r.crc32 = ~crc;
    r.uncompressed_size = in_bytes;
    r.compressed_size = out_bytes;
    src = nullptr;
    dst = nullptr;
    return r;
}

uint16_t DeflateFlags(int level) {
    if (level <= 2) return 0x0004;
    if (level >= 8) return 0x0002;
    return 0;
}

// Called twice: before the first Fill the dictionary goes into the window,
// after it the dictionary's positions join the chains (the last few need
// the piece's first bytes).
void Deflater::State::PrimeDictionary() {
    if (dict_len == 0) return;
    if (strstart == 0) {
        std::memcpy(win.data(), dict, dict_len);
        strstart = dict_len;
        block_start = dict_len;
        return;
    }
    const Finder f{win.data(), head.data(), prev.data(), head3.data()};
    const uint32_t end = dict_len + lookahead;
    for (uint32_t p = 0; p < dict_len && p + 4 <= end; ++p) f.Insert(p);
}

Deflater::Deflater() : s_(std::make_unique<State>()) {}
Deflater::~Deflater() = default;

DeflateOutcome Deflater::Deflate(ByteSource& in, ByteSink& out, int level) { return s_->Run(in, out, level); }

DeflateOutcome Deflater::DeflatePiece(ByteSource& in, ByteSink& out, int level, const uint8_t* dict, size_t dictLen,
                                      bool last) {
    if (dictLen > kWSize) {
        dict += dictLen - kWSize;
        dictLen = kWSize;
    }
    struct Mode {  // back to whole streams however the run ends
        State& s;
        ~Mode() {
            s.piece = false;
            s.piece_last = true;
            s.dict = nullptr;
            s.dict_len = 0;
        }
    } mode{*s_};
    s_->piece = true;
    s_->piece_last = last;
    s_->dict = dict;
    s_->dict_len = static_cast<uint32_t>(dictLen);
    return s_->Run(in, out, level);
}

DeflateOutcome Deflate(ByteSource& in, ByteSink& out, int level) {
    Deflater d;
    return d.Deflate(in, out, level);
}

}  // namespace vorpex::zip
