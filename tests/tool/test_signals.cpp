// kavelin ended by a signal in the middle of an extraction leaves no private
// directory behind, and a start removes what a killed run left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Ours(const fs::path& tmp) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().starts_with("kavelin-")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Signals : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("kavelin_signals_" + std::to_string(::getpid()) + "_" + name);
        fs::create_directories(dir_ / "tmp");
        fs::create_directories(dir_ / "bin");
        // A copy of the program beside a library whose extraction never ends.
        fs::copy_file(KAVELIN_BIN, dir_ / "bin/kavelin");
        fs::copy_file(STUB_LIBRARY, dir_ / "bin/libvorpex.so");
        fs::copy_file(std::string(VORPEX_FIXTURES) + "/corpus/jar/game.jar", dir_ / "game.jar");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts the copy on the headless road with one JAR (or none); stderr to a file.
    pid_t Start(bool withJar) {
        const std::string program = (dir_ / "bin/kavelin").string();
        const std::string jar = (dir_ / "game.jar").string();
        const std::string tmp = "TMPDIR=" + (dir_ / "tmp").string();
        const std::string ready = "KAVELIN_STUB_READY=" + (dir_ / "ready").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int err = ::open((dir_ / "stderr.txt").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
            if (err >= 0) ::dup2(err, 2);
            char* env[] = {const_cast<char*>(tmp.c_str()), const_cast<char*>(ready.c_str()),
                           const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
            char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(jar.c_str()), nullptr};
            if (!withJar) args[1] = nullptr;
            ::execve(program.c_str(), args, env);
            ::_exit(127);
        }
        return pid;
    }
    fs::path dir_;
};

TEST_P(Signals, EndTheRunAndTakeItsDirectories) {
    const int sig = GetParam();
    const pid_t pid = Start(true);
    ASSERT_GT(pid, 0);
    // Waits for the stub to say the manifest is written (a minute at most).
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 3000 && !fs::exists(dir_ / "ready"); ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(ended) << "ended early with status " << status;
    ASSERT_TRUE(fs::exists(dir_ / "ready"));
    // The run directory and the manifest's, with the manifest in it.
    EXPECT_EQ(Ours(dir_ / "tmp").size(), 2u);
    ::kill(pid, sig);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(Ours(dir_ / "tmp"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Each, Signals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM  ? "TERM"
                                                : info.param == SIGINT ? "INT"
                                                                       : "HUP");
                         });

TEST(StaleDirectories, GoAtTheNextStart) {
    const fs::path dir = fs::temp_directory_path() / ("kavelin_stale_" + std::to_string(::getpid()));
    fs::create_directories(dir / "kavelin-999999999-x/META-INF");
    std::ofstream(dir / "kavelin-999999999-x/META-INF/MANIFEST.MF") << "left by a killed run";
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = "kavelin-" + std::to_string(gone) + "-AbC123";
    const std::string alive = "kavelin-" + std::to_string(::getpid()) + "-AbC123";
    fs::create_directories(dir / stale / "res");
    fs::create_directories(dir / alive);
    // The usage road: no display, no argument.
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TMPDIR='" + dir.string() +
                            "' '" KAVELIN_BIN "' 2>/dev/null";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_FALSE(fs::exists(dir / stale));
    EXPECT_FALSE(fs::exists(dir / "kavelin-999999999-x"));
    EXPECT_TRUE(fs::exists(dir / alive));
    fs::remove_all(dir);
}

}  // namespace
