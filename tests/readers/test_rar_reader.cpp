// TUnRAR's run: events, the single-name and encrypted-entry rules, names
// that try to leave the target, damaged headers and data of both layouts,
// attributes, links, wrong passwords, and volumes that are missing, later
// ones opened alone or named in another letter case.
#include <sys/stat.h>

#include <algorithm>

#include "library/base/crc.h"
#include "library/readers/rar/lzwindow.h"
#include "tests/readers/rar_build.h"
#include "tests/readers/rar_support.h"

using namespace rartest;
using namespace rarbuild;
namespace err = vorpex::err;

namespace {

TEST(RarReader, NamesNeverLeaveTheTarget) {
    RarRun run;
    const fs::path a = Save(run, "t.rar",
                            Archive4({{"../../evil1.txt", "a"}, {"/abs/evil2.txt", "b"}, {"C:\\win\\evil3.txt", "c"},
                                     {"d/../../../evil4.txt", "d"}}));
    run.Prepare(a).Extract();
    EXPECT_TRUE(run.AllPassed());
    EXPECT_TRUE(fs::exists(run.out_ / "evil1.txt"));
    EXPECT_TRUE(fs::exists(run.out_ / "abs" / "evil2.txt"));
    EXPECT_TRUE(fs::exists(run.out_ / "win" / "evil3.txt"));
    EXPECT_TRUE(fs::exists(run.out_ / "d" / "evil4.txt"));
    for (const char* n : {"evil1.txt", "evil4.txt"}) EXPECT_FALSE(fs::exists(run.tmp_.path() / n));
}

TEST(RarReader, DirectoriesSkippedAndOneNamedEntryEndsTheRun) {
    const std::string bytes = Archive4({{"dir", "", 0xE0, 040755}, {"dir/a.txt", "one"}, {"b.txt", "two"}});
    {
        RarRun run;
        run.Prepare(Save(run, "t.rar", bytes)).Test();
        EXPECT_EQ(run.log_.begins.size(), 2u);
        EXPECT_TRUE(run.AllPassed());
        EXPECT_EQ(run.log_.activate, 1);
        EXPECT_EQ(run.log_.deactivate, 1);
    }
    {
        RarRun run;
        run.Prepare(Save(run, "t.rar", bytes), "dir/a.txt").Test();
        EXPECT_EQ(run.log_.begins.size(), 1u);
    }
}

// Where the bytes of two entries "a.txt" ("one") and "b.txt" ("two") lie in
// a RAR 1.5 to 4.x archive: marker, main header, file header of 32 bytes
// and the name, then the data.
constexpr size_t kMarker4 = 7, kMainHeader4 = 13, kFileHeader4 = 32 + 5;
constexpr size_t kFirstData4 = kMarker4 + kMainHeader4 + kFileHeader4;
constexpr size_t kSecondHeader4 = kFirstData4 + 3;
constexpr size_t kHeaderType4 = 2;  // after the header CRC

// A damaged header ends the walk after the entries before it, reported
// once; damaged data fail their entry and the run goes on. Both layouts.
TEST(RarReader, DamageInHeadersAndData) {
    const std::string rar4 = Archive4({{"a.txt", "one"}, {"b.txt", "two"}});
    const std::string rar5 = Archive5({{"a.txt", "one"}, {"b.txt", "two"}});
    struct Case {
        const char* what;
        const std::string& bytes;
        size_t at;
        std::vector<bool> ends;  // the verdicts of the entries reached
    };
    const Case cases[] = {
        {"RAR 4: the second file header", rar4, kSecondHeader4 + kHeaderType4, {true}},
        {"RAR 4: the first entry's data", rar4, kFirstData4, {false, true}},
        {"RAR 5: the second name, under its header CRC", rar5, rar5.find("b.txt"), {true}},
        {"RAR 5: the first entry's data", rar5, rar5.find("one"), {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.bytes;
        bytes.at(c.at) ^= 0x55;
        RarRun run;
        run.Prepare(Save(run, "t.rar", bytes)).Test();
        std::vector<bool> ends;
        for (const auto& e : run.log_.ends) ends.push_back(e.second);
        EXPECT_EQ(ends, c.ends);
        EXPECT_EQ(run.log_.errors, std::vector<int>{err::BadFileHeader});
    }
}

TEST(RarReader, UnixModesLoseSetIdBitsAndLinksBecomeEmptyFiles) {
    RarRun run;
    const fs::path a =
        Save(run, "t.rar", Archive4({{"tool", "#!", 0, 0106755}, {"link", "/etc/passwd", 0, 0120777}}));
    run.Prepare(a).Extract();
    EXPECT_TRUE(run.AllPassed());
    struct stat st{};
    ASSERT_EQ(::stat((run.out_ / "tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::is_symlink(run.out_ / "link"));
    EXPECT_EQ(fs::file_size(run.out_ / "link"), 0u);
}

TEST(RarReader, OtherTypesAreRefusedBeforeOpening) {
    RarRun run;
    vorpex::TUnRAR& x = run.Prepare(Save(run, "t.rar", Archive4({{"a.txt", "one"}})));
    x.SetDetectedType(vorpex::atZIP);
    x.Test();
    EXPECT_EQ(run.log_.errors, std::vector<int>{err::InvalidArcType});
    EXPECT_EQ(run.log_.activate, 0);
    EXPECT_EQ(run.log_.deactivate, 1);
}

TEST(RarReader, EncryptedEntryWithoutPasswordEndsTheRunQuietly) {
    RarRun run;
    run.Prepare(CorpusDir() / "libarchive" / "test_read_format_rar4_encrypted.rar").Test();
    ASSERT_EQ(run.log_.ends.size(), 1u);
    EXPECT_EQ(fs::path(run.log_.ends[0].first).filename(), "a.txt");
    EXPECT_TRUE(run.log_.errors.empty());
}

TEST(RarReader, WrongPasswordIsFollowedByTheNextCandidate) {
    RarRun run;
    vorpex::TUnRAR& x = run.Prepare(CorpusDir() / "libarchive" / "test_read_format_rar_encryption_data.rar");
    run.Passwords({"wrong", "12345678"});
    x.Test();
    EXPECT_EQ(run.log_.ends.size(), 2u);
    EXPECT_TRUE(run.AllPassed());
}

TEST(RarReader, MissingVolumeFailsTheEntryWithoutWaiting) {
    RarRun run;
    const fs::path src = CorpusDir() / "rarfile" / "rar3-vols.part1.rar";
    const fs::path a = run.tmp_.path() / "rar3-vols.part1.rar";
    fs::copy_file(src, a);
    run.Prepare(a).Test();
    ASSERT_FALSE(run.log_.ends.empty());
    EXPECT_FALSE(run.log_.ends[0].second);
    EXPECT_EQ(run.log_.errors.front(), err::OpenError);

    RarRun asked;
    vorpex::TUnRAR& x = asked.Prepare(a);
    x.OnNextVol = [&](vorpex::TObject*, const std::string& name, bool) { asked.log_.nextVols.push_back(name); };
    x.Test();
    ASSERT_EQ(asked.log_.nextVols.size(), 1u);
    EXPECT_EQ(fs::path(asked.log_.nextVols[0]).filename(), "rar3-vols.part2.rar");
}

TEST(RarReader, NextVolumeFoundInAnotherLetterCase) {
    RarRun run;
    const fs::path dir = CorpusDir() / "rarfile";
    fs::copy_file(dir / "rar3-vols.part1.rar", run.tmp_.path() / "rar3-vols.part1.rar");
    fs::copy_file(dir / "rar3-vols.part2.rar", run.tmp_.path() / "RAR3-VOLS.PART2.RAR");
    fs::copy_file(dir / "rar3-vols.part3.rar", run.tmp_.path() / "Rar3-Vols.Part3.rar");
    run.Prepare(run.tmp_.path() / "rar3-vols.part1.rar").Test();
    EXPECT_EQ(run.log_.ends.size(), 2u);
    EXPECT_TRUE(run.AllPassed());
}

// An output that takes nothing: every entry that has data fails with 25114,
// whatever layout and method carry it, rather than pass untouched.
class RefusingSink final : public vorpex::ByteSink {
public:
    bool Put(const uint8_t*, size_t) override { return false; }
};

TEST(RarReader, RefusedWriteFailsTheEntryWith25114) {
    struct Case {
        const char* what;
        std::string file;  // a corpus archive, or empty for a stored RAR 4 one made here
    };
    for (const Case& c : {Case{"rar 4 stored", ""}, Case{"rar 5 packed", "libarchive/test_read_format_rar5_multiple_files.rar"},
                          Case{"rar 3 solid", "rarfile/rar3-solid.rar"}}) {
        RarRun run;
        const fs::path a = c.file.empty() ? Save(run, "t.rar", Archive4({{"a.txt", "one"}, {"b.txt", "two"}}))
                                          : CorpusDir() / c.file;
        RefusingSink sink;
        run.Prepare(a).ExtractTo(sink);
        ASSERT_FALSE(run.log_.ends.empty()) << c.what;
        for (const auto& e : run.log_.ends) EXPECT_FALSE(e.second) << c.what << " " << e.first;
        EXPECT_EQ(run.log_.errors, std::vector<int>(run.log_.ends.size(), err::WriteError)) << c.what;
    }
}

// Passwords come from the list before the handler; a handler that declines
// makes the refusal an error naming the entry, and the run ends there.
TEST(RarReader, PasswordsFromTheListAndTheDeclinedRefusal) {
    const fs::path a = CorpusDir() / "libarchive" / "test_read_format_rar4_encrypted.rar";
    {
        RarRun run;
        vorpex::TUnRAR& x = run.Prepare(a);
        x.SetPasswords({"nothing", "password2", "password"});
        x.Test();
        EXPECT_EQ(run.log_.ends.size(), 4u);
        EXPECT_TRUE(run.AllPassed()) << testing::PrintToString(run.log_.errors);
    }
    {
        RarRun run;
        vorpex::TUnRAR& x = run.Prepare(a);
        std::vector<std::string> named;
        x.OnError = [&](vorpex::TObject*, const std::string& fn, const std::string&, int code) {
            run.log_.errors.push_back(code);
            named.push_back(fs::path(fn).filename());
        };
        x.OnGetPassword = [](vorpex::TObject*, const std::string&, std::string&, bool& again) { again = false; };
        x.Test();
        ASSERT_EQ(run.log_.ends.size(), 1u);
        EXPECT_EQ(run.log_.errors, std::vector<int>{err::PasswordProtected});
        EXPECT_EQ(named, std::vector<std::string>{"b.txt"});
        EXPECT_EQ(run.log_.deactivate, 1);
    }
}

// The comment inside a RAR 2.0 main header lies outside its CRC: damaged
// (here it claims 0 bytes), it changes nothing for the entries.
TEST(RarReader, DamagedOldCommentLeavesTheEntriesAlone) {
    RarRun run;
    std::vector<uint8_t> b = testcommon::ReadBytes(CorpusDir() / "rarfile" / "rar202-comment-nopsw.rar");
    constexpr size_t kComment = 7 + 13;   // the comment header inside the main header
    ASSERT_EQ(b.at(kComment + 2), 0x75);
    b[kComment + 7] = b[kComment + 8] = 0;  // its unpacked size
    run.Prepare(Save(run, "t.rar", std::string(b.begin(), b.end()))).Test();
    EXPECT_EQ(run.log_.ends.size(), 2u);
    EXPECT_TRUE(run.AllPassed()) << testing::PrintToString(run.log_.errors);
}

// A later volume opened alone fails naming the first volume; beside its
// set it is read from the first volume.
TEST(RarReader, LaterVolumeNeedsItsFirstVolume) {
    struct Case {
        std::vector<std::string> set;  // in rarfile/, the first volume first
        size_t opened;                 // the volume opened
        bool alone;                    // without the volumes before it
    };
    const std::vector<std::string> rar3 = {"rar3-vols.part1.rar", "rar3-vols.part2.rar", "rar3-vols.part3.rar"};
    const std::vector<std::string> rar5 = {"rar5-vols.part1.rar", "rar5-vols.part2.rar", "rar5-vols.part3.rar"};
    const std::vector<std::string> old = {"rar3-old.rar", "rar3-old.r00", "rar3-old.r01"};
    for (const Case& c : {Case{rar3, 1, true}, Case{rar5, 2, true}, Case{old, 1, true}, Case{rar3, 1, false},
                          Case{old, 2, false}}) {
        SCOPED_TRACE(c.set[c.opened] + (c.alone ? " alone" : " with its set"));
        RarRun run;
        for (size_t i = c.alone ? c.opened : 0; i < c.set.size(); ++i)
            fs::copy_file(CorpusDir() / "rarfile" / c.set[i], run.tmp_.path() / c.set[i]);
        vorpex::TUnRAR& x = run.Prepare(run.tmp_.path() / c.set[c.opened]);
        std::vector<std::string> named;
        x.OnError = [&](vorpex::TObject*, const std::string& fn, const std::string&, int code) {
            run.log_.errors.push_back(code);
            named.push_back(fn);
        };
        x.Test();
        if (c.alone) {
            EXPECT_EQ(run.log_.errors, std::vector<int>{err::FileNotFound});
            EXPECT_EQ(named, std::vector<std::string>{c.set[0]});
            EXPECT_TRUE(run.log_.ends.empty());
        } else {
            EXPECT_TRUE(run.AllPassed()) << testing::PrintToString(run.log_.errors);
            EXPECT_FALSE(run.log_.ends.empty());
        }
    }
}

// A wrong password leaves no output, and is named where the format can tell:
// RAR 5's check value, the encrypted headers of RAR 3 and 5. Elsewhere the
// data fail their check, and what the wrong key made is not kept either.
TEST(RarReader, WrongPasswordLeavesNoOutput) {
    struct Case {
        const char* archive;
        std::vector<int> errors;
    };
    const Case cases[] = {
        {"rarfile/rar5-psw.rar", {err::PasswordFailed, err::PasswordFailed}},
        {"rarfile/rar5-hpsw.rar", {err::PasswordFailed}},
        {"rarfile/rar3-comment-hpsw.rar", {err::PasswordFailed}},
        {"rarfile/rar3-comment-psw.rar", {err::BadFileHeader, err::BadFileHeader}},
        {"rarfile/rar202-comment-psw.rar", {err::BadFileHeader, err::BadFileHeader}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        RarRun run;
        vorpex::TUnRAR& x = run.Prepare(CorpusDir() / c.archive);
        x.SetPasswords({"wrong"});
        x.OnGetPassword = [](vorpex::TObject*, const std::string&, std::string&, bool& again) { again = false; };
        x.Extract();
        EXPECT_EQ(run.log_.errors, c.errors);
        EXPECT_TRUE(fs::is_empty(run.out_)) << testcommon::ReadText(*fs::recursive_directory_iterator(run.out_));
    }
}

}  // namespace

// A match copy must give what a byte-by-byte copy gives, whichever way its
// source and target overlap in the ring (a distance past the window wraps
// the source to just ahead of the target).
TEST(RarWindow, MatchCopyAgreesWithAByteCopy) {
    struct Case { uint32_t ptr, len, dist; };
    const Case cases[] = {
        {1000, 200, 1},        // run of one byte
        {1000, 200, 5},        // short overlapping period
        {1000, 200, 16},       // period of a word
        {1000, 200, 500},      // no overlap
        {32331, 255, 65530},   // source 6 bytes ahead of the target
        {65500, 100, 300},     // target wraps
        {100, 100, 200},       // source wraps behind the start
    };
    for (const Case& c : cases) {
        vorpex::rar::LzWindow win;
        ASSERT_TRUE(win.Reserve(0x10000));
        std::vector<uint8_t> ref(win.Size());
        for (uint32_t i = 0; i < win.Size(); ++i) win.w[i] = ref[i] = static_cast<uint8_t>(i * 7 + i / 251);
        uint32_t ptr = c.ptr;
        win.Copy(ptr, c.len, c.dist);
        uint32_t d = c.ptr, s = (c.ptr - c.dist) & win.mask_;
        for (uint32_t i = 0; i < c.len; ++i) {
            ref[d] = ref[s];
            d = (d + 1) & win.mask_;
            s = (s + 1) & win.mask_;
        }
        EXPECT_EQ(ptr & win.mask_, d) << c.ptr << "+" << c.len;
        EXPECT_TRUE(std::equal(ref.begin(), ref.end(), win.w)) << c.ptr << " dist " << c.dist;
    }
}
