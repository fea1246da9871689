#include "library/zip/unshrink.h"

#include <memory>

namespace vorpex::zip {

void Unshrinker::Setup() {
    for (int c = 0; c < kCodes; ++c) {
        parent_[c] = -1;
        byte_[c] = c < 256 ? static_cast<uint8_t>(c) : 0;
        children_[c] = 0;
    }
    free_count_ = 0;
    for (int c = kFirstFree; c < kCodes; ++c) free_[free_count_++] = static_cast<uint16_t>(c);
    free_next_ = 0;
}

// Frees every code without children (leaves and codes already free). The
// free list then holds exactly these codes, lowest first.
void Unshrinker::PartialClear() {
    int n = 0;
    for (int c = kFirstFree; c < kCodes; ++c)
        if (children_[c] == 0) free_[n++] = static_cast<uint16_t>(c);
    for (int i = n - 1; i >= 0; --i) {
        int c = free_[i];
        if (parent_[c] >= 0) --children_[parent_[c]];
        parent_[c] = -1;
        byte_[c] = 0;
        children_[c] = 0;
    }
    free_count_ = n;
    free_next_ = 0;
}

DecodeResult Unshrinker::Fail(LegacyError e) {
    // What was decoded so far still goes out.
    error_ = e;
    if (!window_.Finish()) return DecodeResult::WriteFailed;
    return DecodeResult::BadData;
}

DecodeResult Unshrinker::Run(ByteSource& in, ByteSink& out, const DecodeParams& p) {
    error_ = LegacyError::None;
    bits_.Reset(in);
    window_.Reset(out, p.unpacked_size);
    if (p.unpacked_size == 0) return DecodeResult::Ok;
    Setup();

    // A stream cannot grow its codes past this; real ones stop at 13 bits.
    constexpr unsigned kMaxCodeSize = 24;
    unsigned size = 9;
    uint32_t code;
    if (!bits_.Get(size, code) || code > 255) return Fail(LegacyError::BadBlock);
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
                return Fail(LegacyError::BadBlock);
            }
            continue;
        }
        if (code >= static_cast<uint32_t>(kCodes)) return Fail(LegacyError::InvalidCode);

        int sp = 0;
        int32_t c = static_cast<int32_t>(code);
        if (c >= kFirstFree && parent_[c] < 0) {
            // The code being defined right now: previous string + its first byte.
            stack_[sp++] = lead;
            c = prev;
        }
        while (c > 256) {
            if (sp == kStack) return Fail(LegacyError::StackOverflow);
            stack_[sp++] = byte_[c];
            c = parent_[c];
        }
        if (c < 0) return Fail(LegacyError::InvalidCode);  // the chain runs into a free code
        lead = byte_[c];
        if (!window_.Put(lead)) return DecodeResult::WriteFailed;
        while (sp > 0)
            if (!window_.Put(stack_[--sp])) return DecodeResult::WriteFailed;

        if (free_next_ < free_count_) {
            int n = free_[free_next_++];
            parent_[n] = prev;
            byte_[n] = lead;
            ++children_[prev];
        }
        prev = static_cast<int32_t>(code);
    }
    if (!window_.Finish()) return DecodeResult::WriteFailed;
    return window_.Done() ? DecodeResult::Ok : DecodeResult::Truncated;
}

}  // namespace vorpex::zip

namespace vorpex::zip {

DecodeResult Unshrink(ByteSource& in, ByteSink& out, const DecodeParams& p, LegacyError* why) {
    auto d = std::make_unique<Unshrinker>();
    DecodeResult r = d->Run(in, out, p);
    if (why) *why = d->Error();
    return r;
}

}  // namespace vorpex::zip
