#include "library/base/crc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorpex {

TEST(Crc, CheckValues) {
    const std::string s = "123456789";
    EXPECT_EQ(Crc32Of(s.data(), s.size()), 0xCBF43926u);
    uint16_t c16 = 0;
    Crc16Update(s.data(), s.size(), c16);
    EXPECT_EQ(c16, 0xBB3D);
}

TEST(Crc, SlicedPathAgreesWithBytewiseAtEveryLengthAndOffset) {
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    for (size_t off = 0; off < 9; ++off)
        for (size_t len = 0; len + off <= data.size(); len += 13) {
            uint32_t fast = 0xFFFFFFFFu, slow = 0xFFFFFFFFu;
            Crc32Update(data.data() + off, len, fast);
            for (size_t i = 0; i < len; ++i) slow = Crc32Byte(slow, data[off + i]);
            ASSERT_EQ(fast, slow) << off << "+" << len;
        }
}

}  // namespace vorpex
