// ARJ method 4: LZ77 with fixed prefix codes (unary-prefixed widths for the
// match lengths and distances), read with the LZH bit reader.
#pragma once
#include <memory>

#include "library/base/decoder.h"
#include "library/base/stream.h"

namespace vorpex {

// One stream of unpacked_size bytes (the only parameter read). Kept between
// entries: the window and the input buffer.
//   Ok          unpacked_size bytes decoded
//   BadData     a match reaching before the entry's first byte (err::InvalidCode)
//   Truncated   the input ended first
//   WriteFailed the sink refused bytes
class ArjM4Decoder final : public Decoder {
public:
    ArjM4Decoder();
    ~ArjM4Decoder();
    ArjM4Decoder(const ArjM4Decoder&) = delete;
    ArjM4Decoder& operator=(const ArjM4Decoder&) = delete;

    DecodeResult Decode(ByteSource& in, ByteSink& out, const DecodeParams& p) override;

    struct State;

private:
    std::unique_ptr<State> s_;
};

}  // namespace vorpex
