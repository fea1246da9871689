// The shape every ZIP method decoder shares: compressed bytes come from a
// source (already decrypted when the entry is encrypted), decoded bytes go to
// a sink that keeps the window flushes, the CRC and the progress. A decoder
// does no file I/O of its own.
#pragma once
#include <cstdint>

#include "library/base/stream.h"

namespace vorpex::zip {

enum class DecodeResult {
    Ok,
    BadData,      // the stream breaks the method's rules (bad block, bad code set, ...)
    Truncated,    // the input ended before the stream did
    WriteFailed,  // the sink refused bytes
    Unsupported,  // a method or variant this decoder does not handle
};

struct DecodeParams {
    uint16_t method = 0;         // ZIP compression method number
    uint16_t flags = 0;          // general purpose flags (explode reads bits 1 and 2)
    uint64_t unpacked_size = 0;  // what the header promises; decoders of methods 1-6 stop there
};

using DecodeFn = DecodeResult (*)(ByteSource& in, ByteSink& out, const DecodeParams& p);

}  // namespace vorpex::zip
