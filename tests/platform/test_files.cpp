#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vorpex_files_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        file_ = (dir_ / "data.bin").string();
        std::ofstream(file_, std::ios::binary) << "0123456789";
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::string file_;
};

TEST_F(FilesTest, ReadsAndSeeks) {
    platform::File f;
    ASSERT_TRUE(f.Open(file_.c_str()));
    EXPECT_EQ(f.Size(), 10);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(f.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "4567");
    ASSERT_TRUE(f.Seek(8));
    EXPECT_EQ(f.Read(buf, 8), 2);  // short only at the end
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_EQ(f.Read(buf, 8), 0);
    EXPECT_FALSE(f.Seek(-1));
}

TEST_F(FilesTest, OthersMayWriteWhileOpen) {
    platform::File f;
    ASSERT_TRUE(f.Open(file_.c_str()));
    std::ofstream(file_, std::ios::binary | std::ios::app) << "ab";
    EXPECT_EQ(f.Size(), 12);
}

TEST_F(FilesTest, RefusesMissingEmptyAndDirectoryPaths) {
    platform::File f;
    EXPECT_FALSE(f.Open((dir_ / "missing").c_str()));
    EXPECT_FALSE(f.Open(""));
    EXPECT_FALSE(f.Open(nullptr));
    EXPECT_FALSE(f.Open(dir_.c_str()));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Read(nullptr, 0), -1);
    EXPECT_EQ(f.Size(), -1);
}

TEST_F(FilesTest, CloseIsRepeatableAndMoveKeepsTheFile) {
    platform::File a;
    ASSERT_TRUE(a.Open(file_.c_str()));
    platform::File b(std::move(a));
    EXPECT_FALSE(a.IsOpen());
    EXPECT_TRUE(b.IsOpen());
    b.Close();
    b.Close();
    EXPECT_FALSE(b.IsOpen());
}

TEST_F(FilesTest, FindFileSize) {
    EXPECT_EQ(platform::FindFileSize(file_.c_str()), 10);
    EXPECT_EQ(platform::FindFileSize((dir_ / "missing").c_str()), 0);
    EXPECT_EQ(platform::FindFileSize(""), 0);
    EXPECT_EQ(platform::FindFileSize(dir_.c_str()), 0);
}

TEST_F(FilesTest, IsDirectory) {
    EXPECT_TRUE(platform::IsDirectory(dir_.c_str()));
    EXPECT_TRUE(platform::IsDirectory((dir_.string() + "/").c_str()));
    EXPECT_FALSE(platform::IsDirectory(file_.c_str()));
    EXPECT_FALSE(platform::IsDirectory((dir_ / "missing").c_str()));
    EXPECT_FALSE(platform::IsDirectory(""));
}

}  // namespace
