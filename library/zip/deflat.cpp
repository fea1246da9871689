#include "library/zip/deflat.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <vector>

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
// Chains hash four bytes; a small table of the newest position per 3-byte
// hash still offers the 3-byte matches those chains cannot see.
constexpr unsigned kHash3Bits = 12;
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

struct Level {
    uint16_t good, lazy, nice, chain;
};
constexpr Level kLevels[10] = {
    {0, 0, 0, 0},      {4, 4, 8, 4},      {4, 5, 16, 8},      {4, 6, 32, 32},      {4, 4, 16, 16},
    {8, 16, 32, 32},   {8, 16, 128, 128}, {8, 32, 128, 256},  {32, 128, 258, 1024}, {32, 258, 258, 4096},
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

inline unsigned DistCode(uint32_t d) { return d < 256 ? kT.dist_code[d] : kT.dist_code[256 + (d >> 7)]; }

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
    static constexpr size_t kOutCap = 1 << 18;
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
    uint32_t match_start = 0;  // may wrap below 0 after a slide; only differences are used
    int64_t block_start = 0;   // negative once the block's first bytes have slid away
    bool eof = false;
    Level lv{};

    uint64_t bitbuf = 0;
    unsigned bitcnt = 0;
    size_t opos = 0;  // bytes of obuf in use

    bool emitted = false;
    bool sink_ok = true;
    bool bare = false;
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

    uint32_t Hash(uint32_t pos) const { return (Load32(&win[pos]) * 0x9E3779B1u) >> (32 - kHashBits); }
    static uint32_t Hash3(uint32_t v) { return ((v & 0xFFFFFF) * 0x9E3779B1u) >> (32 - kHash3Bits); }
    // Insertion at a position where a match is sought: also hands back the
    // newest earlier position with the same 3-byte hash.
    uint32_t InsertSeek(uint32_t pos, uint32_t& near3) {
        uint16_t& slot = head3[Hash3(Load32(&win[pos]))];
        near3 = slot;
        slot = static_cast<uint16_t>(pos);
        uint32_t h = Hash(pos);
        // The next position's bucket is wanted soon; fetch it now (the bytes
        // read lie inside the padded window whatever the lookahead).
        __builtin_prefetch(&head[Hash(pos + 1)]);
        uint32_t old = head[h];
        prev[pos & kWMask] = static_cast<uint16_t>(old);
        head[h] = static_cast<uint16_t>(pos);
        return old;
    }
    uint32_t Insert(uint32_t pos) {
        uint32_t h = Hash(pos);
        head3[Hash3(Load32(&win[pos]))] = static_cast<uint16_t>(pos);
        uint32_t old = head[h];
        prev[pos & kWMask] = static_cast<uint16_t>(old);
        head[h] = static_cast<uint16_t>(pos);
        return old;
    }
    __attribute__((always_inline)) uint32_t LongestMatch(uint32_t cur, uint32_t prev_len);
    __attribute__((always_inline)) uint32_t FindMatch(uint32_t hh, uint32_t near3, uint32_t prev_len);
    void RunGreedy();
    void RunLazy();

    void Fill();
    bool TallyLit(uint8_t c) {
        recs[nrec++] = c;
        lfreq[c]++;
        return (nrec & (kSplitStep - 1)) == 0 && SplitHere();
    }
    bool TallyMatch(uint32_t dist, uint32_t len) {
        uint32_t lc = len - kMinMatch;
        recs[nrec++] = (dist << 16) | lc;
        lfreq[257 + kT.len_code[lc]]++;
        dfreq[DistCode(dist - 1)]++;
        return (nrec & (kSplitStep - 1)) == 0 && SplitHere();
    }
    bool SplitHere();
    void Observe(uint32_t* obs) const;
    void EndBlock(bool final);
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

void Deflater::State::Fill() {
    while (lookahead < kMinLookahead && !eof) {
        uint32_t more = kWinBuf - lookahead - strstart;
        if (strstart >= kWSize + kMaxDist) {
            std::memcpy(win.data(), win.data() + kWSize, kWSize);
            match_start -= kWSize;
            strstart -= kWSize;
            block_start -= kWSize;
            for (auto& v : head) v = static_cast<uint16_t>(v >= kWSize ? v - kWSize : 0);
            for (auto& v : prev) v = static_cast<uint16_t>(v >= kWSize ? v - kWSize : 0);
            for (auto& v : head3) v = static_cast<uint16_t>(v >= kWSize ? v - kWSize : 0);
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

// Longest match at strstart among the chain from cur, longer than prev_len;
// leaves its start in match_start. Never longer than the lookahead.
inline uint32_t Deflater::State::LongestMatch(uint32_t cur, uint32_t prev_len) {
    uint32_t chain = lv.chain;
    if (prev_len >= lv.good) chain >>= 2;
    const uint32_t maxlen = lookahead < kMaxMatch ? lookahead : kMaxMatch;
    const uint32_t nice = lv.nice < maxlen ? lv.nice : maxlen;
    uint32_t best = prev_len;
    if (best >= maxlen) return maxlen;
    const uint8_t* w = win.data();
    const uint8_t* scan = w + strstart;
    const uint32_t limit = strstart > kMaxDist ? strstart - kMaxDist : 0;
    const uint32_t start = Load32(scan);
    // A longer candidate must match the four bytes ending at the length to
    // beat (the first four when that is shorter: chain entries share them
    // anyway); most candidates fail right there.
    uint32_t eoff = best > 4 ? best - 3 : 0;
    uint32_t end = Load32(scan + eoff);
    const uint16_t* pv = prev.data();
    uint32_t found = match_start;
    do {
        const uint8_t* m = w + cur;
        if (Load32(m + eoff) != end) continue;
        if (Load32(m) != start) continue;
        uint32_t len = kHashLen + CommonLength(m + kHashLen, scan + kHashLen, maxlen - kHashLen);
        if (len > best) {
            found = cur;
            best = len;
            if (len >= nice) break;
            eoff = best - 3;
            end = Load32(scan + eoff);
        }
    } while ((cur = pv[cur & kWMask]) > limit && --chain != 0);
    match_start = found;
    return best <= lookahead ? best : lookahead;
}

// Longest match at strstart longer than prev_len: the 4-byte chain first,
// then, when that gave nothing, the newest 3-byte candidate.
inline uint32_t Deflater::State::FindMatch(uint32_t hh, uint32_t near3, uint32_t prev_len) {
    uint32_t best = prev_len;
    if (hh != 0 && strstart - hh <= kMaxDist) best = LongestMatch(hh, prev_len);
    if (best < kMinMatch && lookahead >= kMinMatch) {
        // One branch for the whole test: on data without matches it is
        // almost never taken, and its parts are not predictable one by one.
        const uint8_t* scan = win.data() + strstart;
        const uint8_t* m = win.data() + near3;
        const bool hit = (near3 != 0) & (strstart - near3 <= kTooFar) & (((Load32(m) ^ Load32(scan)) & 0xFFFFFF) == 0);
        if (hit) {
            const uint32_t maxlen = lookahead < kMaxMatch ? lookahead : kMaxMatch;
            best = maxlen > kMinMatch ? kMinMatch + CommonLength(m + 3, scan + 3, maxlen - 3) : kMinMatch;
            match_start = near3;
        }
    }
    return best;
}

// Greedy parsing for the fast levels: take the longest match at each position.
void Deflater::State::RunGreedy() {
    for (;;) {
        if (lookahead < kMinLookahead) {
            Fill();
            if (lookahead == 0) break;
        }
        uint32_t hh = 0, near3 = 0;
        if (lookahead >= kHashLen) hh = InsertSeek(strstart, near3);
        uint32_t mlen = FindMatch(hh, near3, kMinMatch - 1);
        bool flush;
        if (mlen >= kMinMatch) {
            assert(std::memcmp(&win[strstart], &win[match_start], mlen) == 0);
            flush = TallyMatch(strstart - match_start, mlen);
            lookahead -= mlen;
            if (mlen <= lv.lazy && lookahead >= kHashLen) {
                // Short match: every string in it joins the chains.
                for (uint32_t i = 1; i < mlen; ++i) Insert(strstart + i);
            }
            strstart += mlen;
        } else {
            flush = TallyLit(win[strstart]);
            lookahead--;
            strstart++;
        }
        if (flush) EndBlock(false);
        if (!sink_ok) return;
    }
    EndBlock(true);
}

// Lazy evaluation: a match is taken only when the next position offers no
// longer one.
void Deflater::State::RunLazy() {
    uint32_t match_length = kMinMatch - 1;
    bool pending = false;
    for (;;) {
        if (lookahead < kMinLookahead) {
            Fill();
            if (lookahead == 0) break;
        }
        uint32_t hh = 0, near3 = 0;
        if (lookahead >= kHashLen) hh = InsertSeek(strstart, near3);
        uint32_t prev_length = match_length;
        uint32_t prev_match = match_start;
        match_length = kMinMatch - 1;
        if (prev_length < lv.lazy) {
            match_length = FindMatch(hh, near3, prev_length);
            if (match_length == kMinMatch && strstart - match_start > kTooFar) match_length = kMinMatch - 1;
        }
        if (prev_length >= kMinMatch && match_length <= prev_length) {
            // The previous position's match wins; its strings join the chains.
            const uint32_t data_end = strstart + lookahead;
            // A slide since the match was found may have taken its first
            // byte out of the window; the distance stays right.
            const uint32_t dist = strstart - 1 - prev_match;
            assert(dist > strstart - 1 || std::memcmp(&win[strstart - 1], &win[strstart - 1 - dist], prev_length) == 0);
            bool flush = TallyMatch(dist, prev_length);
            lookahead -= prev_length - 1;
            for (uint32_t n = prev_length - 2; n != 0; --n) {
                if (++strstart + kHashLen <= data_end) Insert(strstart);
            }
            pending = false;
            match_length = kMinMatch - 1;
            strstart++;
            if (flush) EndBlock(false);
        } else if (pending) {
            if (TallyLit(win[strstart - 1])) EndBlock(false);
            strstart++;
            lookahead--;
        } else {
            pending = true;
            strstart++;
            lookahead--;
        }
        if (!sink_ok) return;
    }
    if (pending) TallyLit(win[strstart - 1]);
    EndBlock(true);
}

// Coarse classes of the block's records: literals by their top three bits,
// short and long matches, near, middle and far distances.
void Deflater::State::Observe(uint32_t* obs) const {
    std::memset(obs, 0, kObsClasses * sizeof *obs);
    for (unsigned c = 0; c < 256; ++c) obs[c >> 5] += lfreq[c];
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
            unsigned c = DistCode(d);
            buf |= static_cast<uint64_t>(lenval[len]) << cnt;
            cnt += lenbits[len];
            buf |= static_cast<uint64_t>(dc[c] | ((d - kT.dist_base[c]) << dl[c])) << cnt;
            cnt += dl[c] + kT.dist_extra[c];
        }
        std::memcpy(op, &buf, 8);
        unsigned k = cnt >> 3;
        op += k;
        buf = k ? buf >> (k * 8) : buf;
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

void Deflater::State::EndBlock(bool final) {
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

    if (final && !emitted && buf && stored_len <= opt) {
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
    strstart = lookahead = match_start = 0;
    block_start = 0;
    eof = false;
    bitbuf = 0;
    bitcnt = 0;
    opos = 0;
    emitted = false;
    sink_ok = true;
    bare = false;
    in_bytes = out_bytes = 0;
    crc = 0xFFFFFFFFu;

    Fill();
    if (lookahead == 0) {
        bare = true;
    } else if (level <= 3) {
        RunGreedy();
    } else {
        RunLazy();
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

Deflater::Deflater() : s_(std::make_unique<State>()) {}
Deflater::~Deflater() = default;

DeflateOutcome Deflater::Deflate(ByteSource& in, ByteSink& out, int level) { return s_->Run(in, out, level); }

DeflateOutcome Deflate(ByteSource& in, ByteSink& out, int level) {
    Deflater d;
    return d.Deflate(in, out, level);
}

}  // namespace vorpex::zip
