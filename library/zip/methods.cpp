#include "library/zip/methods.h"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdlib>
#include <memory>

#include "library/base/errors.h"

namespace vorpex::zip {
namespace {

constexpr size_t kBuf = 0x10000;

// The input and output pieces of one stream.
struct Buffers {
    std::unique_ptr<uint8_t[]> in{new uint8_t[kBuf]};
    std::unique_ptr<uint8_t[]> out{new uint8_t[kBuf]};
};

DecodeResult Bad(int* why, int code) {
    if (why) *why = code;
    return DecodeResult::BadData;
}

// Fills buf with up to n bytes; fewer only when the source has ended.
size_t PullFull(ByteSource& in, uint8_t* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        const size_t k = in.Pull(buf + got, n - got);
        if (k == 0) break;
        got += k;
    }
    return got;
}

// liblzma's streams (raw LZMA and XZ) share their loop.
DecodeResult RunLzma(lzma_stream& s, ByteSource& in, ByteSink& out, Buffers& b, int* why) {
    bool eof = false;
    for (;;) {
        if (s.avail_in == 0 && !eof) {
            s.avail_in = in.Pull(b.in.get(), kBuf);
            s.next_in = b.in.get();
            eof = s.avail_in == 0;
        }
        s.next_out = b.out.get();
        s.avail_out = kBuf;
        const lzma_ret rc = lzma_code(&s, eof ? LZMA_FINISH : LZMA_RUN);
        const size_t made = kBuf - s.avail_out;
        if (made && !out.Put(b.out.get(), made)) {
            if (why) *why = err::WriteError;
            return DecodeResult::WriteFailed;
        }
        switch (rc) {
            case LZMA_STREAM_END: return DecodeResult::Ok;
            case LZMA_OK: break;
            case LZMA_BUF_ERROR: return DecodeResult::Truncated;
            case LZMA_MEM_ERROR: return Bad(why, err::OutOfMemory);
            // A dictionary past the bound is one we do not take, not a failed allocation.
            case LZMA_MEMLIMIT_ERROR: return Bad(why, err::UnsupportedMethod);
            case LZMA_OPTIONS_ERROR: return Bad(why, err::UnsupportedMethod);
            default: return Bad(why, err::BadBlock);
        }
        if (eof && made == 0 && s.avail_in == 0) return DecodeResult::Truncated;
    }
}

}  // namespace

DecodeResult DecodeBzip2(ByteSource& in, ByteSink& out, const DecodeParams&, int* why) {
    if (why) *why = 0;
    Buffers b;
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return Bad(why, err::OutOfMemory);
    struct End {
        bz_stream& s;
        ~End() { BZ2_bzDecompressEnd(&s); }
    } end{s};
    bool eof = false;
    for (;;) {
        if (s.avail_in == 0 && !eof) {
            const size_t n = in.Pull(b.in.get(), kBuf);
            s.next_in = reinterpret_cast<char*>(b.in.get());
            s.avail_in = static_cast<unsigned>(n);
            eof = n == 0;
        }
        s.next_out = reinterpret_cast<char*>(b.out.get());
        s.avail_out = static_cast<unsigned>(kBuf);
        const int rc = BZ2_bzDecompress(&s);
        const size_t made = kBuf - s.avail_out;
        if (made && !out.Put(b.out.get(), made)) {
            if (why) *why = err::WriteError;
            return DecodeResult::WriteFailed;
        }
        if (rc == BZ_STREAM_END) return DecodeResult::Ok;
        if (rc == BZ_MEM_ERROR) return Bad(why, err::OutOfMemory);
        if (rc != BZ_OK) return Bad(why, err::BadBlock);
        if (eof && made == 0 && s.avail_in == 0) return DecodeResult::Truncated;
    }
}

DecodeResult DecodeLzma(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why) {
    if (why) *why = 0;
    uint8_t head[9];
    if (PullFull(in, head, sizeof head) < sizeof head) return DecodeResult::Truncated;
    if (head[2] != 5 || head[3] != 0) return Bad(why, err::BadBlock);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, head + 4, 5) != LZMA_OK) return Bad(why, err::BadBlock);
    std::unique_ptr<lzma_options_lzma, void (*)(void*)> opt(static_cast<lzma_options_lzma*>(filters[0].options),
                                                            std::free);
    const bool known = p.unpacked_size != kUnknownSize;
    // No distance reaches before the first byte: a smaller output needs no
    // larger window than itself.
    if (known && p.unpacked_size < opt->dict_size)
        opt->dict_size = static_cast<uint32_t>(p.unpacked_size < 4096 ? 4096 : p.unpacked_size);
    if (opt->dict_size > kMaxWindow) return Bad(why, err::UnsupportedMethod);
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    // The end marker may close a stream of known size too.
    opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    const uint64_t size = known ? p.unpacked_size : UINT64_MAX;
    opt->ext_size_low = static_cast<uint32_t>(size);
    opt->ext_size_high = static_cast<uint32_t>(size >> 32);
    lzma_stream s = LZMA_STREAM_INIT;
    const lzma_ret rc = lzma_raw_decoder(&s, filters);
    if (rc != LZMA_OK) {
        lzma_end(&s);
        return Bad(why, rc == LZMA_MEM_ERROR ? err::OutOfMemory : err::BadBlock);
    }
    Buffers b;
    const DecodeResult r = RunLzma(s, in, out, b, why);
    lzma_end(&s);
    return r;
}

DecodeResult DecodeXz(ByteSource& in, ByteSink& out, const DecodeParams&, int* why) {
    if (why) *why = 0;
    lzma_stream s = LZMA_STREAM_INIT;
    // The memory limit covers the dictionary and the decoder's own tables.
    if (lzma_stream_decoder(&s, kMaxWindow + (uint64_t{1} << 20), LZMA_CONCATENATED) != LZMA_OK) {
        lzma_end(&s);
        return Bad(why, err::OutOfMemory);
    }
    Buffers b;
    const DecodeResult r = RunLzma(s, in, out, b, why);
    lzma_end(&s);
    return r;
}

DecodeResult DecodeZstd(ByteSource& in, ByteSink& out, const DecodeParams&, int* why) {
    if (why) *why = 0;
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!d) return Bad(why, err::OutOfMemory);
    int log = 10;
    while ((uint64_t{1} << (log + 1)) <= kMaxWindow) ++log;
    ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, log);
    Buffers b;
    ZSTD_inBuffer ib{b.in.get(), 0, 0};
    bool eof = false;
    size_t last = 1;  // what the last call said was still to come (0: a frame ended)
    for (;;) {
        if (ib.pos == ib.size && !eof) {
            ib.size = in.Pull(b.in.get(), kBuf);
            ib.pos = 0;
            eof = ib.size == 0;
        }
        if (eof && ib.pos == ib.size) {
            if (last == 0) return DecodeResult::Ok;
        }
        ZSTD_outBuffer ob{b.out.get(), kBuf, 0};
        const size_t before = ib.pos;
        const size_t rc = ZSTD_decompressStream(d.get(), &ob, &ib);
        if (ZSTD_isError(rc)) {
            const ZSTD_ErrorCode c = ZSTD_getErrorCode(rc);
            if (c == ZSTD_error_frameParameter_windowTooLarge) return Bad(why, err::UnsupportedMethod);
            return Bad(why, c == ZSTD_error_memory_allocation ? err::OutOfMemory : err::BadBlock);
        }
        if (ob.pos && !out.Put(b.out.get(), ob.pos)) {
            if (why) *why = err::WriteError;
            return DecodeResult::WriteFailed;
        }
        last = rc;
        // No input left, none taken and nothing made: the frame is cut short.
        if (eof && ib.pos == before && ob.pos == 0) return rc == 0 ? DecodeResult::Ok : DecodeResult::Truncated;
    }
}

bool IsLibraryMethod(uint16_t method) {
    return method == kMethodBzip2 || method == kMethodLzma || method == kMethodXz || method == kMethodZstd ||
           method == kMethodZstdOld;
}

DecodeResult DecodeLibraryMethod(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why) {
    switch (p.method) {
        case kMethodBzip2: return DecodeBzip2(in, out, p, why);
        case kMethodLzma: return DecodeLzma(in, out, p, why);
        case kMethodXz: return DecodeXz(in, out, p, why);
        case kMethodZstd:
        case kMethodZstdOld: return DecodeZstd(in, out, p, why);
        default:
            if (why) *why = 0;
            return DecodeResult::Unsupported;
    }
}

}  // namespace vorpex::zip
