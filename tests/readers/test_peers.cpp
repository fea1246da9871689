// Archives from other projects' test suites that were once read wrongly
// (tests/fixtures/peers): each lists, tests and extracts to the tree a
// correct reader gives, through detection and the extractor of its type;
// the archive we must refuse writes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "library/base/morvane.h"
#include "library/detect/arctype.h"
#include "library/detect/detect.h"
#include "library/dispatch.h"
#include "tests/common/files.h"
#include "tests/common/manifest.h"
#include "tests/common/names.h"
#include "tests/common/reader_log.h"
#include "tests/common/sha256.h"

namespace fs = std::filesystem;
using namespace testcommon;

namespace {

struct PeerCase {
    Json row;
    std::string Archive() const { return row["archive"].str; }
    fs::path Path() const { return fs::path(Fixtures()) / "peers" / Archive(); }
};

std::vector<PeerCase> Cases() {
    std::vector<PeerCase> out;
    for (Json& j : ReadJsonLines(fs::path(Fixtures()) / "peers" / "CASES.jsonl")) out.push_back({j});
    return out;
}

// Files larger than this are sparse ones: their size and their holes are
// checked, not their bytes (all of them zeros but a few blocks).
constexpr int64_t kBig = 16 << 20;

struct Tree {
    std::map<std::string, std::string> entries;  // path -> "D" or "F:sha256" ("B:size" for a big file)
    int64_t bigAllocated = 0;                    // disk taken by the big files
};

Tree ReadTree(const fs::path& root) {
    Tree t;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            t.entries[rel] = "D";
            continue;
        }
        struct stat st {};
        EXPECT_EQ(::stat(e.path().c_str(), &st), 0);
        if (st.st_size > kBig) {
            t.entries[rel] = "B:" + std::to_string(st.st_size);
            t.bigAllocated += static_cast<int64_t>(st.st_blocks) * 512;
            continue;
        }
        const std::vector<uint8_t> b = ReadBytes(e.path());
        t.entries[rel] = "F:" + Sha256Hex(b.data(), b.size());
    }
    return t;
}

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.Archive(); }

class PeerArchives : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerArchives, ListTestAndExtractAgree) {
    const PeerCase& c = GetParam();
    const std::string path = c.Path().string();
    const bool refused = c.row["expect"].str == "refused";
    vorpex::InstallArcTypeDetection();

    // The lister: the whole directory, and the files of the reference tree.
    vorpex::TMorvane m;
    m.SetArchiveFile(path);
    m.SetFileSpec("*");
    std::map<std::string, int64_t> listed;
    m.OnRead = [&](vorpex::TObject*, int64_t, int) { listed[m.FileName] = m.UncompressedSize; };
    EXPECT_TRUE(m.ReadDirectory());
    EXPECT_TRUE(m.VerifyArchive("*"));
    const vorpex::TArcType type = m.ArcType();

    for (const bool extract : {false, true}) {
        SCOPED_TRACE(extract ? "extract" : "test");
        TempDir tmp;
        const fs::path out = tmp.path() / "out";
        fs::create_directories(out);
        std::unique_ptr<vorpex::TUnBase> x = vorpex::CreateExtractor(type, nullptr);
        ASSERT_TRUE(x);
        RunLog log;
        BoxCapture boxes;
        Record(*x, log, out.string() + "/");
        x->SetArchiveFile(path);
        x->SetFileSpec("*");
        x->SetExtractDir(out.string());
        extract ? x->Extract() : x->Test();
        const std::string trace = ::testing::PrintToString(log.events);
        const Tree got = ReadTree(out);
        if (refused) {
            EXPECT_FALSE(log.errors.empty()) << trace;
            EXPECT_TRUE(got.entries.empty()) << "a refused archive wrote files";
            continue;
        }
        EXPECT_TRUE(log.errors.empty()) << trace;
        EXPECT_TRUE(boxes.texts().empty()) << trace;
        for (const auto& [name, pass] : log.ends) EXPECT_TRUE(pass) << name;
        if (!extract) {
            EXPECT_TRUE(got.entries.empty()) << "test mode wrote files";
            continue;
        }
        // Big sparse files keep their holes: a few blocks of disk at most.
        EXPECT_LT(got.bigAllocated, 1 << 20);
        const Json& ref = c.row["reference_tree"];
        if (ref.kind != Json::Object) continue;
        size_t files = 0;
        for (const auto& [p, v] : ref.obj) {
            const auto it = got.entries.find(p);
            ASSERT_NE(it, got.entries.end()) << "missing " << p;
            if (v.str != "D") ++files;
            if (it->second.rfind("B:", 0) == 0) {
                EXPECT_EQ(it->second, "B:" + std::to_string(listed[p])) << p;
                continue;
            }
            EXPECT_EQ(it->second, v.str) << p;
        }
        EXPECT_EQ(got.entries.size(), ref.obj.size());
        EXPECT_EQ(listed.size(), files) << ::testing::PrintToString(listed);
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerArchives, ::testing::ValuesIn(Cases()),
                         testcommon::CaseNames([](const PeerCase& c) { return c.Archive(); }));

}  // namespace
