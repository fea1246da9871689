// Start-up: the command-line rule, the headless platform choice, the program's exit status.
#include <gtest/gtest.h>

#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(ChooseHeadlessPlatform, OffscreenOnlyForAJarWithoutDisplay) {
    char prog[] = "kavelin";
    char jar[] = "game.jar";
    char zip[] = "game.zip";
    char* withJar[] = {prog, jar, nullptr};
    char* withZip[] = {prog, zip, nullptr};
    auto platformAfter = [](int argc, char** argv, const char* display) {
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("WAYLAND_DISPLAY");
        if (display) ::setenv("DISPLAY", display, 1); else ::unsetenv("DISPLAY");
        kavelin::ChooseHeadlessPlatform(argc, argv);
        const char* p = std::getenv("QT_QPA_PLATFORM");
        return std::string(p ? p : "");
    };
    EXPECT_EQ(platformAfter(2, withJar, nullptr), "offscreen");
    EXPECT_EQ(platformAfter(2, withJar, ":0"), "");
    EXPECT_EQ(platformAfter(2, withZip, nullptr), "");
    EXPECT_EQ(platformAfter(1, withJar, nullptr), "");
    ::unsetenv("DISPLAY");
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    kavelin::ChooseHeadlessPlatform(2, withJar);
    EXPECT_EQ(std::getenv("QT_QPA_PLATFORM"), nullptr);
    ::unsetenv("WAYLAND_DISPLAY");
}

// Runs the program with one argument and no display at all; returns its exit status.
int RunWithoutDisplay(const std::string& arg) {
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" KAVELIN_BIN "' '" + arg +
                            "' 2>/dev/null";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Program, ListsAJarHeadlessAndExits) {
    const auto dir = std::filesystem::temp_directory_path() / ("kavelin_run_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(std::string(VORPEX_FIXTURES) + "/corpus/jar/game.jar", dir / "game.jar");
    std::ofstream(dir / "text.jar") << "not an archive";
    EXPECT_EQ(RunWithoutDisplay((dir / "game.jar").string()), 0);
    EXPECT_EQ(RunWithoutDisplay((dir / "text.jar").string()), 1);
    EXPECT_EQ(RunWithoutDisplay((dir / "missing.jar").string()), 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
