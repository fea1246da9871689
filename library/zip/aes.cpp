#include "library/zip/aes.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>


namespace vorpex::zip {

namespace {
// Keystream made ahead, in blocks of 16.
constexpr size_t kBatch = 4096;
constexpr int kRounds = 1000;
}  // namespace

struct AesDecrypter::State {
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* hmac = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    uint8_t counter[16] = {};
    uint8_t stream[kBatch];
    size_t used = kBatch;  // keystream bytes of the batch already spent

    ~State() {
        EVP_MAC_CTX_free(hmac);
        EVP_MAC_free(mac);
        EVP_CIPHER_CTX_free(cipher);
        OPENSSL_cleanse(stream, sizeof stream);
    }

    void Refill() {
        uint8_t blocks[kBatch];
        for (size_t b = 0; b < kBatch; b += 16) {
            // Little-endian over all 16 bytes.
            for (int i = 0; i < 16 && ++counter[i] == 0; ++i) {
            }
            std::memcpy(blocks + b, counter, 16);
        }
        int n = 0;
        EVP_EncryptUpdate(cipher, stream, &n, blocks, static_cast<int>(kBatch));
        used = 0;
    }
};

AesDecrypter::AesDecrypter() : s_(std::make_unique<State>()) {}
AesDecrypter::~AesDecrypter() = default;

bool AesDecrypter::Init(const AesField& f, std::string_view password, const uint8_t* salt, const uint8_t* verifier) {
    State& s = *s_;
    if (!s.cipher || !s.hmac || password.empty()) return false;
    const size_t keyLen = f.KeyBits() / 8;
    uint8_t keys[2 * 32 + kAesVerifierSize];
    const size_t total = 2 * keyLen + kAesVerifierSize;
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt,
                               static_cast<int>(f.SaltSize()), kRounds, static_cast<int>(total), keys) != 1)
        return false;
    bool ok = std::memcmp(keys + 2 * keyLen, verifier, kAesVerifierSize) == 0;
    if (ok) {
        const EVP_CIPHER* c = f.strength == 1 ? EVP_aes_128_ecb() : f.strength == 2 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        ok = EVP_EncryptInit_ex(s.cipher, c, nullptr, keys, nullptr) == 1 &&
             EVP_CIPHER_CTX_set_padding(s.cipher, 0) == 1 &&
             EVP_MAC_init(s.hmac, keys + keyLen, keyLen, params) == 1;
        std::memset(s.counter, 0, sizeof s.counter);
        s.used = kBatch;
    }
    OPENSSL_cleanse(keys, sizeof keys);
    return ok;
}

void AesDecrypter::Decrypt(uint8_t* buf, size_t n) {
    State& s = *s_;
    // The code covers the data as stored, before decryption.
    if (n) EVP_MAC_update(s.hmac, buf, n);
    for (size_t i = 0; i < n;) {
        if (s.used == kBatch) s.Refill();
        size_t k = kBatch - s.used;
        if (k > n - i) k = n - i;
        const uint8_t* ks = s.stream + s.used;
        for (size_t j = 0; j < k; ++j) buf[i + j] ^= ks[j];
        s.used += k;
        i += k;
    }
}

bool AesDecrypter::Verify(const uint8_t* code) {
    uint8_t mac[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (EVP_MAC_final(s_->hmac, mac, &len, sizeof mac) != 1 || len < kAesCodeSize) return false;
    return CRYPTO_memcmp(mac, code, kAesCodeSize) == 0;
}

}  // namespace vorpex::zip
