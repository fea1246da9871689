#include <sys/stat.h>

#include <functional>

#include "library/base/helpers.h"
#include "library/detect/walk.h"
#include "tests/zip_unzip/unzip_fixture.h"

using namespace ziptest;
using vorpex::TUnZIP;
namespace err = vorpex::err;

namespace {

Bytes Text(size_t n, char seed) {
    Bytes b;
    for (size_t i = 0; b.size() < n; ++i) {
        std::string w = "line " + std::to_string(i) + " of " + seed + " text\n";
        b.insert(b.end(), w.begin(), w.end());
    }
    b.resize(n);
    return b;
}

std::string Sha(const Bytes& b) { return Sha256Hex(b.data(), b.size()); }

void SetLE16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void SetLE32(Bytes& b, size_t at, uint32_t v) {
    SetLE16(b, at, static_cast<uint16_t>(v));
    SetLE16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Where the i-th central record of a ZipBuilder archive (no comment) lies.
size_t CentralRecord(const Bytes& zip, int i) {
    size_t pos = vorpex::GetLE32(&zip[zip.size() - 22 + 16]);
    while (i-- > 0)
        pos += 46 + vorpex::GetLE16(&zip[pos + 28]) + vorpex::GetLE16(&zip[pos + 30]) + vorpex::GetLE16(&zip[pos + 32]);
    return pos;
}

}  // namespace

TEST_F(UnzipTest, ExtractsStoredAndDeflatedEntriesWithDirectories) {
    Bytes a = Text(70000, 'a'), b = Text(10, 'b');
    auto zip = ZipBuilder().Build({{.name = "dir/",
                                    .data = {},
                                    .method = 0,
                                    .externalAttr = 0x10,
                                    .centralExtra = Bytes{0x55, 0x54, 1, 0, 7},
                                    .comment = "a directory"},
                                   {.name = "dir/a.txt", .data = a, .comment = "with a comment"},
                                   {.name = "b.txt", .data = b, .method = 0},
                                   {.name = "empty.txt", .data = {}, .method = 8}});
    TUnZIP z;
    Prepare(z, Save(zip));
    z.Extract();
    EXPECT_TRUE(log_.errors.empty());
    EXPECT_EQ(Extracted(), (std::map<std::string, std::string>{
                               {"dir/a.txt", Sha(a)}, {"b.txt", Sha(b)}, {"empty.txt", Sha({})}}));
    ASSERT_EQ(log_.ends.size(), 3u);
    for (auto& e : log_.ends) EXPECT_TRUE(e.second) << e.first;
    EXPECT_EQ(log_.activate, 1);
    EXPECT_EQ(log_.deactivate, 1);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(UnzipTest, TestModeWritesNothingButChecksEveryCrc) {
    Bytes a = Text(5000, 'a');
    auto zip = ZipBuilder().Build({{.name = "sub/a.txt", .data = a}, {.name = "b.txt", .data = a, .method = 0}});
    TUnZIP z;
    Prepare(z, Save(zip));
    int exists = 0;
    z.OnFileExists = [&](vorpex::TObject*, const std::string&, vorpex::TDateTime, bool&) { ++exists; };
    z.Test();
    EXPECT_TRUE(fs::is_empty(out_));
    EXPECT_EQ(exists, 0);
    ASSERT_EQ(log_.ends.size(), 2u);
    EXPECT_TRUE(log_.ends[0].second && log_.ends[1].second);
}

TEST_F(UnzipTest, CorruptDeflateEndsSilentlyAndFailsTheCrc) {
    Bytes a = Text(3000, 'c');
    Bytes raw = Deflate(a);
    raw[0] = static_cast<uint8_t>((raw[0] & ~6) | 6);  // block type 3
    auto zip = ZipBuilder().Build({{.name = "bad.txt", .data = a, .rawData = raw, .useRaw = true},
                                   {.name = "good.txt", .data = a}});
    TUnZIP z;
    Prepare(z, Save(zip));
    z.OnEnd = nullptr;  // without OnEnd a mismatch is reported as 25118
    z.Extract();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(log_.errors, std::vector<int>{err::CrcError});
    EXPECT_EQ(log_.errorNames, std::vector<std::string>{"bad.txt"});
    EXPECT_EQ(Extracted()["good.txt"], Sha(a));
}

TEST_F(UnzipTest, UnsupportedMethodsShowTheBoxAndTheRunGoesOn) {
    Bytes a = Text(100, 'u');
    auto zip = ZipBuilder().Build({{.name = "m7", .data = a, .method = 7, .rawData = a, .useRaw = true},
                                   {.name = "m98", .data = a, .method = 98, .rawData = a, .useRaw = true},
                                   {.name = "ok.txt", .data = a}});
    TUnZIP z;
    Prepare(z, Save(zip));
    z.Extract();
    EXPECT_EQ(Boxes(), (std::vector<std::string>{"Unsupported compression method", "Unsupported compression method"}));
    ASSERT_EQ(log_.ends.size(), 3u);
    EXPECT_FALSE(log_.ends[0].second);
    EXPECT_FALSE(log_.ends[1].second);
    EXPECT_TRUE(log_.ends[2].second);
}

// What the lister's walk makes of an archive: the entry names and the error.
struct Listing {
    std::vector<std::string> names;
    int error = 0;
};
Listing ListZip(const Bytes& zip) {
    struct Names final : vorpex::WalkSink {
        void Entry(const vorpex::WalkEntry& e) override { names.push_back(e.name); }
        std::vector<std::string> names;
    } sink;
    vorpex::MemoryReader r(zip.data(), zip.size());
    vorpex::WalkContext ctx;
    ctx.reader = &r;
    ctx.type = vorpex::atZIP;
    const int error = vorpex::WalkZip(ctx, sink).error;
    return {sink.names, error};
}

// Damage in or behind the central directory: the extractor (in test mode)
// and the lister agree on it. The entries before the damage have their turn,
// the archive then fails with 25108; nothing behind the damage is reported.
TEST_F(UnzipTest, DamagedDirectoriesFailAndListingAgrees) {
    const Bytes a = Text(400, 'a');
    const std::vector<EntrySpec> three = {{.name = "a.txt", .data = a, .method = 0},
                                          {.name = "b.txt", .data = a, .method = 0},
                                          {.name = "c.txt", .data = a, .method = 0}};
    struct Case {
        const char* what;
        std::vector<EntrySpec> entries;
        std::function<void(Bytes&)> damage;
        std::vector<std::string> good;  // entries reported, all passing
        int error;
    };
    const std::vector<Case> cases = {
        {"a name running past the directory", three,
         [](Bytes& z) { SetLE16(z, CentralRecord(z, 1) + 28, 0xFFFF); }, {"a.txt"}, err::BadFileHeader},
        {"a record that is no record", three, [](Bytes& z) { z[CentralRecord(z, 1)] = 'X'; }, {"a.txt"},
         err::BadFileHeader},
        {"fewer records than counted", three,
         [](Bytes& z) {
             SetLE16(z, z.size() - 22 + 8, 4);
             SetLE16(z, z.size() - 22 + 10, 4);
         },
         {"a.txt", "b.txt", "c.txt"}, err::BadFileHeader},
        {"records sharing one local entry", three,
         [](Bytes& z) {
             SetLE32(z, CentralRecord(z, 1) + 42, 0);
             SetLE32(z, CentralRecord(z, 2) + 42, 0);
         },
         {"a.txt"}, err::BadFileHeader},
        {"local sizes that contradict the central ones",
         {{.name = "a.txt", .data = a, .method = 0}, {.name = "e.txt", .data = {}, .method = 0}},
         [](Bytes& z) {
             SetLE32(z, CentralRecord(z, 1) + 20, 79);
             SetLE32(z, CentralRecord(z, 1) + 24, 79);
         },
         {"a.txt"}, err::BadFileHeader},
        {"stored data shorter than the entry", three,
         [](Bytes& z) { SetLE32(z, CentralRecord(z, 2) + 24, 401); }, {"a.txt", "b.txt"}, err::BadFileHeader},
        {"stored data running into the directory", {{.name = "cut.txt", .data = a, .method = 0, .sizeDelta = 1000000}},
         [](Bytes&) {}, {}, err::BadFileHeader},
        {"a directory offset far behind the data", three,
         [](Bytes& z) { SetLE32(z, z.size() - 22 + 16, 0x7FFFFFFF); }, {}, err::HeaderIdError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes zip = ZipBuilder().Build(c.entries);
        c.damage(zip);
        log_ = {};
        TUnZIP z;
        Prepare(z, Save(zip));
        z.Test();
        EXPECT_EQ(log_.errors, std::vector<int>{c.error});
        EXPECT_EQ(log_.errorNames, std::vector<std::string>{"a.zip"});
        std::vector<std::string> ended;
        for (const auto& [name, pass] : log_.ends) {
            ended.push_back(fs::path(name).filename().string());
            EXPECT_TRUE(pass) << name;
        }
        EXPECT_EQ(ended, c.good);
        const Listing l = ListZip(zip);
        EXPECT_EQ(l.error, c.error);
        EXPECT_EQ(l.names, c.good);
    }
}

// An entry never writes more than it declares, whatever its data expand to.
TEST_F(UnzipTest, OutputStopsAtTheDeclaredSize) {
    const Bytes zeros(1 << 20, 0);
    Bytes zip = ZipBuilder().Build({{.name = "bomb.bin", .data = zeros}});
    SetLE32(zip, 22, 10);  // local uncompressed size
    SetLE32(zip, CentralRecord(zip, 0) + 24, 10);
    TUnZIP z;
    Prepare(z, Save(zip));
    z.Extract();
    ASSERT_EQ(log_.ends.size(), 1u);
    EXPECT_FALSE(log_.ends[0].second);
    EXPECT_EQ(fs::file_size(out_ / "bomb.bin"), 10u);
}

TEST_F(UnzipTest, PasswordsFromTheListNeedNoQuestion) {
    Bytes a = Text(3000, 'p'), b = Text(50, 'q'), c = Text(900, 'r');
    auto zip = ZipBuilder().Build({{.name = "a.txt", .data = a, .password = "one"},
                                   {.name = "b.txt", .data = b, .method = 0, .password = "one"},
                                   {.name = "c.txt", .data = c, .password = "two", .checkByTime = true}});
    TUnZIP z;
    Prepare(z, Save(zip));
    z.SetPasswords({"one", "two"});
    z.OnGetPassword = [&](vorpex::TObject*, const std::string&, std::string&, bool&) { log_.passwordAsks++; };
    z.Extract();
    EXPECT_EQ(log_.passwordAsks, 0);
    EXPECT_TRUE(log_.errors.empty());
    EXPECT_EQ(Extracted(), (std::map<std::string, std::string>{{"a.txt", Sha(a)}, {"b.txt", Sha(b)}, {"c.txt", Sha(c)}}));
}

// A wrong password that passes the one-byte header check (one in 256) and
// then fails the data makes way for the next candidate in the list; a
// stream is told to start again, so that it holds only the right decoding.
TEST_F(UnzipTest, PasswordThatPassesTheCheckButFailsTheDataMakesWay) {
    // Takes back what it was given when told to restart, as a stream does.
    class RestartingSink final : public vorpex::ByteSink {
    public:
        bool Put(const uint8_t* data, size_t n) override {
            bytes.insert(bytes.end(), data, data + n);
            return true;
        }
        bool Restart() override {
            bytes.clear();
            return true;
        }
        Bytes bytes;
    };
    const Bytes a = Text(3000, 'v');
    for (const uint16_t method : {0, 8})
        for (const bool toStream : {false, true}) {
            SCOPED_TRACE(std::to_string(method) + (toStream ? " stream" : " files"));
            const Bytes zip = ZipBuilder().Build({{.name = "a.txt", .data = a, .method = method, .password = "right"}});
            // The first "wN" that the check lets through for this entry.
            uint8_t head[24];
            std::copy_n(zip.begin() + 30 + 5, 12, head + 12);
            vorpex::zip::ZipKeys keys;
            std::string lucky;
            for (int i = 0; lucky.empty(); ++i)
                if (keys.CheckHeader(head, 12, 1, "w" + std::to_string(i), 0, vorpex::GetLE32(&zip[14])))
                    lucky = "w" + std::to_string(i);
            log_ = {};
            fs::remove_all(out_);
            TUnZIP z;
            Prepare(z, Save(zip));
            z.SetPasswords({lucky, "right"});
            RestartingSink sink;
            if (toStream)
                z.ExtractTo(sink);
            else
                z.Extract();
            EXPECT_TRUE(log_.errors.empty());
            ASSERT_EQ(log_.ends.size(), 1u);
            EXPECT_TRUE(log_.ends[0].second);
            if (toStream)
                EXPECT_EQ(sink.bytes, a);
            else
                EXPECT_EQ(Extracted()["a.txt"], Sha(a));
            EXPECT_TRUE(Boxes().empty());
        }
}

TEST_F(UnzipTest, AnsweredPasswordIsKeptAtTheTopOfTheList) {
    Bytes a = Text(300, 'x');
    auto zip = ZipBuilder().Build({{.name = "a.txt", .data = a, .password = "right"},
                                   {.name = "b.txt", .data = a, .password = "right"}});
    TUnZIP z;
    Prepare(z, Save(zip));
    z.SetPasswords({"other"});
    z.OnGetPassword = [&](vorpex::TObject*, const std::string&, std::string& pw, bool&) {
        log_.passwordAsks++;
        pw = "right";
    };
    z.Extract();
    EXPECT_EQ(log_.passwordAsks, 1);
    EXPECT_EQ(z.Passwords(), (std::vector<std::string>{"right", "other"}));
    EXPECT_EQ(Extracted().size(), 2u);
}

TEST_F(UnzipTest, ThreeWrongAnswersThenPasswordFailed) {
    Bytes a = Text(300, 'w');
    auto zip = ZipBuilder().Build({{.name = "a.txt", .data = a, .password = "right"},
                                   {.name = "b.txt", .data = a}});
    TUnZIP z;
    Prepare(z, Save(zip));
    z.OnGetPassword = [&](vorpex::TObject*, const std::string&, std::string& pw, bool& again) {
        log_.passwordAsks++;
        pw = "wrong" + std::to_string(log_.passwordAsks * 1000 + 17);
        again = true;
    };
    z.Extract();
    EXPECT_EQ(log_.passwordAsks, 3);
    EXPECT_EQ(log_.errors, (std::vector<int>{err::InvalidPassword, err::InvalidPassword, err::InvalidPassword,
                                             err::PasswordFailed}));
    EXPECT_TRUE(fs::is_empty(out_));  // the run ended at the first entry
    EXPECT_EQ(log_.deactivate, 1);
}

TEST_F(UnzipTest, NoPasswordAndNoHandlerIsRequiredEventNotAssigned) {
    Bytes a = Text(300, 'n');
    auto zip = ZipBuilder().Build({{.name = "a.txt", .data = a, .password = "right"}});
    TUnZIP z;
    Prepare(z, Save(zip));
    z.Extract();
    EXPECT_EQ(log_.errors, std::vector<int>{err::EventNotAssigned});
}

TEST_F(UnzipTest, DecliningEveryEntryIsNothingToDo) {
    Bytes a = Text(300, 'd');
    auto zip = ZipBuilder().Build({{.name = "a.txt", .data = a}, {.name = "b.txt", .data = a}});
    TUnZIP z;
    Prepare(z, Save(zip));
    z.OnBegin = [](vorpex::TObject*, const std::string&, int, bool& extract) { extract = false; };
    z.Extract();
    EXPECT_EQ(log_.errors, std::vector<int>{err::NothingToDo});
    ASSERT_EQ(log_.ends.size(), 2u);
    EXPECT_TRUE(log_.ends[0].second && log_.ends[1].second);
    EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(UnzipTest, FileExistsDeclinedLeavesTheFileAndSkipsOnBegin) {
    Bytes a = Text(300, 'e');
    auto zip = ZipBuilder().Build({{.name = "a.txt", .data = a}, {.name = "b.txt", .data = a}});
    WriteFile(out_ / "a.txt", Bytes{'o', 'l', 'd'});
    TUnZIP z;
    Prepare(z, Save(zip));
    z.OnFileExists = [](vorpex::TObject*, const std::string&, vorpex::TDateTime, bool& accept) { accept = false; };
    z.Extract();
    EXPECT_EQ(ReadFile(out_ / "a.txt"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(log_.begins.size(), 1u);
    EXPECT_EQ(Extracted()["b.txt"], Sha(a));
}

TEST_F(UnzipTest, SpecWithoutWildcardTakesOneEntryTheExactNameFirst) {
    // Names that differ only in letter case are different files here: the
    // exact spelling wins wherever it stands; another case only stands in.
    Bytes upper = Text(300, 'U'), lower = Text(200, 'l'), manifest = Text(100, 'm');
    auto zip = ZipBuilder().Build({{.name = "x.txt", .data = manifest},
                                   {.name = "README.TXT", .data = upper},
                                   {.name = "readme.txt", .data = lower},
                                   {.name = "META-INF/MANIFEST.MF", .data = manifest},
                                   {.name = "META-INF/manifest.mf", .data = lower}});
    const struct {
        const char* spec;
        const char* name;
        const Bytes& data;
    } cases[] = {
        {"readme.txt", "readme.txt", lower},
        {"README.TXT", "README.TXT", upper},
        {"ReadMe.txt", "README.TXT", upper},
        {"meta-inf\\manifest.mf", "META-INF/MANIFEST.MF", manifest},
        {"META-INF\\manifest.mf", "META-INF/manifest.mf", lower},
    };
    const fs::path archive = Save(zip);
    for (const auto& c : cases) {
        fs::remove_all(out_);
        fs::create_directories(out_);
        TUnZIP z;
        Prepare(z, archive);
        z.SetFileSpec(c.spec);
        z.Extract();
        EXPECT_EQ(Extracted(), (std::map<std::string, std::string>{{c.name, Sha(c.data)}})) << c.spec;
    }
}

TEST_F(UnzipTest, OutputThatCannotBeCreatedIsReportedAndTheRunGoesOn) {
    Bytes a = Text(300, 'o');
    auto zip = ZipBuilder().Build({{.name = "a.txt", .data = a}, {.name = "b.txt", .data = a}});
    fs::create_directories(out_ / "a.txt");  // a directory in the way
    TUnZIP z;
    Prepare(z, Save(zip));
    z.Extract();
    EXPECT_EQ(log_.errors, std::vector<int>{err::OpenError});
    EXPECT_EQ(log_.errorNames, std::vector<std::string>{"a.txt"});
    EXPECT_EQ(Extracted()["b.txt"], Sha(a));
    EXPECT_EQ(log_.deactivate, 1);
}

TEST_F(UnzipTest, NamesNeverLeaveTheTargetFolder) {
    Bytes a = Text(100, 't');
    auto zip = ZipBuilder().Build({{.name = "../../up.txt", .data = a},
                                   {.name = "/abs/root.txt", .data = a},
                                   {.name = "C:\\drive\\x.txt", .data = a},
                                   {.name = "D:y.txt", .data = a},
                                   {.name = "a/./b/../../c.txt", .data = a},
                                   {.name = "..", .data = a},
                                   {.name = "last.txt", .data = a}});
    TUnZIP z;
    Prepare(z, Save(zip));
    z.Extract();
    // ".." leaves no file for its data: reported, and the run goes on.
    EXPECT_EQ(log_.errors, std::vector<int>{err::InvalidFileName});
    EXPECT_EQ(Extracted(), (std::map<std::string, std::string>{{"up.txt", Sha(a)},
                                                               {"abs/root.txt", Sha(a)},
                                                               {"drive/x.txt", Sha(a)},
                                                               {"y.txt", Sha(a)},
                                                               {"a/b/c.txt", Sha(a)},
                                                               {"last.txt", Sha(a)}}));
    // Nothing beside the target folder.
    for (auto& e : fs::recursive_directory_iterator(tmp_.path())) {
        std::string rel = fs::relative(e.path(), tmp_.path()).string();
        EXPECT_TRUE(rel == "a.zip" || rel.rfind("target", 0) == 0) << rel;
    }
}

TEST_F(UnzipTest, EndRecordBehindALongCommentIsFoundWithinRange) {
    Bytes a = Text(300, 'c');
    std::string comment(65535, 'k');
    comment.replace(100, 4, "PK\x05\x06");  // a look-alike inside the comment
    auto zip = ZipBuilder().Build({{.name = "a.txt", .data = a}}, {}, true, comment);
    TUnZIP z;
    Prepare(z, Save(zip));
    z.Extract();
    EXPECT_TRUE(log_.errors.empty());
    EXPECT_EQ(Extracted()["a.txt"], Sha(a));

    // Trailing bytes push the record out of range: no end record.
    Bytes far = ZipBuilder().Build({{.name = "a.txt", .data = a}});
    far.insert(far.end(), 65536, 0);
    TUnZIP z2;
    log_ = {};
    Prepare(z2, Save(far, "far.zip"));
    z2.Extract();
    EXPECT_EQ(log_.errors, std::vector<int>{err::UnknownFileType});
    EXPECT_EQ(log_.activate, 0);
    EXPECT_EQ(log_.deactivate, 1);
}

TEST_F(UnzipTest, SelfExtractorOffsetsRelativeOrAbsolute) {
    Bytes a = Text(2000, 'x');
    Bytes stub(777, 0x90);
    stub[0] = 'M';
    stub[1] = 'Z';
    for (bool absolute : {true, false}) {
        for (bool detectedOffset : {true, false}) {
            Bytes zip = ZipBuilder().Build({{.name = "a.txt", .data = a}}, stub, absolute);
            fs::remove_all(out_);
            fs::create_directories(out_);
            log_ = {};
            TUnZIP z;
            Prepare(z, Save(zip, "sfx.exe"), vorpex::atZipExe);
            // As a resource pass would leave it, or a tail pass.
            vorpex::RunCtx().SfxZipOffset = detectedOffset ? 777 : 0;
            z.ArchiveStart = detectedOffset ? 778 : 777;
            z.Extract();
            EXPECT_TRUE(log_.errors.empty()) << absolute << detectedOffset;
            EXPECT_EQ(Extracted()["a.txt"], Sha(a)) << absolute << detectedOffset;
        }
    }
}

TEST_F(UnzipTest, UnixModesAndReadOnlyAttributes) {
    Bytes a = Text(100, 'm');
    auto zip = ZipBuilder().Build(
        {{.name = "run.sh", .data = a, .externalAttr = (0104755u << 16), .versionMadeBy = 0x031E},
         {.name = "ro.txt", .data = a, .externalAttr = 0x01},
         {.name = "plain.txt", .data = a, .externalAttr = 0x20}});
    TUnZIP z;
    Prepare(z, Save(zip));
    z.Extract();
    struct stat st {};
    ASSERT_EQ(stat((out_ / "run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // permission bits only, never setuid
    ASSERT_EQ(stat((out_ / "ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(stat((out_ / "plain.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);
}

// An entry with the volume-label attribute is listed as a file, so it is
// tested and extracted as one: a damaged one must not pass unread.
TEST_F(UnzipTest, VolumeLabelEntriesAreReadLikeFiles) {
    const Bytes a = Text(300, 'v');
    const std::vector<EntrySpec> entries = {{.name = "DISK1", .data = a, .externalAttr = 0x08},
                                            {.name = "b.txt", .data = a, .method = 0}};
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "bad local offset" : "intact");
        Bytes zip = ZipBuilder().Build(entries);
        if (damaged) SetLE32(zip, CentralRecord(zip, 0) + 42, 7);
        for (const bool extract : {false, true}) {
            log_ = {};
            fs::remove_all(out_);
            fs::create_directories(out_);
            TUnZIP z;
            Prepare(z, Save(zip));
            extract ? z.Extract() : z.Test();
            if (damaged) {
                EXPECT_EQ(log_.errors, std::vector<int>{err::InconsistentLocalHeader});
                continue;
            }
            EXPECT_TRUE(log_.errors.empty());
            ASSERT_EQ(log_.ends.size(), 2u);
            EXPECT_TRUE(log_.ends[0].second && log_.ends[1].second);
            if (extract) {
                EXPECT_EQ(Extracted(), (std::map<std::string, std::string>{{"DISK1", Sha(a)}, {"b.txt", Sha(a)}}));
            }
        }
    }
}

TEST_F(UnzipTest, RunRefusesWhatItCannotRead) {
    TUnZIP z;
    Prepare(z, Save(Bytes(100, 'x'), "plain.bin"), vorpex::atUnknown);
    z.Extract();
    EXPECT_EQ(log_.errors, std::vector<int>{err::InvalidArcType});
    EXPECT_EQ(log_.deactivate, 0);
    // A first central record without its signature.
    Bytes zip = ZipBuilder().Build({{.name = "a.txt", .data = Text(10, 'h')}});
    zip[zip.size() - 22 - 46 - 5] = 'X';  // first byte of the central header
    log_ = {};
    TUnZIP z2;
    Prepare(z2, Save(zip, "h.zip"));
    z2.Extract();
    EXPECT_EQ(log_.errors, std::vector<int>{err::HeaderIdError});
}

TEST_F(UnzipTest, ProgressByStepForDeflateAndEveryPercentForStored) {
    Bytes big(3'000'000);
    uint32_t x = 1;
    for (auto& c : big) c = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    auto zip = ZipBuilder().Build({{.name = "d.bin", .data = big}, {.name = "s.bin", .data = big, .method = 0}});
    TUnZIP z;
    Prepare(z, Save(zip));
    z.ProgressNotify = vorpex::TProgressNotify::Twenty;
    std::map<std::string, std::vector<int>> seen;
    z.OnProgress = [&](vorpex::TObject*, const std::string& fn, uint8_t pct) {
        seen[fs::path(fn).filename().string()].push_back(pct);
    };
    z.Test();
    const auto& d = seen["d.bin"];
    const auto& s = seen["s.bin"];
    ASSERT_FALSE(d.empty());
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(d.back(), 100);
    EXPECT_EQ(s.back(), 100);
    for (int p : d) EXPECT_EQ(p % 20, 0) << p;
    EXPECT_GT(s.size(), d.size());  // stored data report each whole percent that changes
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
}

TEST_F(UnzipTest, GzipEntryDecodesStoredAndDeflateAndRefusesTheRest) {
    Bytes a = Text(100000, 'g');
    const uint32_t crc = vorpex::Crc32Of(a.data(), a.size());
    Bytes def = Deflate(a);
    Bytes bad = def;
    bad[bad.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        uint16_t method;
        Bytes payload;
        bool decrypt;
        bool decodes;  // the stream itself is well formed
        bool crcOk;
        std::vector<std::string> boxes;
    };
    std::vector<Case> cases = {
        {"deflate", 8, def, false, true, true, {}},
        {"stored", 0, a, false, true, true, {}},
        {"corrupt deflate", 8, bad, false, true, false, {}},
        {"method 3", 3, a, false, false, false, {"Unsupported compression method"}},
        {"decrypt", 8, def, true, false, false, {"Unsupported compression method"}},
    };
    for (const auto& c : cases) {
        Boxes().clear();
        fs::path p = Save(c.payload, "member.bin");
        vorpex::VectorSink sink;
        {
            vorpex::RunGuard guard;
            ASSERT_TRUE(guard.Active());
            vorpex::RunState& r = vorpex::RunCtx();
            r.OutputMode = vorpex::OutputModeKind::Stream1;
            r.OutStream1 = &sink;
            ASSERT_TRUE(r.Archive.OpenRead(p.string()));
            r.Entry = {};
            r.Entry.Method = c.method;
            r.Entry.CompressedSize = static_cast<uint32_t>(c.payload.size());
            uint64_t used = 0;
            vorpex::OutputSink member(vorpex::CrcKind::Crc32);
            EXPECT_EQ(vorpex::zip::inflat2::DecodeEntry("member", c.decrypt, c.method, c.payload.size(), member, &used),
                      c.decodes)
                << c.name;
            if (c.crcOk) {
                EXPECT_EQ(used, c.payload.size()) << c.name;
            }
            EXPECT_EQ(~r.Crc32 == crc, c.crcOk) << c.name;
            r.OutStream1 = nullptr;
        }
        if (c.crcOk) {
            EXPECT_EQ(sink.bytes, a) << c.name;
        }
        EXPECT_EQ(Boxes(), c.boxes) << c.name;
    }
}

// Write failures through the decoder entry, wherever they happen, escape as
// 25114 for the extractor to report and end its run; no box, no CRC verdict.
TEST_F(UnzipTest, DecodeEntryWriteFailures) {
    class Refusing final : public vorpex::ByteSink {
    public:
        explicit Refusing(int accept) : accept_(accept) {}
        bool Put(const uint8_t*, size_t) override { return accept_-- > 0; }

    private:
        int accept_;
    };
    Bytes a = Text(100000, 'f');  // three full pieces and a closing one
    Bytes def = Deflate(a);
    struct Case {
        const char* name;
        uint16_t method;
        int accept;
    };
    std::vector<Case> cases = {
        {"deflate inside", 8, 1},
        {"deflate closing flush", 8, 3},
        {"stored", 0, 1},
    };
    vorpex::zip::DecoderContext ctx;
    for (const auto& c : cases) {
        Boxes().clear();
        fs::path p = Save(c.method == 8 ? def : a, "entry.bin");
        Refusing sink(c.accept);
        vorpex::RunGuard guard;
        vorpex::RunState& r = vorpex::RunCtx();
        r.OutputMode = vorpex::OutputModeKind::Stream1;
        r.OutStream1 = &sink;
        ASSERT_TRUE(r.Archive.OpenRead(p.string()));
        r.Entry = {};
        r.Entry.Method = c.method;
        r.Entry.CompressedSize = static_cast<uint32_t>(fs::file_size(p));
        r.Entry.UncompressedSize = static_cast<uint32_t>(a.size());
        bool threw = false;
        try {
            vorpex::zip::DecodeEntry(ctx, "entry", nullptr);
        } catch (const vorpex::E_RAISE& e) {
            threw = true;
            EXPECT_EQ(e.Code(), err::WriteError);
        }
        r.OutStream1 = nullptr;
        EXPECT_TRUE(threw) << c.name;
        EXPECT_TRUE(Boxes().empty()) << c.name;
    }
}

TEST_F(UnzipTest, FileDatesFollowSetDateTo) {
    Bytes a = Text(100, 'd');
    const uint32_t stamp = (uint32_t{(2001 - 1980) << 9 | 2 << 5 | 3} << 16) | (4 << 11 | 5 << 5 | 6 / 2);
    auto zip = ZipBuilder().Build({{.name = "a.txt", .data = a, .dosTime = stamp}});
    time_t want = 0;
    ASSERT_TRUE(vorpex::DosDateToTime(stamp, want));
    for (auto mode : {vorpex::TSetDate::OrigDate, vorpex::TSetDate::CurDate}) {
        fs::remove(out_ / "a.txt");
        TUnZIP z;
        Prepare(z, Save(zip));
        z.SetSetDateTo(mode);
        const time_t before = time(nullptr);
        z.Extract();
        struct stat st {};
        ASSERT_EQ(stat((out_ / "a.txt").c_str(), &st), 0);
        if (mode == vorpex::TSetDate::OrigDate) {
            EXPECT_EQ(st.st_mtime, want);
        } else {
            EXPECT_GE(st.st_mtime, before);
        }
    }
}

TEST_F(UnzipTest, CancelStopsBeforeTheNextEntry) {
    Bytes a = Text(300, 'k');
    auto zip = ZipBuilder().Build({{.name = "a.txt", .data = a}, {.name = "b.txt", .data = a}, {.name = "c.txt", .data = a}});
    TUnZIP z;
    Prepare(z, Save(zip));
    z.OnEnd = [&](vorpex::TObject*, const std::string& fn, bool pass) {
        log_.ends.emplace_back(fn, pass);
        z.SetCancel(true);
    };
    z.Extract();
    EXPECT_EQ(log_.ends.size(), 1u);
    EXPECT_EQ(Extracted().size(), 1u);
    EXPECT_TRUE(log_.errors.empty());
    EXPECT_EQ(log_.deactivate, 1);
}

namespace {

// Names flagged UTF-8 go through the one repair every reader uses: each
// ill-formed run becomes U+FFFD and never reaches the disk as raw bytes.
TEST(ZipNames, FlaggedUtf8IsRepairedAndOemIsConverted) {
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(vorpex::zip::ZipNameToUtf8("a\xC0\xAF" "b", 0x0800), "a" + r + r + "b");
    EXPECT_EQ(vorpex::zip::ZipNameToUtf8("caf\xC3\xA9", 0x0800), "caf\xC3\xA9");
    EXPECT_EQ(vorpex::zip::ZipNameToUtf8("\x82t\xE9", 0), "\xC3\xA9t\xCE\x98");  // code page 437
    EXPECT_EQ(vorpex::zip::ZipNameToUtf8(std::string("a\0b", 3), 0x0800), "a_b");
}

}  // namespace
