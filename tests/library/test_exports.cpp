// libvorpex.so as a caller sees it: loaded with dlopen, called headless (no
// owner window, no QApplication), so every message goes to standard error
// and nothing waits for an answer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "library/vorpex.h"
#include "tests/cli/support.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

const std::string kCorpus = std::string(VORPEX_FIXTURES) + "/corpus";

class Exports : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Kept mapped after dlclose: the Qt libraries it brought in would go
        // with it and leave their allocations unreachable.
        handle_ = dlopen(VORPEX_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(handle_, nullptr) << dlerror();
        extract_ = reinterpret_cast<VorpexExtractFn>(dlsym(handle_, "_Extract"));
        verify_ = reinterpret_cast<VorpexVerifyFn>(dlsym(handle_, "_Verify"));
        zip_ = reinterpret_cast<VorpexZipFn>(dlsym(handle_, "_Zip"));
        getVer_ = reinterpret_cast<VorpexGetVerFn>(dlsym(handle_, "GetVer"));
        about_ = reinterpret_cast<VorpexAboutFn>(dlsym(handle_, "_About"));
    }
    static void TearDownTestSuite() {
        if (handle_) dlclose(handle_);
        handle_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(extract_ && verify_ && zip_ && getVer_ && about_);
        setenv("VORPEX_PASSWORDS", "", 1);
    }
    // A copy of a corpus archive in the scratch directory.
    std::string Copy(const std::string& rel) {
        const std::string to = tmp_ / fs::path(rel).filename().string();
        fs::copy_file(kCorpus + "/" + rel, to, fs::copy_options::overwrite_existing);
        return to;
    }
    std::string Verify(const std::string& path, std::string* err = nullptr) {
        testing::internal::CaptureStderr();
        const int32_t r = verify_(nullptr, "Verify", path.c_str());
        const std::string e = testing::internal::GetCapturedStderr();
        if (err) *err = e;
        return (r & 0xFFFF) == 0xFFFF ? "yes" : (r & 0xFFFF) == 0 ? "no" : "odd";
    }
    std::string Extract(const std::string& archive, const std::string& dir, const char* mask, int32_t dirs,
                        int32_t overwrite) {
        testing::internal::CaptureStderr();
        extract_(nullptr, "Extract", archive.c_str(), dir.c_str(), mask, dirs, overwrite);
        return testing::internal::GetCapturedStderr();
    }

    static inline void* handle_ = nullptr;
    static inline VorpexExtractFn extract_ = nullptr;
    static inline VorpexVerifyFn verify_ = nullptr;
    static inline VorpexZipFn zip_ = nullptr;
    static inline VorpexGetVerFn getVer_ = nullptr;
    static inline VorpexAboutFn about_ = nullptr;
    TempDir tmp_;
};

}  // namespace

TEST_F(Exports, OnlyTheFiveExportsAreVisible) {
    if (fs::exists("/usr/bin/nm")) {
        const RunResult r = RunProgram({"/usr/bin/nm", "-D", "--defined-only", VORPEX_LIBRARY});
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream lines(r.out);
        std::vector<std::string> names;
        for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.rfind(' ') + 1));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"GetVer", "_About", "_Extract", "_Verify", "_Zip"}));
    }
    for (const char* hidden : {"_ZN6vorpex12FrontExtractEPvPKcS2_S2_S2_ii", "_ZN6vorpex3JobEv"})
        EXPECT_EQ(dlsym(handle_, hidden), nullptr) << hidden;
}

TEST_F(Exports, GetVerAndAbout) {
    const char* a = getVer_();
    const char* b = getVer_();
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "1.22");
    about_(0);
    about_(-1);
    EXPECT_EQ(getVer_(), a);
}

TEST_F(Exports, VerifyAnswers) {
    struct Row {
        const char* archive;
        const char* answer;
    };
    for (const Row& row : {Row{"zip/deflate_6.zip", "yes"}, Row{"zip/comment_3000.zip", "yes"},
                           Row{"zip/sfx_mz_adjusted.exe", "yes"}, Row{"jar/game.jar", "yes"},
                           Row{"zip/comment_40000.zip", "yes"}, Row{"zip/7z_deflate64.zip", "yes"},
                           // Damaged data must not verify.
                           Row{"zip/crc_fail_deflate.zip", "no"}, Row{"zip/truncated.zip", "no"},
                           Row{"zip/bad_lho.zip", "no"},
                           Row{"zip/enc_all_secret.zip", "no"},
                           // The other readers answer too.
                           Row{"gzip/data.tar.gz", "yes"}, Row{"gzip/two_members.gz", "yes"},
                           Row{"gzip/corrupt_crc.gz", "no"}, Row{"gzip/text.txt.Z", "no"},
                           Row{"tar/ustar.tar", "yes"}, Row{"tar/truncated.tar", "no"},
                           Row{"arc/made/arc521_methods.arc", "yes"}, Row{"arc/made/sfx_mz_image1000.exe", "yes"},
                           Row{"zoo/zoo_lzw.zoo", "yes"}, Row{"bh/bh_stored_lh5.bh", "yes"},
                           Row{"arc/made/crafted_bad_crc.arc", "no"}, Row{"zoo/zoo_lh5_high.zoo", "yes"},
                           Row{"bh/bh_encrypted.bh", "no"}})
        EXPECT_EQ(Verify(Copy(row.archive)), row.answer) << row.archive;
}

TEST_F(Exports, RarArchivesVerifyThroughTheEngineAndAreNotExtracted) {
    struct Row {
        const char* archive;
        const char* answer;
    };
    for (const Row& row : {Row{"rar/rarfile/rar3-solid.rar", "yes"}, Row{"rar/rarfile/rar15-comment.rar", "yes"},
                           Row{"rar/libarchive/test_read_format_rar_invalid1.rar", "no"},
                           Row{"rar/rarfile/rar5-solid.rar", "yes"},
                           Row{"rar/libarchive/test_read_format_rar5_bad_tables.rar", "no"}})
        EXPECT_EQ(Verify(Copy(row.archive)), row.answer) << row.archive;
    TempDir out;
    EXPECT_EQ(Extract(Copy("rar/rarfile/rar3-solid.rar"), out.path(), "*.*", -1, -1),
              "Decompress error: Extract not supported for this filetype.\n");
}

TEST_F(Exports, VerifyUsesThePasswordSetting) {
    const std::string arc = Copy("zip/enc_all_secret.zip");
    setenv("VORPEX_PASSWORDS", "nope\nsecret\n", 1);
    std::string err;
    EXPECT_EQ(Verify(arc, &err), "yes");
    EXPECT_EQ(err.find("secret"), std::string::npos);
}

TEST_F(Exports, MissingArchive) {
    const std::string missing = tmp_ / "none.zip";
    std::string err;
    EXPECT_EQ(Verify(missing, &err), "no");
    // Caption: the program's name, every letter after the first in lower case.
    EXPECT_EQ(err, "test_exports: File no exists: " + missing + "\n");
    err = Extract(missing, tmp_ / "out", "*.*", -1, -1);
    EXPECT_EQ(err, "test_exports: File no exists : " + missing + "\n");
    EXPECT_FALSE(fs::exists(tmp_ / "out"));
}

TEST_F(Exports, FlagsTestOnlyTheLow16Bits) {
    struct Row {
        int32_t flag;
        bool dirs;
    };
    const std::string arc = Copy("zip/dirs_nested.zip");
    for (const Row& row : {Row{1, true}, Row{-1, true}, Row{0xFFFF, true}, Row{0x10000, false}, Row{0, false}}) {
        TempDir out;
        Extract(arc, out.path(), "*.*", row.flag, -1);
        EXPECT_EQ(fs::exists(out / "sub/dir/nested.txt"), row.dirs) << row.flag;
        EXPECT_EQ(fs::exists(out / "nested.txt"), !row.dirs) << row.flag;
    }
}

TEST_F(Exports, ExtractMatchesManifest) {
    for (const std::string folder : {"zip", "gzip", "tar"}) {
        for (const Json& m : ReadManifest(kCorpus + "/" + folder + "/MANIFEST.jsonl")) {
            if (m["expect"].str != "ok" || !m["password"].IsNull() || m["archive"].str.rfind("traversal", 0) == 0 ||
                (folder == "gzip" && m["entries"].arr.size() != 1))
                continue;
            const std::string arc = Copy(folder + "/" + m["archive"].str);
            TempDir out;
            Extract(arc, out.path(), "*.*", -1, -1);
            for (const Json& e : m["entries"].arr) {
                if (!e["dir"].b && !e["sha256"].IsNull()) {
                    EXPECT_EQ(Sha256(ReadFile(out / e["name"].str)), e["sha256"].str) << m["archive"].str;
                }
            }
        }
    }
}

// A split set verifies and extracts through its last part; without its
// middle part it does not verify.
TEST_F(Exports, SplitSetsVerifyAndExtract) {
    const fs::path from = fs::path(kCorpus).parent_path() / "zipsplit";
    for (const char* part : {"set.z01", "set.z02", "set.zip"}) fs::copy_file(from / part, tmp_ / part);
    const std::string arc = tmp_ / "set.zip";
    EXPECT_EQ(Verify(arc), "yes");
    TempDir out;
    Extract(arc, out.path(), "*.*", -1, -1);
    for (const char* name : {"long.txt", "notes.md", "tiny.txt"})
        EXPECT_EQ(ReadFile(out / name), ReadFile(from / "content" / name)) << name;
    fs::remove(tmp_ / "set.z02");
    EXPECT_EQ(Verify(arc), "no");
}

TEST_F(Exports, ExistingFilesHeadless) {
    const std::string arc = Copy("zip/stored.zip");
    TempDir out;
    WriteFile(out / "small.txt", "old");
    // Asking without a person answers No.
    std::string err = Extract(arc, out.path(), "small.txt", -1, 0x10000);
    EXPECT_EQ(ReadFile(out / "small.txt"), "old");
    EXPECT_TRUE(Contains(err, "Overwrite file: " + out / "small.txt" + " already exists, overwrite?\n")) << err;
    Extract(arc, out.path(), "small.txt", -1, 1);
    EXPECT_NE(ReadFile(out / "small.txt"), "old");
}

TEST_F(Exports, EmptyTargetMeansTheArchiveDirectory) {
    const std::string arc = Copy("zip/stored.zip");
    Extract(arc, "", "small.txt", -1, -1);
    EXPECT_TRUE(fs::exists(tmp_ / "small.txt"));
}

TEST_F(Exports, ErrorsAndRefusals) {
    // The error box joins the message, the archive path and " . Now exit.".
    const std::string bad = Copy("zip/bad_lho.zip");
    TempDir out;
    std::string err = Extract(bad, out.path(), "*.*", -1, -1);
    EXPECT_TRUE(Contains(err, "Decompess error: Inconsistant local header" + bad + " . Now exit.\n")) << err;
    // A file of no known type is refused.
    const std::string text = tmp_ / "plain.txt";
    WriteFile(text, "just some text, not an archive\n");
    err = Extract(text, out.path(), "*.*", -1, -1);
    EXPECT_EQ(err, "Decompress error: Extract not supported for this filetype.\n");
    EXPECT_EQ(Verify(text, &err), "no");
    EXPECT_EQ(err, "Decompress error: Extract not supported for this filetype.\n");
    // HA and PAK have readers, which only the vorpex command runs.
    for (const char* rel : {"ha/ha0999_asc.ha", "pak/unarc-rs/license_crunched.pak"}) {
        const std::string arc = Copy(rel);
        err = Extract(arc, out.path(), "*.*", -1, -1);
        EXPECT_EQ(err, "Decompress error: Extract not supported for this filetype.\n") << rel;
        EXPECT_EQ(Verify(arc, &err), "no") << rel;
        EXPECT_EQ(err, "Decompress error: Extract not supported for this filetype.\n") << rel;
    }
}

TEST_F(Exports, ZipCreatesTheArchiveAndReportsMissingFiles) {
    const std::string arc = tmp_ / "new.zip";
    const std::string a = tmp_ / "missing1", b = tmp_ / "missing2";
    const char* files[] = {a.c_str(), b.c_str(), nullptr};
    testing::internal::CaptureStderr();
    zip_(nullptr, "Zip", arc.c_str(), files, -1, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fs::exists(arc));
    EXPECT_EQ(fs::file_size(arc), 0u);
    EXPECT_TRUE(Contains(err, "File not found: File not found : " + a + "\n")) << err;
    EXPECT_TRUE(Contains(err, "File not found: File not found : " + b + "\n")) << err;
}

TEST_F(Exports, ZipAddsTheListedFiles) {
    const std::string a = tmp_ / "one.txt", b = tmp_ / "two.txt";
    WriteFile(a, "first\n");
    WriteFile(b, std::string(10000, 'z'));
    const std::string arc = tmp_ / "made.zip";
    const char* files[] = {a.c_str(), b.c_str(), nullptr};
    testing::internal::CaptureStderr();
    zip_(nullptr, "Zip", arc.c_str(), files, 0, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    if (Contains(err, "not available")) GTEST_SKIP() << "no ZIP writer in this build";
    EXPECT_EQ(Verify(arc), "yes") << err;
    TempDir out;
    Extract(arc, out.path(), "*.*", 0, -1);
    EXPECT_EQ(ReadFile(out / "one.txt"), "first\n");
    EXPECT_EQ(ReadFile(out / "two.txt"), std::string(10000, 'z'));
}

TEST_F(Exports, ManifestOfAJarAsTheProgramAsksForIt) {
    const std::string jar = Copy("jar/game_crlf.jar");
    TempDir out;
    const std::string err = Extract(jar, out.path(), "meta-inf\\manifest.mf", -1, -1);
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_EQ(Sha256(ReadFile(out / "META-INF/MANIFEST.MF")),
              "e8e077c258f50c4a2ab504149bb98ea423d3290b70488a9860da6149181e763e");
    // Only that entry.
    EXPECT_FALSE(fs::exists(out / "icon.png"));
}
