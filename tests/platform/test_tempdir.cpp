#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/tempdir.h"

namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = platform::MakePrivateTempDir("vorpex-tempdir-");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { platform::DeleteTree(dir_); }
    void Write(const std::string& rel, const std::string& text = "x") {
        const fs::path p = fs::path(dir_) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    std::string dir_;
};

TEST_F(TempDir, IsNewAndPrivate) {
    struct stat st;
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(fs::path(dir_).filename().string().find("vorpex-tempdir-"), std::string::npos);
    const std::string other = platform::MakePrivateTempDir("vorpex-tempdir-");
    EXPECT_NE(other, dir_);
    platform::DeleteTree(other);
}

TEST_F(TempDir, DeleteTreeTakesLockedContentButNotWhatLinksPointAt) {
    const std::string outside = platform::MakePrivateTempDir("vorpex-outside-");
    std::ofstream(outside + "/keep.txt") << "mine";
    Write("a/b/c.txt");
    Write("a/readonly.txt");
    ::chmod((dir_ + "/a/readonly.txt").c_str(), 0400);
    ::chmod((dir_ + "/a/b").c_str(), 0500);
    fs::create_directory_symlink(outside, fs::path(dir_) / "link");
    platform::DeleteTree(dir_);
    EXPECT_FALSE(fs::exists(dir_));
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
    platform::DeleteTree(outside);
    EXPECT_FALSE(fs::exists(outside));
    platform::DeleteTree(dir_ + "/missing");  // nothing there: nothing happens
}

TEST_F(TempDir, FindFileNoCasePrefersTheExactSpelling) {
    Write("META-INF/MANIFEST.MF");
    EXPECT_EQ(platform::FindFileNoCase(dir_, "meta-inf/manifest.mf"), dir_ + "/META-INF/MANIFEST.MF");
    Write("meta-inf/manifest.mf");
    EXPECT_EQ(platform::FindFileNoCase(dir_, "meta-inf/manifest.mf"), dir_ + "/meta-inf/manifest.mf");
    EXPECT_EQ(platform::FindFileNoCase(dir_, "META-INF/MANIFEST.MF"), dir_ + "/META-INF/MANIFEST.MF");
    EXPECT_EQ(platform::FindFileNoCase(dir_, "Meta-Inf/Manifest.mf"), dir_ + "/META-INF/MANIFEST.MF");
}

TEST_F(TempDir, FindFileNoCaseTriesEveryMatchingDirectory) {
    fs::create_directories(fs::path(dir_) / "META-INF");
    Write("Meta-Inf/Manifest.MF");
    EXPECT_EQ(platform::FindFileNoCase(dir_, "meta-inf/manifest.mf"), dir_ + "/Meta-Inf/Manifest.MF");
}

TEST_F(TempDir, FindFileNoCaseGivesOnlyRegularFiles) {
    fs::create_directories(fs::path(dir_) / "meta-inf/manifest.mf");
    EXPECT_EQ(platform::FindFileNoCase(dir_, "meta-inf/manifest.mf"), "");
    Write("secret", "outside");
    fs::create_directories(fs::path(dir_) / "x");
    fs::create_symlink(fs::path(dir_) / "secret", fs::path(dir_) / "x/manifest.mf");
    EXPECT_EQ(platform::FindFileNoCase(dir_, "x/manifest.mf"), "");
    EXPECT_EQ(platform::FindFileNoCase(dir_, "nothing/here"), "");
    EXPECT_EQ(platform::FindFileNoCase(dir_, ""), "");
}

}  // namespace
