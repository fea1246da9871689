// Unshrink (ZIP method 1): LZW with codes of 9 bits and up, growing on the
// command 256,1 and partly cleared on 256,2.
#pragma once
#include <cstdint>

#include "library/zip/legacy.h"

namespace vorpex::zip {

// Keeps its tables between entries; one object decodes one entry at a time.
class Unshrinker final : public Decoder {
public:
    DecodeResult Decode(ByteSource& in, ByteSink& out, const DecodeParams& p) override;

private:
    static constexpr int kCodes = 8192;
    static constexpr int kFirstFree = 257;
    static constexpr int kStack = 8192;
    static constexpr int kWords = kCodes / 64;

    // Code sets as bitmaps, so that a partial clear costs what it frees
    // rather than a pass over the whole table.
    struct CodeSet {
        uint64_t w[kWords];
        void Set(int c) { w[c >> 6] |= uint64_t{1} << (c & 63); }
        void Clear(int c) { w[c >> 6] &= ~(uint64_t{1} << (c & 63)); }
        int NextFrom(int c) const;  // lowest member >= c, or kCodes
    };

    void Setup();
    void PartialClear();
    int TakeFree();  // next code of the free list, or -1
    void AddChild(int c);
    DecodeResult Fail(int e);

    legacy::BitReader bits_;
    legacy::Window window_;
    int32_t parent_[kCodes];  // -1: free
    uint8_t byte_[kCodes];
    int32_t children_[kCodes];
    CodeSet childless_;  // codes without children
    CodeSet leaves_;     // codes in use without children
    CodeSet free_list_;  // the free list, read upward from free_next_
    int free_next_ = 0;
    uint8_t stack_[kStack];
};

}  // namespace vorpex::zip
