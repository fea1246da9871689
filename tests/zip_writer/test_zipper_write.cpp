// What the writer puts into a new archive: methods, flags, sizes, CRCs,
// header fields, names; every archive checked by Info-ZIP and by TUnZIP.
#include "tests/zip_writer/writer_fixture.h"

using namespace ziptest;
using vorpex::TZip;
namespace err = vorpex::err;

namespace {

struct LevelCase {
    const char* label;
    vorpex::TCompressMethod method;
    vorpex::TDeflateType type;
    uint16_t levelFlags;  // flag bits of a deflated entry
};

class LevelTest : public WriterTest, public ::testing::WithParamInterface<LevelCase> {};

}  // namespace

TEST_P(LevelTest, EveryKindOfContentRoundTrips) {
    const LevelCase& c = GetParam();
    Src("empty.txt", {});
    const std::string fox = "The quick brown fox jumps over the lazy dog.\n";
    Src("small.txt", Bytes(fox.begin(), fox.end()));
    Src("random.bin", RandomBytes(200000, 7));
    Src("tiny_random.bin", RandomBytes(1000, 8));
    Src("repeat.bin", Bytes(1 << 20, 'a'));
    Src("text.txt", TextBytes(300000, 't'));
    TZip z;
    Prepare(z, {"*"});
    z.SetCompressMethod(c.method);
    z.DeflateType = c.type;
    ASSERT_TRUE(z.Execute());
    EXPECT_TRUE(errors_.empty());
    ExpectArchive(files_);

    const Bytes raw = ReadFile(archive_);
    std::map<std::string, Central> byName;
    for (auto& e : ReadCentral(archive_)) byName[e.name] = e;
    ASSERT_EQ(byName.size(), files_.size());
    for (auto& [name, e] : byName) {
        SCOPED_TRACE(name);
        const Bytes& data = files_[name];
        EXPECT_EQ(e.madeBy, 2);
        EXPECT_EQ(e.needed, 2);
        EXPECT_EQ(e.usize, data.size());
        EXPECT_EQ(e.crc, data.empty() ? 0u : vorpex::Crc32Of(data.data(), data.size()));
        EXPECT_EQ(e.extra, 0);
        EXPECT_EQ(e.comment, 0);
        EXPECT_EQ(e.external, 0x20u);
        EXPECT_EQ(e.internal, 0x20);
        if (e.method == 0) {
            EXPECT_EQ(e.flags, 0);
            EXPECT_EQ(e.csize, e.usize);
        } else {
            EXPECT_EQ(e.method, 8);
            EXPECT_EQ(e.flags, c.levelFlags);
        }
        // The local header says the same as the central record.
        ASSERT_LE(e.offset + 30 + e.name.size(), raw.size());
        const uint8_t* l = &raw[e.offset];
        EXPECT_EQ(vorpex::GetLE32(l), 0x04034B50u);
        EXPECT_EQ(vorpex::GetLE16(l + 4), 2);
        EXPECT_EQ(vorpex::GetLE16(l + 6), e.flags);
        EXPECT_EQ(vorpex::GetLE16(l + 8), e.method);
        EXPECT_EQ(vorpex::GetLE32(l + 10), e.dos);
        EXPECT_EQ(vorpex::GetLE32(l + 14), e.crc);
        EXPECT_EQ(vorpex::GetLE32(l + 18), e.csize);
        EXPECT_EQ(vorpex::GetLE32(l + 22), e.usize);
        EXPECT_EQ(vorpex::GetLE16(l + 28), 0);
    }
    // An empty file: stored, CRC 0, sizes 0; a few dozen bytes of text go bare.
    EXPECT_EQ(byName["empty.txt"].method, 0);
    EXPECT_EQ(byName["empty.txt"].csize, 0u);
    EXPECT_EQ(byName["small.txt"].method, 0);
    EXPECT_EQ(byName["tiny_random.bin"].method, 0);
    if (c.method == vorpex::mtStore) {
        for (auto& [name, e] : byName) EXPECT_EQ(e.method, 0) << name;
        return;
    }
    // Random data: stored blocks of 5 bytes overhead each, at most.
    const Central& r = byName["random.bin"];
    EXPECT_LE(r.csize, r.usize + 5 * (r.usize / 16000 + 1));
    // One repeated byte: long matches, a tiny fraction of the size.
    EXPECT_EQ(byName["repeat.bin"].method, 8);
    EXPECT_LT(byName["repeat.bin"].csize, (1u << 20) / 100);
    EXPECT_EQ(byName["text.txt"].method, 8);
    EXPECT_LT(byName["text.txt"].csize, 300000u / 3);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelTest,
                         ::testing::Values(LevelCase{"Store", vorpex::mtStore, vorpex::dtDeflateX, 0},
                                           LevelCase{"Fast", vorpex::mtDeflate, vorpex::dtDeflateF, 0x4},
                                           LevelCase{"Normal", vorpex::mtDeflate, vorpex::dtDeflateN, 0},
                                           LevelCase{"Maximum", vorpex::mtDeflate, vorpex::dtDeflateX, 0x2}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(WriterTest, DosDateAttributesAndEventsOfAnAddedFile) {
    fs::path a = Src("a.txt", TextBytes(5000, 'a'));
    fs::path b = Src("b.txt", TextBytes(10, 'b'));
    chmod(b.c_str(), 0444);
    TZip z;
    Prepare(z, {"*.txt"});
    std::vector<uint8_t> progress;
    z.OnProgress = [&](vorpex::TObject*, const std::string&, uint8_t p) { progress.push_back(p); };
    std::vector<std::pair<int64_t, int>> reads;
    std::vector<std::string> readNames;
    z.OnRead = [&](vorpex::TObject* s, int64_t off, int num) {
        reads.emplace_back(off, num);
        readNames.push_back(static_cast<TZip*>(s)->FileName);
    };
    ASSERT_TRUE(z.Execute());
    auto c = ReadCentral(archive_);
    ASSERT_EQ(Names(c), (std::vector<std::string>{"a.txt", "b.txt"}));
    uint32_t stamp = 0;
    ASSERT_TRUE(vorpex::GetFileDosDate(a.string(), stamp));
    EXPECT_EQ(c[0].dos, stamp);
    EXPECT_EQ(c[1].external, 0x21u);  // read-only
    EXPECT_EQ(c[1].internal, 0x21);
    EXPECT_EQ(begins_, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(recNums_, (std::vector<int>{1, 2}));
    EXPECT_EQ(ends_, (std::vector<std::pair<std::string, bool>>{{"a.txt", true}, {"b.txt", true}}));
    // OnRead after the job, once per added entry: local header offset, index.
    EXPECT_EQ(reads, (std::vector<std::pair<int64_t, int>>{{c[0].offset, 1}, {c[1].offset, 2}}));
    EXPECT_EQ(readNames, (std::vector<std::string>{"a.txt", "b.txt"}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    ExpectArchive(files_);
}

TEST_F(WriterTest, NonAsciiNamesCarryTheUtf8Flag) {
    Src("gr\xc3\xbc\xc3\x9f" "e.txt", TextBytes(300, 'u'));
    TZip z;
    Prepare(z, {"*"});
    ASSERT_TRUE(z.Execute());
    auto c = ReadCentral(archive_);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].flags & 0x0800, 0x0800);
    ExpectArchive(files_);
}

TEST_F(WriterTest, StoredNamesByStoreDirsAndBaseDir) {
    Src("top.txt", TextBytes(100, '1'));
    Src("sub/dir/nested.txt", TextBytes(200, '2'));
    Src("sub/.dot.txt", TextBytes(50, '3'));
    Src(".hidden/skipped.txt", TextBytes(50, '4'));
    Src("sub/other.dat", TextBytes(50, '5'));
    const std::string rootLess = src_.string().substr(1) + "/";
    struct Case {
        bool storeDirs, recurse;
        std::string baseDir, item;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {false, false, "", "*.txt", {"top.txt"}},
        {false, true, "", "*.txt", {"top.txt", ".dot.txt", "nested.txt"}},
        {true, true, src_.string(), "*.txt", {"top.txt", "sub/.dot.txt", "sub/dir/nested.txt"}},
        {true, true, "", "*.txt", {rootLess + "top.txt", rootLess + "sub/.dot.txt", rootLess + "sub/dir/nested.txt"}},
        {true, false, src_.string(), (src_ / "sub/dir/*.txt").string(), {"sub/dir/nested.txt"}},
        {true, false, src_.string(), (src_ / "sub/other.dat").string(), {"sub/other.dat"}},
        {true, true, src_.string(), "nested.txt", {"sub/dir/nested.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item + (c.storeDirs ? " dirs" : "") + (c.recurse ? " recurse" : "") + " base=" + c.baseDir);
        fs::remove(archive_);
        TZip z;
        Prepare(z, {c.item});
        z.StoreDirs = c.storeDirs;
        z.RecurseDirs = c.recurse;
        z.BaseDir = c.baseDir;
        std::vector<std::string> dirs;
        z.OnRecurseDir = [&](vorpex::TObject*, const std::string& d) { dirs.push_back(d); };
        ASSERT_TRUE(z.Execute());
        EXPECT_EQ(Names(ReadCentral(archive_)), c.names);
        EXPECT_EQ(InfoZipTest(archive_), 0);
        if (c.recurse) {
            EXPECT_EQ(dirs, (std::vector<std::string>{(src_ / "sub").string(), (src_ / "sub/dir").string()}));
        }
    }
}

TEST_F(WriterTest, TheArchiveAndItsTemporaryFilesAreNeverAddedToItself) {
    archive_ = src_ / "self.zip";
    Src("a.txt", TextBytes(1000, 'a'));
    TZip z;
    Prepare(z, {"*"});
    ASSERT_TRUE(z.Execute());
    EXPECT_EQ(Names(ReadCentral(archive_)), (std::vector<std::string>{"a.txt"}));
    Src("b.txt", TextBytes(1000, 'b'));
    ASSERT_TRUE(z.Execute());
    EXPECT_EQ(Names(ReadCentral(archive_)), (std::vector<std::string>{"a.txt", "b.txt"}));
    ExpectArchive(files_);
    EXPECT_TRUE(TempLeftovers(src_).empty());
}

TEST_F(WriterTest, OneEntryPerStoredName) {
    Src("a/x.txt", TextBytes(100, 'a'));
    Src("b/x.txt", TextBytes(100, 'b'));
    TZip z;
    Prepare(z, {"x.txt"});
    z.RecurseDirs = true;
    ASSERT_TRUE(z.Execute());
    EXPECT_EQ(Names(ReadCentral(archive_)), (std::vector<std::string>{"x.txt"}));
    EXPECT_EQ(OwnExtract(archive_), Hashes({{"x.txt", files_["a/x.txt"]}}));
}

TEST_F(WriterTest, PropertySetters) {
    TZip z;
    EXPECT_EQ(z.ArcType(), vorpex::atZIP);
    z.SetArcType(vorpex::atRAR);
    EXPECT_EQ(z.ArcType(), vorpex::atZIP);
    EXPECT_EQ(z.CompressMethod(), vorpex::mtDeflate);
    z.SetCompressMethod(vorpex::mtStore);
    z.SetCompressMethod(7);
    EXPECT_EQ(z.CompressMethod(), vorpex::mtStore);
    z.Loaded();
    EXPECT_EQ(z.CompressMethod(), vorpex::mtDeflate);
    const std::vector<std::pair<std::string, std::string>> exts = {
        {" .jar ", "jar"}, {"tar.gz", "gz"}, {"ABCDE", "ABC"}, {"", "ZIP"}, {"  ", "ZIP"}, {"x.", "ZIP"}};
    for (auto& [in, want] : exts) {
        z.SetDefaultExt(in);
        EXPECT_EQ(z.DefaultExt(), want) << in;
    }
    z.SetFileSpec({"a/b/*.txt", "", "c\\d.doc"});
    EXPECT_EQ(z.FileSpec(), (std::vector<std::string>{"*.txt", "d.doc"}));
    z.AddFileSpec("e\\f.txt");
    EXPECT_EQ(z.FileSpec().back(), "e/f.txt");
    EXPECT_EQ(vorpex::DeflateLevelOf(vorpex::dtDeflateF), 2);
    EXPECT_EQ(vorpex::DeflateLevelOf(vorpex::dtDeflateN), 7);
    EXPECT_EQ(vorpex::DeflateLevelOf(vorpex::dtDeflateX), 9);
}

TEST_F(WriterTest, NothingHappensWithoutArchiveOrFiles) {
    Src("a.txt", TextBytes(10, 'a'));
    TZip z;
    Prepare(z, {});
    EXPECT_FALSE(z.Execute());
    z.AddFileSpec("*.txt");
    z.SetArchiveFile("");
    EXPECT_FALSE(z.Execute());
    EXPECT_FALSE(fs::exists(archive_));
    EXPECT_TRUE(errors_.empty());
    // A mask that finds nothing is named; then "Nothing to do", no archive made.
    TZip y;
    Prepare(y, {"*.none"});
    EXPECT_FALSE(y.Execute());
    EXPECT_EQ(errors_, (std::vector<int>{err::FileNotFound, err::NothingToDo}));
    EXPECT_EQ(errorNames_.front(), "*.none");
    EXPECT_FALSE(fs::exists(archive_));
}

TEST_F(WriterTest, OneRunAtATime) {
    Src("a.txt", TextBytes(10, 'a'));
    TZip z;
    Prepare(z, {"*"});
    {
        vorpex::RunGuard other;
        EXPECT_FALSE(z.Execute());
    }
    EXPECT_FALSE(fs::exists(archive_));
    EXPECT_TRUE(z.Execute());
}

TEST_F(WriterTest, RelativeArchiveNameKeepsNamingTheSameFile) {
    Src("a.txt", TextBytes(100, 'a'));
    fs::create_directories(tmp_.path() / "sub");
    fs::current_path(tmp_.path());
    TZip z;
    Prepare(z, {"*"});
    z.SetArchiveFile("sub/rel.zip");  // makes sub current
    ASSERT_TRUE(z.Execute());
    EXPECT_TRUE(fs::exists(tmp_.path() / "sub/rel.zip"));
    EXPECT_FALSE(fs::exists(tmp_.path() / "sub/sub"));
    int listed = 0;
    z.OnRead = [&](vorpex::TObject*, int64_t, int) { ++listed; };
    z.Switch = vorpex::swRead;
    EXPECT_TRUE(z.Execute());
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(z.ArchiveFileRaw(), (tmp_.path() / "sub/rel.zip").string());  // kept absolute across the chdir
}

TEST_F(WriterTest, HeaderWalkOverLocalAndCentralHeaders) {
    Src("a.txt", TextBytes(3000, 'a'));
    Src("b.txt", TextBytes(10, 'b'));
    TZip z;
    Prepare(z, {"*"});
    ASSERT_TRUE(z.Execute());
    for (bool central : {true, false}) {
        SCOPED_TRACE(central);
        vorpex::TFileStream s(archive_.string(), vorpex::FileMode::OpenRead);
        std::string name;
        std::vector<std::pair<std::string, int64_t>> seen;
        for (bool ok = z.ReadFirstHeader(name, &s, central); ok; ok = z.ReadNextHeader(name, &s, central)) {
            z.LoadEntry(name);
            seen.emplace_back(z.FileName, z.UncompressedSize);
        }
        EXPECT_EQ(seen, (std::vector<std::pair<std::string, int64_t>>{{"a.txt", 3000}, {"b.txt", 10}}));
    }
    // Not a ZIP stream: no first header.
    WriteFile(tmp_.path() / "plain.txt", TextBytes(100, 'p'));
    vorpex::TFileStream s((tmp_.path() / "plain.txt").string(), vorpex::FileMode::OpenRead);
    std::string name;
    EXPECT_FALSE(z.ReadFirstHeader(name, &s, true));
}

// 65,535 entries (0xFFFF) do not fit the end record's count: a ZIP64 end record and
// its locator say it, the classic record holds all ones, and both Info-ZIP
// and TUnZIP read every entry.
TEST_F(WriterTest, SixtyFiveThousandEntriesGetAZip64EndRecord) {
    const fs::path many = src_ / "many";
    fs::create_directories(many);
    for (int i = 0; i < 0xFFFE; ++i) std::ofstream(many / ("f" + std::to_string(i)));
    Src("many/last.txt", Bytes{'e', 'n', 'd', '\n'});
    TZip z;
    z.SetArchiveFile(archive_.string());
    z.Switch = vorpex::swAdd;
    z.AddFileSpec((many / "*").string());
    ASSERT_TRUE(z.Execute());
    const Bytes b = ReadFile(archive_);
    ASSERT_GT(b.size(), 22u + 20 + 56);
    const uint8_t* end = &b[b.size() - 22];
    const uint8_t* end64 = end - 20 - 56;
    EXPECT_EQ(vorpex::GetLE32(end), 0x06054B50u);
    EXPECT_EQ(vorpex::GetLE16(end + 8), 0xFFFF);
    EXPECT_EQ(vorpex::GetLE16(end + 10), 0xFFFF);
    EXPECT_EQ(vorpex::GetLE32(end - 20), 0x07064B50u);
    EXPECT_EQ(vorpex::GetLE32(end - 20 + 8), b.size() - 22 - 20 - 56);
    EXPECT_EQ(vorpex::GetLE32(end64), 0x06064B50u);
    EXPECT_EQ(vorpex::GetLE32(end64 + 32), 0xFFFFu);
    EXPECT_EQ(vorpex::GetLE32(end64 + 48), vorpex::GetLE32(end + 16));
    EXPECT_EQ(InfoZipTest(archive_), 0);

    vorpex::TUnZIP u;
    u.SetArchiveFile(archive_.string());
    u.SetDetectedType(vorpex::atZIP);
    int ends = 0, fails = 0;
    u.OnEnd = [&](vorpex::TObject*, const std::string&, bool pass) { ++ends, fails += !pass; };
    u.Test();
    EXPECT_EQ(ends, 0xFFFF);
    EXPECT_EQ(fails, 0);
}
