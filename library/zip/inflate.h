// Raw Deflate (RFC 1951) decoder. One Inflater is reused for every entry of
// a run: it owns its window, input buffer and tables, so decoding an entry
// allocates nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "library/base/stream.h"
#include "library/base/decoder.h"

namespace vorpex::zip {

// The ZIP code names the shared decoder shape as its own.
using vorpex::DecodeFn;
using vorpex::DecodeParams;
using vorpex::DecodeResult;

class Inflater {
public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Decodes one raw Deflate stream from in to out. Output reaches the sink
    // in pieces of at most 0x8000 bytes. Whatever the result, the output
    // decoded before a failure is flushed too. A source that lends its bytes
    // (ByteSource::Borrow) is read in place, and long stored runs go from it
    // straight to the sink.
    //   Ok          the final block ended
    //   BadData     the stream broke the format (Error() says how)
    //   Truncated   the input ended before the final block did
    //   WriteFailed the sink refused bytes; FinalFlushFailed() tells a
    //               failure of the closing flush from one inside the blocks
    DecodeResult Run(ByteSource& in, ByteSink& out) { return Run(in, out, false); }
    // keepHistory: the stream may refer back into the output of the previous
    // Run on this Inflater (cabinet MSZIP blocks share one history).
    DecodeResult Run(ByteSource& in, ByteSink& out, bool keepHistory);

    // One Deflate64 stream: a 64 KiB window, length code 285 with 16 extra
    // bits and distance codes 30 and 31. Decoded by the same loop as Run,
    // with the same results, pieces and BytesUsed().
    DecodeResult Run64(ByteSource& in, ByteSink& out);

    int Error() const { return error_; }
    bool FinalFlushFailed() const { return final_flush_failed_; }
    uint64_t TotalOut() const { return total_out_; }
    // Input bytes the last stream occupied, up to the byte holding its last
    // bit (what follows it, a gzip trailer say, starts there).
    uint64_t BytesUsed() const { return bytes_used_; }

    struct State;
    struct State64;

private:
    std::unique_ptr<State> s_;
    std::unique_ptr<State64> s64_;
    int error_ = 0;
    bool final_flush_failed_ = false;
    uint64_t total_out_ = 0;
    uint64_t bytes_used_ = 0;
};

// DecodeFn for method 8, over a per-thread Inflater.
DecodeResult Inflate(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why);
// DecodeFn for method 9 (Deflate64), over a per-thread Inflater.
DecodeResult Inflate64(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why);

}  // namespace vorpex::zip
