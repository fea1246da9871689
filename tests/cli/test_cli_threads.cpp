// vorpex t and x with -T 1, 2 and 4 on ZIP archives of many entries, clean
// and damaged: the same lines, messages, exit status and files every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "tests/cli/support.h"
#include "tests/common/tree.h"
#include "tests/zip_unzip/zip_test_support.h"

namespace fs = std::filesystem;
using namespace testsupport;
using ziptest::Bytes;
using ziptest::EntrySpec;

namespace {

const std::string kVorpex = VORPEX_CLI;
constexpr int kEntries = 60;

// Entries of uneven sizes, so that workers finish out of order.
std::vector<EntrySpec> ManyEntries() {
    std::vector<EntrySpec> out;
    uint32_t seed = 12345;
    for (int i = 0; i < kEntries; ++i) {
        const size_t size = (static_cast<size_t>(i) * 7919u) % 90000u + 1;
        Bytes data(size);
        for (uint8_t& b : data) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>('a' + (seed >> 16) % (i % 3 ? 4 : 26));
        }
        out.push_back({.name = "d" + std::to_string(i % 5) + "/e" + std::to_string(i) + ".txt",
                       .data = std::move(data), .method = static_cast<uint16_t>(i % 4 ? 8 : 0)});
    }
    return out;
}

// Entry i's data stored changed: its CRC fails.
void BreakData(std::vector<EntrySpec>& e, int i) {
    e[i].method = 0;
    e[i].rawData = e[i].data;
    e[i].rawData[e[i].rawData.size() / 2] ^= 0x55;
    e[i].useRaw = true;
}

// Entry i's local header loses its signature: the run ends there.
void BreakLocal(Bytes& z, const std::string& name) {
    const auto at = std::search(z.begin(), z.end(), name.begin(), name.end());
    ASSERT_NE(at, z.end());
    z[static_cast<size_t>(at - z.begin()) - 30] = 'X';
}

struct Case {
    std::string name;
    Bytes (*make)();
    std::string existing;  // a file already in the target ("" none)
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"clean", [] { return ziptest::ZipBuilder().Build(ManyEntries()); }, ""},
        {"existing_file", [] { return ziptest::ZipBuilder().Build(ManyEntries()); }, "d3/e13.txt"},
        {"bad_crc",
         [] {
             auto e = ManyEntries();
             BreakData(e, 7);
             BreakData(e, 41);
             return ziptest::ZipBuilder().Build(e);
         },
         ""},
        {"bad_local",
         [] {
             auto e = ManyEntries();
             BreakData(e, 9);
             Bytes z = ziptest::ZipBuilder().Build(e);
             BreakLocal(z, e[33].name);
             return z;
         },
         ""},
        // Without a password the run ends at the encrypted entry.
        {"encrypted",
         [] {
             auto e = ManyEntries();
             e[21].password = "pw";
             return ziptest::ZipBuilder().Build(e);
         },
         ""},
        // The same file twice, a file where a directory goes and the reverse.
        {"same_paths",
         [] {
             auto e = ManyEntries();
             e[3].name = e[2].name;
             e[4].name = "f";
             e[5].name = "f/inner.txt";
             e[11].name = "g/inner.txt";
             e[12].name = "g";
             return ziptest::ZipBuilder().Build(e);
         },
         ""},
    };
    return cases;
}

struct Outcome {
    RunResult run;
    std::map<std::string, std::string> files;
};

class ThreadsSameAsOne : public ::testing::TestWithParam<std::tuple<size_t, std::string>> {};

TEST_P(ThreadsSameAsOne, LinesStatusAndFiles) {
    const Case& c = Cases()[std::get<0>(GetParam())];
    const std::string mode = std::get<1>(GetParam());
    TempDir t;
    const std::string arc = t / "many.zip";
    testcommon::WriteBytes(arc, c.make());
    auto run = [&](const std::string& threads) {
        const std::string out = t / ("out" + threads);
        fs::create_directories(out);
        if (!c.existing.empty()) {
            fs::create_directories(fs::path(out + "/" + c.existing).parent_path());
            WriteFile(out + "/" + c.existing, "kept");
        }
        std::vector<std::string> args = {kVorpex, mode == "t" ? "t" : "x", arc, "-T", threads};
        if (mode != "t") args.insert(args.end(), {"-d", out});
        if (mode == "x_o") args.push_back("-o");
        Outcome o{RunProgram(args, "", {"VORPEX_PASSWORDS="}), testcommon::TreeHashes(out)};
        // The archive's path is the same in every run; the target's is not.
        for (std::string* s : {&o.run.out, &o.run.err})
            for (size_t at; (at = s->find(out)) != std::string::npos;) s->replace(at, out.size(), "OUT");
        return o;
    };
    const Outcome one = run("1");
    EXPECT_FALSE(one.run.out.empty());
    for (const std::string threads : {"2", "4"}) {
        const Outcome many = run(threads);
        EXPECT_EQ(many.run.out, one.run.out) << threads;
        EXPECT_EQ(many.run.err, one.run.err) << threads;
        EXPECT_EQ(many.run.status, one.run.status) << threads;
        EXPECT_EQ(many.files, one.files) << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(Zip, ThreadsSameAsOne,
                         ::testing::Combine(::testing::Range<size_t>(0, 6), ::testing::Values("t", "x", "x_o")),
                         [](const auto& info) {
                             return Cases()[std::get<0>(info.param)].name + "_" + std::get<1>(info.param);
                         });

// The damage is where it is said to be: a test that passes whatever the
// run does would prove nothing.
TEST(ThreadsSameAsOne, CasesFailWhereMeant) {
    struct Row {
        size_t c;
        int status;
        std::string line;
    };
    for (const Row& row : std::vector<Row>{{0, 0, "entries tested: 60, failed: 0\n"},
                                           {2, 1, "d1/e41.txt: File fails CRC check\n"},
                                           {3, 1, "d3/e33.txt: Inconsistant local header\n"},
                                           {4, 1, ": Password failed\n"}}) {
        TempDir t;
        testcommon::WriteBytes(t / "a.zip", Cases()[row.c].make());
        const RunResult r = RunProgram({kVorpex, "t", t / "a.zip", "-T", "2"}, "", {"VORPEX_PASSWORDS="});
        EXPECT_EQ(r.status, row.status) << Cases()[row.c].name;
        EXPECT_NE(r.out.find(row.line), std::string::npos) << Cases()[row.c].name << "\n" << r.out;
        // Nothing after the end of a stopped run.
        if (row.c >= 3) {
            EXPECT_EQ(r.out.find("e59.txt"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
