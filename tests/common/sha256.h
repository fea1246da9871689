// SHA-256 for tests: checks extracted data against the sha256 values of the
// corpus manifests. libcrypto's, because a hand-written one dominated the
// sanitizer build's corpus cases.
#pragma once
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testcommon {

inline std::string Sha256Hex(const uint8_t* data, size_t size) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(data, size, md);
    std::string hex;
    for (unsigned char b : md) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

inline std::string Sha256Hex(const std::vector<uint8_t>& data) { return Sha256Hex(data.data(), data.size()); }

inline std::string Sha256Hex(const std::string& data) {
    return Sha256Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

}  // namespace testcommon
