// The central directory reader: end record search, record walk, field copies.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/zipdir/zipbuild.h"
#include "tool/zipdir/unzip.h"

namespace {

using namespace kavelin;
using ziptest::Entry;

class Reader : public ziptest::TempDirTest {
protected:
    // Names listed by the reader, and the code that ended the walk.
    std::vector<std::string> Walk(const std::string& path, int32_t* end = nullptr) {
        std::vector<std::string> names;
        TZipDirHandle h;
        int32_t rc = ZipFirstEntry(path.c_str(), h);
        while (rc == zrOk) {
            names.emplace_back(h.Name);
            rc = ZipNextEntry(h);
        }
        EXPECT_EQ(h.Buffer, nullptr);
        if (end != nullptr) *end = rc;
        return names;
    }
};

TEST_F(Reader, ListsCorpusArchivesInDirectoryOrder) {
    EXPECT_EQ(Walk(Corpus("zip/stored.zip")), (std::vector<std::string>{"small.txt", "text.txt", "x90.bin"}));
    EXPECT_EQ(Walk(Corpus("zip/dirs_nested.zip")),
              (std::vector<std::string>{"META-INF/", "META-INF/MANIFEST.MF", "sub/", "sub/dir/",
                                        "sub/dir/nested.txt", "small.txt"}));
    EXPECT_EQ(Walk(Corpus("jar/game.jar")).size(), 10u);
}

TEST_F(Reader, FindsTheEndRecordBehindLongComments) {
    EXPECT_EQ(Walk(Corpus("zip/comment_3000.zip")).size(), 2u);
    EXPECT_EQ(Walk(Corpus("zip/comment_40000.zip")), (std::vector<std::string>{"small.txt", "text.txt"}));
    // Comment lengths around the old 4096-byte window and up to the largest possible.
    for (size_t len : {0u, 4073u, 4074u, 4075u, 4096u, 8170u, 65535u}) {
        const std::string path = Write("c.zip", ziptest::Archive({{.name = "a"}, {.name = "b"}}, std::string(len, 'c')));
        EXPECT_EQ(Walk(path), (std::vector<std::string>{"a", "b"})) << "comment " << len;
    }
}

TEST_F(Reader, EndRecordFartherThanTheLongestCommentIsNotFound) {
    // 65536 bytes behind the end record cannot be its comment.
    std::string bytes = ziptest::Archive({{.name = "a"}});
    bytes.append(65536, '\0');
    int32_t end = 0;
    EXPECT_TRUE(Walk(Write("far.zip", bytes), &end).empty());
    EXPECT_EQ(end, zrFileError);
}

TEST_F(Reader, TheEndRecordNearestTheEndWins) {
    // The comment carries a second end record whose directory starts at the second entry.
    const std::string first = ziptest::Central({.name = "first"});
    const std::string second = ziptest::Central({.name = "second"});
    const uint32_t secondAt = 30 + static_cast<uint32_t>(first.size());
    const std::string inner = ziptest::EndRecord(secondAt, 0, 1);
    const std::string bytes = ziptest::Archive({{.name = "first"}, {.name = "second"}}, "xx" + inner + "yy");
    EXPECT_EQ(Walk(Write("two.zip", bytes)), (std::vector<std::string>{"second"}));
}

TEST_F(Reader, FailureCodes) {
    struct Case {
        const char* what;
        std::string bytes;
        int32_t code;
    };
    const Case cases[] = {
        {"empty file", "", zrFileError},
        {"shorter than an end record", std::string("PK\5\6", 4) + std::string(17, '\0'), zrFileError},
        {"no end record", std::string(5000, 'z'), zrFileError},
        {"end record at offset 0", ziptest::EndRecord(0, 0, 0), zrBadDirectory},
        {"end record at 45", std::string(45, 'z') + ziptest::EndRecord(0, 0, 0), zrBadDirectory},
        {"directory beyond the end record", std::string(100, 'z') + ziptest::EndRecord(0xFFFFFFFF, 0, 1), zrBadDirectory},
        {"directory just past the end record", std::string(100, 'z') + ziptest::EndRecord(101, 0, 1), zrBadDirectory},
        {"directory holds only the end record", std::string(100, 'z') + ziptest::EndRecord(100, 0, 0), zrNoMoreEntries},
        {"directory starts with garbage", std::string(100, 'z') + ziptest::EndRecord(0, 100, 1), zrNoMoreEntries},
    };
    for (const Case& c : cases) {
        const std::string path = Write("f.zip", c.bytes);
        TZipDirHandle h;
        EXPECT_EQ(ZipFirstEntry(path.c_str(), h), c.code) << c.what;
        EXPECT_EQ(h.Buffer, nullptr) << c.what;
        EXPECT_FALSE(h.Archive.IsOpen()) << c.what;
    }
    TZipDirHandle h;
    EXPECT_EQ(ZipFirstEntry((dir_ / "missing.zip").c_str(), h), zrFileError);
    EXPECT_EQ(ZipFirstEntry(dir_.c_str(), h), zrFileError);
    EXPECT_EQ(ZipFirstEntry(Corpus("zip/truncated.zip").c_str(), h), zrFileError);
    EXPECT_EQ(ZipFirstEntry(Corpus("zip/empty_archive.zip").c_str(), h), zrBadDirectory);
}

TEST_F(Reader, CopiesTheFieldsOfEachRecord) {
    const Entry e{.name = "dir/sub/a.txt", .size = 200, .packed = 50, .dateTime = 0x5A8F1234,
                  .headerOffset = 0x01020304, .method = 8, .host = 0, .attributes = 0x21,
                  .extra = "EXTRA", .comment = "note"};
    const std::string path = Write("f.zip", ziptest::Archive({e, {.name = "/abs.txt", .host = 3, .attributes = 0x01},
                                                              {.name = "dos\\style\\name.txt"}}));
    TZipDirHandle h;
    ASSERT_EQ(ZipFirstEntry(path.c_str(), h), zrOk);
    EXPECT_STREQ(h.Name, "dir/sub/a.txt");
    EXPECT_EQ(h.Size, 200);
    EXPECT_EQ(h.PackedSize, 50);
    EXPECT_EQ(h.DateTime, 0x5A8F1234u);
    EXPECT_EQ(h.HeaderOffset, 0x01020304);
    EXPECT_EQ(h.Method, 8);
    EXPECT_EQ(h.Attributes, 0x21);
    ASSERT_EQ(ZipNextEntry(h), zrOk);
    EXPECT_STREQ(h.Name, "/abs.txt");
    EXPECT_EQ(h.Attributes, 0) << "attributes of a non-DOS host are not DOS attributes";
    ASSERT_EQ(ZipNextEntry(h), zrOk);
    EXPECT_STREQ(h.Name, "dos/style/name.txt");
    EXPECT_EQ(ZipNextEntry(h), zrNoMoreEntries);
    EXPECT_EQ(h.Buffer, nullptr);
    EXPECT_STREQ(h.Name, "dos/style/name.txt") << "the last entry stays readable";
    EXPECT_EQ(ZipNextEntry(h), zrNoMoreEntries);
    ZipCloseDir(h);
    ZipCloseDir(h);
}

TEST_F(Reader, LongNamesAreCutButTheWalkAdvancesByTheStoredLength) {
    const std::string longName(300, 'n');
    const std::string path = Write("f.zip", ziptest::Archive({{.name = longName}, {.name = "next"}}));
    TZipDirHandle h;
    ASSERT_EQ(ZipFirstEntry(path.c_str(), h), zrOk);
    EXPECT_EQ(std::string(h.Name), std::string(259, 'n'));
    ASSERT_EQ(ZipNextEntry(h), zrOk);
    EXPECT_STREQ(h.Name, "next");
}

TEST_F(Reader, NamesEndAtTheFirstZeroByte) {
    const std::string path = Write("f.zip", ziptest::Archive({{.name = std::string("abc\0def", 7)}, {.name = "z"}}));
    EXPECT_EQ(Walk(path), (std::vector<std::string>{"abc", "z"}));
}

TEST_F(Reader, RecordsThatDoNotFitEndTheWalk) {
    // The second record claims a name longer than what is left of the directory.
    std::string dir = ziptest::Central({.name = "ok"});
    std::string bad = ziptest::Central({.name = "bad"});
    bad[28] = static_cast<char>(0xFF);
    bad[29] = static_cast<char>(0xFF);
    dir += bad;
    std::string bytes("PK\3\4", 4);
    bytes.append(26, '\0');
    bytes += dir + ziptest::EndRecord(30, static_cast<uint32_t>(dir.size()), 2);
    int32_t end = 0;
    EXPECT_EQ(Walk(Write("f.zip", bytes), &end), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(end, zrNoMoreEntries);

    // A record cut short by the end of the directory.
    std::string cut("PK\3\4", 4);
    cut.append(26, '\0');
    const std::string rec = ziptest::Central({.name = "whole"});
    cut += rec + rec.substr(0, 30) + ziptest::EndRecord(30, 0, 2);
    EXPECT_EQ(Walk(Write("g.zip", cut)), (std::vector<std::string>{"whole"}));
}

// ZIP64 records and data in front of the archive (tests/fixtures/zip64):
// the same two entries and their sizes.
TEST_F(Reader, Zip64AndDataInFront) {
    const std::string dir = std::string(VORPEX_FIXTURES) + "/zip64/";
    for (const char* name : {"fz.zip", "bt_zip64.zip", "prefixed.jar", "prefixed_fz.jar", "adjusted.jar"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Walk(dir + name), (std::vector<std::string>{"a.txt", "b.txt"}));
        int64_t packed = 0;
        // "hello world\n" and the lines 1 to 3000.
        EXPECT_EQ(ZipArchiveTotals64((dir + name).c_str(), packed), 12 + 13893);
        EXPECT_GT(packed, 0);
    }
}

// Sizes the ZIP64 field holds reach the 64-bit totals; a field cut short
// leaves the classic value.
TEST_F(Reader, Zip64FieldSizes) {
    const auto field = [](uint64_t size, uint64_t packed, size_t keep) {
        std::string f;
        ziptest::Put16(f, 1);
        ziptest::Put16(f, 16);
        ziptest::Put32(f, static_cast<uint32_t>(size));
        ziptest::Put32(f, static_cast<uint32_t>(size >> 32));
        ziptest::Put32(f, static_cast<uint32_t>(packed));
        ziptest::Put32(f, static_cast<uint32_t>(packed >> 32));
        f.resize(keep);
        if (keep < 20) f[2] = static_cast<char>(keep - 4);
        return f;
    };
    struct Case {
        const char* what;
        std::string extra;
        int64_t size, packed;
    };
    const int64_t big = int64_t{5} << 30;
    const Case cases[] = {
        {"both", field(big, big / 2, 20), big, big / 2},
        {"cut", field(big, big / 2, 12), big, 0xFFFFFFFFll},
        {"none", "", 0xFFFFFFFFll, 0xFFFFFFFFll},
    };
    for (const Case& c : cases) {
        const std::string path = Write(
            "w.zip", ziptest::Archive({{.name = "w", .size = 0xFFFFFFFF, .packed = 0xFFFFFFFF, .extra = c.extra}}));
        int64_t packed = 0;
        EXPECT_EQ(ZipArchiveTotals64(path.c_str(), packed), c.size) << c.what;
        EXPECT_EQ(packed, c.packed) << c.what;
    }
}

TEST(CompressionRatio, Table) {
    struct Case {
        int32_t packed, unpacked, ratio;
    };
    const Case cases[] = {
        {50, 200, 75},       {0, 0, 0},         {300, 200, -50},   {30000000, 60000000, 50},
        {100, 100, 0},       {0, 100, 100},     {1, 3, 67},        {21474836, 21474836, 0},
        {30000000, 50, 0},   {INT_MAX, 300, -715827766}, {INT_MAX, -1, 0},
        {INT_MIN, 1, 100},  // packed * 100 wraps to 0 in 32 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompressionRatio(c.packed, c.unpacked), c.ratio) << c.packed << " / " << c.unpacked;
}

TEST(BackslashNames, TurnsBackslashesIntoSlashes) {
    char text[] = "a\\b\\c/d\\";
    BackslashNames(text);
    EXPECT_STREQ(text, "a/b/c/d/");
    BackslashNames(nullptr);
}

TEST(OemToAnsiPath, IsTheIdentity) {
    const char* path = "/tmp/caf\xC3\xA9.jar";
    EXPECT_STREQ(OemToAnsiPath(path), path);
}

}  // namespace
