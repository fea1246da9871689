// The shape every codec shares: compressed bytes come from a source (already
// decrypted when the entry is encrypted), decoded bytes go to a sink that
// keeps the CRC and the progress. A decoder does no file I/O of its own and
// knows nothing of the run, the events or the archive format around it.
#pragma once
#include <cstdint>

#include "library/base/errors.h"
#include "library/base/stream.h"

namespace vorpex {

enum class DecodeResult {
    Ok,
    BadData,      // the stream breaks the method's rules; the decoder's why says which
    Truncated,    // the input ended before the stream did
    WriteFailed,  // the sink refused bytes
    Unsupported,  // a method or variant this decoder does not handle
};

// Output size not known in advance: the stream's own end marks it.
inline constexpr uint64_t kUnknownSize = ~uint64_t{0};

// What a codec may need to know; each reads only its own fields.
struct DecodeParams {
    uint16_t method = 0;         // the format's method number, where one codec serves several
    uint16_t flags = 0;          // the format's flag bits (ZIP: explode reads bits 1 and 2)
    uint64_t unpacked_size = 0;  // decoders stop there, never write past it
    uint8_t dict_bits = 0;       // window of 2^dict_bits bytes (LZH, LZX, Quantum)
    uint8_t pos_bits = 0;        // LZH: width of the position-code count
    bool solid = false;          // go on from the state the previous stream left (RAR)
};

// A codec object: it keeps its window, tables and buffers from one stream
// to the next (and so the history of a solid archive), and decodes one
// stream per call. Error() is the library error code of the last BadData,
// Unsupported or WriteFailed result (0 otherwise). One object serves one
// stream at a time; each job has its own.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual DecodeResult Decode(ByteSource& in, ByteSink& out, const DecodeParams& p) = 0;
    int Error() const { return error_; }

protected:
    int error_ = 0;
};

// A codec without state of its own as a function. why, when not null,
// receives the library error code of a BadData result (err::BadBlock,
// err::IncompleteCodeSet, ...) and 0 otherwise.
using DecodeFn = DecodeResult (*)(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why);

}  // namespace vorpex
