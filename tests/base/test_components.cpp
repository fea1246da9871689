#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/base/awkmain.h"
#include "tests/base/scratch.h"
#include "library/base/helpers.h"
#include "library/base/morvane.h"

namespace vorpex {
namespace {

class Recorder {
public:
    struct Err {
        std::string fn, vol;
        int code;
    };
    std::vector<Err> errors;
    TOnError Handler() {
        return [this](TObject*, const std::string& fn, const std::string& vol, int code) {
            errors.push_back({fn, vol, code});
        };
    }
};

}  // namespace

TEST(Components, SetEntryNameTable) {
    struct Case {
        const char* stored;
        bool storedDirs;
        const char* fileName;
    } cases[] = {
        {"docs/read.me", true, "/out/docs/read.me"},
        {"docs\\read.me", true, "/out/docs/read.me"},
        {"C:\\docs\\read.me", true, "/out/docs/read.me"},
        {"\\docs\\read.me", true, "/out/docs/read.me"},
        {"/docs/read.me", true, "/out/docs/read.me"},
        {"..\\..\\x.txt", true, "/out/x.txt"},
        {"../../x.txt", true, "/out/x.txt"},
        {"a/../../b/./c.txt", true, "/out/a/b/c.txt"},
        {"//etc//passwd", true, "/out/etc/passwd"},
        {"C:x.txt", true, "/out/x.txt"},
        {"C:..", true, "/out/"},
        {"a/..", true, "/out/a/"},
        {"..", true, "/out/"},
        {"docs/", true, "/out/docs/"},
        {"docs/read.me", false, "/out/read.me"},
        {"..\\..\\x.txt", false, "/out/x.txt"},
        {"../..", false, "/out/"},
        {"time 10:00.log", true, "/out/time 10:00.log"},
    };
    TUnBase c;
    c.SetExtractDir("\\out");
    EXPECT_EQ(c.ExtractDir(), "/out/");
    for (const auto& k : cases) {
        c.UseStoredDirs = k.storedDirs;
        c.SetEntryName(k.stored);
        EXPECT_EQ(c.FileName, k.fileName) << k.stored << " dirs=" << k.storedDirs;
    }
    c.SetEntryName("");
    EXPECT_EQ(c.FileName, "");
}

TEST(Components, NoStoredNameLeavesExtractDir) {
    const char* parts[] = {"..", ".", "a", "", "C:", "c:..", "\\", "/", "b.txt", "...", ":"};
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    TUnBase c;
    c.SetExtractDir("/out/x");
    for (int n = 0; n < 5000; ++n) {
        std::string name;
        const int k = 1 + static_cast<int>(next() % 6);
        for (int i = 0; i < k; ++i) {
            name += parts[next() % std::size(parts)];
            if (next() % 2) name += (next() % 2) ? "/" : "\\";
        }
        c.UseStoredDirs = next() % 4 != 0;
        c.SetEntryName(name);
        if (name.empty()) continue;
        ASSERT_EQ(c.FileName.rfind("/out/x/", 0), 0u) << name;
        const std::string rest = "/" + c.FileName.substr(7);
        EXPECT_EQ(rest.find("/../"), std::string::npos) << name;
        EXPECT_EQ(rest.find("/./"), std::string::npos) << name;
        EXPECT_NE(rest.substr(rest.size() >= 3 ? rest.size() - 3 : 0), "/..") << name;
        EXPECT_EQ(rest.find("//"), std::string::npos) << name;
    }
}

TEST(Components, SetEntryNameWithoutExtractDirUsesCurrentDirectory) {
    TUnBase c;
    c.SetEntryName("a/b.txt");
    EXPECT_EQ(c.ExtractDir(), AppendSlash(GetCurrentDir()));
    EXPECT_EQ(c.FileName, AppendSlash(GetCurrentDir()) + "a/b.txt");
}

TEST(Components, RelativeExtractDirIsTakenFromCurrentDirectory) {
    TUnBase c;
    c.SetExtractDir("out");
    c.SetEntryName("x.txt");
    EXPECT_EQ(c.FileName, AppendSlash(GetCurrentDir()) + "out/x.txt");
}

TEST(Components, WriterSetEntryName) {
    TCompBase w;
    w.ScanDir = "/src";
    w.SetEntryName("a.txt");
    EXPECT_EQ(w.FileName, "a.txt");
    w.StoreDirs = true;
    w.SetEntryName("a.txt");
    EXPECT_EQ(w.FileName, "/src/a.txt");
    w.SetEntryName("");
    EXPECT_EQ(w.FileName, "");
}

TEST(Components, Defaults) {
    TUnBase u;
    EXPECT_EQ(u.FileSpec(), "*.*");
    EXPECT_EQ(u.ProgressNotify, TProgressNotify::Ten);
    EXPECT_TRUE(u.UseStoredDirs);
    EXPECT_EQ(u.ArcType(), atNA);
    EXPECT_EQ(u.ZipCmntBufSize(), 0);
    EXPECT_FALSE(u.Cancel());
    ASSERT_NE(u.FileAttribute, nullptr);
    EXPECT_EQ(u.FileAttribute->AttrMask, 0x21);
    TMorvane m;
    EXPECT_EQ(m.FileSpec(), "*.*");
    EXPECT_EQ(m.ZipCmntBufSize(), 2000);
    TCompBase w;
    EXPECT_EQ(w.Switch, swAdd);
    EXPECT_TRUE(w.FileSpec().empty());
    EXPECT_EQ(static_cast<int>(TProgressNotify::TwentyFive), 4);
    EXPECT_EQ(ProgressStepOf(TProgressNotify::Five), 5);
    EXPECT_EQ(ProgressStepOf(TProgressNotify::TwentyFive), 25);
    EXPECT_EQ(static_cast<int>(atZOO), 26);
    EXPECT_EQ(static_cast<int>(swRead), 3);
}

TEST(Components, PropertySetters) {
    TUnBase c;
    c.SetZipCmntBufSize(0);
    EXPECT_EQ(c.ZipCmntBufSize(), 2000);
    c.SetZipCmntBufSize(100000);
    EXPECT_EQ(c.ZipCmntBufSize(), 32767);
    c.SetZipCmntBufSize(5000);
    EXPECT_EQ(c.ZipCmntBufSize(), 5000);

    c.SetFileSpec("meta-inf\\manifest.mf");
    EXPECT_EQ(c.FileSpec(), "meta-inf/manifest.mf");
    c.SetFileSpec("");
    EXPECT_EQ(c.FileSpec(), "");
    c.Designing = true;
    c.SetFileSpec("");
    EXPECT_EQ(c.FileSpec(), "*.*");
    c.Designing = false;
    c.Loaded();  // an empty spec after loading becomes "*.*"
    c.SetFileSpec("");
    c.Loaded();
    EXPECT_EQ(c.FileSpec(), "*.*");

    c.SetExtractDir("/a\\b");
    EXPECT_EQ(c.ExtractDir(), "/a/b/");
    c.SetExtractDir("");
    EXPECT_EQ(c.ExtractDir(), "");

    c.SetPasswords({"one", "two"});
    EXPECT_EQ(c.Passwords(), (std::vector<std::string>{"one", "two"}));
}

TEST(Components, SetDateToMirror) {
    TUnBase a, b;
    a.SetSetDateTo(TSetDate::CurDate);
    EXPECT_EQ(RunCtx().SetDateMirror, 1);
    EXPECT_EQ(b.SetDateTo(), TSetDate::OrigDate);  // reading copies too
    EXPECT_EQ(RunCtx().SetDateMirror, 0);
    EXPECT_EQ(a.SetDateTo(), TSetDate::CurDate);
    EXPECT_EQ(RunCtx().SetDateMirror, 1);
}

TEST(Components, WriterFileSpecList) {
    TCompBase w;
    w.SetFileSpec({"a\\b\\*.txt", "", "c/d.doc"});
    EXPECT_EQ(w.FileSpec(), (std::vector<std::string>{"*.txt", "d.doc"}));
}

TEST(Components, DefaultDir) {
    Scratch s;
    TCompBase w;
    EXPECT_EQ(w.DefaultDir(), AppendSlash(GetCurrentDir()));
    w.SetDefaultDir(s.Dir());
    EXPECT_EQ(w.DefaultDir(), s.Dir() + "/");
    w.SetDefaultDir(s.Path("missing"));
    EXPECT_EQ(w.DefaultDir(), AppendSlash(GetCurrentDir()));
    w.SetDefaultDir("   ");
    EXPECT_EQ(w.DefaultDir(), AppendSlash(GetCurrentDir()));
}

TEST(Components, ArchiveFileSetterAndReader) {
    Scratch s;
    const std::string small = s.Write("small.bin", "12345");
    const std::string big = s.Write("big.bin", "1234567890");
    TUnBase c;
    c.SetArchiveFile("");
    EXPECT_EQ(c.ArcType(), atNA);
    RunCtx().FileCount = 7;
    c.SetArchiveFile(s.Path("nothere.zip"));
    EXPECT_EQ(c.ArcType(), atFileError);
    EXPECT_EQ(RunCtx().FileCount, 0);
    EXPECT_EQ(c.HeaderPos, 1);
    c.SetArchiveFile(small);
    EXPECT_EQ(c.ArcType(), atFileError);  // shorter than 6 bytes
    // Backslashes become separators, and the archive's folder the current one.
    std::string withBackslashes = big;
    for (char& ch : withBackslashes)
        if (ch == '/') ch = '\\';
    SetCurrentDir("/");
    c.SetArchiveFile(withBackslashes);
    EXPECT_EQ(c.ArchiveFileRaw(), big);
    EXPECT_EQ(c.ArcType(), atUnknown);
    EXPECT_EQ(c.ArchiveSize, 10);
    EXPECT_EQ(c.ArchiveStart, 1);
    EXPECT_EQ(GetCurrentDir(), s.Dir());
    // An empty ExtractDir becomes the archive's folder.
    c.SetExtractDir("");
    EXPECT_EQ(c.ExtractDir(), s.Dir() + "/");
    // Reading ArchiveFile withdraws a pending Cancel.
    c.SetCancel(true);
    EXPECT_TRUE(c.Cancel());
    EXPECT_EQ(c.ArchiveFile(), big);
    EXPECT_FALSE(c.Cancel());
}

TEST(Components, RelativeArchiveNameSurvivesTheDirectoryChange) {
    Scratch s;
    const std::string big = s.Write("big.bin", "1234567890");
    SetCurrentDir(s.Dir());
    TUnBase first, second;
    first.SetArchiveFile("./big.bin");
    EXPECT_EQ(first.ArchiveFileRaw(), s.Dir() + "/./big.bin");
    // A second component given the first one's name still finds the file.
    SetCurrentDir("/");
    second.SetArchiveFile(first.ArchiveFile());
    EXPECT_EQ(second.ArcType(), atUnknown);
    EXPECT_EQ(second.ArchiveSize, 10);
}

namespace {
void FakeDetect(TZipCommon& c) {
    c.SetDetectedType(atZIP);
    c.ArchiveStart = 1;
}
}  // namespace

TEST(Components, InstalledDetectorClassifies) {
    Scratch s;
    const std::string f = s.Write("a.zip", "PK\x03\x04xxxx");
    SetArcTypeDetector(&FakeDetect);
    TUnBase c;
    c.SetArchiveFile(f);
    SetArcTypeDetector(nullptr);
    EXPECT_EQ(c.ArcType(), atZIP);
}

TEST(Components, FileAttrMasks) {
    TmvnFileAttr a;
    EXPECT_EQ(a.AttrMask, 0x21);
    EXPECT_TRUE(a.ftArchive());
    EXPECT_TRUE(a.ftReadOnly());
    EXPECT_FALSE(a.ftHidden());
    EXPECT_FALSE(a.ftDirectory());
    a.SetftDirectory(true);
    EXPECT_EQ(a.AttrMask, 0x21);
    a.SetftHidden(true);
    EXPECT_EQ(a.AttrMask, 0x23);
    a.SetftHidden(true);
    EXPECT_EQ(a.AttrMask, 0x23);
    a.SetftHidden(false);
    EXPECT_EQ(a.AttrMask, 0x21);
    a.SetftReadOnly(false);
    a.SetftSysFile(true);
    a.SetftVolumeID(true);
    a.SetftArchive(false);
    EXPECT_EQ(a.AttrMask, 0x0C);
    TmvnFileAttr b;
    b.Assign(&a);
    EXPECT_EQ(b.AttrMask, 0x0C);
    EXPECT_TRUE(b.ftDirectory());
    EXPECT_TRUE(b.ftSysFile());
    EXPECT_FALSE(b.ftArchive());
    TUnBase other;
    EXPECT_THROW(b.Assign(&other), Exception);
}

TEST(Components, ErrorTableAndRaise) {
    size_t n = 0;
    const ErrorEntry* t = ErrorTable(n);
    EXPECT_EQ(n, 70u);
    for (size_t i = 1; i < n; ++i) EXPECT_LT(t[i - 1].code, t[i].code);
    EXPECT_STREQ(ErrorText(err::OpenError), "Error opening file");
    EXPECT_STREQ(ErrorText(25145), "Inconsistant local header");
    EXPECT_STREQ(ErrorText(25181), "Open paran, but no close paran");
    EXPECT_STREQ(ErrorText(25139), "Invalid or unsupported archive type for this operation");
    EXPECT_STREQ(ErrorText(26999), "Nothing to do");
    EXPECT_STREQ(ErrorText(26000), "");
    try {
        throw E_RAISE(err::OpenError);
    } catch (const E_RAISE& e) {
        EXPECT_STREQ(e.what(), "Error opening file");
        EXPECT_EQ(e.Code(), 25134);
    }
}

TEST(Components, ReportAndRaiseError) {
    TUnBase c;
    Recorder rec;
    c.ReportError("/x/y/a.zip", "0", err::CrcError);  // no handler: no trace
    c.OnError = rec.Handler();
    c.ReportError("/x/y/a.zip", "0", err::CrcError);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].fn, "a.zip");
    EXPECT_EQ(rec.errors[0].vol, "0");
    EXPECT_EQ(rec.errors[0].code, 25118);
    try {
        c.RaiseError("/x/b.arj", err::InvalidArcType);
        FAIL();
    } catch (const E_RAISE& e) {
        EXPECT_STREQ(e.what(), "Invalid or unsupported archive type for this operation");
    }
    ASSERT_EQ(rec.errors.size(), 2u);
    EXPECT_EQ(rec.errors[1].fn, "b.arj");
    EXPECT_EQ(rec.errors[1].code, 25139);

    // Design state: a warning box instead of OnError.
    static std::string shown;
    SetMessageBoxHandler([](MsgKind k, const std::string&, const std::string& text) {
        if (k == MsgKind::Warning) shown = text;
    });
    c.Designing = true;
    c.ReportError("/x/a.zip", "0", err::CrcError);
    SetMessageBoxHandler(nullptr);
    EXPECT_EQ(shown, "/x/a.zip\rFile fails CRC check.");
    EXPECT_EQ(rec.errors.size(), 2u);
}

TEST(Components, CheckReplace) {
    TCompBase w;
    const std::vector<ExistingEntry> list = {{"A.TXT", 0x50000000u, 10, 0x20}};
    EXPECT_TRUE(w.CheckReplace(true, list, 0x20, 0x50000000u, 10, "a.txt"));
    EXPECT_TRUE(w.CheckReplace(false, list, 0x20, 0x50000000u, 10, "b.txt"));
    EXPECT_FALSE(w.CheckReplace(false, list, 0x20, 0x50000000u, 10, "a.txt"));
    EXPECT_TRUE(w.CheckReplace(false, list, 0x20, 0x50000000u, 11, "a.txt"));
    int64_t oldSize = 0, newSize = 0;
    w.OnReplaceFile = [&](TObject*, const std::string&, TDateTime, TDateTime, int64_t o, int64_t n, int, int,
                          bool& replace) {
        oldSize = o;
        newSize = n;
        replace = false;
    };
    EXPECT_FALSE(w.CheckReplace(false, list, 0x20, 0x50000000u, 11, "a.txt"));
    EXPECT_EQ(oldSize, 10);
    EXPECT_EQ(newSize, 11);
}

namespace {
// A writer whose "archive" has one header every 10 bytes.
class TenByteHeaders : public TCompBase {
public:
    using TCompBase::TCompBase;
    std::vector<std::string> loaded;
    bool ReadNextHeader(std::string& name, TStream* stream, bool) override {
        char rec[10];
        stream->SetPosition(NextHeaderPos);
        if (stream->Read(rec, 10) != 10) return false;
        name.assign(rec, 10);
        NextHeaderPos = stream->Position();
        if (name.rfind("END", 0) == 0) NextHeaderPos = 0;
        return true;
    }
    void LoadEntry(const std::string& name) override { loaded.push_back(name); }
};
}  // namespace

TEST(Components, ListArchive) {
    Scratch s;
    const std::string f = s.Write("w.zip", "entry-0001entry-0002END-000003tail");
    TenByteHeaders w;
    w.SetArchiveFile(f);
    w.ListArchive();  // no OnRead: nothing
    EXPECT_TRUE(w.loaded.empty());
    std::vector<std::pair<int64_t, int>> reads;
    w.OnRead = [&](TObject*, int64_t off, int n) { reads.emplace_back(off, n); };
    w.HeaderPos = 1;
    w.ListArchive();
    EXPECT_EQ(w.loaded, (std::vector<std::string>{"entry-0001", "entry-0002", "END-000003"}));
    EXPECT_EQ(reads, (std::vector<std::pair<int64_t, int>>{{10, 1}, {20, 2}, {30, 3}}));

    // A missing archive is a read error, reported.
    Recorder rec;
    w.OnError = rec.Handler();
    w.SetArchiveFile(s.Path("gone.zip"));
    w.ListArchive();
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].code, 25135);
    EXPECT_EQ(rec.errors[0].fn, "gone.zip");
}

TEST(Components, MorvaneFireRead) {
    TMorvane m;
    std::vector<std::string> order;
    m.FireRead(0, 1);  // nothing assigned: nothing happens
    m.OnReadBegin = [&](TObject*) { order.push_back("begin"); };
    m.OnReadEnd = [&](TObject*) { order.push_back("end"); };
    m.FireRead(5, 1);
    EXPECT_TRUE(order.empty());  // without OnRead no event at all
    m.OnRead = [&](TObject*, int64_t off, int n) { order.push_back(std::to_string(off) + ":" + std::to_string(n)); };
    m.FireRead(5, 2);
    EXPECT_EQ(order, (std::vector<std::string>{"begin", "5:2", "end"}));
}

}  // namespace vorpex
