// Changing an existing archive: re-adding, replacing, moving, deleting,
// keeping old entries as they were, and failures that must leave the old
// archive untouched.
#include <signal.h>
#include <sys/resource.h>

#include "tests/common/names.h"
#include "tests/zip_writer/writer_fixture.h"

using namespace ziptest;
using vorpex::TZip;
namespace err = vorpex::err;

namespace {

struct FileId {
    Bytes bytes;
    ino_t ino;
    bool operator==(const FileId& o) const { return bytes == o.bytes && ino == o.ino; }
};

FileId IdOf(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return {ReadFile(p), st.st_ino};
}

// Moves a file's modification time by whole seconds (DOS stamps have 2 s).
void Touch(const fs::path& p, int seconds) {
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(seconds));
}

// Each central record's bytes (name, extra field and comment included), with
// the local header offset blanked out.
std::vector<Bytes> CentralRecords(const fs::path& p) {
    const Bytes b = ReadFile(p);
    const std::vector<Central> dir = ReadCentral(p);
    std::vector<Bytes> out;
    size_t end = b.size() - 22;
    while (end > 0 && !(vorpex::GetLE32(&b[end]) == 0x06054B50u && end + 22 + vorpex::GetLE16(&b[end + 20]) == b.size()))
        --end;
    size_t pos = vorpex::GetLE32(&b[end + 16]);
    for (const Central& c : dir) {
        const size_t len = 46 + c.name.size() + c.extra + c.comment;
        Bytes r(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + len));
        std::fill(r.begin() + 42, r.begin() + 46, 0);
        out.push_back(r);
        pos += len;
    }
    return out;
}

}  // namespace

TEST_F(WriterTest, ReaddingUnchangedFilesIsNothingToDoAndLeavesTheArchive) {
    Src("a.txt", TextBytes(3000, 'a'));
    Src("b.txt", TextBytes(30, 'b'));
    TZip z;
    Prepare(z, {"*.txt"});
    ASSERT_TRUE(z.Execute());
    const FileId before = IdOf(archive_);
    errors_.clear();
    begins_.clear();
    EXPECT_FALSE(z.Execute());
    EXPECT_EQ(errors_, std::vector<int>{err::NothingToDo});
    EXPECT_TRUE(begins_.empty());
    EXPECT_TRUE(IdOf(archive_) == before);
    // The same with stored directories: names compare as stored.
    fs::remove(archive_);
    z.StoreDirs = true;
    z.BaseDir = tmp_.path().string();
    ASSERT_TRUE(z.Execute());
    const FileId before2 = IdOf(archive_);
    errors_.clear();
    EXPECT_FALSE(z.Execute());
    EXPECT_EQ(errors_, std::vector<int>{err::NothingToDo});
    EXPECT_TRUE(IdOf(archive_) == before2);
}

TEST_F(WriterTest, ReplacedEntriesMoveToTheEnd) {
    Src("a.txt", TextBytes(3000, 'a'));
    fs::path b = Src("b.txt", TextBytes(3000, 'b'));
    Src("c.txt", TextBytes(3000, 'c'));
    TZip z;
    Prepare(z, {"*.txt"});
    ASSERT_TRUE(z.Execute());
    EXPECT_EQ(Names(ReadCentral(archive_)), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    Src("b.txt", TextBytes(5000, 'B'));
    Touch(b, 10);
    ASSERT_TRUE(z.Execute());
    EXPECT_EQ(Names(ReadCentral(archive_)), (std::vector<std::string>{"a.txt", "c.txt", "b.txt"}));
    ExpectArchive(files_);
}

TEST_F(WriterTest, OnReplaceFileDecides) {
    fs::path a = Src("a.txt", TextBytes(3000, 'a'));
    TZip z;
    Prepare(z, {"a.txt"});
    ASSERT_TRUE(z.Execute());
    const Bytes first = files_["a.txt"];
    Src("a.txt", TextBytes(4000, 'A'));
    Touch(a, 4);
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        int asked = 0;
        z.OnReplaceFile = [&](vorpex::TObject*, const std::string& fn, vorpex::TDateTime oldDate,
                              vorpex::TDateTime newDate, int64_t oldSize, int64_t newSize, int, int, bool& r) {
            ++asked;
            EXPECT_EQ(fn, "a.txt");
            EXPECT_EQ(oldSize, 3000);
            EXPECT_EQ(newSize, 4000);
            EXPECT_LT(oldDate, newDate);
            r = replace;
        };
        errors_.clear();
        EXPECT_EQ(z.Execute(), replace);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(OwnExtract(archive_), Hashes({{"a.txt", replace ? files_["a.txt"] : first}}));
    }
}

TEST_F(WriterTest, MoveDeletesExactlyTheArchivedSources) {
    for (bool storeDirs : {false, true}) {
        SCOPED_TRACE(storeDirs);
        fs::remove_all(src_);
        fs::remove(archive_);
        files_.clear();
        fs::path keep = Src("keep.dat", TextBytes(100, 'k'));
        fs::path a = Src("a.txt", TextBytes(2000, 'a'));
        fs::path b = Src("sub/b.txt", TextBytes(2000, 'b'));
        TZip z;
        Prepare(z, {"*.txt"});
        z.StoreDirs = storeDirs;
        z.BaseDir = src_.string();
        z.RecurseDirs = true;
        // Declined for sub/b.txt: it is not archived and must stay.
        z.OnBegin = [&](vorpex::TObject*, const std::string& fn, int, bool& extract) {
            if (fn.find("b.txt") != std::string::npos) extract = false;
        };
        z.Switch = vorpex::swMove;
        ASSERT_TRUE(z.Execute());
        EXPECT_FALSE(fs::exists(a));
        EXPECT_TRUE(fs::exists(b));
        EXPECT_TRUE(fs::exists(keep));
        EXPECT_EQ(OwnExtract(archive_), Hashes({{"a.txt", files_["a.txt"]}}));
    }
}

TEST_F(WriterTest, MoveKeepsASourceWhoseReplacementWasRefused) {
    fs::path a = Src("a.txt", TextBytes(2000, 'a'));
    TZip z;
    Prepare(z, {"*.txt"});
    ASSERT_TRUE(z.Execute());
    Src("a.txt", TextBytes(2500, 'A'));
    Touch(a, 6);
    fs::path b = Src("b.txt", TextBytes(100, 'b'));
    z.OnReplaceFile = [](vorpex::TObject*, const std::string&, vorpex::TDateTime, vorpex::TDateTime, int64_t,
                         int64_t, int, int, bool& r) { r = false; };
    z.Switch = vorpex::swMove;
    ASSERT_TRUE(z.Execute());
    EXPECT_TRUE(fs::exists(a));  // the archive holds an older a.txt
    EXPECT_FALSE(fs::exists(b));
}

TEST_F(WriterTest, DeleteJob) {
    Src("a.txt", TextBytes(100, 'a'));
    Src("b.txt", TextBytes(100, 'b'));
    Src("sub/c.txt", TextBytes(100, 'c'));
    Src("sub/d.dat", TextBytes(100, 'd'));
    TZip z;
    Prepare(z, {"*"});
    z.StoreDirs = true;
    z.BaseDir = src_.string();
    z.RecurseDirs = true;
    ASSERT_TRUE(z.Execute());
    ASSERT_EQ(ReadCentral(archive_).size(), 4u);

    // Masks compare with the name part of each entry.
    begins_.clear();
    recNums_.clear();
    ends_.clear();
    z.Switch = vorpex::swDelete;
    z.SetFileSpec({"C.TXT", "b.*"});
    ASSERT_TRUE(z.Execute());
    EXPECT_EQ(Names(ReadCentral(archive_)), (std::vector<std::string>{"a.txt", "sub/d.dat"}));
    EXPECT_EQ(begins_, (std::vector<std::string>{"b.*", "C.TXT"}));
    EXPECT_EQ(recNums_, (std::vector<int>{1, 0}));
    EXPECT_EQ(ends_.size(), 2u);
    ExpectArchive({{"a.txt", files_["a.txt"]}, {"sub/d.dat", files_["sub/d.dat"]}});

    // No entry matches: "Nothing to do", archive as it was.
    const FileId before = IdOf(archive_);
    errors_.clear();
    z.SetFileSpec({"none.*"});
    EXPECT_FALSE(z.Execute());
    EXPECT_EQ(errors_, std::vector<int>{err::NothingToDo});
    EXPECT_TRUE(IdOf(archive_) == before);

    // Every entry deleted: the archive file goes.
    z.SetFileSpec({"*"});
    EXPECT_TRUE(z.Execute());
    EXPECT_FALSE(fs::exists(archive_));
    EXPECT_EQ(z.ArchiveFileRaw(), "");

    // Deleting from a missing archive.
    errors_.clear();
    z.SetArchiveFile(archive_.string());
    EXPECT_FALSE(z.Execute());
    EXPECT_EQ(errors_, std::vector<int>{err::NothingToDo});
    EXPECT_FALSE(fs::exists(archive_));
}

TEST_F(WriterTest, OldEntriesAreKeptByteForByte) {
    // Info-ZIP's archive: an encrypted entry written with a data descriptor,
    // entry comments, extra fields, an archive comment.
    Src("enc.txt", TextBytes(5000, 'e'));
    Src("plain.txt", TextBytes(700, 'p'));
    fs::path old = tmp_.path() / "old.zip";
    std::string cmd = "cd " + Quote(src_) + " && zip -q -P secret " + Quote(old) + " enc.txt >/dev/null" +
                      " && zip -q " + Quote(old) + " plain.txt >/dev/null" +
                      " && printf 'enc comment\\nplain comment\\n' | zip -q -c " + Quote(old) + " enc.txt plain.txt >/dev/null" +
                      " && printf 'the archive comment' | zip -q -z " + Quote(old) + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fs::copy_file(old, archive_);
    auto oldDir = ReadCentral(archive_);
    ASSERT_EQ(oldDir.size(), 2u);
    const Bytes oldBytes = ReadFile(archive_);

    Src("new.txt", TextBytes(900, 'n'));
    TZip z;
    Prepare(z, {"new.txt"});
    ASSERT_TRUE(z.Execute());
    std::string comment;
    auto dir = ReadCentral(archive_, &comment);
    ASSERT_EQ(Names(dir), (std::vector<std::string>{"enc.txt", "plain.txt", "new.txt"}));
    EXPECT_EQ(comment, "the archive comment");
    const Bytes now = ReadFile(archive_);
    const std::vector<Bytes> oldRecords = CentralRecords(old), records = CentralRecords(archive_);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(dir[i].name);
        // The central record as it was, extra field (times, Unix ids) and comment included.
        EXPECT_NE(oldDir[i].extra, 0);
        EXPECT_EQ(records[i], oldRecords[i]);
        // Local record and data as they were.
        const size_t len = 30 + vorpex::GetLE16(&oldBytes[oldDir[i].offset + 26]) +
                           vorpex::GetLE16(&oldBytes[oldDir[i].offset + 28]) + oldDir[i].csize;
        EXPECT_TRUE(std::equal(oldBytes.begin() + oldDir[i].offset, oldBytes.begin() + oldDir[i].offset + len,
                               now.begin() + dir[i].offset));
    }
    EXPECT_EQ(InfoZipTest(archive_, "secret"), 0);
    EXPECT_EQ(OwnExtract(archive_, "secret"), Hashes(files_));

    // Deleting keeps the rest in the same way.
    z.Switch = vorpex::swDelete;
    z.SetFileSpec({"plain.txt"});
    ASSERT_TRUE(z.Execute());
    EXPECT_EQ(Names(ReadCentral(archive_, &comment)), (std::vector<std::string>{"enc.txt", "new.txt"}));
    EXPECT_EQ(comment, "the archive comment");
    EXPECT_EQ(InfoZipTest(archive_, "secret"), 0);
}

TEST_F(WriterTest, EndRecordBehindTheLongestComment) {
    // A comment of 65535 bytes full of end-record look-alikes.
    std::string comment = "x";
    while (comment.size() < 0xFFFF) comment += std::string("PK\x05\x06", 4) + "xx";
    comment.resize(0xFFFF);
    Bytes a = TextBytes(500, 'a');
    WriteFile(archive_, ZipBuilder().Build({{.name = "a.txt", .data = a, .externalAttr = 0x20}}, {}, true, comment));
    Src("b.txt", TextBytes(500, 'b'));
    TZip z;
    Prepare(z, {"b.txt"});
    ASSERT_TRUE(z.Execute()) << (errors_.empty() ? 0 : errors_[0]);
    std::string got;
    EXPECT_EQ(Names(ReadCentral(archive_, &got)), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(got, comment);
    EXPECT_EQ(OwnExtract(archive_), Hashes({{"a.txt", a}, {"b.txt", files_["b.txt"]}}));
}

TEST_F(WriterTest, ListJobReportsEveryEntry) {
    Src("a.txt", TextBytes(4000, 'a'));
    Src("b.txt", {});
    TZip z;
    Prepare(z, {"*"});
    ASSERT_TRUE(z.Execute());
    std::vector<std::tuple<std::string, int64_t, int64_t, int>> seen;
    z.OnRead = [&](vorpex::TObject* s, int64_t, int num) {
        auto* t = static_cast<TZip*>(s);
        seen.emplace_back(t->FileName, t->UncompressedSize, t->CompressedSize, num);
    };
    z.Switch = vorpex::swRead;
    EXPECT_TRUE(z.Execute());
    auto dir = ReadCentral(archive_);
    EXPECT_EQ(seen, (std::vector<std::tuple<std::string, int64_t, int64_t, int>>{
                        {"a.txt", 4000, dir[0].csize, 1}, {"b.txt", 0, 0, 2}}));
}

// ---- failures: the old archive stays as it was ----

// A run that fails, against the archive as it was before: the run says why
// and the archive keeps its bytes and its inode (it is not rewritten).
class FailedRun;
struct FailedCase {
    const char* name;
    std::vector<int> errors;
    void (*arrange)(FailedRun&, TZip&);  // the archive and a run that will fail
    bool fullDisk = false;               // writes past 256 KiB fail during the run
    const char* refusal = "";
};

class FailedRun : public WriterTest, public ::testing::WithParamInterface<FailedCase> {
public:
    using WriterTest::archive_;
    using WriterTest::Prepare;
    using WriterTest::Src;

    // A good archive of a.txt, and z set to add to it.
    void Good(TZip& z, size_t size = 100) {
        Src("a.txt", TextBytes(size, 'a'));
        Prepare(z, {"*"});
        ASSERT_TRUE(z.Execute());
    }
    // Foreign bytes where the archive is, and z set to add b.txt.
    void Foreign(TZip& z, const Bytes& bytes) {
        WriteFile(archive_, bytes);
        Src("b.txt", TextBytes(100, 'b'));
        Prepare(z, {"b.txt"});
    }
    static Bytes OneEntry() { return ZipBuilder().Build({{.name = "a.txt", .data = TextBytes(100, 'a')}}); }
};

const FailedCase kFailedRuns[] = {
    {"NotAZip", {err::StreamError}, [](FailedRun& t, TZip& z) { t.Foreign(z, {'h', 'e', 'l', 'l', 'o', '\n'}); }},
    {"LocalHeaderNotWhereCentralSays", {err::StreamError},
     [](FailedRun& t, TZip& z) {
         Bytes b = FailedRun::OneEntry();
         b[0] = 'X';
         t.Foreign(z, b);
     }},
    {"OneCentralRecordFewerThanCounted", {err::StreamError},
     [](FailedRun& t, TZip& z) {
         Bytes b = FailedRun::OneEntry();
         b[b.size() - 14] = 2;
         b[b.size() - 12] = 2;
         t.Foreign(z, b);
     }},
    {"Zip64", {err::StreamError},
     [](FailedRun& t, TZip& z) {
         Bytes b = FailedRun::OneEntry();
         MakeZip64(b);
         t.Foreign(z, b);
     },
     false, "ZIP64 archives cannot be updated"},
    {"CancelledDelete", {},
     [](FailedRun& t, TZip& z) {
         t.Good(z);
         t.Src("b.txt", TextBytes(100, 'b'));
         ASSERT_TRUE(z.Execute());
         z.Switch = vorpex::swDelete;
         z.SetFileSpec({"a.txt"});
         z.OnBegin = [](vorpex::TObject* s, const std::string&, int, bool&) { static_cast<TZip*>(s)->SetCancel(true); };
     }},
    {"ReadOnlyArchive", {err::WriteError},
     [](FailedRun& t, TZip& z) {
         t.Good(z);
         chmod(t.archive_.c_str(), 0444);
         t.Src("b.txt", TextBytes(100, 'b'));
     }},
    {"SourceVanishes", {err::FileNotFound},
     [](FailedRun& t, TZip& z) {
         t.Good(z);
         t.Src("b.txt", TextBytes(100, 'b'));
         const fs::path c = t.Src("c.txt", TextBytes(100, 'c'));
         z.OnBegin = [c](vorpex::TObject*, const std::string&, int, bool&) { fs::remove(c); };
     }},
    // A file size limit binds root too: every write past it fails.
    {"FullDiskStored", {err::WriteError},
     [](FailedRun& t, TZip& z) {
         t.Good(z, 1000);
         t.Src("big.bin", RandomBytes(600000, 3));
         z.SetCompressMethod(vorpex::mtStore);
     },
     true},
    {"FullDiskDeflated", {err::WriteError},
     [](FailedRun& t, TZip& z) {
         t.Good(z, 1000);
         t.Src("big.bin", RandomBytes(600000, 3));
         z.SetCompressMethod(vorpex::mtDeflate);
     },
     true},
};

// Runs z with writes past 256 KiB failing.
static bool ExecuteOnFullDisk(TZip& z) {
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 256 * 1024;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = z.Execute();
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    return ok;
}

TEST_P(FailedRun, LeavesTheArchive) {
    const FailedCase& c = GetParam();
    TZip z;
    c.arrange(*this, z);
    ASSERT_FALSE(HasFatalFailure());
    const FileId before = IdOf(archive_);
    errors_.clear();
    ends_.clear();
    EXPECT_FALSE(c.fullDisk ? ExecuteOnFullDisk(z) : z.Execute());
    EXPECT_EQ(errors_, c.errors);
    EXPECT_TRUE(IdOf(archive_) == before);
    if (*c.refusal) {
        EXPECT_EQ(z.Refusal(), c.refusal);
    }
    // The entry being written when the disk filled is the one reported failed.
    if (c.fullDisk) {
        EXPECT_EQ(ends_, (std::vector<std::pair<std::string, bool>>{{"big.bin", false}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, FailedRun, ::testing::ValuesIn(kFailedRuns),
                         testcommon::CaseNames([](const FailedCase& c) { return c.name; }));

TEST_F(WriterTest, MissingAndShrinkingFilesAreNamed) {
    Src("a.txt", TextBytes(100, 'a'));
    const fs::path shrinking = Src("big.txt", RandomBytes(3 << 20, 7));
    TZip z;
    Prepare(z, {"missing.txt", "a.txt", "big.txt"});
    // The file loses its tail while it is being read.
    z.OnProgress = [&](vorpex::TObject*, const std::string& fn, uint8_t) {
        if (fn == "big.txt" && fs::file_size(shrinking) > 1000) fs::resize_file(shrinking, 1000);
    };
    EXPECT_TRUE(z.Execute());
    EXPECT_EQ(errors_, (std::vector<int>{err::FileNotFound, err::ReadError}));
    EXPECT_EQ(errorNames_, (std::vector<std::string>{"missing.txt", "big.txt"}));
    // What was read of the shrinking file is not passed off as the file.
    EXPECT_EQ(Names(ReadCentral(archive_)), std::vector<std::string>{"a.txt"});
    ExpectArchive({{"a.txt", files_["a.txt"]}});
}

TEST_F(WriterTest, FullDiskCreatesNoNewArchive) {
    Src("big.bin", RandomBytes(600000, 3));
    TZip z;
    Prepare(z, {"*"});
    EXPECT_FALSE(ExecuteOnFullDisk(z));
    EXPECT_FALSE(fs::exists(archive_));
}
