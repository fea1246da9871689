// Squeezed streams built by hand: the tree rules, the ways the data end,
// and the trees that must be refused.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>

#include "library/readers/squeeze.h"
#include "tests/common/bitwriter.h"
#include "tests/readers/codec_support.h"

using codec_test::Case;
using codec_test::Decode;
using vorpex::DecodeResult;
using vorpex::DecodeSqueeze;
using vorpex::kUnknownSize;
namespace err = vorpex::err;

namespace {

constexpr int kEnd = -257;  // the leaf that ends the data
int Leaf(char c) { return -(static_cast<uint8_t>(c) + 1); }

std::vector<uint8_t> Tree(const std::vector<std::pair<int, int>>& nodes, int count = -1) {
    std::vector<uint8_t> v;
    auto put16 = [&v](int x) {
        v.push_back(static_cast<uint8_t>(x));
        v.push_back(static_cast<uint8_t>(x >> 8));
    };
    put16(count < 0 ? static_cast<int>(nodes.size()) : count);
    for (auto [l, r] : nodes) {
        put16(l);
        put16(r);
    }
    return v;
}

// a = 0, b = 10, end = 11
const std::vector<std::pair<int, int>> kAb = {{Leaf('a'), 1}, {Leaf('b'), kEnd}};

std::vector<uint8_t> Stream(const std::vector<std::pair<int, int>>& nodes, const char* bits) {
    auto v = Tree(nodes);
    testcommon::LsbBitWriter w;
    for (const char* b = bits; *b; ++b)
        if (*b != ' ') w.Put(*b == '1', 1);
    v.insert(v.end(), w.Bytes().begin(), w.Bytes().end());
    return v;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t n) {
    v.resize(v.size() - n);
    return v;
}

const Case kCases[] = {
    {"EndLeaf", Stream(kAb, "0 10 10 0 11"), kUnknownSize, DecodeResult::Ok, 0, "abba"},
    {"EndLeafBeforeSize", Stream(kAb, "0 10 10 0 11"), 9, DecodeResult::Ok, 0, "abba"},
    // Without the end leaf the padding bits of the last byte decode too; the
    // size cuts them off.
    {"NoEndLeafStopsAtSize", Stream(kAb, "0 10 10 0"), 4, DecodeResult::Ok, 0, "abba"},
    {"NoEndLeafUnknownSize", Stream(kAb, "0 10 10 0"), kUnknownSize, DecodeResult::Ok, 0, "abbaaa"},
    {"InputEndsInsideCode", Stream(kAb, "0 10 10 0 0 1"), 10, DecodeResult::Truncated, 0, "abbaa"},
    {"NoNodesIsEmpty", Tree({}), kUnknownSize, DecodeResult::Ok, 0, ""},
    {"NoNodesWithData", Stream({}, "0"), kUnknownSize, DecodeResult::Ok, 0, ""},
    {"SingleLeafTree", Stream({{Leaf('x'), kEnd}}, "0 0 0 1"), kUnknownSize, DecodeResult::Ok, 0, "xxx"},
    {"LoopingTreeEndsWithInput", Stream({{0, 0}}, "0101"), kUnknownSize, DecodeResult::Ok, 0, ""},
    {"NoInputAtAll", {}, 0, DecodeResult::Ok, 0, ""},
    {"NoInputButSize", {}, 5, DecodeResult::Truncated, 0, ""},
    {"TreeCutShort", Cut(Tree(kAb), 1), 4, DecodeResult::Truncated, 0, ""},
    {"CountAbove256", Tree(kAb, 257), 4, DecodeResult::BadData, err::InvalidDecodeTree, ""},
    {"NegativeCount", Tree(kAb, 0xFFFF), 4, DecodeResult::BadData, err::InvalidDecodeTree, ""},
    {"ChildOutsideTree", Stream({{Leaf('a'), 2}, {Leaf('b'), kEnd}}, "0"), 4, DecodeResult::BadData,
     err::InvalidDecodeTree, ""},
    {"LeafAbove256", Stream({{Leaf('a'), -258}}, "0"), 4, DecodeResult::BadData, err::InvalidDecodeTree, ""},
};

class Squeeze : public ::testing::TestWithParam<Case> {};

TEST_P(Squeeze, Decodes) { codec_test::ExpectDecodes(DecodeSqueeze, 4, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, Squeeze, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Codes longer than the decoder's lookup from the root: a chain tree where
// symbol k is k ones and a zero, up to 20 bits.
TEST(Squeeze, CodesLongerThanOneLookup) {
    std::vector<std::pair<int, int>> chain;
    for (int k = 0; k < 20; ++k) chain.push_back({Leaf(static_cast<char>('A' + k)), k + 1 < 20 ? k + 1 : kEnd});
    std::string text, bits;
    for (int i = 0; i < 200; ++i) {
        const int k = (i * 7) % 20;
        text += static_cast<char>('A' + k);
        bits += std::string(static_cast<size_t>(k), '1') + "0";
    }
    bits += std::string(20, '1');  // the end leaf
    auto d = Decode(DecodeSqueeze, Stream(chain, bits.c_str()), 4, kUnknownSize);
    EXPECT_EQ(d.result, DecodeResult::Ok);
    EXPECT_EQ(d.Text(), text);
}

}  // namespace
