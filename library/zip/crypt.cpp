#include "library/zip/crypt.h"

#include "library/base/crc.h"

namespace vorpex::zip {

void ZipKeys::InitKeys(std::string_view password) {
    key0_ = 0x12345678u;
    key1_ = 0x23456789u;
    key2_ = 0x34567890u;
    for (char c : password) UpdateKeys(static_cast<uint8_t>(c));
}

void ZipKeys::UpdateKeys(uint8_t b) {
    key0_ = Crc32Byte(key0_, b);
    key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
    key2_ = Crc32Byte(key2_, static_cast<uint8_t>(key1_ >> 24));
}

void ZipKeys::DecryptBuffer(uint8_t* buf, size_t n) {
    // Local copies keep the keys in registers across the loop.
    uint32_t k0 = key0_, k1 = key1_, k2 = key2_;
    for (size_t i = 0; i < n; ++i) {
        uint32_t t = (k2 & 0xFFFF) | 2;
        uint8_t p = buf[i] ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
        buf[i] = p;
        k0 = Crc32Byte(k0, p);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = Crc32Byte(k2, static_cast<uint8_t>(k1 >> 24));
    }
    key0_ = k0;
    key1_ = k1;
    key2_ = k2;
}

bool ZipKeys::CheckHeader(uint8_t* buffer, size_t count, uint16_t flags, std::string_view password,
                          uint32_t date_time, uint32_t crc) {
    if (password.empty() || count == 0) return false;
    InitKeys(password);
    for (size_t i = 0; i < count; ++i) {
        uint8_t c = DecryptByte() ^ buffer[count + i];
        UpdateKeys(c);
        buffer[i] = c;
    }
    uint8_t want = (flags & 0x08) ? static_cast<uint8_t>(date_time >> 8) : static_cast<uint8_t>(crc >> 24);
    return buffer[count - 1] == want;
}

}  // namespace vorpex::zip
