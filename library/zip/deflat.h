// Deflate compressor for the ZIP writer: one source in, one raw Deflate
// stream (or, when compressing does not pay, the bare bytes) out.
#pragma once
#include <cstdint>
#include <memory>

#include "library/base/stream.h"

namespace vorpex::zip {

// Levels the writer uses for its three Deflate types.
inline constexpr int kDeflateFast = 2;
inline constexpr int kDeflateNormal = 7;
inline constexpr int kDeflateMax = 9;

// General purpose flag bits a deflated entry carries for a level:
// bit 2 for level 2 or less (fast), bit 1 for level 8 or more (maximum).
uint16_t DeflateFlags(int level);

struct DeflateOutcome {
    bool ok = false;      // false: the sink refused bytes; the output is incomplete
    bool stored = false;  // the input went out bare (no Deflate framing): write method 0
    uint16_t flags = 0;   // general purpose flag bits to record; 0 when stored
    uint32_t crc32 = 0;   // CRC-32 of every byte pulled from the source
    uint64_t uncompressed_size = 0;  // bytes pulled from the source
    uint64_t compressed_size = 0;    // bytes handed to the sink
};

// Holds the window, hash chains and block buffers, so that one writer run
// compressing many files allocates them once. Not thread-safe; one call at a time.
class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses everything the source yields. Levels outside 1..9 are
    // clamped into that range. An empty source gives no output, stored.
    DeflateOutcome Deflate(ByteSource& in, ByteSink& out, int level);

    // One piece of a longer stream, so that pieces can be compressed on
    // several threads: dict (the input just before the piece, at most the
    // last 32 KiB of it is used) primes the window and is not sent. Unless
    // last, the piece ends with an empty stored block on a byte boundary
    // instead of the final block, so the pieces joined in order make one
    // stream. Never bare (stored stays false).
    DeflateOutcome DeflatePiece(ByteSource& in, ByteSink& out, int level, const uint8_t* dict, size_t dictLen,
                                bool last);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// One-off form of Deflater::Deflate.
DeflateOutcome Deflate(ByteSource& in, ByteSink& out, int level);

// Code lengths (at most maxbits, maxbits <= 15, n <= 286) for symbol
// frequencies, as every block uses them: a complete code of at least two
// codes. Exposed for tests.
void BuildCodeLengths(const uint32_t* freq, unsigned n, unsigned maxbits, uint8_t* lens);

}  // namespace vorpex::zip
