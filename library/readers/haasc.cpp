#include "library/readers/haasc.h"

#include <algorithm>
#include <memory>

#include "library/base/errors.h"
#include "library/readers/haarith.h"
#include "library/readers/hatree.h"

namespace vorpex {

namespace {

using ha::FreqTree;

constexpr uint32_t kWindow = 31200;        // the farthest a match reaches back
constexpr unsigned kMinMatch = 3;
constexpr unsigned kShortLengths = 16;     // length symbols coded alone (the last: the longest match)
constexpr unsigned kLengthSymbols = 64;    // the others carry four more bits
constexpr unsigned kLongestMatch = 786;
constexpr uint16_t kKindStep = 40, kKindLimit = 6000;
constexpr uint16_t kPosStep = 24, kPosLimit = 6000;

// A symbol alphabet with its counts and the escape to the symbols not met
// yet, which are then coded from a second tree holding 1 for each of them.
// Meeting a symbol makes its neighbours more likely to come next.
template <unsigned N>
class SymbolModel {
public:
    SymbolModel(uint16_t step, uint16_t limit, unsigned near) : step_(step), limit_(limit), near_(near) {
        seen_.Fill(0);
        fresh_.Fill(1);
        escape_ = step;
    }

    unsigned Decode(HaArithDecoder& ac) {
        const uint32_t total = uint32_t{seen_.Total()} + escape_;
        const uint32_t t = ac.Target(total);
        uint32_t below = 0;
        unsigned sym;
        if (t >= seen_.Total()) {
            ac.Narrow(seen_.Total(), total, total);
            const uint32_t freshTotal = fresh_.Total();
            sym = fresh_.Find(ac.Target(freshTotal), below);
            ac.Narrow(below, below + fresh_.Count(sym), freshTotal);
            fresh_.Clear(sym);
            escape_ = fresh_.Total() != 0 ? static_cast<uint16_t>(escape_ + step_) : 0;
            const unsigned from = sym < near_ ? 0 : sym - near_;
            const unsigned to = std::min(sym + near_, N - 1);
            for (unsigned i = from; i < to; ++i)
                if (fresh_.Count(i)) fresh_.Add(i, 1, limit_);
        } else {
            sym = seen_.Find(t, below);
            ac.Narrow(below, below + seen_.Count(sym), total);
        }
        seen_.Add(sym, step_, limit_);
        // A symbol met a few times: new ones grow less likely.
        if (seen_.Count(sym) == 3 * step_) escape_ = step_ < escape_ ? static_cast<uint16_t>(escape_ - step_) : 1;
        return sym;
    }

private:
    FreqTree<N> seen_, fresh_;
    uint16_t escape_;
    const uint16_t step_, limit_;
    const unsigned near_;
};

// Output through a 64 KiB ring that doubles as the match window; written
// out in halves, so a match never overwrites bytes not yet delivered.
class Window {
public:
    Window(ByteSink& out, uint64_t limit) : out_(out), limit_(limit), ring_(std::make_unique<uint8_t[]>(kSize)) {}

    bool Room(unsigned n) const { return limit_ == kUnknownSize || produced_ + n <= limit_; }
    void Byte(uint8_t b) {
        ring_[pos_++ & kMask] = b;
        ++produced_;
    }
    // Copies n bytes from dist bytes back (dist >= 1, within what was produced).
    void Copy(uint32_t dist, unsigned n) {
        uint32_t from = pos_ - dist;
        for (unsigned i = 0; i < n; ++i) ring_[pos_++ & kMask] = ring_[from++ & kMask];
        produced_ += n;
    }
    bool Due() const { return pos_ - done_ >= kSize / 2; }
    bool Flush() {
        while (done_ != pos_) {
            const uint32_t at = done_ & kMask;
            const uint32_t n = std::min(pos_ - done_, kSize - at);
            if (!out_.Put(ring_.get() + at, n)) return false;
            done_ += n;
        }
        return true;
    }
    uint64_t Produced() const { return produced_; }

private:
    static constexpr uint32_t kSize = 1u << 16, kMask = kSize - 1;
    ByteSink& out_;
    uint64_t limit_, produced_ = 0;
    std::unique_ptr<uint8_t[]> ring_;
    uint32_t pos_ = 0, done_ = 0;  // running positions, taken modulo the ring
};

}  // namespace

DecodeResult DecodeHaAsc(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why) {
    if (why) *why = 0;
    HaArithDecoder ac(in);
    Window win(out, p.unpacked_size);
    auto chars = std::make_unique<SymbolModel<256>>(1, 1000, 8);
    auto lengths = std::make_unique<SymbolModel<kLengthSymbols>>(8, 6000, 4);
    FreqTree<16> positions;
    positions.Fill(0);
    positions.Add(0, kPosStep, kPosLimit);
    // Literal or match, with the kinds of the last two symbols as context.
    uint16_t kinds[4][2];
    for (auto& k : kinds) k[0] = k[1] = kKindStep;
    unsigned kindCtx = 0;
    uint32_t seen = 0;          // bytes that matches may reach, up to the window
    uint32_t posLimit = 1;      // the first power of two not below seen
    unsigned posCodes = 1;      // position symbols in use
    const auto bad = [&] {
        if (why) *why = err::BadBlock;
        return DecodeResult::BadData;
    };

    ac.Start();
    for (;;) {
        if (ac.Failed()) return bad();
        // The input has long ended: the stream is cut short, or it lacks
        // its end where the entry's size is reached.
        if (ac.Overrun() > 8) {
            if (!win.Flush()) return DecodeResult::WriteFailed;
            return win.Room(1) ? DecodeResult::Truncated : bad();
        }
        if (win.Due() && !win.Flush()) return DecodeResult::WriteFailed;

        uint16_t* k = kinds[kindCtx];
        const uint32_t both = uint32_t{k[0]} + k[1];
        const uint32_t t = ac.Target(both + 1);
        if (t < k[0]) {
            ac.Narrow(0, k[0], both + 1);
            k[0] = static_cast<uint16_t>(k[0] + kKindStep);
            if (both >= kKindLimit) {
                k[0] = std::max<uint16_t>(k[0] >> 1, 1);
                k[1] = std::max<uint16_t>(k[1] >> 1, 1);
            }
            kindCtx = (kindCtx << 1) & 3;
            const unsigned c = chars->Decode(ac);
            if (ac.Failed()) return bad();
            if (!win.Room(1)) return bad();
            win.Byte(static_cast<uint8_t>(c));
            if (seen < kWindow) ++seen;
        } else if (t < both) {
            ac.Narrow(k[0], both, both + 1);
            k[1] = static_cast<uint16_t>(k[1] + kKindStep);
            if (both >= kKindLimit) {
                k[0] = std::max<uint16_t>(k[0] >> 1, 1);
                k[1] = std::max<uint16_t>(k[1] >> 1, 1);
            }
            kindCtx = ((kindCtx << 1) | 1) & 3;
            // Position: a symbol for its bit length, then the bits below the
            // top one, over the span that the bytes seen so far allow.
            while (seen > posLimit && posCodes < 16) {
                positions.Add(posCodes++, kPosStep, kPosLimit);
                posLimit <<= 1;
            }
            uint32_t below = 0;
            unsigned ps = positions.Find(ac.Target(positions.Total()), below);
            ac.Narrow(below, below + positions.Count(ps), positions.Total());
            positions.Add(ps, kPosStep, kPosLimit);
            uint32_t pos = ps;
            if (ps > 1) {
                const uint32_t top = 1u << (ps - 1);
                const uint32_t span = top == posLimit >> 1 ? seen - top : top;
                const uint32_t low = ac.Target(span);
                ac.Narrow(low, low + 1, span);
                pos = top + low;
            }
            unsigned len = lengths->Decode(ac);
            if (len == kShortLengths - 1) {
                len = kLongestMatch - kMinMatch;
            } else if (len >= kShortLengths) {
                const uint32_t low = ac.Target(16);
                ac.Narrow(low, low + 1, 16);
                len = ((len - kShortLengths) << 4) + low + kShortLengths - 1;
            }
            len += kMinMatch;
            if (ac.Failed()) return bad();
            if (pos >= win.Produced() || pos >= kWindow || !win.Room(len)) return bad();
            win.Copy(pos + 1, len);
            seen = std::min(seen + len, kWindow);
        } else {
            ac.Narrow(both, both + 1, both + 1);
            break;
        }
    }
    if (!win.Flush()) return DecodeResult::WriteFailed;
    return p.unpacked_size != kUnknownSize && win.Produced() != p.unpacked_size ? DecodeResult::Truncated
                                                                                : DecodeResult::Ok;
}

}  // namespace vorpex
