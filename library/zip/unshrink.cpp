#include "library/zip/unshrink.h"

#include <bit>
#include <cstring>
#include <memory>

namespace vorpex::zip {

int Unshrinker::CodeSet::NextFrom(int c) const {
    if (c >= kCodes) return kCodes;
    int i = c >> 6;
    uint64_t word = w[i] & (~uint64_t{0} << (c & 63));
    while (word == 0) {
        if (++i == kWords) return kCodes;
        word = w[i];
    }
    return (i << 6) + std::countr_zero(word);
}

void Unshrinker::Setup() {
    for (int c = 0; c < kCodes; ++c) {
        parent_[c] = -1;
        byte_[c] = c < 256 ? static_cast<uint8_t>(c) : 0;
        children_[c] = 0;
    }
    std::memset(leaves_.w, 0, sizeof leaves_.w);
    std::memset(childless_.w, 0xFF, sizeof childless_.w);
    std::memset(free_list_.w, 0, sizeof free_list_.w);
    for (int c = kFirstFree; c < kCodes; ++c) free_list_.Set(c);
    free_next_ = kFirstFree;
}

int Unshrinker::TakeFree() {
    int c = free_list_.NextFrom(free_next_);
    if (c == kCodes) {
        free_next_ = kCodes;
        return -1;
    }
    free_next_ = c + 1;
    return c;
}

void Unshrinker::AddChild(int c) {
    if (children_[c]++ == 0) {
        childless_.Clear(c);
        leaves_.Clear(c);
    }
}

// Frees every code without children (leaves and codes already free). The
// free list then holds exactly these codes, lowest first.
void Unshrinker::PartialClear() {
    free_list_ = childless_;
    for (int c = 0; c < kFirstFree; ++c) free_list_.Clear(c);
    free_next_ = kFirstFree;
    // Codes already free need no change; the leaves in use are let go, each
    // one's parent losing a child (a parent left childless stays until the
    // next clear).
    const CodeSet freed = leaves_;
    for (int c = freed.NextFrom(kFirstFree); c < kCodes; c = freed.NextFrom(c + 1)) {
        const int p = parent_[c];
        if (--children_[p] == 0) {
            childless_.Set(p);
            if (p >= kFirstFree && parent_[p] >= 0) leaves_.Set(p);
        }
        parent_[c] = -1;
        byte_[c] = 0;
        leaves_.Clear(c);
    }
}

DecodeResult Unshrinker::Fail(int e) {
    // What was decoded so far still goes out.
    error_ = e;
    if (!window_.Finish()) return DecodeResult::WriteFailed;
    return DecodeResult::BadData;
}

DecodeResult Unshrinker::Decode(ByteSource& in, ByteSink& out, const DecodeParams& p) {
    error_ = 0;
    bits_.Reset(in);
    window_.Reset(out, p.unpacked_size);
    if (p.unpacked_size == 0) return DecodeResult::Ok;
    Setup();

    // A stream cannot grow its codes past this; real ones stop at 13 bits.
    constexpr unsigned kMaxCodeSize = 24;
    unsigned size = 9;
    uint32_t code;
    if (!bits_.Get(size, code) || code > 255) return Fail(err::BadBlock);
    uint8_t lead = static_cast<uint8_t>(code);
    int32_t prev = static_cast<int32_t>(code);
    if (!window_.Put(lead)) return DecodeResult::WriteFailed;

    while (!window_.Done()) {
        if (!bits_.Get(size, code)) break;
        if (code == 256) {
            uint32_t cmd;
            if (!bits_.Get(size, cmd)) break;
            if (cmd == 1 && size < kMaxCodeSize) {
                ++size;
            } else if (cmd == 2) {
                PartialClear();
            } else {
                return Fail(err::BadBlock);
            }
            continue;
        }
        if (code >= static_cast<uint32_t>(kCodes)) return Fail(err::InvalidCode);

        // The string is walked from its end, so it is stacked from the top of
        // the stack down and comes out in order.
        int sp = kStack;
        int32_t c = static_cast<int32_t>(code);
        if (c >= kFirstFree && parent_[c] < 0) {
            // The code being defined right now: previous string + its first byte.
            stack_[--sp] = lead;
            c = prev;
        }
        while (c > 256) {
            if (sp == 0) return Fail(err::StackOverflow);
            stack_[--sp] = byte_[c];
            c = parent_[c];
        }
        if (c < 0) return Fail(err::InvalidCode);  // the chain runs into a free code
        lead = byte_[c];
        if (!window_.Put(lead)) return DecodeResult::WriteFailed;
        if (!window_.PutBytes(stack_ + sp, static_cast<size_t>(kStack - sp)))
            return DecodeResult::WriteFailed;

        const int n = TakeFree();
        if (n >= 0) {
            parent_[n] = prev;
            byte_[n] = lead;
            if (children_[n] == 0) leaves_.Set(n);
            AddChild(prev);
        }
        prev = static_cast<int32_t>(code);
    }
    if (!window_.Finish()) return DecodeResult::WriteFailed;
    return window_.Done() ? DecodeResult::Ok : DecodeResult::Truncated;
}

}  // namespace vorpex::zip

namespace vorpex::zip {

DecodeResult Unshrink(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why) {
    auto d = std::make_unique<Unshrinker>();
    DecodeResult r = d->Decode(in, out, p);
    if (why) *why = d->Error();
    return r;
}

}  // namespace vorpex::zip
