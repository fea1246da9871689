// Every archive of the zip, jar and zip-legacy corpus folders against its manifest, in
// extract and in test mode: contents by sha256, verdicts as listed.
#include <sstream>

#include "tests/common/corpus.h"
#include "tests/zip_unzip/unzip_fixture.h"

using namespace ziptest;
using testcommon::Landing;
using vorpex::TUnZIP;

namespace {

struct CorpusCase {
    std::string folder;
    testcommon::SharedJson entry;
};

std::vector<CorpusCase> LoadCases() {
    std::vector<CorpusCase> out;
    for (const char* folder : {"zip", "jar", "zip-legacy"}) {
        fs::path dir = fs::path(VORPEX_FIXTURES) / "corpus" / folder;
        for (Json& j : ReadManifest(dir / "MANIFEST.jsonl")) out.push_back({folder, testcommon::Share(std::move(j))});
    }
    return out;
}

vorpex::TArcType TypeOf(const std::string& t) {
    if (t == "atZIP") return vorpex::atZIP;
    if (t == "atZipExe") return vorpex::atZipExe;
    return vorpex::atUnknown;
}

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

class CorpusTest : public UnzipTest, public ::testing::WithParamInterface<CorpusCase> {
protected:
    void RunOne(bool extract) {
        const CorpusCase& c = GetParam();
        const Json& m = c.entry;
        if (c.folder == "zip-legacy" && !vorpex::zip::CanDecodeMethod(1)) GTEST_SKIP() << "older methods not built";
        fs::path archive = fs::path(VORPEX_FIXTURES) / "corpus" / c.folder / m["archive"].str;
        TUnZIP z;
        Prepare(z, archive, TypeOf(m["type"].str));
        // What the resource pass of detection records for the PE stub.
        if (m["archive"].str == "sfx_pe_rtstring.exe") {
            vorpex::RunCtx().SfxZipOffset = 15360;
            z.ArchiveStart = 15361;
        }
        if (m["password"].kind == Json::String) z.SetPasswords({m["password"].str});
        if (extract)
            z.Extract();
        else
            z.Test();

        const std::string expect = m["expect"].str;
        // Landing path -> sha256 ("*" where the manifest leaves it open, as
        // for a manifest the jar tool rewrote; the CRC check covers those).
        std::map<std::string, std::string> want;
        std::map<std::string, std::string> method;
        size_t files = 0;
        for (const Json& e : m["entries"].arr) {
            if (e["dir"].b) continue;
            ++files;
            want[Landing(e["name"].str)] = e["sha256"].kind == Json::String ? e["sha256"].str : "*";
            method[Landing(e["name"].str)] = e["method"].str;
        }
        auto got = Extracted();
        for (auto& [path, sha] : want)
            if (sha == "*" && got.count(path)) got[path] = "*";
        if (!extract) {
            EXPECT_TRUE(got.empty()) << "test mode wrote files";
        }

        if (expect == "ok") {
            EXPECT_TRUE(log_.errors.empty()) << ::testing::PrintToString(log_.errors);
            EXPECT_EQ(log_.ends.size(), files);
            for (auto& e : log_.ends) EXPECT_TRUE(e.second) << e.first;
            if (extract) {
                EXPECT_EQ(got, want);
            }
            EXPECT_TRUE(Boxes().empty());
        } else if (expect == "refused") {
            EXPECT_EQ(log_.errors, std::vector<int>{vorpex::err::InvalidArcType});
            EXPECT_TRUE(got.empty());
        } else if (expect == "unsupported-method") {
            EXPECT_FALSE(Boxes().empty());
            for (auto& b : Boxes()) EXPECT_EQ(b, "Unsupported compression method");
            EXPECT_EQ(log_.ends.size(), files);
            // Entries of a foreign method fail their check (their output
            // file stays, empty); stored ones arrive intact.
            for (auto& [fn, pass] : log_.ends) {
                const std::string path = Landing(fs::path(fn).filename().string());
                EXPECT_EQ(pass, StartsWith(method[path], "0 store")) << fn;
                if (pass && extract) {
                    EXPECT_EQ(got[path], want[path]) << fn;
                }
            }
        } else if (expect == "crc-fail") {
            EXPECT_TRUE(log_.errors.empty());
            EXPECT_EQ(log_.ends.size(), files);
            int failed = 0;
            for (auto& e : log_.ends) failed += e.second ? 0 : 1;
            EXPECT_EQ(failed, 1);
            for (auto& [fn, pass] : log_.ends) {
                const std::string path = Landing(fs::path(fn).filename().string());
                if (pass && extract) {
                    EXPECT_EQ(got[path], want[path]) << fn;
                }
            }
        } else if (expect == "bad-header") {
            ASSERT_FALSE(log_.errors.empty());
            const int last = log_.errors.back();
            EXPECT_TRUE(last == vorpex::err::UnknownFileType || last == vorpex::err::InconsistentLocalHeader ||
                        last == vorpex::err::HeaderIdError)
                << last;
            for (auto& [path, sha] : got) EXPECT_EQ(sha, want[path]) << path;
        } else {
            ADD_FAILURE() << "unknown verdict " << expect;
        }
        EXPECT_LE(log_.deactivate, 1);
    }
};

TEST_P(CorpusTest, Extract) { RunOne(true); }
TEST_P(CorpusTest, Test) { RunOne(false); }

INSTANTIATE_TEST_SUITE_P(Zip, CorpusTest, ::testing::ValuesIn(LoadCases()),
                         testcommon::CaseNames(
                             [](const CorpusCase& c) { return c.folder + "_" + c.entry["archive"].str; }));
