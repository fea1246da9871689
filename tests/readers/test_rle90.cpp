// Run-length expansion with the marker 0x90, as a stage in front of a sink.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "library/readers/rle90.h"
#include "tests/readers/codec_support.h"

using codec_test::Bytes;
using codec_test::Case;
using codec_test::Decode;
using codec_test::Text;
using vorpex::DecodeResult;
using vorpex::DecodeRle90;
using vorpex::kUnknownSize;

namespace {

const Case kCases[] = {
    {"Plain", Bytes({'a', 'b', 'c'}), 3, DecodeResult::Ok, 0, Text({'a', 'b', 'c'})},
    {"Run", Bytes({'a', 0x90, 5}), 5, DecodeResult::Ok, 0, Text({'a', 'a', 'a', 'a', 'a'})},
    {"CountOneAddsNothing", Bytes({'a', 0x90, 1, 'b'}), 2, DecodeResult::Ok, 0, Text({'a', 'b'})},
    {"EscapedMarker", Bytes({'a', 0x90, 0, 'b'}), 3, DecodeResult::Ok, 0, Text({'a', 0x90, 'b'})},
    // 0x90 is written but not remembered: a run after it repeats the byte before.
    {"MarkerIsNotRemembered", Bytes({'a', 0x90, 0, 0x90, 3}), 4, DecodeResult::Ok, 0, Text({'a', 0x90, 'a', 'a'})},
    {"RunAtStartRepeatsZero", Bytes({0x90, 3}), 2, DecodeResult::Ok, 0, Text({0, 0})},
    {"LongestRun", Bytes({'z', 0x90, 255}), 255, DecodeResult::Ok, 0, std::string(255, 'z')},
    {"StopsAtSize", Bytes({'a', 0x90, 200, 'b'}), 10, DecodeResult::Ok, 0, std::string(10, 'a')},
    {"UnknownSizeEndsWithInput", Bytes({'a', 0x90, 3}), kUnknownSize, DecodeResult::Ok, 0, Text({'a', 'a', 'a'})},
    {"MarkerLastIsDropped", Bytes({'a', 0x90}), kUnknownSize, DecodeResult::Ok, 0, Text({'a'})},
    {"InputEndsEarly", Bytes({'a', 0x90, 3}), 10, DecodeResult::Truncated, 0, Text({'a', 'a', 'a'})},
    {"Empty", {}, 0, DecodeResult::Ok, 0, ""},
};

class Rle90 : public ::testing::TestWithParam<Case> {};

// A byte at a time, a marker and its count arrive apart.
TEST_P(Rle90, Expands) { codec_test::ExpectDecodes(DecodeRle90, 3, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, Rle90, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Rle90Sink, RunsLongerThanItsBufferAndSizeCut) {
    // 300 runs of 255 bytes: 76,500 bytes through a 32 KiB buffer, cut at 70,000.
    std::vector<uint8_t> in;
    for (int i = 0; i < 300; ++i) in.insert(in.end(), {static_cast<uint8_t>('a' + i % 26), 0x90, 255});
    vorpex::VectorSink out;
    vorpex::Rle90Sink rle(out, 70000);
    ASSERT_TRUE(rle.Put(in.data(), in.size()));
    ASSERT_TRUE(rle.Finish());
    ASSERT_EQ(out.bytes.size(), 70000u);
    EXPECT_EQ(rle.Written(), 70000u);
    EXPECT_TRUE(rle.Full());
    for (size_t i = 0; i < out.bytes.size(); ++i) ASSERT_EQ(out.bytes[i], 'a' + (i / 255) % 26) << i;
}

TEST(Rle90Sink, RefusingSinkFailsThePut) {
    std::vector<uint8_t> in(100000, 'x');
    codec_test::FullSink out(1000);
    vorpex::Rle90Sink rle(out, kUnknownSize);
    EXPECT_FALSE(rle.Put(in.data(), in.size()));
    EXPECT_FALSE(rle.Finish());
}

}  // namespace
