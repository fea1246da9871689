// Growing-width LZW (methods 8 and 9) on hand-built code streams: the rules
// the real streams of test_arc_streams do not single out, and broken streams.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "library/readers/lzw.h"
#include "tests/common/bitwriter.h"
#include "tests/readers/codec_support.h"

using codec_test::Case;
using codec_test::Decode;
using vorpex::DecodeLzw;
using vorpex::DecodeResult;
using vorpex::kUnknownSize;
namespace err = vorpex::err;

namespace {

constexpr int kGroupEnd = -1;  // zero bits up to the end of the 9-bit group (9 bytes)

// 9-bit codes (the tests stay below the first width change); method 8
// streams begin with their width byte.
std::vector<uint8_t> Codes(uint16_t method, std::initializer_list<int> codes, uint8_t width = 12) {
    testcommon::LsbBitWriter w;
    for (int c : codes) {
        if (c == kGroupEnd)
            while (w.BitCount() % (9 * 8)) w.Put(0, 1);
        else
            w.Put(static_cast<uint32_t>(c), 9);
    }
    std::vector<uint8_t> v(method == 8 ? 1 : 0, width);
    for (uint8_t b : w.Bytes()) v.push_back(b);
    return v;
}

const Case kCases[] = {
    {"Literals", Codes(9, {'h', 'i'}), 2, DecodeResult::Ok, 0, "hi", 9},
    {"Strings", Codes(9, {'a', 'b', 257, 259}), 7, DecodeResult::Ok, 0, "abababa", 9},
    {"CodeBeingDefined", Codes(8, {'a', 257, 258}), 6, DecodeResult::Ok, 0, "aaaaaa", 8},
    // A clear passes over the rest of its group: the 'x' behind it is not a code.
    {"ClearSkipsRestOfGroup", Codes(9, {'a', 'b', 256, 'x', kGroupEnd, 'c', 257}), 5, DecodeResult::Ok, 0, "abccc",
     9},
    {"ClearForgetsStrings", Codes(9, {'a', 'b', 256, kGroupEnd, 'c', 'd', 257}), 6, DecodeResult::Ok, 0, "abcdcd", 9},
    {"StopsAtSize", Codes(9, {'a', 'b', 257}), 3, DecodeResult::Ok, 0, "aba", 9},
    {"UnknownSizeEndsWithInput", Codes(9, {'a', 'b'}), kUnknownSize, DecodeResult::Ok, 0, "ab", 9},
    {"InputEndsEarly", Codes(9, {'a', 'b'}), 10, DecodeResult::Truncated, 0, "ab", 9},
    {"EmptyMethod8", {}, 0, DecodeResult::Ok, 0, "", 8},
    {"WidthByteNot12", Codes(8, {'a'}, 13), 1, DecodeResult::BadData, err::IncorrectBits, "", 8},
    {"FirstCodeNotAByte", Codes(9, {300}), 3, DecodeResult::BadData, err::InvalidCode, "", 9},
    {"FirstCodeAfterClearNotAByte", Codes(9, {'a', 256, kGroupEnd, 257}), 3, DecodeResult::BadData, err::InvalidCode,
     "a", 9},
    {"CodeBeyondNextFree", Codes(9, {'a', 'b', 259}), 9, DecodeResult::BadData, err::InvalidCode, "ab", 9},
};

class Lzw : public ::testing::TestWithParam<Case> {};

TEST_P(Lzw, Decodes) { codec_test::ExpectDecodes(DecodeLzw, GetParam().method, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, Lzw, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Lzw, OtherMethodsUnsupported) {
    EXPECT_EQ(Decode(DecodeLzw, Codes(9, {'a'}), 7, 1).result, DecodeResult::Unsupported);
}

}  // namespace
