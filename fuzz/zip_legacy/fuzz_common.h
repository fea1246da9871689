// Shared by the legacy decoder fuzzers: the first bytes of an input choose the
// parameters, the rest is the compressed stream; the checks are what every
// decoder promises whatever the stream holds.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "library/zip/legacy.h"

namespace legacy_fuzz {

class CountingSink final : public vorpex::ByteSink {
public:
    bool Put(const uint8_t*, size_t n) override {
        if (n == 0 || n > 0x8000) std::abort();
        total += n;
        return true;
    }
    uint64_t total = 0;
};

// Header: 2 bytes of unpacked size (little-endian) and one byte of variant.
template <class Decoder>
int Run(Decoder& d, const uint8_t* data, size_t size, uint16_t method_base, uint16_t methods,
        uint16_t flags_mask) {
    if (size < 3) return 0;
    vorpex::zip::DecodeParams p;
    p.unpacked_size = data[0] | uint64_t{data[1]} << 8;
    p.method = static_cast<uint16_t>(method_base + data[2] % methods);
    p.flags = static_cast<uint16_t>(data[2] & flags_mask);
    vorpex::MemorySource in(data + 3, size - 3);
    CountingSink out;
    vorpex::zip::DecodeResult r = d.Decode(in, out, p);
    if (out.total > p.unpacked_size) std::abort();
    switch (r) {
    case vorpex::zip::DecodeResult::Ok:
        if (out.total != p.unpacked_size) std::abort();
        break;
    case vorpex::zip::DecodeResult::Truncated:
        if (out.total >= p.unpacked_size || in.Remaining() != 0) std::abort();
        break;
    case vorpex::zip::DecodeResult::BadData:
        if (d.Error() == 0) std::abort();
        break;
    default:
        std::abort();
    }
    if (r != vorpex::zip::DecodeResult::BadData && d.Error() != 0)
        std::abort();
    return 0;
}

}  // namespace legacy_fuzz
