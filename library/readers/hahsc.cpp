#include "library/readers/hahsc.h"

#include <algorithm>
#include <memory>

#include "library/base/errors.h"
#include "library/readers/haarith.h"

namespace vorpex {

namespace {

constexpr unsigned kContexts = 10000;   // contexts remembered
constexpr unsigned kCounts = 32760;     // counts: one per context, the rest shared
constexpr unsigned kHashSize = 16384;
constexpr unsigned kMaxOrder = 4;
constexpr uint16_t kNone = 0xFFFF;
constexpr int kEnd = 256;               // the escape below order 0: the end
constexpr uint16_t kRare = 3;           // counts below this feed the escape weight
constexpr uint16_t kTotalLimit = 8000;
constexpr uint8_t kRefreshStart = 4;
constexpr uint8_t kNewEscapeLimit = 32;
constexpr uint8_t kHitRunFrom = 5, kHitRunMax = 10, kSmallTotal = 4;
constexpr uint16_t kEscaped = 0x8000;   // stack mark: the symbol was new in that context

// The scrambling table of the context hash: a fixed pseudo-random sequence
// (the minimal standard generator from seed 10), 14 bits of each value.
struct Scramble {
    uint16_t v[kHashSize];
    Scramble() {
        uint64_t z = 10;
        for (unsigned i = 0; i < kHashSize; ++i) {
            z = z * 16807 % 2147483647;
            v[i] = static_cast<uint16_t>(z & (kHashSize - 1));
        }
    }
};

const Scramble& ScrambleTable() {
    static const Scramble s;
    return s;
}

class HscModel {
public:
    explicit HscModel(HaArithDecoder& ac) : ac_(ac), scr_(ScrambleTable().v) {
        for (unsigned i = 0; i < kHashSize; ++i) head_[i] = kNone;
        for (unsigned i = 0; i < kContexts; ++i) {
            lruNext_[i] = static_cast<uint16_t>(i + 1);
            lruPrev_[i] = static_cast<uint16_t>(i - 1);
            order_[i] = 0xFF;
            link_[i] = kNone;
        }
        for (unsigned i = kContexts; i < kCounts - 1; ++i) link_[i] = static_cast<uint16_t>(i + 1);
        link_[kCounts - 1] = kNone;
        free_ = kContexts;
        lruFirst_ = 0;
        lruLast_ = kContexts - 1;
        newEsc_[0] = kNewEscapeLimit / 2;
        for (unsigned i = 1; i <= kMaxOrder; ++i) newEsc_[i] = kNewEscapeLimit / 2 - 1;
    }

    // The next byte, or kEnd; Broken() tells whether the model was misused.
    int Next() {
        uint16_t cp = FindLongest();
        unsigned lowest = cp == kNone ? 0 : order_[cp] + 1u;
        unsigned highest = maxOrder_ + 1u;
        int c;
        for (;;) {
            if (cp == kNone) {
                c = DecodeNew();
                break;
            }
            c = maskTop_ ? DecodeRest(cp) : DecodeFirst(cp);
            if (c != kEnd) {
                ToFront(cp);
                break;
            }
            cp = FindNext();
        }
        if (c == kEnd || broken_ || ac_.Failed()) return c;
        Learn(static_cast<uint8_t>(c));
        while (highest > lowest) NewContext(--highest, static_cast<uint8_t>(c));
        history_ = (history_ << 8) | static_cast<uint8_t>(c);
        return c;
    }
    bool Broken() const { return broken_; }

private:
    // Bytes of history, the newest lowest.
    uint16_t Hash(uint32_t bytes, unsigned len) const {
        uint16_t h = 0;
        if (len > 0) h = scr_[bytes & 0xFF];
        for (unsigned i = 1; i < len; ++i) h = scr_[(((bytes >> (8 * i)) & 0xFF) + h) & (kHashSize - 1)];
        return h;
    }
    static uint32_t OrderMask(int len) { return len >= 4 ? 0xFFFFFFFFu : (1u << (8 * len)) - 1; }

    uint16_t FindNext() {
        for (int len = searchLen_ - 1; len >= 0; --len) {
            for (uint16_t cp = head_[hashes_[len]]; cp != kNone; cp = hashNext_[cp]) {
                if (order_[cp] != len || ((ctx_[cp] ^ history_) & OrderMask(len)) != 0) continue;
                searchLen_ = len;
                return cp;
            }
        }
        return kNone;
    }

    uint16_t FindLongest() {
        hashes_[0] = 0;
        hashes_[1] = scr_[history_ & 0xFF];
        for (unsigned i = 2; i <= kMaxOrder; ++i)
            hashes_[i] = scr_[(((history_ >> (8 * (i - 1))) & 0xFF) + hashes_[i - 1]) & (kHashSize - 1)];
        depth_ = 0;
        while (maskTop_) mask_[maskStack_[--maskTop_]] = 0;
        searchLen_ = kMaxOrder + 1;
        return FindNext();
    }

    uint32_t EscapeWeight(uint32_t esc, uint16_t cp) const {
        const uint32_t tot = total_[cp], more = extra_[cp] + 1u;
        if (tot == 1) return newEsc_[order_[cp]] >= kNewEscapeLimit / 2 ? 2 : 1;
        if (extra_[cp] == 255) return 1;
        if (extra_[cp] && (more << 1) >= tot) {
            esc = static_cast<uint16_t>(esc * (more << 1) / tot);
            if (more == tot) esc += more >> 1;
        }
        return esc ? esc : 1;
    }

    // Escaped from cp: its symbols are masked in the shorter contexts.
    uint16_t MaskAll(uint16_t cp) {
        uint16_t last = cp;
        for (uint16_t i = cp; i != kNone; last = i, i = link_[i]) {
            if (mask_[sym_[i]]) continue;
            maskStack_[maskTop_++] = sym_[i];
            mask_[sym_[i]] = 1;
        }
        return last;
    }

    void Hit(uint16_t cp) {
        if (total_[cp] == 1 && newEsc_[order_[cp]]) --newEsc_[order_[cp]];
    }
    void Missed(uint16_t cp) {
        if (total_[cp] == 1 && newEsc_[order_[cp]] < kNewEscapeLimit) ++newEsc_[order_[cp]];
    }

    int DecodeFirst(uint16_t cp) {
        const uint32_t esc = EscapeWeight(rare_[cp], cp);
        unsigned shift = 0;
        if (hitRun_ >= kHitRunFrom) shift = total_[cp] <= kSmallTotal && hitRun_ == kHitRunMax ? 2 : 1;
        const uint32_t tot = uint32_t{total_[cp]} << shift;
        const uint32_t target = ac_.Target(tot + esc) >> shift;
        uint32_t sum = 0;
        uint16_t c = cp;
        for (; c != kNone; c = link_[c]) {
            if (sum + cnt_[c] > target) break;
            sum += cnt_[c];
        }
        depth_ = 1;
        if (c != kNone) {
            ac_.Narrow(sum << shift, (sum + cnt_[c]) << shift, tot + esc);
            Hit(cp);
            slot_[0] = c;
            stackCtx_[0] = cp;
            if (hitRun_ < kHitRunMax) ++hitRun_;
            return sym_[c];
        }
        ac_.Narrow(tot, tot + esc, tot + esc);
        Missed(cp);
        slot_[0] = MaskAll(cp);
        stackCtx_[0] = kEscaped | cp;
        hitRun_ = 0;
        return kEnd;
    }

    int DecodeRest(uint16_t cp) {
        uint32_t tot = 0, rare = 0;
        for (uint16_t i = cp; i != kNone; i = link_[i]) {
            if (mask_[sym_[i]]) continue;
            tot += cnt_[i];
            if (cnt_[i] < kRare) ++rare;
        }
        const uint32_t esc = EscapeWeight(rare, cp);
        const uint32_t target = ac_.Target(tot + esc);
        uint32_t sum = 0;
        uint16_t c = cp;
        for (; c != kNone; c = link_[c]) {
            if (mask_[sym_[c]]) continue;
            if (sum + cnt_[c] > target) break;
            sum += cnt_[c];
        }
        if (c != kNone) {
            ac_.Narrow(sum, sum + cnt_[c], tot + esc);
            Hit(cp);
            slot_[depth_] = c;
            stackCtx_[depth_++] = cp;
            ++hitRun_;
            return sym_[c];
        }
        ac_.Narrow(tot, tot + esc, tot + esc);
        Missed(cp);
        slot_[depth_] = MaskAll(cp);
        stackCtx_[depth_++] = kEscaped | cp;
        return kEnd;
    }

    // A byte no context offered: one of those not masked yet, or the end.
    int DecodeNew() {
        const uint32_t tot = 257u - maskTop_;
        const uint32_t target = ac_.Target(tot);
        uint32_t sum = 0;
        int c = 0;
        for (; c < 256; ++c) {
            if (mask_[c]) continue;
            if (sum + 1 > target) break;
            ++sum;
        }
        ac_.Narrow(sum, sum + 1, tot);
        return c;
    }

    void ToFront(uint16_t cp) {
        if (cp == lruFirst_) return;
        if (cp == lruLast_) {
            lruLast_ = lruPrev_[cp];
        } else {
            lruPrev_[lruNext_[cp]] = lruPrev_[cp];
            lruNext_[lruPrev_[cp]] = lruNext_[cp];
        }
        lruPrev_[lruFirst_] = cp;
        lruNext_[cp] = lruFirst_;
        lruFirst_ = cp;
    }

    // Frees counts: in the next context (round robin) that has more than
    // its own and is not being updated, every count is divided by its
    // smallest plus one and the counts that fall to 0 go.
    void ReleaseCounts() {
        unsigned tries = 0;
        for (;;) {
            do {
                if (++sweep_ == kContexts) sweep_ = 0;
                if (++tries > 2 * kContexts) {
                    broken_ = true;
                    return;
                }
            } while (link_[sweep_] == kNone);
            bool busy = false;
            for (unsigned i = 0; i <= depth_; ++i) busy |= (stackCtx_[i] & ~kEscaped) == sweep_;
            if (!busy) break;
        }
        const uint16_t s = sweep_;
        uint16_t d = cnt_[s];
        for (uint16_t i = link_[s]; i != kNone; i = link_[i]) d = std::min(d, cnt_[i]);
        ++d;
        if (cnt_[s] < d) {
            // The context's own count goes: the first that stays takes its place.
            uint16_t i = link_[s];
            while (cnt_[i] < d && link_[i] != kNone) i = link_[i];
            cnt_[s] = cnt_[i];
            sym_[s] = sym_[i];
            const uint16_t rest = link_[i];
            link_[i] = free_;
            free_ = link_[s];
            link_[s] = rest;
            if (rest == kNone) {
                extra_[s] = 0;
                total_[s] = cnt_[s];
                rare_[s] = total_[s] < kRare ? 1 : 0;
                return;
            }
        }
        cnt_[s] = static_cast<uint16_t>(cnt_[s] / d);
        total_[s] = cnt_[s];
        rare_[s] = total_[s] < kRare ? 1 : 0;
        extra_[s] = 0;
        for (uint16_t j = s, i = link_[j]; i != kNone;) {
            if (cnt_[i] < d) {
                link_[j] = link_[i];
                link_[i] = free_;
                free_ = i;
                i = link_[j];
            } else {
                ++extra_[s];
                cnt_[i] = static_cast<uint16_t>(cnt_[i] / d);
                total_[s] = static_cast<uint16_t>(total_[s] + cnt_[i]);
                if (cnt_[i] < kRare) ++rare_[s];
                j = i;
                i = link_[i];
            }
        }
    }

    // Counts c in every context visited for it, adding it where it was new.
    void Learn(uint8_t c) {
        while (depth_ != 0) {
            uint16_t i = slot_[--depth_];
            uint16_t cp = stackCtx_[depth_];
            if (cp & kEscaped) {
                cp &= ~kEscaped;
                if (free_ == kNone) ReleaseCounts();
                if (free_ == kNone) {
                    broken_ = true;
                    return;
                }
                link_[i] = free_;
                i = free_;
                free_ = link_[free_];
                link_[i] = kNone;
                cnt_[i] = 1;
                sym_[i] = c;
                ++extra_[cp];
                ++rare_[cp];
            } else if (++cnt_[i] == kRare) {
                --rare_[cp];
            }
            total_[cp] = static_cast<uint16_t>(total_[cp] + 1);
            if ((uint32_t{cnt_[i]} << 1) < total_[cp] / (extra_[cp] + 1u))
                --refresh_[cp];
            else if (refresh_[cp] < kRefreshStart)
                ++refresh_[cp];
            if (!refresh_[cp] || total_[cp] >= kTotalLimit) {
                ++refresh_[cp];
                rare_[cp] = 0;
                total_[cp] = 0;
                for (i = cp; i != kNone; i = link_[i]) {
                    if (cnt_[i] > 1) cnt_[i] >>= 1;
                    total_[cp] = static_cast<uint16_t>(total_[cp] + cnt_[i]);
                    if (cnt_[i] < kRare) ++rare_[cp];
                }
            }
        }
    }

    // A context of len bytes of history that has seen c once, made of the
    // least recently used one.
    void NewContext(unsigned len, uint8_t c) {
        const uint16_t nc = lruLast_;
        lruLast_ = lruPrev_[nc];
        lruPrev_[lruFirst_] = nc;
        lruNext_[nc] = lruFirst_;
        lruFirst_ = nc;
        if (order_[nc] != 0xFF) {
            if (order_[nc] == kMaxOrder && --dropCount_ == 0) maxOrder_ = kMaxOrder - 1;
            const uint16_t h = Hash(ctx_[nc], order_[nc]);
            if (head_[h] == nc) {
                head_[h] = hashNext_[nc];
            } else {
                uint16_t i = head_[h];
                while (i != kNone && hashNext_[i] != nc) i = hashNext_[i];
                if (i == kNone) {
                    broken_ = true;
                    return;
                }
                hashNext_[i] = hashNext_[nc];
            }
            if (link_[nc] != kNone) {
                uint16_t last = link_[nc];
                while (link_[last] != kNone) last = link_[last];
                link_[last] = free_;
                free_ = link_[nc];
            }
        }
        link_[nc] = kNone;
        rare_[nc] = 1;
        total_[nc] = 1;
        cnt_[nc] = 1;
        sym_[nc] = c;
        refresh_[nc] = kRefreshStart;
        extra_[nc] = 0;
        order_[nc] = static_cast<uint8_t>(len);
        ctx_[nc] = history_;
        const uint16_t h = Hash(history_, len);
        hashNext_[nc] = head_[h];
        head_[h] = nc;
    }

    HaArithDecoder& ac_;
    const uint16_t* scr_;
    uint32_t history_ = 0;  // the last four bytes, the newest lowest
    bool broken_ = false;

    // Contexts: hash chains, least-recently-used list, history bytes,
    // order, counts beyond the first, total, rare counts, refresh credit.
    uint16_t head_[kHashSize];
    uint16_t hashNext_[kContexts] = {};
    uint16_t lruPrev_[kContexts], lruNext_[kContexts];
    uint16_t lruFirst_, lruLast_;
    uint32_t ctx_[kContexts] = {};
    uint8_t order_[kContexts];
    uint8_t extra_[kContexts] = {};
    uint16_t total_[kContexts] = {};
    uint8_t rare_[kContexts] = {};
    uint8_t refresh_[kContexts] = {};
    // Counts: the first kContexts belong to the contexts themselves; the
    // rest are chained behind them or on the free list.
    uint16_t cnt_[kCounts] = {};
    uint8_t sym_[kCounts] = {};
    uint16_t link_[kCounts];
    uint16_t free_;
    uint16_t sweep_ = 0;

    uint8_t mask_[256] = {};
    uint8_t maskStack_[256] = {};
    unsigned maskTop_ = 0;

    uint8_t hitRun_ = 0;                  // symbols found at once, in a row
    uint8_t newEsc_[kMaxOrder + 1] = {};  // escapes from one-count contexts, per order

    unsigned depth_ = 0;
    uint16_t stackCtx_[kMaxOrder + 2] = {};
    uint16_t slot_[kMaxOrder + 2] = {};

    int dropCount_ = kContexts / 4;
    unsigned maxOrder_ = kMaxOrder;
    uint16_t hashes_[kMaxOrder + 1] = {};
    int searchLen_ = 0;
};

}  // namespace

DecodeResult DecodeHaHsc(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why) {
    if (why) *why = 0;
    HaArithDecoder ac(in);
    auto model = std::make_unique<HscModel>(ac);
    constexpr size_t kBuf = 1 << 15;
    auto buf = std::make_unique_for_overwrite<uint8_t[]>(kBuf);
    size_t fill = 0;
    uint64_t produced = 0;
    const auto flush = [&] {
        const bool ok = fill == 0 || out.Put(buf.get(), fill);
        fill = 0;
        return ok;
    };
    ac.Start();
    for (;;) {
        if (ac.Overrun() > 8) {
            // Cut short, or without its end where the entry's size is reached.
            if (!flush()) return DecodeResult::WriteFailed;
            if (p.unpacked_size != kUnknownSize && produced >= p.unpacked_size) {
                if (why) *why = err::BadBlock;
                return DecodeResult::BadData;
            }
            return DecodeResult::Truncated;
        }
        const int c = model->Next();
        if (model->Broken() || ac.Failed() || (c != kEnd && p.unpacked_size != kUnknownSize && produced >= p.unpacked_size)) {
            if (why) *why = err::BadBlock;
            return DecodeResult::BadData;
        }
        if (c == kEnd) break;
        buf[fill++] = static_cast<uint8_t>(c);
        ++produced;
        if (fill == kBuf && !flush()) return DecodeResult::WriteFailed;
    }
    if (!flush()) return DecodeResult::WriteFailed;
    return p.unpacked_size != kUnknownSize && produced != p.unpacked_size ? DecodeResult::Truncated : DecodeResult::Ok;
}

}  // namespace vorpex
