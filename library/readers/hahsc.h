// HA method 2 ("HSC"): finite-context modelling of orders 0 to 4 with
// escapes to shorter contexts, over the shared arithmetic decoder
// (haarith.h). The model keeps at most 10000 contexts and 32760 counts in
// fixed tables (about 400 KiB, allocated before decoding); the least
// recently used context is recycled. Each symbol costs a bounded number of
// context steps, so decoding is linear in the output.
#pragma once
#include "library/base/decoder.h"

namespace vorpex {

// p.unpacked_size bounds the output as in DecodeHaAsc.
DecodeResult DecodeHaHsc(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why);

}  // namespace vorpex
