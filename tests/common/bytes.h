// Little-endian field writers for hand-built archive headers in tests.
#pragma once
#include <cstdint>
#include <vector>

namespace testcommon {

// The low 16 bits of x.
inline void Put16(std::vector<uint8_t>& v, unsigned x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace testcommon
