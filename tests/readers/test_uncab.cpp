// The cabinet reader beyond what the corpus shows: files listed out of data
// order, damaged blocks, more than 255 folders, refused methods, files that
// share data, and sets whose next cabinet is missing or foreign.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "library/detect/walk.h"
#include "library/readers/uncab.h"
#include "tests/common/bytes.h"
#include "tests/common/files.h"
#include "tests/common/manifest.h"
#include "tests/common/reader_run.h"
#include "tests/common/sha256.h"
#include "tests/common/tree.h"
#include "tests/common/zlib.h"

namespace fs = std::filesystem;
using namespace testcommon;
using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;

namespace {

struct CabFile {
    std::string name;
    std::string data;
    uint16_t folder = 0;
    uint32_t offset = ~0u;  // ~0: after the previous file of its folder
    uint32_t size = ~0u;    // ~0: data.size()
};

struct CabSpec {
    std::vector<CabFile> files;
    std::vector<uint16_t> types = {0};  // one per folder; stored unless said
    size_t blockSize = 32768;
    bool reverse = false;     // list the files last to first
    int damagedBlock = -1;    // of folder 0: give it a wrong checksum
    std::string next;         // the next cabinet's name as the header gives it
};

// A single cabinet: MSZIP folders (type 1) hold one deflate stream per
// block, any other type keeps its bytes stored (nothing may decode them).
Bytes BuildCab(const CabSpec& s) {
    const size_t nFolders = s.types.size();
    std::vector<std::string> data(nFolders);
    std::vector<uint32_t> offsets;
    for (const CabFile& f : s.files) {
        std::string& d = data[f.folder];
        offsets.push_back(f.offset == ~0u ? static_cast<uint32_t>(d.size()) : f.offset);
        if (f.offset == ~0u) d += f.data;
    }
    Bytes table;
    std::vector<size_t> order(s.files.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = s.reverse ? order.size() - 1 - i : i;
    for (size_t i : order) {
        const CabFile& f = s.files[i];
        Put32(table, f.size != ~0u ? f.size : static_cast<uint32_t>(f.data.size()));
        Put32(table, offsets[i]);
        Put16(table, f.folder);
        Put16(table, 0x5A21);  // 2025-01-01
        Put16(table, 0);
        Put16(table, 0x20);
        table.insert(table.end(), f.name.begin(), f.name.end());
        table.push_back(0);
    }
    const size_t foldersAt = 36 + (s.next.empty() ? 0 : s.next.size() + 3);
    const size_t filesAt = foldersAt + 8 * nFolders;
    size_t at = filesAt + table.size();
    Bytes folders, blocks;
    for (size_t fi = 0; fi < nFolders; ++fi) {
        const std::string& d = data[fi];
        const size_t n = d.empty() ? 1 : (d.size() + s.blockSize - 1) / s.blockSize;
        Put32(folders, static_cast<uint32_t>(at + blocks.size()));
        Put16(folders, static_cast<unsigned>(n));
        Put16(folders, s.types[fi]);
        for (size_t b = 0; b < n; ++b) {
            const std::string piece = d.substr(std::min(d.size(), b * s.blockSize), s.blockSize);
            Bytes packed(piece.begin(), piece.end());
            if (s.types[fi] == 1) {
                packed = RawDeflate(packed, 9);
                packed.insert(packed.begin(), {'C', 'K'});
            }
            Put32(blocks, fi == 0 && static_cast<int>(b) == s.damagedBlock ? 0xDEADBEEF : 0);
            Put16(blocks, static_cast<unsigned>(packed.size()));
            Put16(blocks, static_cast<unsigned>(piece.size()));
            blocks.insert(blocks.end(), packed.begin(), packed.end());
        }
    }
    Bytes cab = {'M', 'S', 'C', 'F'};
    Put32(cab, 0);
    Put32(cab, static_cast<uint32_t>(at + blocks.size()));
    Put32(cab, 0);
    Put32(cab, static_cast<uint32_t>(filesAt));
    Put32(cab, 0);
    cab.push_back(3);
    cab.push_back(1);
    Put16(cab, static_cast<unsigned>(nFolders));
    Put16(cab, static_cast<unsigned>(s.files.size()));
    Put16(cab, s.next.empty() ? 0 : 2);  // flags: a next cabinet
    Put16(cab, 1);  // set id
    Put16(cab, 0);  // index in the set
    if (!s.next.empty()) {
        cab.insert(cab.end(), s.next.begin(), s.next.end());
        cab.insert(cab.end(), {0, '2', 0});  // and its disk name
    }
    cab.insert(cab.end(), folders.begin(), folders.end());
    cab.insert(cab.end(), table.begin(), table.end());
    cab.insert(cab.end(), blocks.begin(), blocks.end());
    return cab;
}

struct Outcome {
    Events events;
    std::map<std::string, std::string> files;
};

// Extracts the cabinet at path into a fresh folder of s.
Outcome Unpack(ReaderScratch& s, const fs::path& path, std::function<void(vorpex::TUnCAB&)> setup = nullptr) {
    fs::remove_all(s.out);
    vorpex::TUnCAB x;
    RunSetup run{vorpex::atCAB};
    if (setup) run.tweak = [&setup](vorpex::TUnBase& b, const fs::path&) { setup(static_cast<vorpex::TUnCAB&>(b)); };
    const ReaderOutcome o = s.RunOn(x, path, run);
    EXPECT_EQ(o.raised, "");
    return {o.events, o.files};
}

Outcome Unpack(const Bytes& cab, const std::string& spec = "*") {
    ReaderScratch s;
    vorpex::TUnCAB x;
    const ReaderOutcome o = s.Run(x, vorpex::atCAB, {{"t.cab", cab}}, spec);
    return {o.events, o.files};
}

std::string Text(size_t n, char seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
    return s;
}

std::string Sha(const std::string& s) { return Sha256Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(Cab, FilesComeOutWholeWhateverTheirListing) {
    const std::string a = Text(3000, 'a'), b = Text(5000, 'b'), c = Text(100, 'c');
    struct Case {
        const char* what;
        CabSpec spec;
        std::map<std::string, std::string> want;
    };
    const Case cases[] = {
        {"listed last to first", {{{"a", a}, {"b", b}, {"c", c}}, {0}, 1000, true},
         {{"a", Sha(a)}, {"b", Sha(b)}, {"c", Sha(c)}}},
        {"two names for the same bytes, and one inside them",
         {{{"a", a}, {"twin", a, 0, 0}, {"part", a.substr(10, 20), 0, 10}}, {0}, 1000},
         {{"a", Sha(a)}, {"twin", Sha(a)}, {"part", Sha(a.substr(10, 20))}}},
        {"an empty file", {{{"a", a}, {"empty", ""}}}, {{"a", Sha(a)}, {"empty", Sha("")}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Outcome o = Unpack(BuildCab(k.spec));
        EXPECT_EQ(o.files, k.want);
        for (const std::string& e : o.events) EXPECT_EQ(e.find("fail"), std::string::npos) << e;
    }
}

TEST(Cab, DamagedBlockFailsTheFilesItTouchesOnly) {
    const std::string a = Text(1000, 'a'), b = Text(1000, 'b'), c = Text(1000, 'c');
    CabSpec spec{{{"a", a}, {"b", b}, {"c", c}}};
    spec.blockSize = 1000;
    spec.damagedBlock = 1;
    const Outcome o = Unpack(BuildCab(spec));
    const Events want = {"activate",       "begin a #1", "end a pass",  "begin b #2", "end b fail",
                         "begin c #3",     "end c pass", "deactivate"};
    EXPECT_EQ(o.events, want);
}

TEST(Cab, MoreThan255FoldersAndRefusedMethods) {
    CabSpec spec;
    spec.types.assign(258, 0);
    spec.types[1] = 0x0005;  // no such method
    for (uint16_t f = 0; f < 258; ++f) spec.files.push_back({"f" + std::to_string(f), Text(10, 'a' + f % 20), f});
    const Outcome o = Unpack(BuildCab(spec));
    EXPECT_EQ(o.files.size(), 257u);
    EXPECT_EQ(o.files.at("f257"), Sha(Text(10, 'a' + 257 % 20)));
    EXPECT_EQ(o.files.count("f1"), 0u);
    EXPECT_NE(std::find(o.events.begin(), o.events.end(), "error 25200 f1"), o.events.end());
}

TEST(Cab, WithoutWildcardOnlyTheFirstMatchIsTaken) {
    const Outcome o = Unpack(BuildCab({{{"a.txt", "1"}, {"b.txt", "2"}, {"a.txt", "3"}}}), "a.txt");
    const Events want = {"activate", "begin a.txt #1", "end a.txt pass", "deactivate"};
    EXPECT_EQ(o.events, want);
}

// The overlap bomb: a hundred files claim the whole of one 8 MiB folder
// that a few kilobytes hold. The bytes decoded again for later files may
// add up to the folder's own size (and 1 MiB): the first two come out, the
// rest are refused as damaged.
TEST(Cab, FilesClaimingTheSameBytesOverAndOverAreRefused) {
    constexpr uint32_t kFolder = 8u << 20;
    CabSpec spec{{{"f0", std::string(kFolder, '\0')}}, {1}};
    for (int i = 1; i < 100; ++i) spec.files.push_back({"f" + std::to_string(i), "", 0, 0, kFolder});
    const Bytes bomb = BuildCab(spec);
    ASSERT_LT(bomb.size(), 100000u);
    TempDir tmp;
    WriteBytes(tmp.path() / "bomb.cab", bomb);
    vorpex::TUnCAB x;
    RunLog log;
    Record(x, log, tmp.path().string() + "/");
    x.SetArchiveFile((tmp.path() / "bomb.cab").string());
    x.SetDetectedType(vorpex::atCAB);
    x.SetFileSpec("*");
    x.SetExtractDir(tmp.path().string());
    x.Test();
    const std::vector<std::pair<std::string, bool>> passed = {{"f0", true}, {"f1", true}};
    EXPECT_EQ(log.ends, passed);
    EXPECT_EQ(log.errors, std::vector<int>(98, vorpex::err::BadFileHeader));
    EXPECT_EQ(log.Count("error 25108 f99"), 1);
}

// The next cabinet is looked for beside this one only, under the last part
// of the name the header gives, in any letter case; a FIFO there is refused
// without waiting for a writer.
TEST(Cab, NextCabinetOnlyBesideThisOne) {
    struct Case {
        const char* next;
        const char* beside;  // a cabinet beside the first under this name, or "fifo"
        bool followed;       // the beside cabinet's file comes out
    };
    const Case cases[] = {
        {"../outside/secret.cab", "", false},
        {"..\\outside\\secret.cab", "", false},
        {"../outside/secret.cab", "SECRET.CAB", true},
        {"/abs/other.cab", "other.cab", true},
        {"..", "", false},
        {"fifo.cab", "fifo", false},
    };
    const std::string a = Text(100, 'a'), s = Text(50, 's');
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.next) + " / " + c.beside);
        TempDir tmp;
        fs::create_directories(tmp.path() / "set");
        fs::create_directories(tmp.path() / "outside");
        const Bytes secret = BuildCab({{{"secret", s}}});
        WriteBytes(tmp.path() / "outside" / "secret.cab", secret);
        if (std::string(c.beside) == "fifo")
            ASSERT_EQ(::mkfifo((tmp.path() / "set" / c.next).c_str(), 0600), 0);
        else if (*c.beside)
            WriteBytes(tmp.path() / "set" / c.beside, secret);
        CabSpec first{{{"a", a}}};
        first.next = c.next;
        WriteBytes(tmp.path() / "set" / "first.cab", BuildCab(first));
        ReaderScratch scratch;
        const Outcome o = Unpack(scratch, tmp.path() / "set" / "first.cab");
        std::map<std::string, std::string> want = {{"a", Sha(a)}};
        if (c.followed) want["secret"] = Sha(s);
        EXPECT_EQ(o.files, want);
        const bool error = std::any_of(o.events.begin(), o.events.end(),
                                       [](const std::string& e) { return e.rfind("error ", 0) == 0; });
        EXPECT_EQ(error, !c.followed) << ::testing::PrintToString(o.events);

        // The lister follows the same cabinets.
        struct Names final : vorpex::WalkSink {
            void Entry(const vorpex::WalkEntry& e) override { names.push_back(e.name); }
            std::string FindVolume(const std::string& p) override { return vorpex::FindFileAnyCase(p); }
            std::unique_ptr<vorpex::RandomReader> OpenVolume(const std::string& p) override {
                return vorpex::FileReader::Open(p);
            }
            std::vector<std::string> names;
        } sink;
        const auto r = vorpex::FileReader::Open((tmp.path() / "set" / "first.cab").string());
        ASSERT_TRUE(r);
        vorpex::WalkContext ctx;
        ctx.reader = r.get();
        ctx.archivePath = (tmp.path() / "set" / "first.cab").string();
        ctx.type = vorpex::atCAB;
        const int listed = vorpex::WalkCab(ctx, sink).error;
        EXPECT_EQ(listed != 0, !c.followed);
        EXPECT_EQ(sink.names.size(), c.followed ? 2u : 1u);
    }
}

// The corpus set split-1 .. split-5, copied so that a test can leave parts out.
class CabSet : public ::testing::Test {
protected:
    fs::path Copy(int part, const std::string& as = "") {
        const std::string name = "split-" + std::to_string(part) + ".cab";
        const fs::path to = scratch_.tmp.path() / (as.empty() ? name : as);
        fs::copy_file(fs::path(Fixtures()) / "corpus/cab/cabextract" / name, to, fs::copy_options::overwrite_existing);
        return to;
    }
    ReaderScratch scratch_;
};

TEST_F(CabSet, MissingNextCabinetIsAskedForThenReported) {
    const fs::path first = Copy(1);
    std::vector<std::string> asked;
    const Outcome o = Unpack(scratch_, first, [&asked](vorpex::TUnCAB& x) {
        x.OnNextCabinet = [&asked](vorpex::TObject*, const std::string& fn, const std::string& vol, bool&) {
            asked.push_back(fn + " / " + vol);
        };
    });
    EXPECT_EQ(asked, std::vector<std::string>{"Split-2.CAB / Split cabinet file 2/5"});
    const Events want = {"activate",         "begin small1.bin #1", "end small1.bin pass",
                         "begin small2.bin #2", "error 25132 Split-2.CAB", "end small2.bin fail", "deactivate"};
    EXPECT_EQ(o.events, want);
}

TEST_F(CabSet, TheHandlerMayBringTheNextCabinet) {
    const fs::path first = Copy(1);
    const Outcome o = Unpack(scratch_, first, [this](vorpex::TUnCAB& x) {
        x.OnNextCabinet = [this](vorpex::TObject*, const std::string&, const std::string&, bool&) {
            for (int part = 2; part <= 5; ++part) Copy(part);
        };
    });
    EXPECT_EQ(o.files.size(), 6u);
    for (const std::string& e : o.events) EXPECT_EQ(e.find("fail"), std::string::npos) << e;
}

TEST_F(CabSet, CancelOrForeignCabinetEndsTheSet) {
    const fs::path first = Copy(1);
    const Outcome cancelled = Unpack(scratch_, first, [](vorpex::TUnCAB& x) {
        x.OnNextCabinet = [](vorpex::TObject*, const std::string&, const std::string&, bool& cancel) { cancel = true; };
    });
    EXPECT_EQ(cancelled.events.end()[-2], "end small2.bin fail");

    // The second cabinet of another set.
    Bytes second = ReadBytes(Copy(2));
    second[32] ^= 1;
    WriteBytes(scratch_.tmp.path() / "split-2.cab", second);
    const Outcome foreign = Unpack(scratch_, first);
    EXPECT_NE(std::find(foreign.events.begin(), foreign.events.end(), "error 25904 split-2.cab"),
              foreign.events.end());
    EXPECT_EQ(foreign.files.count("small2.bin"), 1u);  // its output exists, failed
    EXPECT_EQ(foreign.files.count("medium1.bin"), 0u);
}

}  // namespace
