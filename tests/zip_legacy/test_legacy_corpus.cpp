// Every shrunk, reduced and imploded entry of the zip-legacy corpus decodes
// to the content its manifest records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/zip/explode.h"
#include "library/zip/legacy.h"
#include "library/zip/unreduce.h"
#include "library/zip/unshrink.h"
#include "tests/common/names.h"
#include "tests/zip_legacy/support.h"

using namespace vorpex;
using namespace vorpex::zip;
using legacy_test::Json;

namespace {

const std::string kDir = std::string(VORPEX_FIXTURES) + "/corpus/zip-legacy/";

// Collects the output and remembers the largest piece handed over.
class CheckedSink final : public ByteSink {
public:
    bool Put(const uint8_t* data, size_t n) override {
        if (n > largest) largest = n;
        bytes.insert(bytes.end(), data, data + n);
        return true;
    }
    std::vector<uint8_t> bytes;
    size_t largest = 0;
};

std::vector<std::string> Archives() {
    std::vector<std::string> names;
    for (const Json& a : legacy_test::ReadManifest(kDir + "MANIFEST.jsonl"))
        names.push_back(a["archive"].str);
    return names;
}

class LegacyCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(LegacyCorpus, EntriesMatchManifest) {
    const Json* archive = nullptr;
    auto manifest = legacy_test::ReadManifest(kDir + "MANIFEST.jsonl");
    for (const Json& a : manifest)
        if (a["archive"].str == GetParam()) archive = &a;
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ((*archive)["password"].kind, Json::Null) << "encrypted entries need the extractor";

    auto file = legacy_test::ReadFile(kDir + GetParam());
    auto dir = legacy_test::ReadZipDirectory(file);
    ASSERT_TRUE(dir.has_value()) << "unreadable directory";

    int legacy = 0;
    for (const auto& e : *dir) {
        if (e.method < 1 || e.method > 6) continue;
        SCOPED_TRACE(e.name + " method " + std::to_string(e.method));
        ++legacy;
        const Json* want = nullptr;
        for (const Json& m : (*archive)["entries"].arr)
            if (m["name"].str == e.name) want = &m;
        ASSERT_NE(want, nullptr) << "entry missing from the manifest";

        MemorySource in(file.data() + e.data, e.packed);
        CheckedSink out;
        DecodeParams p;
        p.method = e.method;
        p.flags = e.flags;
        p.unpacked_size = e.unpacked;
        int why = vorpex::err::InvalidCode;
        EXPECT_EQ(DecodeLegacy(in, out, p, &why), DecodeResult::Ok);
        EXPECT_EQ(why, 0);
        EXPECT_LE(out.largest, 0x8000u);
        ASSERT_EQ(out.bytes.size(), e.unpacked);
        EXPECT_EQ(Crc32Of(out.bytes.data(), out.bytes.size()), e.crc);
        EXPECT_EQ(out.bytes.size(), static_cast<size_t>((*want)["size"].num));
        if ((*want)["sha256"].kind == Json::String) {
            EXPECT_EQ(legacy_test::Sha256Hex(out.bytes.data(), out.bytes.size()), (*want)["sha256"].str);
        }
    }
    EXPECT_GT(legacy, 0) << "no shrunk, reduced or imploded entry";
}

INSTANTIATE_TEST_SUITE_P(ZipLegacy, LegacyCorpus, ::testing::ValuesIn(Archives()),
                         testcommon::CaseNames([](const std::string& a) { return a; }));

// Every legacy entry of the corpus with its archive's bytes.
struct CorpusEntry {
    std::shared_ptr<std::vector<uint8_t>> file;
    legacy_test::ZipEntry entry;
};

std::vector<CorpusEntry> AllEntries() {
    std::vector<CorpusEntry> all;
    for (const std::string& name : Archives()) {
        auto file = std::make_shared<std::vector<uint8_t>>(legacy_test::ReadFile(kDir + name));
        auto dir = legacy_test::ReadZipDirectory(*file);
        if (!dir) continue;
        for (const auto& e : *dir)
            if (e.method >= 1 && e.method <= 6) all.push_back({file, e});
    }
    return all;
}

DecodeParams ParamsOf(const legacy_test::ZipEntry& e) {
    DecodeParams p;
    p.method = e.method;
    p.flags = e.flags;
    p.unpacked_size = e.unpacked;
    return p;
}

// One object of each decoder, used for every entry in turn and twice over,
// gives what fresh ones give.
TEST(LegacyCorpusReuse, DecodersCarryNothingBetweenEntries) {
    auto shrink = std::make_unique<Unshrinker>();
    auto reduce = std::make_unique<Unreducer>();
    auto explode = std::make_unique<Exploder>();
    auto all = AllEntries();
    ASSERT_FALSE(all.empty());
    for (int round = 0; round < 2; ++round) {
        for (const auto& [file, e] : all) {
            SCOPED_TRACE(e.name);
            MemorySource in(file->data() + e.data, e.packed);
            VectorSink out;
            DecodeParams p = ParamsOf(e);
            DecodeResult r = e.method == 1   ? shrink->Decode(in, out, p)
                             : e.method == 6 ? explode->Decode(in, out, p)
                                             : reduce->Decode(in, out, p);
            EXPECT_EQ(r, DecodeResult::Ok);
            EXPECT_EQ(Crc32Of(out.bytes.data(), out.bytes.size()), e.crc);
        }
    }
}

// Refuses the second piece it is handed.
class RefusingSink final : public ByteSink {
public:
    bool Put(const uint8_t*, size_t) override { return ++calls < 2; }
    int calls = 0;
};

// A refused write stops the decoder at once, for every method.
TEST(LegacyCorpusReuse, RefusedWriteStopsDecoding) {
    bool seen[7] = {};
    for (const auto& [file, e] : AllEntries()) {
        if (seen[e.method] || e.unpacked < 3 * 0x8000) continue;
        seen[e.method] = true;
        SCOPED_TRACE(e.name);
        MemorySource in(file->data() + e.data, e.packed);
        RefusingSink out;
        int why = vorpex::err::InvalidCode;
        EXPECT_EQ(DecodeLegacy(in, out, ParamsOf(e), &why), DecodeResult::WriteFailed);
        EXPECT_EQ(why, 0);
        EXPECT_EQ(out.calls, 2);
    }
    for (int m = 1; m <= 6; ++m) EXPECT_TRUE(seen[m]) << "no large entry of method " << m;
}

// Hands over at most 3 bytes per call, as a source over a slow reader may.
class TricklingSource final : public ByteSource {
public:
    TricklingSource(const uint8_t* data, size_t size) : inner_(data, size) {}
    size_t Pull(uint8_t* dst, size_t max) override { return inner_.Pull(dst, max < 3 ? max : 3); }

private:
    MemorySource inner_;
};

TEST(LegacyCorpusReuse, ShortReadsDecodeTheSame) {
    bool seen[7] = {};
    for (const auto& [file, e] : AllEntries()) {
        if (seen[e.method]) continue;
        seen[e.method] = true;
        SCOPED_TRACE(e.name);
        TricklingSource in(file->data() + e.data, e.packed);
        VectorSink out;
        EXPECT_EQ(DecodeLegacy(in, out, ParamsOf(e), nullptr), DecodeResult::Ok);
        EXPECT_EQ(Crc32Of(out.bytes.data(), out.bytes.size()), e.crc);
    }
}

TEST(LegacySupport, Sha256KnownValues) {
    EXPECT_EQ(legacy_test::Sha256Hex(nullptr, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(legacy_test::Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(legacy_test::Sha256Hex(reinterpret_cast<const uint8_t*>(two.data()), two.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
