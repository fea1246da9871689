// The arithmetic decoder that HA's two modelling methods (ASC and HSC)
// share: a 16-bit low, high and code value, renormalised with the
// middle-straddle rule (whole runs of bits at once), bits taken most
// significant first. Past
// the end of the input it reads one bits, as the archiver does; the caller
// stops on Overrun() or on the output size, so a damaged stream can never
// keep it going.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "library/base/stream.h"

namespace vorpex {

class HaArithDecoder {
public:
    explicit HaArithDecoder(ByteSource& in);

    // Reads the first 16 bits of code value.
    void Start();

    // The count in [0, total) that the code value stands on. A total of 0
    // or a value outside the range marks the stream failed and answers 0.
    uint32_t Target(uint32_t total);

    // Takes the symbol [low, high) out of total and renormalises.
    void Narrow(uint32_t low, uint32_t high, uint32_t total);

    // The model asked for something no valid stream holds.
    bool Failed() const { return failed_; }
    // Bytes taken after the input ended (each gives eight one bits).
    uint32_t Overrun() const {
        const uint32_t buffered = bits_ / 8;
        return overrun_ > buffered ? overrun_ - buffered : 0;
    }

private:
    // The next n bits (1 to 16), first bit highest.
    uint32_t Bits(unsigned n) {
        if (bits_ < n) Refill();
        bits_ -= n;
        return static_cast<uint32_t>(buf_ >> bits_) & ((1u << n) - 1);
    }
    void Refill();

    ByteSource& in_;
    std::unique_ptr<uint8_t[]> in_buf_;
    size_t pos_ = 0, len_ = 0;
    bool ended_ = false;
    uint64_t buf_ = 0;    // bits_ unread bits at the bottom
    unsigned bits_ = 0;
    uint32_t overrun_ = 0;

    uint32_t low_ = 0, high_ = 0xFFFF, value_ = 0;
    bool failed_ = false;
};

}  // namespace vorpex
