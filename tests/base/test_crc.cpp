#include "library/base/crc.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// CRC-16 folds like CRC-32 where the CPU can, else reads eight bytes a step;
// lengths around the 16- and 64-byte steps matter most.
TEST(Crc, Crc16AgreesWithBytewiseAtEveryLengthAndOffset) {
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7 + (i >> 7));
    for (uint16_t start : {0, 0xFFFF, 0x1234})
        for (size_t off = 0; off < 17; ++off)
            for (size_t len = 0; len + off <= data.size(); len += (len < 200 ? 1 : 61)) {
                uint16_t fast = start, slow = start;
                Crc16Update(data.data() + off, len, fast);
                crc_detail::Crc16Bytewise(data.data() + off, len, slow);
                ASSERT_EQ(fast, slow) << start << ":" << off << "+" << len;
            }
}

}  // namespace vorpex

namespace vorpex {

// The folding paths against the byte-wise one over many lengths, offsets and
// start values (lengths around the 16-, 64- and 256-byte steps matter most).
TEST(Crc, FoldingPathAgreesWithBytewise) {
    if (!crc_detail::HaveClmul()) GTEST_SKIP() << "no carry-less multiply on this CPU";
    const bool wide = crc_detail::HaveWideClmul();
    std::vector<uint8_t> data(5000);
    uint32_t seed = 12345;
    for (auto& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    const uint32_t starts[] = {0xFFFFFFFFu, 0u, 0x12345678u};
    for (uint32_t start : starts)
        for (size_t off = 0; off < 17; ++off)
            for (size_t len = 0; len + off <= data.size(); len += (len < 1100 ? 1 : 97)) {
                uint32_t fast = start, slow = start;
                crc_detail::Crc32Clmul(data.data() + off, len, fast);
                crc_detail::Crc32Bytewise(data.data() + off, len, slow);
                ASSERT_EQ(fast, slow) << "start " << start << " off " << off << " len " << len;
                if (!wide) continue;
                uint32_t w = start;
                crc_detail::Crc32WideClmul(data.data() + off, len, w);
                ASSERT_EQ(w, slow) << "wide: start " << start << " off " << off << " len " << len;
            }
}

TEST(Crc, UpdateInPiecesEqualsWhole) {
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 9));
    const uint32_t whole = Crc32Of(data.data(), data.size());
    uint32_t c = 0xFFFFFFFFu;
    size_t pos = 0, step = 1;
    while (pos < data.size()) {
        const size_t n = std::min(step, data.size() - pos);
        Crc32Update(data.data() + pos, n, c);
        pos += n;
        step = step * 3 + 1;
    }
    EXPECT_EQ(~c, whole);
    // A known value of a long input: a million 'a' characters.
    const std::string a(1000000, 'a');
    EXPECT_EQ(Crc32Of(a.data(), a.size()), 0xDC25BFBCu);
}

}  // namespace vorpex

TEST(Crc, CombineEqualsTheCrcOfTheConcatenation) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 5));
    for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}, size_t{4999}, size_t{5000}}) {
        const uint32_t a = vorpex::Crc32Of(data.data(), cut);
        const uint32_t b = vorpex::Crc32Of(data.data() + cut, data.size() - cut);
        EXPECT_EQ(vorpex::Crc32Combine(a, b, data.size() - cut), vorpex::Crc32Of(data.data(), data.size())) << cut;
    }
}
