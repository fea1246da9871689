#include "library/readers/haarith.h"

namespace vorpex {

namespace {
constexpr size_t kInputSize = size_t{1} << 15;
}

HaArithDecoder::HaArithDecoder(ByteSource& in) : in_(in), buf_(std::make_unique_for_overwrite<uint8_t[]>(kInputSize)) {}

void HaArithDecoder::Refill() {
    bits_ = 8;
    if (pos_ == len_ && !ended_) {
        len_ = in_.Pull(buf_.get(), kInputSize);
        pos_ = 0;
        if (len_ == 0) ended_ = true;
    }
    if (pos_ < len_) {
        cur_ = buf_[pos_++];
    } else {
        cur_ = 0xFF;
        if (overrun_ < UINT32_MAX) ++overrun_;
    }
}

void HaArithDecoder::Start() {
    low_ = 0;
    high_ = 0xFFFF;
    value_ = 0;
    for (int i = 0; i < 16; ++i) value_ = (value_ << 1) | NextBit();
}

uint32_t HaArithDecoder::Target(uint32_t total) {
    if (total == 0 || value_ < low_ || value_ > high_) {
        failed_ = true;
        return 0;
    }
    const uint64_t range = uint64_t{high_} - low_ + 1;
    const uint64_t t = ((uint64_t{value_} - low_ + 1) * total - 1) / range;
    return t < total ? static_cast<uint32_t>(t) : total - 1;
}

void HaArithDecoder::Narrow(uint32_t low, uint32_t high, uint32_t total) {
    if (total == 0 || low >= high || high > total) {
        failed_ = true;
        return;
    }
    const uint32_t range = high_ - low_ + 1;  // at most 0x10000: the products fit
    high_ = (low_ + static_cast<uint32_t>(uint64_t{range} * high / total) - 1) & 0xFFFF;
    low_ = (low_ + static_cast<uint32_t>(uint64_t{range} * low / total)) & 0xFFFF;
    // Both agree on the top bit: it is settled, shift it out.
    while (((high_ ^ low_) & 0x8000) == 0) {
        low_ = (low_ << 1) & 0xFFFF;
        high_ = ((high_ << 1) | 1) & 0xFFFF;
        value_ = ((value_ << 1) | NextBit()) & 0xFFFF;
    }
    // The range straddles the middle closely: widen it around the middle.
    while ((low_ & 0x4000) && !(high_ & 0x4000)) {
        low_ = (low_ << 1) & 0x7FFF;
        high_ = ((high_ << 1) | 0x8001) & 0xFFFF;
        value_ = (((value_ << 1) ^ 0x8000) | NextBit()) & 0xFFFF;
    }
}

}  // namespace vorpex
