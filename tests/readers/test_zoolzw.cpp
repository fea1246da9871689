// ZOO's LZW coding: the real streams of the ZOO corpus, and hand-built ones
// for the rules and the broken cases.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>

#include "library/readers/zoolzw.h"
#include "tests/common/bitwriter.h"
#include "tests/readers/codec_support.h"

using codec_test::Case;
using codec_test::Decode;
using codec_test::ZooEntries;
using vorpex::DecodeResult;
using vorpex::DecodeZooLzw;
using vorpex::kUnknownSize;
namespace err = vorpex::err;

namespace {

std::string Zoo(const std::string& name) { return testcommon::Fixtures() + "/corpus/zoo/" + name; }

TEST(ZooLzw, CorpusStreamsDecodeToTheirCrcAndContents) {
    std::map<std::string, std::string> sums;  // short name -> sha256
    for (const auto& row : testcommon::ReadManifest(Zoo("MANIFEST.jsonl")))
        for (const auto& e : row["entries"].arr) {
            const std::string& n = e["name"].str;
            sums[n.substr(n.rfind('/') + 1)] = e["sha256"].str;
        }
    size_t seen = 0;
    for (const char* archive : {"zoo_lzw.zoo", "zoo_comment.zoo"}) {
        for (const auto& e : ZooEntries(testcommon::ReadBytes(Zoo(archive)))) {
            if (e.method != 1) continue;
            SCOPED_TRACE(e.name);
            ++seen;
            for (size_t step : {size_t{0}, size_t{3}}) {
                auto d = Decode(DecodeZooLzw, e.data, 1, e.size, step);
                EXPECT_EQ(d.result, DecodeResult::Ok);
                EXPECT_EQ(d.out.size(), e.size);
                EXPECT_EQ(d.Crc(), e.crc);
                EXPECT_EQ(testcommon::Sha256Hex(d.out), sums.at(e.name));
            }
            if (e.size > 1000) {
                auto cut = Decode(DecodeZooLzw, e.data, 1, 1000);
                EXPECT_EQ(cut.result, DecodeResult::Ok);
                EXPECT_EQ(cut.out.size(), 1000u);
            }
        }
    }
    EXPECT_GE(seen, 8u);
}

std::vector<uint8_t> Codes(std::initializer_list<unsigned> codes) {
    testcommon::LsbBitWriter w;
    for (unsigned c : codes) w.Put(c, 9);
    return w.Bytes();
}

const Case kCases[] = {
    {"Strings", Codes({256, 'a', 'b', 258, 257}), 4, DecodeResult::Ok, 0, "abab"},
    {"CodeBeingDefined", Codes({256, 'a', 258, 259, 257}), 6, DecodeResult::Ok, 0, "aaaaaa"},
    {"NoLeadingClear", Codes({'a', 'b', 258, 257}), 4, DecodeResult::Ok, 0, "abab"},
    {"ClearForgetsStrings", Codes({'a', 'b', 256, 'c', 'd', 258, 257}), 6, DecodeResult::Ok, 0, "abcdcd"},
    {"StopsAtSize", Codes({'a', 'b', 258, 257}), 3, DecodeResult::Ok, 0, "aba"},
    {"EndCodeBeforeSize", Codes({'a', 257, 'b'}), 5, DecodeResult::Truncated, 0, "a"},
    {"InputEndsBeforeEndCode", Codes({'a', 'b'}), 5, DecodeResult::Truncated, 0, "ab"},
    {"UnknownSizeEndCode", Codes({'a', 'b', 257}), kUnknownSize, DecodeResult::Ok, 0, "ab"},
    {"CodeBeyondNextFree", Codes({'a', 'b', 260}), 9, DecodeResult::BadData, err::InvalidCode, "ab"},
    {"FirstCodeNotAByte", Codes({256, 300}), 9, DecodeResult::BadData, err::InvalidCode, ""},
};

class ZooLzwTable : public ::testing::TestWithParam<Case> {};

TEST_P(ZooLzwTable, Decodes) { codec_test::ExpectDecodes(DecodeZooLzw, 1, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, ZooLzwTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Strings defined at the start and named again only after far more output
// than the decoder keeps at hand: they are rebuilt from their prefixes. The
// codes between grow one byte each (every one names the string being
// defined), so the width grows as well.
TEST(ZooLzw, StringsOutOfReachAreRebuilt) {
    testcommon::LsbBitWriter w;
    unsigned bits = 9, next = 258;
    bool first = true;
    auto put = [&](unsigned code) {
        w.Put(code, bits);
        if (code == 256 || code == 257) return;
        if (!first && ++next >= (1u << bits) && bits < 13) ++bits;
        first = false;
    };
    std::string want;
    put(256);
    put('a');
    put('b');  // 258 = ab
    put(258);  // 259 = ba
    put('c');  // 260 = abc
    want += "ababc";
    put('x');  // 261 = cx
    want += "x";
    std::string run = "x";
    while (want.size() < 400000) {
        put(next);  // the string being defined: the last one and its first byte
        run += 'x';
        want += run;
    }
    put(260);
    put(258);
    put(257);
    want += "abcab";
    auto d = Decode(DecodeZooLzw, w.Bytes(), 1, want.size());
    EXPECT_EQ(d.result, DecodeResult::Ok);
    EXPECT_EQ(d.out.size(), want.size());
    EXPECT_TRUE(d.Text() == want);
}

}  // namespace
