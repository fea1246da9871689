// AES encryption of ZIP entries (method 99, extra field 0x9901): keys from
// the password by PBKDF2-HMAC-SHA1, a 2-byte password verifier, AES in
// counter mode with a little-endian counter from 1, and the first 10 bytes of
// an HMAC-SHA1 over the encrypted data after them.
//
// Entry data: salt (8, 12 or 16 bytes), verifier (2), data, code (10).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "library/base/stream.h"
#include "library/base/view.h"

namespace vorpex::zip {

inline constexpr uint16_t kAesMethod = 99;
inline constexpr uint16_t kAesExtraId = 0x9901;
inline constexpr size_t kAesVerifierSize = 2;
inline constexpr size_t kAesCodeSize = 10;

struct AesField {
    uint16_t version = 0;  // 1: the CRC is kept; 2: no CRC, the code alone checks
    uint8_t strength = 0;  // 1, 2, 3: 128, 192, 256-bit keys
    uint16_t method = 0;   // the method of the data inside
    unsigned KeyBits() const { return 64 + 64 * strength; }
    size_t SaltSize() const { return 4 + 4 * size_t{strength}; }
    // Salt, verifier and code around the data.
    size_t Overhead() const { return SaltSize() + kAesVerifierSize + kAesCodeSize; }
};

// The 0x9901 field among extra fields; false when there is none or it is
// malformed (unknown strength or version).
inline bool FindAesField(const uint8_t* extra, size_t len, AesField& out) {
    const ByteView v(extra, len);
    for (size_t at = 0; v.Has(at, 4);) {
        const uint16_t id = v.Le16(at), size = v.Le16(at + 2);
        if (!v.Has(at + 4, size)) return false;
        if (id == kAesExtraId) {
            if (size < 7) return false;
            AesField f;
            f.version = v.Le16(at + 4);
            // Bytes 6 and 7 hold the vendor letters; nothing depends on them.
            f.strength = v.U8(at + 8);
            f.method = v.Le16(at + 9);
            if ((f.version != 1 && f.version != 2) || f.strength < 1 || f.strength > 3) return false;
            out = f;
            return true;
        }
        at += 4 + size;
    }
    return false;
}

// Decrypts the data of one entry as they are pulled and keeps the
// authentication code's running hash over them.
class AesDecrypter {
public:
    AesDecrypter();
    ~AesDecrypter();
    AesDecrypter(const AesDecrypter&) = delete;
    AesDecrypter& operator=(const AesDecrypter&) = delete;

    // Derives the keys from password and salt; true when the verifier the
    // password gives matches the stored one. The decrypter then stands at
    // the first data byte.
    bool Init(const AesField& f, std::string_view password, const uint8_t* salt, const uint8_t* verifier);
    void Decrypt(uint8_t* buf, size_t n);
    // Whether the data decrypted so far end with this code.
    bool Verify(const uint8_t* code);

    struct State;

private:
    std::unique_ptr<State> s_;
};

// The bytes of another source decrypted as they are pulled.
class AesSource final : public ByteSource {
public:
    AesSource(ByteSource& inner, AesDecrypter& d) : inner_(inner), d_(d) {}
    size_t Pull(uint8_t* dst, size_t max) override {
        const size_t n = inner_.Pull(dst, max);
        d_.Decrypt(dst, n);
        return n;
    }

private:
    ByteSource& inner_;
    AesDecrypter& d_;
};

}  // namespace vorpex::zip
