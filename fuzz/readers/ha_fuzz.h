// Shared by the HA codec fuzzers: three bytes of unpacked size (little-
// endian; an HA header always gives one, so it is never unknown here), then
// the stream. The checks are what the decoders promise whatever it holds:
// never more than the size, Truncated only short of it, BadData only with
// err::BadBlock.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "library/base/decoder.h"
#include "library/base/errors.h"

namespace ha_fuzz {

class CountingSink final : public vorpex::ByteSink {
public:
    bool Put(const uint8_t* d, size_t n) override {
        if (n == 0) std::abort();
        sum += d[0] + d[n - 1];  // touch both ends
        total += n;
        return true;
    }
    uint64_t total = 0;
    unsigned sum = 0;
};

inline int Run(vorpex::DecodeFn fn, uint16_t method, const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    vorpex::DecodeParams p;
    p.method = method;
    p.unpacked_size = data[0] | uint32_t{data[1]} << 8 | (uint32_t{data[2]} & 0x1F) << 16;
    vorpex::MemorySource in(data + 3, size - 3);
    CountingSink out;
    int why = -1;
    const vorpex::DecodeResult r = fn(in, out, p, &why);
    if (out.total > p.unpacked_size) std::abort();
    switch (r) {
        case vorpex::DecodeResult::Ok:
            if (why != 0 || out.total != p.unpacked_size) std::abort();
            break;
        case vorpex::DecodeResult::Truncated:
            if (why != 0 || out.total >= p.unpacked_size) std::abort();
            break;
        case vorpex::DecodeResult::BadData:
            if (why != vorpex::err::BadBlock) std::abort();
            break;
        default:
            std::abort();
    }
    return 0;
}

}  // namespace ha_fuzz
