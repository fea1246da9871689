// ZIP methods decoded through system libraries: bzip2 (12), LZMA (14), XZ
// (95) and Zstandard (93, and 20 as early writers numbered it). Each streams
// from the source to the sink through a fixed buffer; the window a stream
// asks for is refused beyond kMaxWindow (err::UnsupportedMethod; a failed
// allocation is err::OutOfMemory).
#pragma once
#include <cstdint>

#include "library/base/decoder.h"

namespace vorpex::zip {

inline constexpr uint16_t kMethodDeflate64 = 9;
inline constexpr uint16_t kMethodBzip2 = 12;
inline constexpr uint16_t kMethodLzma = 14;
inline constexpr uint16_t kMethodZstdOld = 20;
inline constexpr uint16_t kMethodZstd = 93;
inline constexpr uint16_t kMethodXz = 95;

// Largest window (dictionary) a stream may ask for.
inline constexpr uint64_t kMaxWindow = uint64_t{1} << 29;

// The ZIP LZMA data: version (2 bytes), properties size (2, always 5), the
// properties, then the raw stream. Flag bit 1 says an end marker ends it;
// without it the stream ends at p.unpacked_size.
DecodeResult DecodeBzip2(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why);
DecodeResult DecodeLzma(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why);
DecodeResult DecodeXz(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why);
DecodeResult DecodeZstd(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why);

// The decoder above for a method number (p.method); Unsupported otherwise.
DecodeResult DecodeLibraryMethod(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why);
bool IsLibraryMethod(uint16_t method);

}  // namespace vorpex::zip
