#include "library/base/crc.h"

#include <array>
#include <cstring>

namespace vorpex {
namespace {

// Slicing-by-8 tables: T[0] is the classic byte table.
struct Crc32Tables {
    std::array<std::array<uint32_t, 256>, 8> t{};
    constexpr Crc32Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};
constexpr Crc32Tables kCrc32{};

struct Crc16Table {
    std::array<uint16_t, 256> t{};
    constexpr Crc16Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
            t[i] = static_cast<uint16_t>(c);
        }
    }
};
constexpr Crc16Table kCrc16{};

}  // namespace

uint32_t Crc32Byte(uint32_t crc, uint8_t b) { return kCrc32.t[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }

void Crc32Update(const void* buffer, size_t count, uint32_t& crc) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    const auto& T = kCrc32.t;
    uint32_t c = crc;
    while (count >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c;
        c = T[7][lo & 0xFF] ^ T[6][(lo >> 8) & 0xFF] ^ T[5][(lo >> 16) & 0xFF] ^ T[4][lo >> 24] ^
            T[3][hi & 0xFF] ^ T[2][(hi >> 8) & 0xFF] ^ T[1][(hi >> 16) & 0xFF] ^ T[0][hi >> 24];
        p += 8;
        count -= 8;
    }
    while (count--) c = T[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    crc = c;
}

void Crc16Update(const void* buffer, size_t count, uint16_t& crc) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint16_t c = crc;
    while (count--) c = static_cast<uint16_t>(kCrc16.t[(c ^ *p++) & 0xFF] ^ (c >> 8));
    crc = c;
}

}  // namespace vorpex
