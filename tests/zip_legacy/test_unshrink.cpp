// Unshrink on hand-built code streams: the cases the corpus does not show.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "library/zip/unshrink.h"
#include "tests/zip_legacy/support.h"

using vorpex::zip::DecodeResult;
using vorpex::zip::LegacyError;

namespace {

struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, unsigned>> codes;  // value, bits
    uint64_t size;
    DecodeResult result;
    LegacyError error;
    std::string text;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> Encode(const std::vector<std::pair<uint32_t, unsigned>>& codes) {
    legacy_test::BitWriter w;
    for (auto [v, bits] : codes) w.Put(v, bits);
    return w.Bytes();
}

using C = std::pair<uint32_t, unsigned>;
C L(char c) { return {static_cast<uint8_t>(c), 9}; }
C K(uint32_t code, unsigned bits = 9) { return {code, bits}; }

// One shared prefix: a b 257(ab) c d leaves 257 with a child (259 = abc) and
// 258 (ba), 259, 260 (cd) as leaves.
std::vector<C> BeforeClear() { return {L('a'), L('b'), K(257), L('c'), L('d')}; }

std::vector<C> Concat(std::vector<C> a, const std::vector<C>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Case kCases[] = {
    {"Literals", {L('h'), L('i')}, 2, DecodeResult::Ok, LegacyError::None, "hi"},
    // 257 is named while being defined: previous string + its own first byte.
    {"CodeBeingDefined", {L('a'), K(257)}, 3, DecodeResult::Ok, LegacyError::None, "aaa"},
    {"CodeBeingDefinedAfterStrings", {L('a'), L('b'), K(257), K(259)}, 7, DecodeResult::Ok,
     LegacyError::None, "abababa"},
    // After the clear 258, 259, 260 come back lowest first: 'e' defines 258
    // (de), 258 defines 259 (ed), 259 defines 260; 257 survived the clear and
    // 262 is the code being defined (ab + a).
    {"PartialClearReusesLowestFirst",
     Concat(BeforeClear(), {K(256), K(2), L('e'), K(258), K(259), K(257), K(262)}), 16,
     DecodeResult::Ok, LegacyError::None, "ababcdedeedababa"},
    {"CodeSizeGrows", {L('a'), K(256), K(1), K('b', 10), K(257, 10)}, 4, DecodeResult::Ok,
     LegacyError::None, "abab"},
    {"StopsAtUnpackedSize", {L('a'), L('b'), L('c')}, 2, DecodeResult::Ok, LegacyError::None, "ab"},
    {"StopsInsideAString", {L('a'), L('b'), K(257)}, 3, DecodeResult::Ok, LegacyError::None, "aba"},
    {"EmptyEntryReadsNothing", {}, 0, DecodeResult::Ok, LegacyError::None, ""},
    {"InputEndsEarly", {L('a'), L('b')}, 10, DecodeResult::Truncated, LegacyError::None, "ab"},
    {"NoFirstCode", {}, 5, DecodeResult::BadData, LegacyError::BadBlock, ""},
    {"FirstCodeNotAByte", {K(300)}, 5, DecodeResult::BadData, LegacyError::BadBlock, ""},
    {"UnknownCommand", {L('a'), K(256), K(3), L('b')}, 5, DecodeResult::BadData,
     LegacyError::BadBlock, "a"},
    {"CodeAboveTable",
     {L('a'), K(256), K(1), K(256, 10), K(1, 10), K(256, 11), K(1, 11), K(256, 12), K(1, 12),
      K(256, 13), K(1, 13), K(8192, 14)},
     5, DecodeResult::BadData, LegacyError::InvalidCode, "a"},
    // 300 is decoded as the code being defined, but 257 is what gets defined;
    // 'b' then adds 258 under the still free 300.
    {"ChainThroughFreeCode", {L('a'), K(300), L('b'), K(258)}, 9, DecodeResult::BadData,
     LegacyError::InvalidCode, "aaab"},
    // 258 decoded while 257 is next: then 'b' defines 258 under itself, and
    // naming 258 walks a loop until the stack is full. What came before is out.
    {"LoopOverflowsStack", {L('a'), K(258), L('b'), K(258)}, 100, DecodeResult::BadData,
     LegacyError::StackOverflow, "aaab"},
};

class UnshrinkCases : public ::testing::TestWithParam<Case> {};

TEST_P(UnshrinkCases, Decodes) {
    const Case& c = GetParam();
    auto d = legacy_test::RunLegacy(Encode(c.codes), 1, c.size);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.error, c.error);
    EXPECT_EQ(d.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Unshrink, UnshrinkCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Unshrink, CommandNeedsNoTrailingCode) {
    // A command whose argument is cut off ends the stream like any code.
    auto bytes = Encode({L('a'), K(256)});
    auto d = legacy_test::RunLegacy(bytes, 1, 4);
    EXPECT_EQ(d.result, DecodeResult::Truncated);
    EXPECT_EQ(d.text, "a");
}

TEST(Unshrink, ReusedDecoderStartsClean) {
    vorpex::zip::Unshrinker u;
    auto first = Encode(Concat(BeforeClear(), {K(256), K(2), L('e'), K(258)}));
    auto second = Encode({L('x'), K(257)});
    vorpex::zip::DecodeParams p;
    p.method = 1;
    for (int round = 0; round < 2; ++round) {
        vorpex::MemorySource a(first.data(), first.size());
        vorpex::VectorSink out_a;
        p.unpacked_size = 9;
        EXPECT_EQ(u.Run(a, out_a, p), DecodeResult::Ok);
        EXPECT_EQ(std::string(out_a.bytes.begin(), out_a.bytes.end()), "ababcdede");
        vorpex::MemorySource b(second.data(), second.size());
        vorpex::VectorSink out_b;
        p.unpacked_size = 3;
        EXPECT_EQ(u.Run(b, out_b, p), DecodeResult::Ok);
        EXPECT_EQ(std::string(out_b.bytes.begin(), out_b.bytes.end()), "xxx");
    }
}

}  // namespace
