// Private directories after their process: removed on a signal, and as stale
// ones by the next start.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/tempclean.h"
#include "platform/tempdir.h"

namespace {

namespace fs = std::filesystem;

// A process id that is certainly gone: a child that ended and was reaped.
pid_t GonePid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class TempClean : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = platform::MakePrivateTempDir("vorpex-tempclean-");
        ASSERT_FALSE(root_.empty());
        const char* old = std::getenv("TMPDIR");
        if (old != nullptr) oldTmp_ = old;
        ::setenv("TMPDIR", (root_ + "/").c_str(), 1);
    }
    void TearDown() override {
        if (oldTmp_.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        platform::DeleteTree(root_);
    }
    void MakeTree(const std::string& dir) {
        fs::create_directories(root_ + "/" + dir + "/locked/deep");
        std::ofstream(root_ + "/" + dir + "/locked/deep/file") << "x";
        ::chmod((root_ + "/" + dir + "/locked").c_str(), 0500);
    }
    std::string root_;
    std::string oldTmp_;
};

TEST_F(TempClean, PrefixNamesTheProcess) {
    EXPECT_EQ(platform::ProcessTempPrefix("kavelin"), "kavelin-" + std::to_string(::getpid()) + "-");
    EXPECT_EQ(platform::TempBase(), root_);
    const std::string made = platform::MakePrivateTempDir(platform::ProcessTempPrefix("kavelin"));
    EXPECT_EQ(fs::path(made).parent_path().string(), root_);
}

TEST_F(TempClean, StaleDirectoriesOfGoneProcessesGoOthersStay) {
    const std::string gone = std::to_string(GonePid());
    const std::string alive = std::to_string(::getpid());
    MakeTree("kavelin-" + gone + "-aB3xYz");
    MakeTree("kavelin-" + alive + "-aB3xYz");   // a live process's
    MakeTree("kavelin-1-aB3xYz");               // init's: alive, whoever made it
    MakeTree("kavelin-aB3xYz");                 // no process named
    MakeTree("kavelin-" + gone + "-");          // nothing after the id
    MakeTree("kavelin-" + gone + "x-aB3xYz");   // not an id
    MakeTree("other-" + gone + "-aB3xYz");      // not ours
    std::ofstream(root_ + "/kavelin-" + gone + "-file") << "a file, not a directory";
    const std::string outside = root_ + "/outside";
    fs::create_directories(outside);
    std::ofstream(outside + "/keep") << "mine";
    fs::create_directory_symlink(outside, root_ + "/kavelin-" + gone + "-link");

    platform::RemoveStaleTempDirs("kavelin");
    std::vector<std::string> kept = {"kavelin-" + gone + "-",         "kavelin-" + gone + "-file",
                                     "kavelin-" + gone + "-link",     "kavelin-" + gone + "x-aB3xYz",
                                     "kavelin-" + alive + "-aB3xYz",  "kavelin-1-aB3xYz",
                                     "kavelin-aB3xYz",                "other-" + gone + "-aB3xYz",
                                     "outside"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Names(root_), kept);
    EXPECT_TRUE(fs::exists(outside + "/keep"));
}

class OnSignal : public TempClean, public ::testing::WithParamInterface<int> {};

// A child makes its directories and waits; the signal must take them and end it.
TEST_P(OnSignal, TheProcessDirectoriesGoAndTheSignalEndsIt) {
    const int sig = GetParam();
    MakeTree("kavelin-1-keepme");  // another process's: stays
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::signal(sig, SIG_DFL);
        platform::RemoveTempDirsOnSignals("kavelin");
        for (int i = 0; i < 2; ++i) {
            const std::string dir = platform::MakePrivateTempDir(platform::ProcessTempPrefix("kavelin"));
            fs::create_directories(dir + "/META-INF/sub");
            std::ofstream(dir + "/META-INF/sub/MANIFEST.MF") << "MIDlet-Name: x\r\n";
            ::chmod((dir + "/META-INF").c_str(), 0500);
        }
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(Names(root_).size(), 3u);
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(Names(root_), std::vector<std::string>{"kavelin-1-keepme"});
}

INSTANTIATE_TEST_SUITE_P(Signals, OnSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM  ? "TERM"
                                                : info.param == SIGINT ? "INT"
                                                                       : "HUP");
                         });

}  // namespace
