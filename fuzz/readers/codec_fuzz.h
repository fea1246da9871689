// Shared by the LZH-family codec fuzzers: three header bytes choose the
// output size (two bytes, little-endian, times 16 when the third byte's top
// bit is set), the parameters and how the input arrives (whole, or in small
// pulls); the rest is the stream. The checks are what every decoder promises
// whatever the stream holds.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "library/base/decoder.h"

namespace codec_fuzz {

class SmallPulls final : public vorpex::ByteSource {
public:
    SmallPulls(const uint8_t* d, size_t n, size_t step) : d_(d), n_(n), step_(step) {}
    size_t Pull(uint8_t* dst, size_t max) override {
        size_t k = n_ - pos_;
        if (k > max) k = max;
        if (k > step_) k = step_;
        std::memcpy(dst, d_ + pos_, k);
        pos_ += k;
        return k;
    }
    size_t Remaining() const { return n_ - pos_; }

private:
    const uint8_t* d_;
    size_t n_, step_, pos_ = 0;
};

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

// params(p, selector) fills what the codec reads from the selector byte and
// answers whether the codec must accept those parameters.
template <class Decoder, class Params>
int Run(Decoder& d, const uint8_t* data, size_t size, Params params) {
    if (size < 3) return 0;
    vorpex::DecodeParams p;
    p.unpacked_size = (data[0] | uint64_t{data[1]} << 8) << ((data[2] & 0x80) ? 4 : 0);
    const bool valid = params(p, data[2]);
    SmallPulls in(data + 3, size - 3, (data[2] & 0x40) ? 1 + size % 13 : size);
    CountingSink out;
    const vorpex::DecodeResult r = d.Decode(in, out, p);
    if (out.total > p.unpacked_size) std::abort();
    switch (r) {
        case vorpex::DecodeResult::Ok:
            if (!valid || out.total != p.unpacked_size) std::abort();
            break;
        case vorpex::DecodeResult::Truncated:
            if (!valid || out.total >= p.unpacked_size || in.Remaining() != 0) std::abort();
            break;
        case vorpex::DecodeResult::BadData:
            if (!valid || d.Error() == 0) std::abort();
            break;
        case vorpex::DecodeResult::Unsupported:
            if (valid || out.total != 0) std::abort();
            break;
        default:
            std::abort();
    }
    if (r != vorpex::DecodeResult::BadData && d.Error() != 0) std::abort();
    return 0;
}

}  // namespace codec_fuzz
