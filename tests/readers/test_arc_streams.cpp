// The ARC decoders over real streams: archives made by the ARC tools (every
// method they write, with and without table clears) decode to the stored
// CRC-16 and to the manifest's contents, whatever pieces the input comes in.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "library/readers/arcdecode.h"
#include "tests/common/names.h"
#include "tests/readers/codec_support.h"

using codec_test::ArcEntries;
using codec_test::Decode;
using vorpex::DecodeArc;
using vorpex::DecodeResult;

namespace {

std::string Arc(const std::string& rel) { return testcommon::Fixtures() + "/" + rel; }

// name -> sha256 of every entry the corpus manifest lists.
std::map<std::string, std::string> ManifestSums() {
    std::map<std::string, std::string> sums;
    for (const auto& row : testcommon::ReadManifest(Arc("corpus/arc/MANIFEST.jsonl")))
        for (const auto& e : row["entries"].arr) sums[e["name"].str] = e["sha256"].str;
    return sums;
}

const char* const kArchives[] = {
    "corpus/arc/made/arc521_methods.arc",        // 2, 3, 4 (with and without end code), 8
    "corpus/arc/made/arc521_crunch_clears.arc",  // 8 with many clears
    "corpus/arc/made/crafted_squeeze_numnodes0.arc",
    "corpus/arc/made/crafted_method1_oldheader.arc",
    "corpus/arc/unarc-rs/cpm.arc",  // CP/M era: 3, 4
    "corpus/arc/unarc-rs/crunch.arc",
    "corpus/arc/unarc-rs/crunch2.arc",
    "corpus/arc/unarc-rs/squashed.arc",
    "arc/squash_clear.arc",  // 9 with a clear (arc awq)
};

class ArcStreams : public ::testing::TestWithParam<const char*> {};

TEST_P(ArcStreams, DecodeToStoredCrcAndContents) {
    static const auto sums = ManifestSums();
    const auto file = testcommon::ReadBytes(Arc(GetParam()));
    const auto entries = ArcEntries(file);
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        for (size_t step : {size_t{0}, size_t{7}}) {
            auto d = Decode(DecodeArc, e.data, e.method, e.size, step);
            EXPECT_EQ(d.result, DecodeResult::Ok);
            EXPECT_EQ(d.why, 0);
            EXPECT_EQ(d.out.size(), e.size);
            EXPECT_EQ(d.Crc(), e.crc);
            auto it = sums.find(e.name);
            if (it != sums.end()) {
                EXPECT_EQ(testcommon::Sha256Hex(d.out), it->second);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ArcStreams, ::testing::ValuesIn(kArchives),
                         testcommon::CaseNames([](const char* a) { return a; }));

TEST(ArcStreams, EveryMethodTheToolsWriteIsCovered) {
    std::set<int> methods;
    for (const char* a : kArchives)
        for (const auto& e : ArcEntries(testcommon::ReadBytes(Arc(a)))) methods.insert(e.method);
    EXPECT_EQ(methods, (std::set<int>{1, 2, 3, 4, 8, 9}));
}

// Each compressed method stops at the entry's size however much more its
// data would give, and a refusing sink ends it as a write failure.
TEST(ArcStreams, OutputStopsAtSizeAndAtRefusingSink) {
    const auto file = testcommon::ReadBytes(Arc("corpus/arc/made/arc521_methods.arc"));
    for (const auto& e : ArcEntries(file)) {
        if (e.method < 3 || e.size < 1000) continue;
        SCOPED_TRACE(e.name);
        auto full = Decode(DecodeArc, e.data, e.method, e.size);
        auto cut = Decode(DecodeArc, e.data, e.method, 999);
        EXPECT_EQ(cut.result, DecodeResult::Ok);
        ASSERT_EQ(cut.out.size(), 999u);
        EXPECT_TRUE(std::equal(cut.out.begin(), cut.out.end(), full.out.begin()));

        vorpex::MemorySource in(e.data.data(), e.data.size());
        codec_test::FullSink sink(100);
        vorpex::DecodeParams p;
        p.method = e.method;
        p.unpacked_size = e.size;
        int why = -1;
        EXPECT_EQ(DecodeArc(in, sink, p, &why), DecodeResult::WriteFailed);
    }
}

TEST(ArcStreams, DataCutShortIsTruncated) {
    const auto file = testcommon::ReadBytes(Arc("corpus/arc/made/arc521_methods.arc"));
    for (const auto& e : ArcEntries(file)) {
        if (e.size < 1000) continue;
        SCOPED_TRACE(e.name);
        std::vector<uint8_t> half(e.data.begin(), e.data.begin() + e.data.size() / 2);
        auto d = Decode(DecodeArc, half, e.method, e.size);
        EXPECT_EQ(d.result, DecodeResult::Truncated);
        EXPECT_LT(d.out.size(), e.size);
    }
}

TEST(ArcStreams, MethodsAboveNineAreUnsupported) {
    for (uint16_t m : {0, 10, 11, 255}) EXPECT_EQ(Decode(DecodeArc, {1, 2, 3}, m, 3).result, DecodeResult::Unsupported);
}

}  // namespace
