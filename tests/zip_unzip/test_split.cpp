// Split archives (tests/fixtures/zipsplit, made as its make_fixtures.sh
// says): name.z01 ... name.zip and name.001 ... read as one archive by the
// lister, the tester and the extractor; a part that is missing, cut short,
// a directory or a FIFO is an error naming that part, and nothing waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library/base/morvane.h"
#include "library/detect/detect.h"
#include "library/zip/splitset.h"
#include "tests/zip_unzip/unzip_fixture.h"

namespace ziptest {
namespace {

namespace err = vorpex::err;
const fs::path kDir = fs::path(VORPEX_FIXTURES) / "zipsplit";

struct Set {
    const char* name;   // for the test name
    const char* given;  // the part the user names
    std::vector<const char*> parts;
};

const Set kSets[] = {
    {"zdisks", "set.zip", {"set.z01", "set.z02", "set.zip"}},
    {"pieces", "pieces.zip.001", {"pieces.zip.001", "pieces.zip.002", "pieces.zip.003"}},
};

void PrintTo(const Set& s, std::ostream* os) { *os << s.name; }

class SplitTest : public UnzipTest, public ::testing::WithParamInterface<Set> {
protected:
    // The set copied into the scratch folder, so that parts can be damaged.
    fs::path Copy() {
        for (const char* p : GetParam().parts) fs::copy_file(kDir / p, tmp_.path() / p);
        return tmp_.path() / GetParam().given;
    }
    // Runs the tester over the set; answers the first error's code and name.
    std::pair<int, std::string> TestRun(const fs::path& given) {
        vorpex::TUnZIP z;
        Prepare(z, given);
        z.SetFileSpec("*");
        z.Test();
        if (log_.errors.empty()) return {0, ""};
        return {log_.errors[0], log_.errorNames[0]};
    }
    // Lists the set as the lister does; the entries' names and sizes, or the
    // first error's code and name.
    std::pair<int, std::string> List(const fs::path& given, std::map<std::string, int64_t>* sizes = nullptr) {
        vorpex::InstallArcTypeDetection();
        vorpex::TMorvane m;
        std::pair<int, std::string> error{0, ""};
        m.OnRead = [&](vorpex::TObject*, int64_t, int) {
            if (sizes) (*sizes)[m.FileName] = m.UncompressedSize;
        };
        m.OnError = [&](vorpex::TObject*, const std::string& fn, const std::string&, int code) {
            if (!error.first) error = {code, fn};
        };
        m.SetArchiveFile(given.string());
        m.SetFileSpec("*");
        EXPECT_EQ(m.ArcType(), vorpex::atZIP);
        const bool read = m.ReadDirectory();
        EXPECT_EQ(read, error.first == 0);
        return error;
    }
};

TEST_P(SplitTest, ListsTestsAndExtractsAsOne) {
    const fs::path given = kDir / GetParam().given;
    std::map<std::string, int64_t> sizes;
    EXPECT_EQ(List(given, &sizes), (std::pair<int, std::string>{0, ""}));
    std::map<std::string, int64_t> want;
    for (const auto& f : fs::directory_iterator(kDir / "content"))
        want[f.path().filename().string()] = static_cast<int64_t>(fs::file_size(f.path()));
    EXPECT_EQ(sizes, want);

    EXPECT_EQ(TestRun(given), (std::pair<int, std::string>{0, ""}));
    ASSERT_EQ(log_.ends.size(), 3u);
    for (const auto& [name, pass] : log_.ends) EXPECT_TRUE(pass) << name;

    log_ = {};
    vorpex::TUnZIP z;
    Prepare(z, given);
    z.SetFileSpec("*");
    ASSERT_TRUE(z.Extract());
    EXPECT_TRUE(log_.errors.empty());
    EXPECT_EQ(Extracted(), TreeHashes(kDir / "content"));
}

// The middle part damaged in each way: the lister and the tester both
// refuse the set, naming that part.
TEST_P(SplitTest, DamagedMiddlePartIsNamed) {
    struct Damage {
        const char* name;
        int code;
        void (*apply)(const fs::path& part);
    };
    const Damage kDamage[] = {
        {"missing", err::FileNotFound, [](const fs::path& p) { fs::remove(p); }},
        {"cut", err::ReadError, [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 1); }},
        {"directory", err::OpenError,
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         }},
        {"fifo", err::OpenError,
         [](const fs::path& p) {
             fs::remove(p);
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         }},
    };
    const std::string middle = GetParam().parts[1];
    for (const Damage& d : kDamage) {
        SCOPED_TRACE(d.name);
        fs::remove_all(tmp_.path());
        fs::create_directories(out_);
        log_ = {};
        const fs::path given = Copy();
        d.apply(tmp_.path() / middle);
        EXPECT_EQ(List(given), (std::pair<int, std::string>{d.code, middle}));
        EXPECT_EQ(TestRun(given), (std::pair<int, std::string>{d.code, middle}));
        EXPECT_TRUE(log_.ends.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Zip, SplitTest, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<Set>& i) { return std::string(i.param.name); });

// A piece past a gap in the numbering names the first missing one; a single
// .001 piece and a name.zip of one disk are no sets.
TEST(SplitSet, FindsPartsByName) {
    TempDir tmp;
    const fs::path d = tmp.path();
    for (const char* p : {"pieces.zip.001", "pieces.zip.003"}) fs::copy_file(kDir / p, d / p);
    vorpex::zip::SplitSet s = vorpex::zip::FindSplitSet((d / "pieces.zip.001").string());
    EXPECT_EQ(s.error, err::FileNotFound);
    EXPECT_EQ(s.badPart, (d / "pieces.zip.002").string());
    fs::remove(d / "pieces.zip.003");
    s = vorpex::zip::FindSplitSet((d / "pieces.zip.001").string());
    EXPECT_EQ(s.error, 0);
    EXPECT_TRUE(s.parts.empty());
    // Upper-case names keep their letter case in the parts they look for.
    fs::copy_file(kDir / "set.zip", d / "SET.ZIP");
    s = vorpex::zip::FindSplitSet((d / "SET.ZIP").string());
    EXPECT_EQ(s.error, err::FileNotFound);
    EXPECT_EQ(s.badPart, (d / "SET.Z01").string());
    WriteFile(d / "one.zip", ZipBuilder().Build({{.name = "a.txt", .data = Bytes(10, 0x61)}}));
    s = vorpex::zip::FindSplitSet((d / "one.zip").string());
    EXPECT_EQ(s.error, 0);
    EXPECT_TRUE(s.parts.empty());
}

}  // namespace
}  // namespace ziptest
