// HA method 1 ("ASC"): LZ77 over a 31200-byte window whose literals,
// lengths and distances are coded with adaptive frequency trees and the
// shared arithmetic decoder (haarith.h). The stream ends with its own end
// symbol; memory is fixed (a 64 KiB window and the models, under 70 KiB)
// and the cost is linear in the output.
#pragma once
#include "library/base/decoder.h"

namespace vorpex {

// p.unpacked_size bounds the output: a stream that would write more, or
// reads well past its input, is BadData (why: err::BadBlock); one that ends
// early is Truncated.
DecodeResult DecodeHaAsc(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why);

}  // namespace vorpex
