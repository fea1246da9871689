// Every archive of the RAR corpus against its manifest: archives test and
// extract as listed (contents by sha256), damaged ones end with an error.
#include <map>
#include <set>

#include "tests/common/names.h"
#include "tests/common/sha256.h"
#include "tests/readers/rar_support.h"

using namespace rartest;
using testcommon::Json;

namespace {

struct Row {
    testcommon::SharedJson j;
    std::string Archive() const { return j["archive"].str; }
};

std::vector<Row> Rows() {
    std::vector<Row> out;
    for (Json& j : testcommon::ReadManifest(CorpusDir() / "MANIFEST.jsonl"))
        out.push_back({testcommon::Share(std::move(j))});
    return out;
}

// Where the system's own rules differ from the peers' verdicts the manifest
// quotes, and why.
struct Override {
    const char* archive;
    const char* verdict;  // null: the manifest's
    bool entriesMisread;  // the manifest's entries are a peer's misreading of the headers
};

const Override kOverrides[] = {
    // The link "up" is extracted as an empty file: nothing can be written
    // under it, and nothing leaves the target.
    {"rarfile/rar5-evil-symlink-traversal.rar", "refused", false},
    // The peer misread the headers of these: its names are header bytes.
    {"rarfile/rar5-owner.rar", nullptr, true},
    {"rarfile/rar5-versions.rar", nullptr, true},
    {"libarchive/test_read_format_rar5_solid_encrypted.rar", nullptr, true},
};

const Override* OverrideFor(const Row& r) {
    for (const Override& o : kOverrides)
        if (r.Archive() == o.archive) return &o;
    return nullptr;
}

std::string Verdict(const Row& r) {
    const Override* o = OverrideFor(r);
    return o && o->verdict ? o->verdict : r.j["expect"].str;
}

// The peers' notes name a second password for some entries of these archives.
std::vector<std::string> Candidates(const Row& r) {
    std::vector<std::string> pw;
    if (r.j["password"].kind == Json::String) pw.push_back(r.j["password"].str);
    if (r.j["notes"].str.find("password2") != std::string::npos) pw.push_back("password2");
    return pw;
}

uint64_t TotalSize(const Row& r) {
    uint64_t n = 0;
    for (const Json& e : r.j["entries"].arr) n += static_cast<uint64_t>(e["size"].num);
    return n;
}

// The archive whose links are all file copies (the manifest flags hard
// links only).
constexpr const char* kCopies = "rarfile/rar5-dups.rar";

class RarCorpus : public ::testing::TestWithParam<Row> {};

TEST_P(RarCorpus, TestsAndExtractsAsListed) {
    const Row& r = GetParam();
    const std::string verdict = Verdict(r);
    const fs::path archive = CorpusDir() / r.Archive();
    RarRun run;
    vorpex::TUnRAR& x = run.Prepare(archive);
    ASSERT_EQ(x.ArcType(), r.j["type"].str == "atRAR"      ? vorpex::atRAR
                           : r.j["type"].str == "atRarExe" ? vorpex::atRarExe
                                                          : vorpex::atUnknown);

    if (x.ArcType() == vorpex::atUnknown) {
        x.Test();
        EXPECT_EQ(run.log_.errors, std::vector<int>{vorpex::err::InvalidArcType});
        EXPECT_TRUE(run.log_.ends.empty());
        return;
    }
    if (verdict == "later-volume") {
        // Opened on its own: whatever it holds, the run ends.
        x.Test();
        EXPECT_EQ(run.log_.deactivate, 1);
        return;
    }
    if (verdict == "bad-header" || verdict == "refused") {
        // Damaged entries that are encrypted are tried with a password too.
        run.Passwords(Candidates(r).empty() ? std::vector<std::string>{"password"} : Candidates(r));
        if (verdict == "refused")
            x.Extract();
        else
            x.Test();
        EXPECT_FALSE(run.AllPassed());
        EXPECT_EQ(run.log_.deactivate, 1);
        return;
    }
    // ok, and encrypted archives with the passwords the manifest gives.
    run.Passwords(Candidates(r));
    const bool extract = TotalSize(r) < (16u << 20);
    if (extract)
        x.Extract();
    else
        x.Test();
    EXPECT_TRUE(run.AllPassed()) << testing::PrintToString(run.log_.errors);
    if (const Override* o = OverrideFor(r); o && o->entriesMisread) return;
    size_t files = 0;
    // The content of earlier entries by size, for hard links and copies.
    std::map<double, std::string> earlier;
    for (const Json& e : r.j["entries"].arr) {
        if (e["dir"].b || e["label"].b) continue;
        ++files;
        if (!extract) continue;
        const fs::path p = run.out_ / e["name"].str;
        bool link = false, hard = r.Archive() == kCopies;
        for (const Json& f : e["flags"].arr) {
            link |= f.str == "link";
            hard |= f.str == "hardlink";
        }
        if (!link && e["sha256"].kind == Json::String) earlier.emplace(e["size"].num, e["sha256"].str);
        if (link && hard) {
            // A hard link or a copy has its source's data.
            ASSERT_TRUE(earlier.count(e["size"].num)) << p;
            EXPECT_EQ(testcommon::Sha256Hex(testcommon::ReadBytes(p)), earlier[e["size"].num]) << p;
        } else if (link) {
            // Never a link: an empty regular file stands for it.
            EXPECT_FALSE(fs::is_symlink(p)) << p;
            EXPECT_TRUE(fs::is_regular_file(p)) << p;
            EXPECT_EQ(fs::file_size(p), 0u) << p;
        } else if (e["sha256"].kind == Json::String) {
            EXPECT_EQ(testcommon::Sha256Hex(testcommon::ReadBytes(p)), e["sha256"].str) << p;
        }
    }
    if (!r.j["entries"].arr.empty()) {
        EXPECT_EQ(run.log_.ends.size(), files);
    }
}

void PrintTo(const Row& r, std::ostream* os) { *os << r.Archive(); }

INSTANTIATE_TEST_SUITE_P(Manifest, RarCorpus, testing::ValuesIn(Rows()),
                         testcommon::CaseNames([](const Row& r) { return r.Archive(); }));

}  // namespace
