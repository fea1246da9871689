// The .jar association through the XDG files, in temporary XDG homes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/association.h"
#include "platform/desktop_entry.h"
#include "platform/tempdir.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Association : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = platform::MakePrivateTempDir("vorpex-xdg-");
        ASSERT_FALSE(root_.empty());
        ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        // Where an installed kavelin.desktop would be: empty unless a test puts one there.
        ::setenv("XDG_DATA_DIRS", (root_ + "/system").c_str(), 1);
    }
    void TearDown() override {
        platform::DeleteTree(root_);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_DIRS");
    }
    std::string Installed() const { return root_ + "/system/applications/kavelin.desktop"; }
    std::string root_;
};

TEST_F(Association, BaseDirectoriesFollowTheEnvironment) {
    EXPECT_EQ(platform::DesktopFilePath(), root_ + "/data/applications/kavelin.desktop");
    EXPECT_EQ(platform::MimeAppsPath(), root_ + "/config/mimeapps.list");
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::XdgDataHome(), "/home/someone/.local/share");
    EXPECT_EQ(platform::XdgConfigHome(), "/home/someone/.config");
    ::setenv("XDG_DATA_DIRS", "relative:/opt/share/::/usr/share", 1);
    EXPECT_EQ(platform::XdgDataDirs(), (std::vector<std::string>{"/opt/share", "/usr/share"}));
    ::unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(platform::XdgDataDirs(), (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
}

// The installed desktop file with this program in it, so the menu keeps its
// name, icon and category while the per-user entry stands in for it.
TEST_F(Association, ThePerUserEntryIsTheInstalledOneRunningThisProgram) {
    const std::string entry = platform::DesktopEntry("/opt/my apps/kavelin");
    std::istringstream installed{std::string(kDesktopEntry)};
    for (std::string line; std::getline(installed, line);) {
        if (line.starts_with("Exec=")) continue;
        EXPECT_NE(entry.find(line + "\n"), std::string::npos) << line;
    }
    EXPECT_NE(entry.find("\nExec=\"/opt/my apps/kavelin\" %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTryExec=/opt/my apps/kavelin\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=application/java-archive;application/x-java-archive;\n"), std::string::npos);
    EXPECT_NE(entry.find("\nIcon=kavelin\n"), std::string::npos);
    EXPECT_EQ(entry.find("Exec=kavelin"), std::string::npos) << entry;
}

// The box and the installed file meet on the one desktop-file id.
TEST_F(Association, AnInstalledEntryCountsAndStays) {
    fs::create_directories(root_ + "/system/applications");
    std::ofstream(Installed()) << kDesktopEntry;
    EXPECT_FALSE(platform::IsAssociated());  // installed, but not the default
    fs::create_directories(root_ + "/config");
    std::ofstream(platform::MimeAppsPath())
        << "[Default Applications]\napplication/java-archive=kavelin.desktop;\n"
           "application/x-java-archive=kavelin.desktop;\n";
    EXPECT_EQ(platform::InstalledDesktopFilePath(), Installed());
    EXPECT_TRUE(platform::IsAssociated());  // made the default elsewhere, say by the file manager

    std::string error;
    ASSERT_TRUE(platform::Associate("/usr/bin/kavelin", error)) << error;
    EXPECT_TRUE(fs::exists(platform::DesktopFilePath()));
    platform::Dissociate();
    EXPECT_FALSE(platform::IsAssociated());
    EXPECT_FALSE(fs::exists(platform::DesktopFilePath()));
    EXPECT_EQ(Read(Installed()), kDesktopEntry);
    EXPECT_EQ(Read(platform::MimeAppsPath()), "[Default Applications]\n");
}

TEST_F(Association, ExecArgumentsAreQuotedWhenTheyMustBe) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/kavelin", "/usr/bin/kavelin"},
        {"/opt/my apps/kavelin", "\"/opt/my apps/kavelin\""},
        {"/opt/a\"b/kavelin", "\"/opt/a\\\\\"b/kavelin\""},
        {"/opt/$x/k`v`", "\"/opt/\\\\$x/k\\\\`v\\\\`\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
        {"/opt/100%/kavelin", "/opt/100%%/kavelin"},
        {"/opt/it's", "\"/opt/it's\""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::QuoteExecArgument(c.path), c.exec) << c.path;
}

TEST_F(Association, OnAndOffOnAnEmptyHome) {
    EXPECT_FALSE(platform::IsAssociated());
    std::string error;
    ASSERT_TRUE(platform::Associate("/opt/my apps/kavelin", error)) << error;
    EXPECT_TRUE(platform::IsAssociated());
    EXPECT_EQ(Read(platform::DesktopFilePath()), platform::DesktopEntry("/opt/my apps/kavelin"));
    EXPECT_EQ(Read(platform::MimeAppsPath()),
              "[Default Applications]\napplication/java-archive=kavelin.desktop;\n"
              "application/x-java-archive=kavelin.desktop;\n");
    // Ticking twice writes the same again.
    ASSERT_TRUE(platform::Associate("/opt/my apps/kavelin", error));
    EXPECT_EQ(Read(platform::MimeAppsPath()),
              "[Default Applications]\napplication/java-archive=kavelin.desktop;\n"
              "application/x-java-archive=kavelin.desktop;\n");
    platform::Dissociate();
    EXPECT_FALSE(platform::IsAssociated());
    EXPECT_FALSE(fs::exists(platform::DesktopFilePath()));
    EXPECT_EQ(Read(platform::MimeAppsPath()), "[Default Applications]\n");
    platform::Dissociate();  // clearing again changes nothing
    EXPECT_EQ(Read(platform::MimeAppsPath()), "[Default Applications]\n");
}

TEST_F(Association, OtherProgramsLinesStay) {
    fs::create_directories(root_ + "/config");
    const std::string before =
        "[Added Associations]\napplication/java-archive=other.desktop;\n\n"
        "[Default Applications]\ntext/plain=editor.desktop;\napplication/java-archive=other.desktop;\n"
        "application/x-java-archive=other.desktop;kavelin.desktop;\n\n[Removed Associations]\nimage/png=x.desktop;\n";
    std::ofstream(platform::MimeAppsPath()) << before;
    EXPECT_FALSE(platform::IsAssociated());
    std::string error;
    ASSERT_TRUE(platform::Associate("/usr/bin/kavelin", error));
    EXPECT_TRUE(platform::IsAssociated());
    // The earlier defaults stay behind ours (ours only once) and come back when the box is cleared.
    EXPECT_EQ(Read(platform::MimeAppsPath()),
              "[Added Associations]\napplication/java-archive=other.desktop;\n\n"
              "[Default Applications]\ntext/plain=editor.desktop;\n"
              "application/java-archive=kavelin.desktop;other.desktop;\n"
              "application/x-java-archive=kavelin.desktop;other.desktop;\n\n"
              "[Removed Associations]\nimage/png=x.desktop;\n");
    platform::Dissociate();
    EXPECT_EQ(Read(platform::MimeAppsPath()),
              "[Added Associations]\napplication/java-archive=other.desktop;\n\n"
              "[Default Applications]\ntext/plain=editor.desktop;\napplication/java-archive=other.desktop;\n"
              "application/x-java-archive=other.desktop;\n\n[Removed Associations]\nimage/png=x.desktop;\n");

    // Our name in someone else's line: only our name goes.
    std::ofstream(platform::MimeAppsPath()) << before;
    platform::Dissociate();
    EXPECT_EQ(Read(platform::MimeAppsPath()),
              "[Added Associations]\napplication/java-archive=other.desktop;\n\n"
              "[Default Applications]\ntext/plain=editor.desktop;\napplication/java-archive=other.desktop;\n"
              "application/x-java-archive=other.desktop;\n\n[Removed Associations]\nimage/png=x.desktop;\n");
}

// A desktop's own list: ticking and clearing the box gives it back byte for byte.
TEST_F(Association, TheEarlierDefaultComesBackWhenTheBoxIsCleared) {
    const std::string fixture = Read(std::string(VORPEX_FIXTURES) + "/association/mimeapps.list");
    ASSERT_NE(fixture.find("application/java-archive=other.desktop;"), std::string::npos);
    fs::create_directories(root_ + "/config");
    std::ofstream(platform::MimeAppsPath()) << fixture;
    std::string error;
    ASSERT_TRUE(platform::Associate("/usr/bin/kavelin", error)) << error;
    EXPECT_TRUE(platform::IsAssociated());
    const std::string ticked = Read(platform::MimeAppsPath());
    EXPECT_NE(ticked.find("\napplication/java-archive=kavelin.desktop;other.desktop;\n"), std::string::npos)
        << ticked;
    EXPECT_NE(ticked.find("\napplication/x-java-archive=kavelin.desktop;\n"), std::string::npos) << ticked;
    platform::Dissociate();
    EXPECT_FALSE(platform::IsAssociated());
    EXPECT_EQ(Read(platform::MimeAppsPath()), fixture);
}

TEST_F(Association, NewLinesGoAtTheEndOfTheGroup) {
    fs::create_directories(root_ + "/config");
    std::ofstream(platform::MimeAppsPath()) << "[Default Applications]\ntext/plain=editor.desktop;\n\n[Other]\na=b\n";
    std::string error;
    ASSERT_TRUE(platform::Associate("/usr/bin/kavelin", error));
    EXPECT_EQ(Read(platform::MimeAppsPath()),
              "[Default Applications]\ntext/plain=editor.desktop;\napplication/java-archive=kavelin.desktop;\n"
              "application/x-java-archive=kavelin.desktop;\n\n[Other]\na=b\n");
}

TEST_F(Association, BothPartsMustBeInPlace) {
    std::string error;
    ASSERT_TRUE(platform::Associate("/usr/bin/kavelin", error));
    fs::remove(platform::DesktopFilePath());
    EXPECT_FALSE(platform::IsAssociated());
    ASSERT_TRUE(platform::Associate("/usr/bin/kavelin", error));
    std::ofstream(platform::MimeAppsPath()) << "[Default Applications]\napplication/java-archive=kavelin.desktop;\n";
    EXPECT_FALSE(platform::IsAssociated());
}

TEST_F(Association, ALinkedListIsWrittenWhereItPoints) {
    fs::create_directories(root_ + "/config");
    fs::create_directories(root_ + "/dotfiles");
    std::ofstream(root_ + "/dotfiles/mimeapps.list") << "[Default Applications]\n";
    fs::create_symlink(root_ + "/dotfiles/mimeapps.list", platform::MimeAppsPath());
    std::string error;
    ASSERT_TRUE(platform::Associate("/usr/bin/kavelin", error));
    EXPECT_TRUE(fs::is_symlink(platform::MimeAppsPath()));
    EXPECT_TRUE(platform::IsAssociated());
}

TEST_F(Association, AnUnwritableHomeGivesTheFileInTheError) {
    // A file where the data directory should be: no directory can be made there, not even by root.
    std::ofstream(root_ + "/data") << "in the way";
    std::string error;
    EXPECT_FALSE(platform::Associate("/usr/bin/kavelin", error));
    EXPECT_NE(error.find(platform::DesktopFilePath()), std::string::npos) << error;
    EXPECT_FALSE(platform::IsAssociated());
}

}  // namespace
