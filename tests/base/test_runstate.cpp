#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "library/base/awkmain.h"
#include "tests/base/scratch.h"
#include "library/base/crc.h"
#include "library/base/helpers.h"
#include "library/base/morvane.h"

namespace vorpex {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// An extractor whose run copies the archive's stored bytes to FileName.
class StoredCopier : public TUnBase {
public:
    using TUnBase::TUnBase;
    std::vector<uint8_t> progress;
    bool nestedRefused = false;
    void DoExtract() override {
        BeginProgress();
        RunState& r = RunCtx();
        ASSERT_TRUE(OpenArchive(ArchiveFileRaw()));
        r.Crc32 = 0xFFFFFFFFu;
        ASSERT_TRUE(CreateOutputFile(FileName));
        CopyStored(r.Archive.Size(), CrcKind::Crc32);
        // A second run while this one is active does nothing.
        StoredCopier other;
        nestedRefused = !other.Test();
    }
};

}  // namespace

TEST(RunState, GuardAllowsOneRunAtATime) {
    RunGuard a;
    ASSERT_TRUE(a.Active());
    {
        RunGuard b;
        EXPECT_FALSE(b.Active());
        EXPECT_FALSE(b);
    }
    EXPECT_TRUE(RunCtx().Active());  // the refused guard did not release the run
}

TEST(RunState, GuardReleasesAndClosesFiles) {
    Scratch s;
    const std::string f = s.Write("a.bin", "abcdef");
    {
        RunGuard g;
        ASSERT_TRUE(OpenArchive(f));
        EXPECT_TRUE(RunCtx().Archive.IsOpen());
    }
    EXPECT_FALSE(RunCtx().Active());
    EXPECT_FALSE(RunCtx().Archive.IsOpen());
    RunGuard again;
    EXPECT_TRUE(again.Active());
}

TEST(RunState, ExtractCopiesStoredDataWithCrcAndProgress) {
    Scratch s;
    const std::string data = Pattern(100000);
    const std::string arc = s.Write("data.bin", data);
    StoredCopier c;
    c.SetArchiveFile(arc);
    c.SetExtractDir(s.Path("out"));
    ASSERT_TRUE(ForceDirectories(s.Path("out")));
    c.SetEntryName("copy.bin");
    c.OnProgress = [&](TObject*, const std::string& fn, uint8_t p) {
        EXPECT_EQ(fn, c.FileName);
        c.progress.push_back(p);
    };
    ASSERT_TRUE(c.Extract());
    EXPECT_TRUE(c.nestedRefused);
    EXPECT_FALSE(RunCtx().Active());
    EXPECT_EQ(ReadAll(s.Path("out/copy.bin")), data);
    EXPECT_EQ(~RunCtx().Crc32, Crc32Of(data.data(), data.size()));
    // Four reads of 32 KiB or less, forced: each new whole percentage, ending at 100.
    ASSERT_FALSE(c.progress.empty());
    EXPECT_EQ(c.progress.back(), 100);
    EXPECT_EQ(c.progress.size(), 4u);
}

TEST(RunState, TestModeWritesNothing) {
    Scratch s;
    const std::string arc = s.Write("data.bin", Pattern(5000));
    StoredCopier c;
    c.SetArchiveFile(arc);
    c.SetExtractDir(s.Path("out"));
    c.SetEntryName("copy.bin");
    ASSERT_TRUE(c.Test());
    EXPECT_FALSE(FileFound(s.Path("out")));
    EXPECT_EQ(RunCtx().OutputMode, OutputModeKind::Nowhere);
}

TEST(RunState, CopyStoredStopsAtEndOfArchive) {
    Scratch s;
    const std::string arc = s.Write("short.bin", "0123456789");
    RunGuard g;
    RunCtx().OutputMode = OutputModeKind::Memory;
    std::vector<uint8_t> mem(64);
    RunCtx().OutMemory = mem.data();
    RunCtx().OutMemoryLeft = mem.size();
    ASSERT_TRUE(OpenArchive(arc));
    ASSERT_TRUE(RunCtx().Archive.Seek(4));
    RunCtx().Crc16 = 0;
    CopyStored(1000, 16);  // asks for more than there is
    EXPECT_EQ(RunCtx().OutMemoryLeft, 58u);
    EXPECT_EQ(std::string(mem.begin(), mem.begin() + 6), "456789");
    uint16_t want = 0;
    Crc16Update("456789", 6, want);
    EXPECT_EQ(RunCtx().Crc16, want);
}

TEST(RunState, CopyStoredRaisesWhenOutputRefuses) {
    Scratch s;
    const std::string arc = s.Write("x.bin", "0123456789");
    RunGuard g;
    RunCtx().OutputMode = OutputModeKind::Memory;
    uint8_t mem[4];
    RunCtx().OutMemory = mem;
    RunCtx().OutMemoryLeft = sizeof mem;  // too small
    ASSERT_TRUE(OpenArchive(arc));
    try {
        CopyStored(10, 32);
        FAIL();
    } catch (const E_RAISE& e) {
        EXPECT_STREQ(e.what(), "Error writing to file");
    }
}

TEST(RunState, WriteOutputModes) {
    RunGuard g;
    const uint8_t bytes[3] = {1, 2, 3};
    RunCtx().OutputMode = OutputModeKind::Nowhere;
    EXPECT_TRUE(WriteOutput(bytes, 3));
    RunCtx().OutputMode = OutputModeKind::Stream1;
    RunCtx().OutStream1 = nullptr;
    EXPECT_FALSE(WriteOutput(bytes, 3));  // nothing attached
    VectorSink v;
    RunCtx().OutStream1 = &v;
    EXPECT_TRUE(WriteOutput(bytes, 3));
    EXPECT_EQ(v.bytes.size(), 3u);
    RunCtx().OutStream1 = nullptr;
    RunCtx().OutputMode = OutputModeKind::Files;  // no output file open: refused like a full disk
    EXPECT_FALSE(WriteOutput(bytes, 3));
    RunCtx().OutputMode = OutputModeKind::Nowhere;
}

TEST(RunState, ArchiveSourceAndOutputSink) {
    Scratch s;
    const std::string data = Pattern(70000);
    const std::string arc = s.Write("in.bin", data);
    RunGuard g;
    ASSERT_TRUE(OpenArchive(arc));
    ASSERT_TRUE(RunCtx().Archive.Seek(100));
    RunCtx().OutputMode = OutputModeKind::Stream1;
    VectorSink v;
    RunCtx().OutStream1 = &v;
    RunCtx().Crc32 = 0xFFFFFFFFu;
    RunCtx().ProgressStep = 10;
    std::vector<uint8_t> seen;
    RunCtx().Progress = [&](uint8_t p) { seen.push_back(p); };

    ArchiveSource src(50000);
    src.SetProgress(true, false);
    OutputSink sink;
    uint8_t buf[4096];
    size_t n;
    while ((n = src.Pull(buf, sizeof buf)) > 0) ASSERT_TRUE(sink.Put(buf, n));
    EXPECT_EQ(src.Remaining(), 0u);
    EXPECT_EQ(sink.Written(), 50000u);
    EXPECT_EQ(std::string(v.bytes.begin(), v.bytes.end()), data.substr(100, 50000));
    EXPECT_EQ(~RunCtx().Crc32, Crc32Of(data.data() + 100, 50000));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    for (uint8_t p : seen) EXPECT_EQ(p % 10, 0);

    // A limit past the end of the file ends at the end of the file.
    ArchiveSource tail(1 << 20);
    size_t total = 0;
    while ((n = tail.Pull(buf, sizeof buf)) > 0) total += n;
    EXPECT_EQ(total, data.size() - 100 - 50000);
    RunCtx().OutStream1 = nullptr;
    RunCtx().OutputMode = OutputModeKind::Nowhere;
}

TEST(RunState, EntryInfoLayout) {
    uint8_t rec[46];
    for (int i = 0; i < 46; ++i) rec[i] = static_cast<uint8_t>(i + 1);
    EntryInfo e;
    e.Load(rec);
    EXPECT_EQ(e.Signature, 0x04030201u);
    EXPECT_EQ(e.Method, 0x0C0Bu);
    EXPECT_EQ(e.DosDateTime, 0x100F0E0Du);
    EXPECT_EQ(e.CompressedSize, 0x18171615u);
    EXPECT_EQ(e.ExternalAttr, 0x2A292827u);
    EXPECT_EQ(e.LocalHeaderOffset, 0x2E2D2C2Bu);
    uint8_t back[46] = {};
    e.Store(back);
    EXPECT_EQ(0, std::memcmp(rec, back, 46));
}

TEST(RunState, TempFileStreams) {
    Scratch s;
    setenv("TMPDIR", s.Dir().c_str(), 1);
    RunCtx().TempArchiveName.clear();
    RunCtx().TempWorkName.clear();
    {
        TTempFileStream a;
        const std::string an = RunCtx().TempArchiveName;
        EXPECT_EQ(an.rfind(s.Dir() + "/BH", 0), 0u);
        a.WriteBuffer("xyz", 3);
        {
            TTempFileStream b;
            EXPECT_NE(RunCtx().TempWorkName, an);
            EXPECT_TRUE(FileExists(RunCtx().TempWorkName));
        }
        // TempArchiveName is set, so the work file stays for the writer to remove.
        EXPECT_TRUE(FileExists(RunCtx().TempWorkName));
        RunCtx().TempArchiveName.clear();
        {
            TTempFileStream c;  // becomes the archive name again
            EXPECT_FALSE(RunCtx().TempArchiveName.empty());
        }
    }
    // Once the writer has cleared TempArchiveName, a stream going away removes the work file.
    RunCtx().TempArchiveName = "taken";
    std::string workName;
    {
        TTempFileStream d;
        workName = RunCtx().TempWorkName;
        EXPECT_TRUE(FileExists(workName));
        RunCtx().TempArchiveName.clear();
    }
    EXPECT_FALSE(FileExists(workName));
    RunCtx().TempArchiveName.clear();
    RunCtx().TempWorkName.clear();

    setenv("TMPDIR", s.Path("missing").c_str(), 1);
    try {
        TTempFileStream e;
        FAIL();
    } catch (const EFOpenError& ex) {
        EXPECT_STREQ(ex.what(), "Error opening file");
    }
    unsetenv("TMPDIR");
}

// Every reader creates its files and folders through CreateOutputFile and
// ForceDirectories; below the target directory neither passes through a
// link that is already there, and the overwrite question sees links.
TEST(RunState, OutputBelowTheTargetNeverFollowsLinks) {
    Scratch s;
    ASSERT_TRUE(ForceDirectories(s.Path("out")));
    ASSERT_TRUE(ForceDirectories(s.Path("outside")));
    const std::string victim = s.Write("outside/victim", "keep");
    ASSERT_EQ(symlink(victim.c_str(), s.Path("out/f").c_str()), 0);
    ASSERT_EQ(symlink(s.Path("outside").c_str(), s.Path("out/d").c_str()), 0);
    ASSERT_EQ(symlink(s.Path("outside/none").c_str(), s.Path("out/dangling").c_str()), 0);
    EXPECT_TRUE(FileExists(s.Path("out/dangling")));
    EXPECT_TRUE(FileExists(s.Path("out/d")));

    StoredCopier c;
    c.SetExtractDir(s.Path("out"));
    RunGuard g;
    RunCtx().OutputMode = OutputModeKind::Files;
    c.SetEntryName("d/x");
    EXPECT_FALSE(CreateOutputFile(c.FileName));
    EXPECT_FALSE(ForceDirectories(s.Path("out/d/sub")));
    c.SetEntryName("f");
    ASSERT_TRUE(CreateOutputFile(c.FileName));
    EXPECT_TRUE(WriteOutput(reinterpret_cast<const uint8_t*>("new"), 3));
    CloseOutputFile();
    EXPECT_EQ(ReadAll(s.Path("out/f")), "new");
    EXPECT_EQ(ReadAll(victim), "keep");
    EXPECT_FALSE(std::filesystem::exists(s.Path("outside/x")));
    EXPECT_FALSE(std::filesystem::exists(s.Path("outside/sub")));
    RunCtx().OutputMode = OutputModeKind::Nowhere;
}

TEST(RunState, FileWrappers) {
    Scratch s;
    const std::string f = s.Write("a.txt", "hello");
    EXPECT_TRUE(FileExists(f));
    EXPECT_FALSE(FileExists(s.Dir()));
    EXPECT_TRUE(DirectoryExists(s.Dir()));
    EXPECT_TRUE(FileFound(f));
    EXPECT_TRUE(FileFound(s.Path("*.TXT")));
    EXPECT_FALSE(FileFound(s.Path("*.doc")));
    EXPECT_TRUE(FileFound(s.Dir()));
    EXPECT_EQ(FileSize(f), 5);

    s.Write("split-2.cab", "x");
    EXPECT_EQ(ResolveNameNoCase(s.Path("Split-2.CAB")), s.Path("split-2.cab"));
    EXPECT_EQ(ResolveNameNoCase(f), f);
    EXPECT_EQ(ResolveNameNoCase(s.Path("none.cab")), s.Path("none.cab"));

    ASSERT_TRUE(ForceDirectories(s.Path("x/y/z")));
    EXPECT_TRUE(DirectoryExists(s.Path("x/y/z")));

    // Dates go through local time.
    setenv("TZ", "UTC0", 1);
    tzset();
    const uint32_t stamp = (uint32_t(2015 - 1980) << 25) | (3 << 21) | (4 << 16) | (5 << 11) | (6 << 5) | 7;
    ASSERT_TRUE(SetFileDosDate(f, stamp));
    uint32_t back = 0;
    ASSERT_TRUE(GetFileDosDate(f, back));
    EXPECT_EQ(back, stamp);
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1425445574);  // 2015-03-04 05:06:14 UTC
    unsetenv("TZ");
    tzset();

    EXPECT_EQ(FileGetAttr(f), 0x20);
    EXPECT_EQ(FileGetAttr(s.Dir()), 0x30);
    EXPECT_EQ(FileGetAttr(s.Path("nothere")), -1);
    EXPECT_TRUE(IsPlainFile(f));
    ASSERT_TRUE(FileSetAttr(f, 0x21));
    EXPECT_EQ(FileGetAttr(f), 0x21);
    EXPECT_FALSE(IsPlainFile(f));
    ASSERT_TRUE(FileSetUnixMode(f, 0104755));  // setuid is never applied
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace vorpex

// A job bound to its thread has state of its own: its guard, CRC, output
// mode and messages never reach another job or the process's own state,
// the current directory stays where it is, and its files get no execute bits.
TEST(RunState, JobsOnTwoThreadsShareNothing) {
    vorpex::RunGuard processRun;  // the process's own run stays active throughout
    ASSERT_TRUE(processRun.Active());
    const std::string cwd = vorpex::GetCurrentDir();
    auto job = [&](uint32_t seed, std::vector<std::string>& messages, bool& ok) {
        vorpex::RunState state;
        vorpex::JobScope bind(state);
        const vorpex::ThreadMessageHandler box = [&](vorpex::MsgKind, const std::string&, const std::string& t) {
            messages.push_back(t);
        };
        vorpex::ScopedMessageHandler scoped(box);
        ok = &vorpex::RunCtx() == &state && vorpex::JobBound() && vorpex::UnixModeMask() == 0666;
        for (int i = 0; i < 2000 && ok; ++i) {
            vorpex::RunGuard guard;
            ok = guard.Active();
            vorpex::RunCtx().Crc32 = seed + i;
            vorpex::RunCtx().OutputMode = static_cast<vorpex::OutputModeKind>(seed);
            std::this_thread::yield();
            ok = ok && vorpex::RunCtx().Crc32 == seed + i && vorpex::RunCtx().OutputMode == static_cast<vorpex::OutputModeKind>(seed);
        }
        vorpex::ShowMessageBox(vorpex::MsgKind::Error, "", "from " + std::to_string(seed));
        vorpex::TMorvane m;
        m.SetArchiveFile("/tmp/vorpex-no-archive.zip");  // unbound, this would make /tmp current
    };
    std::vector<std::string> m1, m2;
    bool ok1 = false, ok2 = false;
    std::thread t1([&] { job(1, m1, ok1); });
    std::thread t2([&] { job(2, m2, ok2); });
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    EXPECT_EQ(m1, std::vector<std::string>{"from 1"});
    EXPECT_EQ(m2, std::vector<std::string>{"from 2"});
    EXPECT_FALSE(vorpex::JobBound());
    EXPECT_EQ(vorpex::UnixModeMask(), 0777u);
    EXPECT_EQ(vorpex::GetCurrentDir(), cwd);
}
