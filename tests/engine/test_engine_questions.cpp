// vxe_run's password question and vxe_cancel, through the shared library
// only: what the progress window of libvorpex.so stands on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "library/engine/vorpex_engine.h"
#include "tests/common/corpus.h"
#include "tests/common/sha256.h"

namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& rel) { return testcommon::Fixtures() + "/corpus/" + rel; }

std::map<std::string, std::string> Wanted(const std::string& folder, const std::string& archive) {
    for (const testcommon::CorpusRow& row : testcommon::LoadCorpus({folder}))
        if (row.Name() == archive) return testcommon::WantedFiles(row.row);
    ADD_FAILURE() << "no manifest row for " << archive;
    return {};
}

// Landing name -> sha256 of every regular file below dir.
std::map<std::string, std::string> FilesIn(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& f : fs::recursive_directory_iterator(dir)) {
        if (!f.is_regular_file()) continue;
        std::ifstream in(f.path(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out[fs::relative(f.path(), dir).string()] = testcommon::Sha256Hex(data);
    }
    return out;
}

class Scratch {
public:
    Scratch() : dir_(fs::temp_directory_path() / ("vxe-questions-" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~Scratch() { fs::remove_all(dir_); }
    const fs::path& path() const { return dir_; }

private:
    fs::path dir_;
};

// What a run asks and tells, and how the caller answers.
struct Script {
    std::vector<std::string> answers;  // one per question; past them, no answer
    bool cancelWhenAsked = false;
    std::string cancelInEntry;         // cancels at this entry's first progress step short of 100
    bool cancelAtReplace = false;
    vxe_archive* archive = nullptr;

    int asked = 0;
    bool cancelled = false;
    std::string current;
};

int RunScript(const std::string& path, int mode, const fs::path& dir, Script& s, unsigned flags = 0) {
    if (vxe_open_file(path.c_str(), &s.archive) != VXE_OK) return -1;
    vxe_events ev{};
    ev.user = &s;
    ev.begin = [](void* u, const char* name) { static_cast<Script*>(u)->current = name; };
    ev.progress = [](void* u, const char* name, int percent) {
        auto* s = static_cast<Script*>(u);
        if (!s->cancelInEntry.empty() && s->cancelInEntry == name && percent > 0 && percent < 100 && !s->cancelled) {
            s->cancelled = true;
            vxe_cancel(s->archive);
        }
    };
    ev.replace = [](void* u, const char*) {
        auto* s = static_cast<Script*>(u);
        if (s->cancelAtReplace) {
            s->cancelled = true;
            vxe_cancel(s->archive);
        }
        return 1;
    };
    vxe_on_password(
        s.archive,
        [](void* u, const char*, char* buf, size_t size) {
            auto* s = static_cast<Script*>(u);
            const int k = s->asked++;
            if (s->cancelWhenAsked) {
                // The right answer given with the cancel must not be tried.
                std::strncpy(buf, s->answers.empty() ? "" : s->answers.back().c_str(), size - 1);
                vxe_cancel(s->archive);
                return 1;
            }
            if (k >= static_cast<int>(s->answers.size())) return 0;
            std::strncpy(buf, s->answers[static_cast<size_t>(k)].c_str(), size - 1);
            return 1;
        },
        &s);
    const int rc = vxe_run(s.archive, mode, mode == VXE_RUN_EXTRACT ? dir.c_str() : nullptr, nullptr, flags, &ev);
    vxe_close(s.archive);
    s.archive = nullptr;
    return rc;
}

struct Encrypted {
    const char* folder;
    const char* archive;
    const char* password;
};

class EngineQuestion : public ::testing::TestWithParam<Encrypted> {
protected:
    std::string Path() const { return Fixture(std::string(GetParam().folder) + "/" + GetParam().archive); }
    std::map<std::string, std::string> Want() const { return Wanted(GetParam().folder, GetParam().archive); }
};

// A wrong answer, then the right one, which then opens the entries after it
// without asking again.
TEST_P(EngineQuestion, AnsweredPasswordOpensEveryEntry) {
    Scratch out;
    Script s;
    s.answers = {"not the password", GetParam().password};
    EXPECT_EQ(RunScript(Path(), VXE_RUN_EXTRACT, out.path(), s), VXE_OK);
    EXPECT_EQ(s.asked, 2);
    EXPECT_EQ(FilesIn(out.path()), Want());
}

// No answer: the question came, the entries fail, and no file holds what a
// missing password made of them.
TEST_P(EngineQuestion, UnansweredQuestionLeavesNoFile) {
    Scratch out;
    Script s;
    RunScript(Path(), VXE_RUN_EXTRACT, out.path(), s);
    EXPECT_GE(s.asked, 1);
    EXPECT_TRUE(FilesIn(out.path()).empty());
}

// Cancelled at the question: asked once, nothing tried, nothing written.
TEST_P(EngineQuestion, CancelledQuestionEndsTheRun) {
    Scratch out;
    Script s;
    s.answers = {GetParam().password};
    s.cancelWhenAsked = true;
    EXPECT_EQ(RunScript(Path(), VXE_RUN_EXTRACT, out.path(), s), VXE_E_CANCELLED);
    EXPECT_EQ(s.asked, 1);
    EXPECT_TRUE(FilesIn(out.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, EngineQuestion,
                         ::testing::Values(Encrypted{"zip", "enc_all_secret.zip", "secret"},
                                           Encrypted{"bh", "bh_encrypted.bh", "BlakHole!23"},
                                           Encrypted{"rar", "rarfile/rar5-psw.rar", "password"}),
                         testcommon::CaseNames([](const Encrypted& c) { return c.archive; }));

// A cancel in the middle of an entry: that entry's file goes, no entry after
// it is written, every file that stays is whole; the test mode ends as well.
struct Cut {
    const char* folder;
    const char* archive;
};

class EngineCancel : public ::testing::TestWithParam<Cut> {};

TEST_P(EngineCancel, MidEntryLeavesNoPartialFile) {
    const Cut& c = GetParam();
    const std::string path = Fixture(std::string(c.folder) + "/" + c.archive);
    const auto want = Wanted(c.folder, c.archive);
    ASSERT_EQ(want.count("text.txt"), 1u);
    {
        // A cancel while no run is on is not kept for the next run.
        vxe_archive* a = nullptr;
        ASSERT_EQ(vxe_open_file(path.c_str(), &a), VXE_OK);
        EXPECT_EQ(vxe_cancel(a), VXE_OK);
        EXPECT_EQ(vxe_run(a, VXE_RUN_TEST, nullptr, nullptr, 0, nullptr), VXE_OK);
        vxe_close(a);
    }
    for (const int mode : {VXE_RUN_EXTRACT, VXE_RUN_TEST}) {
        Scratch out;
        Script s;
        s.cancelInEntry = "text.txt";
        EXPECT_EQ(RunScript(path, mode, out.path(), s), VXE_E_CANCELLED) << mode;
        EXPECT_TRUE(s.cancelled) << mode;
        const auto got = FilesIn(out.path());
        EXPECT_EQ(got.count("text.txt"), 0u) << mode;
        EXPECT_LT(got.size(), want.size() - 1) << mode;
        for (const auto& [name, sha] : got) EXPECT_EQ(sha, want.at(name)) << name;
    }
}

// Cancelled at the replace question: that file is kept as it was, and the
// run ends before the next entry.
TEST_P(EngineCancel, AtReplaceKeepsTheFileAndStops) {
    const Cut& c = GetParam();
    Scratch out;
    std::ofstream(out.path() / "text.txt") << "old";
    Script s;
    s.cancelAtReplace = true;
    EXPECT_EQ(RunScript(Fixture(std::string(c.folder) + "/" + c.archive), VXE_RUN_EXTRACT, out.path(), s, VXE_X_FLAT),
              VXE_E_CANCELLED);
    std::ifstream in(out.path() / "text.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "old");
    const auto want = Wanted(c.folder, c.archive);
    EXPECT_LT(FilesIn(out.path()).size(), want.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, EngineCancel,
                         ::testing::Values(Cut{"zip", "stored.zip"}, Cut{"lha", "lha_lh0_l1.lzh"},
                                           Cut{"tar", "backup.tar"}),
                         testcommon::CaseNames([](const Cut& c) { return c.archive; }));

}  // namespace
