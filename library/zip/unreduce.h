// Unreduce (ZIP methods 2 to 5, compression factors 1 to 4): bytes coded
// against per-byte follower sets, then expanded by the 0x90 run/match marker.
#pragma once
#include <cstdint>

#include "library/zip/legacy.h"

namespace vorpex::zip {

// Keeps its tables between entries; one object decodes one entry at a time.
class Unreducer final : public Decoder {
public:
    DecodeResult Decode(ByteSource& in, ByteSink& out, const DecodeParams& p) override;

private:
    static constexpr int kMaxFollowers = 32;

    DecodeResult Fail(int e);

    legacy::BitReader bits_;
    legacy::Window window_;
    uint8_t count_[256];
    uint8_t index_bits_[256];
    uint8_t followers_[256][kMaxFollowers];
};

}  // namespace vorpex::zip
