// What every reader does when an entry's output fails, across the formats:
// an output that cannot be created is 25134, a write the disk refuses is
// 25114 and its partial file goes, a name that leaves no file is 25140; the
// entries after it still have their turn. Small corpus archives, each run
// clean first to learn its files, then with one of those faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/base/morvane.h"
#include "library/detect/arctype.h"
#include "library/detect/detect.h"
#include "library/dispatch.h"
#include "tests/common/faults.h"
#include "tests/common/files.h"
#include "tests/common/reader_log.h"
#include "tests/common/tree.h"

namespace fs = std::filesystem;
using namespace testcommon;
using Bytes = std::vector<uint8_t>;

namespace {

struct Format {
    const char* name;     // for the test's name
    const char* archive;  // below tests/fixtures/corpus
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

const Format kFormats[] = {
    {"arc", "arc/made/sfx_mz_image1000.exe"}, {"arj", "arj/arj_text_t1.arj"},
    {"bh", "bh/bh_zero_hsize.bh"},            {"cab", "cab/libmspack/reserve_---.cab"},
    {"gzip", "gzip/fextra.gz"},               {"ha", "ha/ha0999_dirs.ha"},
    {"lha", "lha/lha_lh6_l1.lzh"},            {"rar", "rar/rarfile/unicode2.rar"},
    {"tar", "tar/entry_513.tar"},             {"zip", "zip/traversal_abs.zip"},
    {"zoo", "zoo/zoo_comment.zoo"},
};

struct Outcome {
    RunLog log;
    std::vector<std::string> boxes;
    std::map<std::string, std::string> files;
};

// One run over the archive bytes, in a file named like the original (some
// types are told by the extension); before runs first (the target made).
Outcome RunOver(const std::string& name, const Bytes& archive, bool extract,
                const std::function<void(const fs::path&)>& before = {}) {
    TempDir tmp;
    const fs::path path = tmp.path() / fs::path(name).filename();
    const fs::path out = tmp.path() / "out";
    WriteBytes(path, archive);
    fs::create_directories(out);
    if (before) before(out);
    vorpex::InstallArcTypeDetection();
    vorpex::TMorvane m;
    m.SetArchiveFile(path.string());
    std::unique_ptr<vorpex::TUnBase> x = vorpex::CreateExtractor(m.ArcType(), nullptr);
    Outcome o;
    if (!x) return o;
    BoxCapture boxes;
    Record(*x, o.log, out.string() + "/");
    x->SetArchiveFile(path.string());
    x->SetFileSpec("*");
    x->SetExtractDir(out.string());
    extract ? x->Extract() : x->Test();
    testcommon::DisarmFault();
    o.boxes = boxes.texts();
    o.files = TreeHashes(out);
    return o;
}

bool Has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

class RunFaults : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        bytes_ = ReadBytes(fs::path(VORPEX_FIXTURES) / "corpus" / GetParam().archive);
        clean_ = RunOver(GetParam().archive, bytes_, true);
        ASSERT_FALSE(clean_.log.ends.empty());
        for (const auto& [name, pass] : clean_.log.ends) ASSERT_TRUE(pass) << name;
        // The first entry that writes anything.
        for (const auto& [name, pass] : clean_.log.ends)
            if (clean_.files.count(name) && clean_.files[name] != kEmptySha) {
                victim_ = name;
                break;
            }
        ASSERT_FALSE(victim_.empty());
    }

    // Every file of the clean run but the victim, as it was.
    void ExpectOthers(const Outcome& o) const {
        std::map<std::string, std::string> want = clean_.files;
        want.erase(victim_);
        EXPECT_EQ(o.files, want);
        EXPECT_EQ(o.log.Count("deactivate"), 1);
    }

    static inline const std::string kEmptySha = Sha256Hex(std::string());
    Bytes bytes_;
    Outcome clean_;
    std::string victim_;
};

TEST_P(RunFaults, AnOutputThatCannotBeCreatedIsReportedAndTheRunGoesOn) {
    const Outcome o = RunOver(GetParam().archive, bytes_, true, [&](const fs::path& out) { fs::create_directories(out / victim_); });
    EXPECT_TRUE(Has(o.log.events, "error 25134 " + fs::path(victim_).filename().string())) << victim_;
    EXPECT_FALSE(Has(o.log.events, "end " + victim_ + " pass"));
    EXPECT_EQ(o.log.Count("error 26999 "), 0);
    EXPECT_EQ(o.log.Count("end "), static_cast<int>(clean_.log.ends.size()) - 1);
    std::map<std::string, std::string> want = clean_.files;
    want.erase(victim_);
    std::map<std::string, std::string> got = o.files;
    got.erase(victim_);  // the directory in its place
    EXPECT_EQ(got, want);
}

TEST_P(RunFaults, AWriteTheDiskRefusesIsAWriteErrorAndLeavesNoPartialFile) {
    ArmFault(platform::IoOp::Write, 1, ENOSPC);
    const Outcome o = RunOver(GetParam().archive, bytes_, true);
    const std::string base = fs::path(victim_).filename().string();
    // The gzip reader's decoder says so in its message box.
    EXPECT_TRUE(Has(o.log.events, "error 25114 " + base) || Has(o.boxes, "Error writing to file")) << victim_;
    EXPECT_TRUE(Has(o.log.events, "end " + victim_ + " fail"));
    for (int code : o.log.errors) EXPECT_EQ(code, vorpex::err::WriteError);
    EXPECT_EQ(o.log.Count("end "), static_cast<int>(clean_.log.ends.size()));
    ExpectOthers(o);
}

INSTANTIATE_TEST_SUITE_P(Formats, RunFaults, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& i) { return std::string(i.param.name); });

// ---- names that leave no file ----

// A name of the same length that reduces to nothing: "./././.." and the like.
std::string Nameless(size_t n) {
    std::string s;
    while (s.size() < n) s += "./";
    s.resize(n);
    if (s.back() == '/') s.back() = '.';
    return s;
}

// Header checks the formats keep over the name.
void FixHeader(const std::string& format, Bytes& b, size_t namePos) {
    if (format == "lha") {
        // Level 0/1: the name at 22, the sum of the header bytes at 1.
        const size_t h = namePos - 22;
        uint8_t sum = 0;
        for (size_t i = h + 2; i < h + 2 + b[h]; ++i) sum = static_cast<uint8_t>(sum + b[i]);
        b[h + 1] = sum;
    } else if (format == "arj") {
        size_t h = namePos;
        while (h > 0 && !(b[h] == 0x60 && b[h + 1] == 0xEA)) --h;
        const size_t size = b[h + 2] | (b[h + 3] << 8);
        const uint32_t crc = vorpex::Crc32Of(b.data() + h + 4, size);
        for (int i = 0; i < 4; ++i) b[h + 4 + size + i] = static_cast<uint8_t>(crc >> (8 * i));
    } else if (format == "tar") {
        const size_t h = namePos / 512 * 512;
        for (size_t i = 148; i < 156; ++i) b[h + i] = ' ';
        unsigned sum = 0;
        for (size_t i = 0; i < 512; ++i) sum += b[h + i];
        std::snprintf(reinterpret_cast<char*>(b.data() + h + 148), 8, "%06o", sum);
        b[h + 155] = ' ';
    }
}

class NamesThatLeaveNoFile : public RunFaults {};

TEST_P(NamesThatLeaveNoFile, AreReportedAndFailWithTheirData) {
    // The victim's stored name, wherever the format keeps it, made nameless.
    const std::string format = GetParam().name;
    const std::string& stored = victim_;
    const std::string empty = Nameless(stored.size());
    Bytes b = bytes_;
    size_t found = 0;
    for (auto it = std::search(b.begin(), b.end(), stored.begin(), stored.end()); it != b.end();
         it = std::search(it + 1, b.end(), stored.begin(), stored.end())) {
        std::copy(empty.begin(), empty.end(), it);
        FixHeader(format, b, static_cast<size_t>(it - b.begin()));
        ++found;
    }
    ASSERT_GT(found, 0u);
    for (const bool extract : {true, false}) {
        SCOPED_TRACE(extract ? "extract" : "test");
        const Outcome o = RunOver(GetParam().archive, b, extract);
        EXPECT_EQ(o.log.Count("error 25140 "), 1) << ::testing::PrintToString(o.log.events);
        EXPECT_EQ(o.log.Count("end  fail"), 1) << ::testing::PrintToString(o.log.events);
        EXPECT_EQ(o.log.Count("end "), static_cast<int>(clean_.log.ends.size()));
        if (extract) ExpectOthers(o);
    }
}

const Format kNamed[] = {
    {"arc", "arc/made/sfx_mz_image1000.exe"}, {"arj", "arj/arj_text_t1.arj"}, {"bh", "bh/bh_zero_hsize.bh"},
    {"lha", "lha/lha_lh6_l1.lzh"},            {"tar", "tar/entry_513.tar"},   {"zip", "zip/traversal_abs.zip"},
    {"zoo", "zoo/zoo_comment.zoo"},
};

INSTANTIATE_TEST_SUITE_P(Formats, NamesThatLeaveNoFile, ::testing::ValuesIn(kNamed),
                         [](const ::testing::TestParamInfo<Format>& i) { return std::string(i.param.name); });

}  // namespace
