// Unshrink (ZIP method 1): LZW with codes of 9 bits and up, growing on the
// command 256,1 and partly cleared on 256,2.
#pragma once
#include <cstdint>

#include "library/zip/legacy.h"

namespace vorpex::zip {

// Keeps its tables between entries; one object decodes one entry at a time.
class Unshrinker {
public:
    DecodeResult Run(ByteSource& in, ByteSink& out, const DecodeParams& p);
    LegacyError Error() const { return error_; }

private:
    static constexpr int kCodes = 8192;
    static constexpr int kFirstFree = 257;
    static constexpr int kStack = 8192;

    void Setup();
    void PartialClear();
    DecodeResult Fail(LegacyError e);

    legacy::BitReader bits_;
    legacy::Window window_;
    LegacyError error_ = LegacyError::None;
    int32_t parent_[kCodes];  // -1: free
    uint8_t byte_[kCodes];
    int32_t children_[kCodes];
    uint16_t free_[kCodes - kFirstFree];
    int free_count_ = 0;  // codes on the free list
    int free_next_ = 0;   // next one to hand out
    uint8_t stack_[kStack];
};

}  // namespace vorpex::zip
