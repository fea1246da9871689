// Start-up: the command-line rule, the headless platform choice, the program's exit status.
#include <gtest/gtest.h>

#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/common/files.h"
#include "tool/startup.h"

namespace {

TEST(CommandLineJar, ExactlyOneJarArgument) {
    EXPECT_EQ(kavelin::CommandLineJar({"/apps/Game.JaR"}), QString("/apps/Game.JaR"));
    EXPECT_EQ(kavelin::CommandLineJar({"game.jar"}), QString("game.jar"));
    EXPECT_EQ(kavelin::CommandLineJar({}), std::nullopt);
    EXPECT_EQ(kavelin::CommandLineJar({"/apps/game.zip"}), std::nullopt);
    EXPECT_EQ(kavelin::CommandLineJar({"a.jar", "b.jar"}), std::nullopt);
    EXPECT_EQ(kavelin::CommandLineJar({"/x.jar/readme"}), std::nullopt);
}

TEST(ChooseStartRoad, OffscreenForAJarUsageForAnythingElseWithoutDisplay) {
    using kavelin::StartRoad;
    char prog[] = "kavelin";
    char jar[] = "game.jar";
    char zip[] = "game.zip";
    char* args[] = {prog, jar, jar, nullptr};
    char* withZip[] = {prog, zip, nullptr};
    const struct {
        int argc;
        char** argv;
        const char* display;
        const char* wayland;
        StartRoad road;
        const char* platform;
    } cases[] = {
        {2, args, nullptr, nullptr, StartRoad::Headless, "offscreen"},
        {1, args, nullptr, nullptr, StartRoad::Usage, ""},
        {3, args, nullptr, nullptr, StartRoad::Usage, ""},
        {2, withZip, nullptr, nullptr, StartRoad::Usage, ""},
        {2, args, ":0", nullptr, StartRoad::Window, ""},
        {1, args, ":0", nullptr, StartRoad::Window, ""},
        {2, args, nullptr, "wayland-0", StartRoad::Window, ""},
    };
    for (const auto& c : cases) {
        ::unsetenv("QT_QPA_PLATFORM");
        if (c.display) ::setenv("DISPLAY", c.display, 1); else ::unsetenv("DISPLAY");
        if (c.wayland) ::setenv("WAYLAND_DISPLAY", c.wayland, 1); else ::unsetenv("WAYLAND_DISPLAY");
        EXPECT_EQ(kavelin::ChooseStartRoad(c.argc, c.argv), c.road) << c.argc << (c.display ? c.display : "");
        const char* p = std::getenv("QT_QPA_PLATFORM");
        EXPECT_EQ(std::string(p ? p : ""), c.platform);
    }
    // A platform the user chose decides, display or not: one that shows no
    // window leaves only the JAR road, and is kept for it.
    const struct {
        const char* platform;
        const char* display;
        int argc;
        StartRoad road;
    } chosen[] = {
        {"minimal", nullptr, 1, StartRoad::Usage},      {"offscreen", ":0", 1, StartRoad::Usage},
        {"offscreen:fontengine=freetype", nullptr, 3, StartRoad::Usage},
        {"minimal", nullptr, 2, StartRoad::Headless},   {"offscreen", ":0", 2, StartRoad::Headless},
        {"xcb", nullptr, 1, StartRoad::Window},         {"wayland", nullptr, 2, StartRoad::Window},
    };
    for (const auto& c : chosen) {
        ::setenv("QT_QPA_PLATFORM", c.platform, 1);
        if (c.display) ::setenv("DISPLAY", c.display, 1); else ::unsetenv("DISPLAY");
        EXPECT_EQ(kavelin::ChooseStartRoad(c.argc, args), c.road) << c.platform << " " << c.argc;
        EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), c.platform);
    }
    ::unsetenv("DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("kavelin_run_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "tmp");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Runs the program without any display or runtime directory (on the Qt
    // platform given, if any); returns its exit status, 124 when it did not end.
    int RunWithoutDisplay(const std::string& args, const std::string& platform = "") {
        const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR TMPDIR='" +
                                (dir_ / "tmp").string() + "' " +
                                (platform.empty() ? "" : "QT_QPA_PLATFORM=" + platform + " ") +
                                "timeout 60 '" KAVELIN_BIN "' " + args + " 2>'" + (dir_ / "stderr.txt").string() + "'";
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Path(const std::string& name) const { return "'" + (dir_ / name).string() + "'"; }
    std::string Stderr() const { return testcommon::ReadText(dir_ / "stderr.txt"); }
    std::filesystem::path dir_;
};

TEST_F(Program, ListsAJarHeadlessAndExitsQuietly) {
    std::filesystem::copy_file(std::string(VORPEX_FIXTURES) + "/corpus/jar/game.jar", dir_ / "game.jar");
    std::ofstream(dir_ / "text.jar") << "not an archive";
    EXPECT_EQ(RunWithoutDisplay(Path("game.jar")), 0);
    EXPECT_EQ(Stderr(), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
    EXPECT_EQ(RunWithoutDisplay(Path("text.jar")), 1);
    EXPECT_EQ(RunWithoutDisplay(Path("missing.jar")), 1);
}

TEST_F(Program, WithoutDisplayAnythingButOneJarIsAUsageError) {
    std::filesystem::copy_file(std::string(VORPEX_FIXTURES) + "/corpus/jar/game.jar", dir_ / "game.jar");
    // No display at all, or a platform chosen that cannot show the window.
    for (const std::string platform : {"", "offscreen", "minimal"})
        for (const std::string& args : {std::string(), Path("game.zip"), Path("game.jar") + " " + Path("game.jar")}) {
            EXPECT_EQ(RunWithoutDisplay(args, platform), 2) << platform << " " << args;
            EXPECT_EQ(Stderr(), kavelin::kUsage) << platform << " " << args;
        }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "game.jad"));
}

TEST_F(Program, AChosenWindowlessPlatformRunsTheJarRoadQuietly) {
    std::filesystem::copy_file(std::string(VORPEX_FIXTURES) + "/corpus/jar/game.jar", dir_ / "game.jar");
    for (const std::string platform : {"offscreen", "minimal"}) {
        EXPECT_EQ(RunWithoutDisplay(Path("game.jar"), platform), 0) << platform;
        EXPECT_EQ(Stderr(), "") << platform;
        EXPECT_TRUE(std::filesystem::exists(dir_ / "game.jad"));
        EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
        std::filesystem::remove(dir_ / "game.jad");
    }
}

}  // namespace
