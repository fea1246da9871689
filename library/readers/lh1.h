// LHA -lh1-: LZ77 over a 4096-byte ring whose start is blank-filled, with an
// adaptive Huffman code for literals and match lengths (rebuilt with halved
// counts when the root's count reaches 0x8000) and a fixed code for the
// upper six bits of the distance.
#pragma once
#include <memory>

#include "library/base/decoder.h"
#include "library/base/stream.h"

namespace vorpex {

// One stream of unpacked_size bytes (the only parameter read). Kept between
// entries: the window, the input buffer and the tree.
//   Ok          unpacked_size bytes decoded
//   Truncated   the input ended first
//   WriteFailed the sink refused bytes
class Lh1Decoder final : public Decoder {
public:
    Lh1Decoder();
    ~Lh1Decoder();
    Lh1Decoder(const Lh1Decoder&) = delete;
    Lh1Decoder& operator=(const Lh1Decoder&) = delete;

    DecodeResult Decode(ByteSource& in, ByteSink& out, const DecodeParams& p) override;

    struct State;

private:
    std::unique_ptr<State> s_;
};

}  // namespace vorpex
