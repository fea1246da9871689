#include "library/readers/haarith.h"

namespace vorpex {

namespace {
constexpr size_t kInputSize = size_t{1} << 15;
}

HaArithDecoder::HaArithDecoder(ByteSource& in)
    : in_(in), in_buf_(std::make_unique_for_overwrite<uint8_t[]>(kInputSize)) {}

void HaArithDecoder::Refill() {
    while (bits_ <= 56) {
        if (pos_ == len_ && !ended_) {
            len_ = in_.Pull(in_buf_.get(), kInputSize);
            pos_ = 0;
            if (len_ == 0) ended_ = true;
        }
        uint8_t b = 0xFF;
        if (pos_ < len_)
            b = in_buf_[pos_++];
        else if (overrun_ < UINT32_MAX)
            ++overrun_;
        buf_ = (buf_ << 8) | b;
        bits_ += 8;
    }
}

void HaArithDecoder::Start() {
    low_ = 0;
    high_ = 0xFFFF;
    value_ = Bits(16);
}

uint32_t HaArithDecoder::Target(uint32_t total) {
    if (total == 0 || total > 0xFFFF || value_ < low_ || value_ > high_) {
        failed_ = true;
        return 0;
    }
    // At most 0x10000 times 0xFFFF: 32 bits hold it.
    const uint32_t range = high_ - low_ + 1;
    const uint32_t t = ((value_ - low_ + 1) * total - 1) / range;
    return t < total ? t : total - 1;
}

void HaArithDecoder::Narrow(uint32_t low, uint32_t high, uint32_t total) {
    if (total == 0 || total > 0xFFFF || low >= high || high > total) {
        failed_ = true;
        return;
    }
    const uint32_t range = high_ - low_ + 1;
    high_ = (low_ + range * high / total - 1) & 0xFFFF;
    low_ = (low_ + range * low / total) & 0xFFFF;
    // The top bits both agree on are settled: shift them all out at once.
    const uint32_t differ = high_ ^ low_;
    if (!(differ & 0x8000)) {
        const unsigned n = differ ? static_cast<unsigned>(__builtin_clz(differ)) - 16 : 16;
        low_ = (low_ << n) & 0xFFFF;
        high_ = ((high_ << n) | ((1u << n) - 1)) & 0xFFFF;
        value_ = ((value_ << n) | Bits(n)) & 0xFFFF;
    }
    // Below the top bit, low's ones over high's zeros: the range straddles
    // the middle closely. Widen it around the middle as many times, flipping
    // the code value's top bit (only the last flip stays).
    const uint32_t closeBelow = ~(low_ & ~high_) & 0x7FFF;
    const unsigned k = closeBelow ? 14 - (31 - static_cast<unsigned>(__builtin_clz(closeBelow))) : 15;
    if (k) {
        low_ = (low_ << k) & 0x7FFF;
        high_ = ((high_ << k) | ((1u << k) - 1) | 0x8000) & 0xFFFF;
        value_ = (((value_ << k) | Bits(k)) & 0xFFFF) ^ 0x8000;
    }
}

}  // namespace vorpex
