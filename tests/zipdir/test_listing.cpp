// Archive sniffing, wildcard masks, listing callbacks and totals.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/zipdir/zipbuild.h"
#include "tool/zipdir/unzip.h"

namespace {

using namespace kavelin;
using ziptest::Entry;

class Listing : public ziptest::TempDirTest {};

TEST_F(Listing, IsZipArchiveFindsLocalHeaders) {
    int32_t offset = 7;
    EXPECT_TRUE(IsZipArchive(Corpus("jar/game.jar").c_str(), &offset));
    EXPECT_EQ(offset, 0);
    EXPECT_TRUE(IsZipArchive(Corpus("zip/sfx_mz_adjusted.exe").c_str(), &offset));
    EXPECT_EQ(offset, 600);

    // Stubs in front of an archive large enough that the header lies in the examined three quarters.
    const std::string zip = ziptest::Archive({{.name = "a"}}, std::string(65535, 'c'));
    EXPECT_TRUE(IsZipArchive(Write("stub.exe", std::string(40000, 'M') + zip).c_str(), &offset));
    EXPECT_EQ(offset, 40000);
    // Only the first 196608 bytes are examined.
    EXPECT_FALSE(IsZipArchive(Write("far.exe", std::string(196608, 'M') + zip).c_str(), &offset));
    EXPECT_EQ(offset, -1);
    EXPECT_TRUE(IsZipArchive(Write("near.exe", std::string(196603, 'M') + zip).c_str(), &offset));
    EXPECT_EQ(offset, 196603);

    EXPECT_FALSE(IsZipArchive(Write("text.txt", "just some text").c_str(), &offset));
    EXPECT_EQ(offset, -1);
    EXPECT_FALSE(IsZipArchive((dir_ / "missing.zip").c_str()));
    EXPECT_FALSE(IsZipArchive(Corpus("zip/empty_archive.zip").c_str()));
}

TEST_F(Listing, DirectoriesAreNeverArchives) {
    std::filesystem::create_directories(dir_ / "pack.jar");
    const auto before = std::filesystem::current_path();
    for (const std::string& p : {(dir_ / "pack.jar").string(), (dir_ / "pack.jar").string() + "/",
                                 (dir_ / "pack.jar").string() + "\\", dir_.string()}) {
        int32_t offset = 0;
        EXPECT_FALSE(IsZipArchive(p.c_str(), &offset)) << p;
        EXPECT_EQ(offset, -1);
    }
    EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(Listing, FindLocalHeader) {
    int32_t size = 0;
    EXPECT_EQ(FindLocalHeader(Write("four", "PK\3\4").c_str(), &size), -1);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(FindLocalHeader(Write("five", std::string("PK\3\4x", 5)).c_str(), &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(FindLocalHeader(Write("later", std::string("xyzPK\3\4abc", 10)).c_str(), &size), 3);
    EXPECT_EQ(size, 10);
    // n = 10 - 10/4 = 8 bytes read; offsets 0..3 are examined, so a header at 4 is missed.
    EXPECT_EQ(FindLocalHeader(Write("edge", std::string("xxxxPK\3\4zz", 10)).c_str(), &size), -1);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(FindLocalHeader(Write("none", std::string(1000, 'P')).c_str(), &size), -1);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(FindLocalHeader((dir_ / "missing").c_str(), &size), -1);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(FindLocalHeader("", &size), -1);
    EXPECT_EQ(FindLocalHeader(nullptr), -1);
}

// The matcher as first written: plain recursion, exponential on many stars.
bool ReferenceMatch(const char* m, const char* t) {
    if (m[0] == '*' && m[1] == '\0') return true;
    if (*t == '\0') return *m == '\0';
    if (*m == '*') return ReferenceMatch(m + 1, t) || ReferenceMatch(m, t + 1);
    if (*m == '?' || *m == *t) return ReferenceMatch(m + 1, t + 1);
    return false;
}

TEST(MatchMask, Table) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*.*", "anything", true},       {"", "anything", true},
        {"*.*", "", true},               {"*.CLASS", "a/b.class", true},
        {"?.txt", "a.txt", true},        {"?.txt", "ab.txt", false},
        {"a**", "a", false},             {"a**", "ab", true},
        {"a*", "a", true},               {"*", "", true},
        {"**", "", false},               {"a", "", false},
        {"meta-inf/manifest.mf", "META-INF/MANIFEST.MF", true},
        {"*.mf", "META-INF/MANIFEST.MF", true},
        {"abc", "ab", false},            {"ab", "abc", false},
        {"a?c", "abc", true},            {"*b*", "abc", true},
        {"*x*", "abc", false},           {"\xE9*", "\xC9", false},  // only a to z change case
        {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchMask(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
}

TEST(MatchMask, AgreesWithTheRecursiveRule) {
    std::mt19937 rng(12345);
    const char alphabet[] = "ab*?";
    auto make = [&](const char* from, int n, int maxLen) {
        std::string s(static_cast<size_t>(rng() % (maxLen + 1)), ' ');
        for (char& ch : s) ch = from[rng() % n];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string mask = make(alphabet, 4, 7);
        const std::string name = make("abAB", 4, 7);
        if (mask.empty()) continue;
        std::string um = mask, un = name;
        for (char& ch : um) ch = static_cast<char>(std::toupper(ch));
        for (char& ch : un) ch = static_cast<char>(std::toupper(ch));
        ASSERT_EQ(MatchMask(mask.c_str(), name.c_str()), ReferenceMatch(um.c_str(), un.c_str()))
            << mask << " vs " << name;
    }
}

struct Call {
    int32_t count;
    TZipEntryReport report;
};

std::vector<Call> List(const std::string& path, const char* mask, int32_t* result) {
    std::vector<Call> calls;
    *result = ListZipEntries(path.c_str(), mask, [&](int32_t n, TZipEntryReport* r) { calls.push_back({n, *r}); });
    return calls;
}

TEST_F(Listing, ReportsMatchingEntriesThenTotals) {
    const std::string path = Write("three.zip", ziptest::Archive({
        {.name = "a.txt", .size = 100, .packed = 40, .dateTime = 0x11112222, .method = 8, .attributes = 0x20},
        {.name = "b\\c.class", .size = 50, .packed = 60, .dateTime = 0x33334444, .method = 0, .attributes = 0x01},
        {.name = "d.txt", .size = 7, .packed = 7},
    }));
    int32_t result = 0;
    std::vector<Call> calls = List(path, "*.CLASS", &result);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].count, 0);
    EXPECT_STREQ(calls[0].report.Name, "b/c.class");
    EXPECT_EQ(calls[0].report.Status, rsEntry);
    EXPECT_EQ(calls[0].report.Size, 50);
    EXPECT_EQ(calls[0].report.PackedSize, 60);
    EXPECT_EQ(calls[0].report.DateTime, 0x33334444u);
    EXPECT_EQ(calls[0].report.Attributes, 1);
    EXPECT_EQ(calls[0].report.Method, 0);
    EXPECT_EQ(calls[0].report.Ratio, static_cast<uint8_t>(-20));
    EXPECT_EQ(calls[1].count, 1);
    EXPECT_EQ(calls[1].report.Status, rsTotals);
    EXPECT_STREQ(calls[1].report.Name, path.c_str());
    EXPECT_EQ(calls[1].report.DateTime, 0xFFFFFFFFu);
    EXPECT_EQ(calls[1].report.Attributes, -1);
    EXPECT_EQ(calls[1].report.Method, 0);
    EXPECT_EQ(calls[1].report.Size, 50);
    EXPECT_EQ(calls[1].report.PackedSize, 60);

    calls = List(path, "*.*", &result);
    EXPECT_EQ(result, 3);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_STREQ(calls[0].report.Name, "a.txt");
    EXPECT_EQ(calls[0].report.Ratio, 60);
    EXPECT_EQ(calls[0].report.Attributes, 0x20);
    EXPECT_EQ(calls[3].count, 3);
    EXPECT_EQ(calls[3].report.Size, 157);
    EXPECT_EQ(calls[3].report.PackedSize, 107);
    EXPECT_EQ(calls[3].report.Ratio, 32);

    calls = List(path, "nothing", &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].count, 0);
    EXPECT_EQ(calls[0].report.Status, rsTotals);
}

TEST_F(Listing, FailuresReportNothing) {
    int32_t result = 0;
    EXPECT_TRUE(List(Write("text.txt", "plain text, not an archive"), "*.*", &result).empty());
    EXPECT_EQ(result, zrNotZip);
    EXPECT_TRUE(List(Corpus("zip/truncated.zip"), "*.*", &result).empty());
    EXPECT_EQ(result, zrBadDirectory);
    EXPECT_TRUE(List("", "*.*", &result).empty());
    EXPECT_EQ(result, zrMissingParameter);
    EXPECT_EQ(ListZipEntries(Corpus("jar/game.jar").c_str(), "*.*", TZipReportProc()), zrMissingParameter);
}

TEST_F(Listing, SumsWrapInThirtyTwoBits) {
    const std::string path = Write("big.zip", ziptest::Archive({{.name = "a", .size = 0x7FFFFFFF, .packed = 1},
                                                                {.name = "b", .size = 2, .packed = 1}}));
    int32_t result = 0;
    const std::vector<Call> calls = List(path, "*.*", &result);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].report.Size, INT32_MIN + 1);
    int32_t packed = 0;
    EXPECT_EQ(ZipArchiveTotals(path.c_str(), packed), INT32_MIN + 1);
    EXPECT_EQ(packed, 2);
}

TEST_F(Listing, ZipArchiveTotals) {
    int32_t packed = -1;
    EXPECT_EQ(ZipArchiveTotals(Corpus("zip/deflate_6.zip").c_str(), packed), 912040);
    EXPECT_EQ(packed, 227040);
    EXPECT_EQ(ZipArchiveTotals(Corpus("jar/game.jar").c_str(), packed), 1422);
    EXPECT_EQ(packed, 1005);
    // Not an archive: its own size twice.
    EXPECT_EQ(ZipArchiveTotals(Write("plain.bin", std::string(1234, 'x')).c_str(), packed), 1234);
    EXPECT_EQ(packed, 1234);
    // An archive whose directory cannot be read: the file size, nothing packed.
    const auto truncated = std::filesystem::file_size(Corpus("zip/truncated.zip"));
    EXPECT_EQ(ZipArchiveTotals(Corpus("zip/truncated.zip").c_str(), packed), static_cast<int32_t>(truncated));
    EXPECT_EQ(packed, 0);
    EXPECT_EQ(ZipArchiveTotals((dir_ / "missing").c_str(), packed), 0);
    EXPECT_EQ(packed, 0);
    EXPECT_EQ(ZipArchiveTotals("", packed), 0);
}

}  // namespace
