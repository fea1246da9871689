// The ZIP methods beyond Deflate and AES encryption, on small archives of
// tests/fixtures/zipmeth (made as its make_fixtures.sh says): each lists its
// method, tests, and extracts byte-identical; damaged AES entries and wrong
// passwords leave nothing behind.
#include <gtest/gtest.h>

#include "library/base/crc.h"
#include "library/base/morvane.h"
#include "library/detect/detect.h"
#include "library/zip/methods.h"
#include "tests/zip_unzip/unzip_fixture.h"

namespace ziptest {
namespace {

using vorpex::GetLE16;
using vorpex::GetLE32;

const fs::path kDir = fs::path(VORPEX_FIXTURES) / "zipmeth";

struct Case {
    const char* archive;
    const char* method;  // as the listing shows it
};

const Case kCases[] = {
    {"deflate64", "Deflate64"},       {"bzip2", "BZip2"},
    {"zip_bzip2", "BZip2"},           {"lzma", "LZMA"},
    {"xz", "XZ"},                     {"zstd", "Zstd"},
    {"zstd20", "Zstd"},               {"aes128", "DeflateN+AES-128"},
    {"aes128_ae1", "DeflateN+AES-128"}, {"aes192", "DeflateN+AES-192"},
    {"aes256", "DeflateN+AES-256"},   {"aes256_lzma", "LZMA+AES-256"},
};

// Names, never bytes, in the test names ctest shows.
void PrintTo(const Case& c, std::ostream* os) { *os << c.archive; }

std::map<std::string, std::string> Content() { return TreeHashes(kDir / "content"); }

class MethodTest : public UnzipTest, public ::testing::WithParamInterface<Case> {
protected:
    fs::path Archive() const { return kDir / (std::string(GetParam().archive) + ".zip"); }
    void Run(bool extract) {
        vorpex::TUnZIP z;
        Prepare(z, Archive());
        z.SetPasswords({"not it", "secret"});
        z.SetFileSpec("*");
        ASSERT_TRUE(extract ? z.Extract() : z.Test());
        EXPECT_TRUE(log_.errors.empty()) << log_.errors[0];
        EXPECT_TRUE(Boxes().empty()) << Boxes()[0];
        ASSERT_EQ(log_.ends.size(), 2u);
        for (const auto& [name, pass] : log_.ends) EXPECT_TRUE(pass) << name;
    }
};

TEST_P(MethodTest, Extracts) {
    Run(true);
    EXPECT_EQ(Extracted(), Content());
}

TEST_P(MethodTest, Tests) {
    Run(false);
    EXPECT_TRUE(Extracted().empty());
}

TEST_P(MethodTest, Lists) {
    vorpex::InstallArcTypeDetection();
    vorpex::TMorvane m;
    std::vector<std::string> methods;
    m.OnRead = [&](vorpex::TObject*, int64_t, int) { methods.push_back(m.Method); };
    m.SetArchiveFile(Archive().string());
    m.SetFileSpec("*");
    ASSERT_TRUE(m.ReadDirectory());
    EXPECT_EQ(methods, std::vector<std::string>(2, GetParam().method));
}

INSTANTIATE_TEST_SUITE_P(Zip, MethodTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.archive); });

// PPMd (method 98) is named in listings and refused clearly: test and
// extract say so, and no empty file stays behind.
TEST_F(UnzipTest, PpmdIsNamedAndRefused) {
    vorpex::InstallArcTypeDetection();
    vorpex::TMorvane m;
    std::vector<std::string> methods;
    m.OnRead = [&](vorpex::TObject*, int64_t, int) { methods.push_back(m.Method); };
    m.SetArchiveFile((kDir / "ppmd.zip").string());
    m.SetFileSpec("*");
    ASSERT_TRUE(m.ReadDirectory());
    EXPECT_EQ(methods, std::vector<std::string>(2, "PPMd"));
    for (const bool extract : {false, true}) {
        Boxes().clear();
        log_ = {};
        vorpex::TUnZIP z;
        Prepare(z, kDir / "ppmd.zip");
        z.SetFileSpec("*");
        extract ? z.Extract() : z.Test();
        EXPECT_EQ(Boxes(), std::vector<std::string>(2, "Unsupported compression method"));
        ASSERT_EQ(log_.ends.size(), 2u);
        for (const auto& [name, pass] : log_.ends) EXPECT_FALSE(pass) << name;
        EXPECT_TRUE(Extracted().empty());
    }
}

// Damage to an AES entry: nothing of it may stay, whatever the password.
struct Damage {
    const char* name;
    std::vector<std::string> passwords;
    int flipFromEnd;  // byte of the first entry's data, counted back from its end (-1: none)
    bool breakCrc;    // version 1: the central CRC no longer matches
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class AesDamageTest : public UnzipTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(AesDamageTest, LeavesNothing) {
    const Damage& d = GetParam();
    Bytes b = ReadFile(kDir / "aes128_ae1.zip");
    // The first entry's data end where the second local header starts.
    size_t second = 4;
    while (second + 4 <= b.size() && !(b[second] == 'P' && b[second + 1] == 'K' && b[second + 2] == 3 && b[second + 3] == 4))
        ++second;
    ASSERT_LT(second, b.size());
    if (d.flipFromEnd >= 0) b[second - 1 - d.flipFromEnd] ^= 0x40;
    if (d.breakCrc) {
        size_t central = b.size() - 22;
        central = GetLE32(b.data() + central + 16);
        b[central + 16] ^= 1;  // the central CRC of the first entry
    }
    vorpex::TUnZIP z;
    Prepare(z, Save(b));
    z.SetPasswords(d.passwords);
    z.SetFileSpec("mixed.bin");
    z.Extract();
    EXPECT_FALSE(fs::exists(out_ / "mixed.bin"));
    ASSERT_FALSE(log_.errors.empty() && (log_.ends.empty() || log_.ends[0].second));
}

const Damage kDamage[] = {
    {"WrongPassword", {"wrong", "also wrong"}, -1, false},
    {"FlippedData", {"secret"}, 500, false},
    {"FlippedCode", {"secret"}, 3, false},
    {"FlippedSalt", {"secret"}, 6219, false},
    {"Version1Crc", {"secret"}, -1, true},
};

INSTANTIATE_TEST_SUITE_P(Zip, AesDamageTest, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

// Streams that ask for a window past the bound are refused as a method we
// do not take (not as a failed allocation) before anything is allocated.
TEST(LibraryMethods, RefuseHugeWindows) {
    // A Zstandard frame whose window is 2^31 bytes, then one raw byte.
    const uint8_t zstd[] = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 21 << 3, 0x09, 0x00, 0x00, 'x'};
    // ZIP LZMA: version, properties size 5, lc/lp/pb, a 1 GiB dictionary.
    const uint8_t lzma[] = {9, 20, 5, 0, 0x5D, 0, 0, 0, 0x40, 0, 0, 0, 0, 0};
    // XZ: stream header, then a block header whose LZMA2 filter asks for a
    // 1 GiB dictionary (property 36), each with its CRC.
    uint8_t xz[24] = {0xFD, '7', 'z', 'X', 'Z', 0, 0, 1, 0, 0, 0, 0, 2, 0, 0x21, 1, 36, 0, 0, 0};
    vorpex::PutLE32(xz + 8, vorpex::Crc32Of(xz + 6, 2));
    vorpex::PutLE32(xz + 20, vorpex::Crc32Of(xz + 12, 8));
    struct Row {
        uint16_t method;
        const uint8_t* data;
        size_t size;
    } rows[] = {{vorpex::zip::kMethodZstd, zstd, sizeof zstd},
                {vorpex::zip::kMethodLzma, lzma, sizeof lzma},
                {vorpex::zip::kMethodXz, xz, sizeof xz}};
    for (const Row& r : rows) {
        vorpex::MemorySource in(r.data, r.size);
        vorpex::VectorSink out;
        vorpex::DecodeParams p;
        p.method = r.method;
        p.unpacked_size = vorpex::kUnknownSize;
        int why = 0;
        EXPECT_EQ(vorpex::zip::DecodeLibraryMethod(in, out, p, &why), vorpex::DecodeResult::BadData) << r.method;
        EXPECT_EQ(why, vorpex::err::UnsupportedMethod) << r.method;
    }
}

// Every method's stream cut short fails rather than ending quietly.
TEST(LibraryMethods, TruncatedStreamsFail) {
    for (const char* name : {"bzip2", "lzma", "xz", "zstd"}) {
        const Bytes zip = ReadFile(kDir / (std::string(name) + ".zip"));
        // The first entry's data: behind its 30-byte header and name.
        const size_t data = 30 + GetLE16(zip.data() + 26) + GetLE16(zip.data() + 28);
        const uint32_t packed = GetLE32(zip.data() + 18);
        vorpex::MemorySource in(zip.data() + data, packed / 2);
        vorpex::VectorSink out;
        vorpex::DecodeParams p;
        p.method = GetLE16(zip.data() + 8);
        p.unpacked_size = GetLE32(zip.data() + 22);
        EXPECT_NE(vorpex::zip::DecodeLibraryMethod(in, out, p, nullptr), vorpex::DecodeResult::Ok) << name;
    }
}

}  // namespace
}  // namespace ziptest
