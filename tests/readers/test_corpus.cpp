// Every archive of the readers' corpus folders against its manifest, in
// extract and in test mode, through the road the vorpex command takes:
// detection, the extractor of the detected type, the run.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "library/base/morvane.h"
#include "library/detect/arctype.h"
#include "library/detect/detect.h"
#include "library/detect/formats.h"
#include "library/dispatch.h"
#include "tests/common/corpus.h"
#include "tests/common/files.h"
#include "tests/common/reader_log.h"
#include "tests/common/tree.h"

namespace fs = std::filesystem;
using namespace testcommon;

namespace {

// The folders this test covers; each reader adds its own.
const std::vector<std::string> kFolders = {"arc", "arj", "bh", "cab", "gzip", "ha", "lha", "pak", "tar", "zoo"};

// Rows whose output differs from their entry list: the first cabinet
// of a set gives the files of the whole set; a cabinet whose first header is
// damaged gives the files of the good header found past it.
const std::map<std::string, std::map<std::string, std::string>> kOutputs = {
    {"cab/cabextract/split-1.cab",
     {{"small1.bin", "416e95ff9e088dca5fa43eeb41acb104852a6c812f3762ac72d6801d1da0ccc2"},
      {"small2.bin", "1b1366101b3cd6297c0852d133686887b4539c4d5d4e7a96eb944d04c2d9deb0"},
      {"medium1.bin", "35a052709780ba369567875f644a0cc97059298f0724429a191d066fb27f05c4"},
      {"medium2.bin", "998ef19336dd0c9e953b33c109c943fa362a1b5f6aa7649d6f33a6a31a6f4e6e"},
      {"small3.bin", "b536a2d99a7df05436cdaa5d73467d2fc180239b75c946e2110a8226670aaaa7"},
      {"medium3.bin", "bdf7ca7b9e81e4833cea630fde20e16420285eafc53b41b3487dff027c9e0894"}}},
    {"cab/libmspack/search_tricky1.cab",
     {{"hello.c", "64df1b1e403b6636236bde07ead5039c8a74f91dd3c27d5d6249b46c9e62131d"},
      {"welcome.c", "5b4e00033bbbd82cbec442f906cff18790cb043783cf7ea1bd25067ec954a562"}}},
};

// Rows whose landing names the manifest cannot give: it reads names that
// are not UTF-8 as Latin-1 (the readers take code page 437). Their data are
// checked by sha256.
const std::set<std::string> kNamesDiffer = {
    // Names of separators only land nowhere, and the file "absolute/path"
    // stands where a later entry needs a directory: no tree holds them all.
    "cab/cabextract/dirwalk-vulns.cab",
    "cab/cabextract/encoding-koi8.cab",
    "cab/cabextract/encoding-latin1.cab",
    "cab/cabextract/encoding-sjis.cab",
    "cab/libarchive/test_read_format_cab_filename_cp932.cab",
};

// Rows whose verdict depends on what the system reads. ARC's own encryption
// is not read, so that entry fails with or without its password.
const std::map<std::string, std::string> kVerdicts = {
    {"arc/unarc-rs/license_cypted.arc", "crc-fail"},
    // PAK's own methods 10 and 11 have no public description to decode them by.
    {"pak/unarc-rs/license.pak", "unsupported-method"},
    {"pak/unarc-rs/license_crushed.pak", "unsupported-method"},
    // Its header declares 2,449,473,601 bytes in a file of 329, the same
    // header test_read_format_cab_skip_malformed.cab has (bad-header there).
    {"cab/libarchive/test_read_format_cab_lzx_oob.cab", "bad-header"},
    // Its file table lies at 0x8D568A1A in a file of 152 bytes: no entry is there.
    {"cab/libmspack/cve-2015-4471-lzx-under-read.cab", "bad-header"},
};

// The manifest's file entries (directories and volume labels are none).
size_t FileEntries(const Json& row) {
    size_t n = 0;
    for (const Json& e : row["entries"].arr) n += !e["dir"].b && !e["label"].b;
    return n;
}

// Rows where a file stands where a later entry needs a directory: extracting
// them reports those entries as outputs that cannot be created.
const std::set<std::string> kBlockedOutputs = {"cab/cabextract/dirwalk-vulns.cab"};

// Codes by which a reader refuses what it cannot decode.
const std::set<int> kRefusals = {vorpex::err::UnsupportedMethod, vorpex::err::LzxNotSupported,
                                 vorpex::err::PasswordProtected, vorpex::err::UnsupportedVersion};

class ReaderCorpus : public ::testing::TestWithParam<CorpusRow> {
protected:
    void RunOne(bool extract) {
        const CorpusRow& c = GetParam();
        const std::string path = c.Archive().string();
        TempDir tmp;
        const fs::path out = tmp.path() / "out";
        fs::create_directories(out);

        vorpex::InstallArcTypeDetection();
        vorpex::TMorvane m;
        m.SetArchiveFile(path);
        const vorpex::TArcType type = m.ArcType();
        EXPECT_EQ(ArcTypeName(type), c.row["type"].str);
        // As the vorpex command decides: HA and PAK are read there only.
        const bool can = (extract ? vorpex::CanExtract(type) : vorpex::CanTest(type)) || vorpex::ReadByCommandOnly(type);
        std::unique_ptr<vorpex::TUnBase> x = can ? vorpex::CreateExtractor(type, nullptr) : nullptr;
        // Refused by its type, or by the reader of its type (below).
        if (c.Expect() == "refused" && !x) return;
        ASSERT_TRUE(x) << "no reader for " << ArcTypeName(type);

        RunLog log;
        BoxCapture boxes;
        Record(*x, log, out.string() + "/");
        if (c.row["password"].kind == Json::String) x->SetPasswords({c.row["password"].str});
        x->SetArchiveFile(path);
        x->SetFileSpec("*");
        x->SetExtractDir(out.string());
        if (extract)
            x->Extract();
        else
            x->Test();

        auto got = TreeHashes(out);
        if (!extract) {
            EXPECT_TRUE(got.empty()) << "test mode wrote files";
        }
        const std::string key = c.folder + "/" + c.Name();
        const auto special = kOutputs.find(key);
        auto want = special != kOutputs.end() ? special->second : WantedFiles(c.row);
        for (auto& [p, sha] : want)
            if (sha == "*" && got.count(p)) got[p] = "*";
        // Whatever passed its check arrived intact. The later cabinets of a
        // set give files that other rows of the folder list.
        const bool namesDiffer = kNamesDiffer.count(key) > 0;
        std::set<std::string> shas;
        for (const CorpusRow& r : LoadCorpus({c.folder}))
            for (const Json& e : r.row["entries"].arr)
                if (!namesDiffer || r.Name() == c.Name()) shas.insert(e["sha256"].str);
        for (const auto& [name, pass] : log.ends) {
            if (!extract || !pass) continue;
            if (want.count(name))
                EXPECT_EQ(got[name], want.at(name)) << name;
            else
                EXPECT_TRUE(shas.count(got[name]) || shas.count("")) << name << " " << got[name];  // "": no sha given
        }
        // A run that began also ended, once.
        EXPECT_LE(log.Count("deactivate"), 1);
        if (log.Count("activate")) {
            EXPECT_EQ(log.Count("deactivate"), 1);
        }

        const auto verdict = kVerdicts.find(c.folder + "/" + c.Name());
        const std::string expect = verdict != kVerdicts.end() ? verdict->second : c.Expect();
        const auto failed = [&] {
            int n = 0;
            for (const auto& e : log.ends) n += !e.second;
            return n;
        };
        const std::string trace = ::testing::PrintToString(log.events) + " boxes " +
                                  ::testing::PrintToString(boxes.texts());
        if (extract && kBlockedOutputs.count(key)) {
            EXPECT_FALSE(log.errors.empty()) << trace;
            for (int code : log.errors) EXPECT_EQ(code, vorpex::err::OpenError) << trace;
            log.errors.clear();
        }
        if (expect == "ok") {
            EXPECT_TRUE(log.errors.empty()) << trace;
            EXPECT_TRUE(boxes.texts().empty()) << trace;
            EXPECT_EQ(failed(), 0) << trace;
            if (namesDiffer) {
                EXPECT_FALSE(log.ends.empty()) << trace;
            } else {
                // One end per file entry, even where names land on each other.
                const size_t files = special != kOutputs.end() ? want.size() : FileEntries(c.row);
                EXPECT_EQ(log.ends.size(), files) << trace;
                if (extract) {
                    EXPECT_EQ(got, want);
                }
            }
        } else if (expect == "crc-fail") {
            EXPECT_GE(failed() + log.Count("error 25118"), 1) << trace;
        } else if (expect == "bad-header" || expect == "bad-data") {
            EXPECT_FALSE(log.errors.empty()) << trace;
        } else if (expect == "later-volume") {
            // Opened on its own: the files that began in an earlier cabinet
            // are refused for want of it, the others come out whole.
            EXPECT_EQ(failed(), 0) << trace;
            for (int code : log.errors) EXPECT_EQ(code, vorpex::err::NeedFirstDisk) << trace;
            EXPECT_FALSE(log.errors.empty()) << trace;
        } else if (expect == "unsupported-method" || expect == "recognise" || expect == "refused") {
            bool refused = !boxes.texts().empty();
            for (int code : log.errors) refused |= kRefusals.count(code) > 0;
            EXPECT_TRUE(refused) << trace;
        } else {
            ADD_FAILURE() << "no rule for the verdict " << expect;
        }
    }
};

TEST_P(ReaderCorpus, Extract) { RunOne(true); }
TEST_P(ReaderCorpus, Test) { RunOne(false); }

INSTANTIATE_TEST_SUITE_P(Corpus, ReaderCorpus, ::testing::ValuesIn(LoadCorpus(kFolders)),
                         CaseNames(RowTestName));

}  // namespace

// Every type value of a format that the jobs test has its reader; a format
// the jobs only list has one only where the command line reads it.
TEST(FormatTable, ReadersWhereTheJobsOfferThem) {
    for (const vorpex::FormatRow& f : vorpex::Formats())
        for (int t = 0; t < vorpex::kArcTypeCount; ++t) {
            if (!f.Has(t)) continue;
            const auto type = static_cast<vorpex::TArcType>(t);
            EXPECT_EQ(vorpex::CreateExtractor(type, nullptr) != nullptr, f.Tests() || vorpex::ReadByCommandOnly(type))
                << f.name << " " << vorpex::ArcTypeId(t);
            EXPECT_EQ(vorpex::FormatOf(t), &f);
        }
}
