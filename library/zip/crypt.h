// Traditional ZIP encryption (the PKWARE stream cipher): three keys driven by
// the password and then by every plaintext byte. One ZipKeys per run, so two
// runs never share cipher state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library/base/stream.h"

namespace vorpex::zip {

constexpr size_t kCryptHeaderSize = 12;

class ZipKeys {
public:
    void InitKeys(std::string_view password);
    void UpdateKeys(uint8_t b);
    uint8_t DecryptByte() const {
        uint32_t t = (key2_ & 0xFFFF) | 2;
        return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    }
    uint8_t Decrypt(uint8_t c) {
        uint8_t p = c ^ DecryptByte();
        UpdateKeys(p);
        return p;
    }
    void DecryptBuffer(uint8_t* buf, size_t n);

    // buffer holds 2*count bytes: the header as read in the second half (left
    // untouched), the decrypted bytes go to the first half. True when the
    // password's check byte matches; the keys then stand at the first data byte.
    // date_time is the DOS date-time with the time in the low 16 bits.
    bool CheckHeader(uint8_t* buffer, size_t count, uint16_t flags, std::string_view password,
                     uint32_t date_time, uint32_t crc);

    uint32_t key0() const { return key0_; }
    uint32_t key1() const { return key1_; }
    uint32_t key2() const { return key2_; }

private:
    uint32_t key0_ = 0x12345678u;
    uint32_t key1_ = 0x23456789u;
    uint32_t key2_ = 0x34567890u;
};

// Decrypts the bytes of another source as they are pulled.
class DecryptingSource final : public ByteSource {
public:
    DecryptingSource(ByteSource& inner, ZipKeys& keys) : inner_(inner), keys_(keys) {}
    size_t Pull(uint8_t* dst, size_t max) override {
        size_t n = inner_.Pull(dst, max);
        keys_.DecryptBuffer(dst, n);
        return n;
    }

private:
    ByteSource& inner_;
    ZipKeys& keys_;
};

}  // namespace vorpex::zip
