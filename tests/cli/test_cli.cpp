// The vorpex command line, run as a program: listing, testing and extracting
// the ZIP and JAR corpus, exit statuses and messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "library/base/helpers.h"
#include "platform/codepage.h"
#include "tests/cli/support.h"
#include "tests/zip_unzip/zip_test_support.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

const std::string kVorpex = VORPEX_CLI;
const std::string kCorpus = std::string(VORPEX_FIXTURES) + "/corpus";

RunResult Vorpex(std::vector<std::string> args, const std::string& cwd = "",
                 const std::vector<std::string>& env = {"VORPEX_PASSWORDS="}) {
    args.insert(args.begin(), kVorpex);
    return RunProgram(args, cwd, env);
}

std::string Zip(const std::string& name) { return kCorpus + "/zip/" + name; }

bool HaveZipTool() { return fs::exists("/usr/bin/zip"); }

// The archives of a manifest that hold plain, readable data.
struct Case {
    std::string folder;
    Json meta;
};
std::vector<Case> GoodArchives() {
    std::vector<Case> out;
    for (const char* folder : {"zip", "jar"})
        for (Json& m : ReadManifest(kCorpus + "/" + folder + "/MANIFEST.jsonl"))
            if (m["expect"].str == "ok") out.push_back({folder, std::move(m)});
    return out;
}

std::string Path(const Case& c) { return kCorpus + "/" + c.folder + "/" + c.meta["archive"].str; }

// The manifest's entries of one corpus archive ("zip/deflate_6.zip"), by name.
std::map<std::string, Json> ManifestEntries(const std::string& rel) {
    const std::string folder = rel.substr(0, rel.find('/'));
    std::map<std::string, Json> out;
    for (const Json& m : ReadManifest(kCorpus + "/" + folder + "/MANIFEST.jsonl"))
        if (folder + "/" + m["archive"].str == rel)
            for (const Json& e : m["entries"].arr) out[e["name"].str] = e;
    return out;
}

// Stored names that step outside the target are put below it instead.
bool Traversal(const Case& c) { return c.meta["archive"].str.rfind("traversal", 0) == 0; }

}  // namespace

TEST(Cli, VersionAndHelp) {
    RunResult r = Vorpex({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vorpex 1.22\n");
    r = Vorpex({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "vorpex x ARCHIVE"));
}

TEST(Cli, UsageErrorsExitTwo) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"q", "a.zip"}, {"t"}, {"x", "a.zip", "-d"}, {"l", "a.zip", "-z"}, {"t", "a", "b", "c"},
             {"a", "a.zip", "-T"}, {"a", "a.zip", "-T", "0", "f"}, {"a", "a.zip", "-T", "2x", "f"},
             {"t", "a.zip", "-T"}, {"x", "a.zip", "-T", "0"}, {"t", "a.zip", "-T", "2x"}, {"l", "a.zip", "-T", "2"}}) {
        const RunResult r = Vorpex(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_TRUE(Contains(r.err, "vorpex: ")) << r.err;
    }
}

TEST(Cli, ArchiveErrorsAreOneLineWithCode) {
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string missing = "/nonexistent/none.zip";
    const std::vector<Row> rows = {
        {{"l", missing}, 2, "vorpex: " + missing + ": File not found (25132)\n"},
        {{"t", missing}, 2, "vorpex: " + missing + ": File not found (25132)\n"},
        {{"x", missing}, 2, "vorpex: " + missing + ": File not found (25132)\n"},
        {{"t", Zip("truncated.zip")}, 2, "vorpex: " + Zip("truncated.zip") + ": Unknown file type (25202)\n"},
        {{"t", kCorpus + "/jar/MANIFEST.jsonl"}, 2,
         "vorpex: " + kCorpus + "/jar/MANIFEST.jsonl: Invalid or unsupported archive type for this operation (25139)\n"},
    };
    for (const Row& row : rows) {
        const RunResult r = Vorpex(row.args);
        EXPECT_EQ(r.status, row.status) << row.args[1];
        EXPECT_EQ(r.err, row.err);
    }
}

TEST(Cli, TestStatuses) {
    struct Row {
        std::string archive;
        std::vector<std::string> extra;
        int status;
        std::string line;  // one expected line of standard output
    };
    const std::vector<Row> rows = {
        {"deflate_6.zip", {}, 0, "code.h: OK\n"},
        {"comment_40000.zip", {}, 0, ": OK\n"},
        {"sfx_pe_rtstring.exe", {}, 0, "sub/dir/nested.txt: OK\n"},
        {"crc_fail_deflate.zip", {}, 1, "random.bin: File fails CRC check\n"},
        {"bad_lho.zip", {}, 1, "text.txt: Inconsistant local header\n"},
        {"7z_deflate64.zip", {}, 0, "code.h: OK\n"},
        {"../../zipmeth/ppmd.zip", {}, 1, "text.txt: Unsupported compression method\n"},
        {"7z_aes256.zip", {"-p", "secret"}, 0, "code.h: OK\n"},
        {"7z_aes256.zip", {"-p", "wrong"}, 1, ": Password failed\n"},
        {"enc_all_secret.zip", {}, 1, ": Password failed\n"},
        {"enc_all_secret.zip", {"-p", "wrong", "-p", "secret"}, 0, "small.txt: OK\n"},
        {"dd_stdin_enc.zip", {"-p", "pw"}, 0, "-: OK\n"},
        {"deflate_6.zip", {"*.txt"}, 0, "text.txt: OK\n"},
        // The last line counts the entries.
        {"deflate_6.zip", {}, 0, "x90.bin: OK\nentries tested: 5, failed: 0\n"},
        {"crc_fail_deflate.zip", {}, 1, "random.bin: File fails CRC check\nentries tested: 2, failed: 1\n"},
        {"7z_deflate64.zip", {}, 0, "\nentries tested: 3, failed: 0\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"t", Zip(row.archive)};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const RunResult r = Vorpex(args);
        EXPECT_EQ(r.status, row.status) << row.archive << "\n" << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, row.line)) << row.archive << "\n" << r.out;
    }
    // The mask leaves the other entries out.
    const RunResult r = Vorpex({"t", Zip("deflate_6.zip"), "*.txt"});
    EXPECT_FALSE(Contains(r.out, "code.h"));
}

TEST(Cli, ListMatchesManifest) {
    for (const Case& c : GoodArchives()) {
        const RunResult r = Vorpex({"l", Path(c)});
        ASSERT_EQ(r.status, 0) << Path(c) << r.err;
        EXPECT_EQ(r.out.rfind("type: " + c.meta["type"].str + "\n", 0), 0u) << r.out;
        int files = 0;
        int64_t total = 0;
        for (const Json& e : c.meta["entries"].arr) {
            if (e["dir"].b) continue;
            ++files;
            total += static_cast<int64_t>(e["size"].num);
            if (Traversal(c)) continue;
            // "<size> ... <name>" with the name last.
            const std::string size = std::to_string(static_cast<int64_t>(e["size"].num));
            EXPECT_TRUE(Contains("\n" + r.out, "\n" + size + " ")) << e["name"].str;
            EXPECT_TRUE(Contains(r.out, " " + e["name"].str + "\n")) << e["name"].str << "\n" << r.out;
        }
        const std::string totals = std::to_string(total) + " ";
        EXPECT_TRUE(Contains(r.out, "% " + std::to_string(files) + " files\n")) << r.out;
        EXPECT_TRUE(Contains(r.out, "\n" + totals)) << r.out;
    }
}

TEST(Cli, ListLineFormat) {
    const RunResult r = Vorpex({"l", Zip("stored.zip")});
    ASSERT_EQ(r.status, 0);
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "type: atZIP");
    std::getline(lines, line);
    // 39 39 0% Stored YYYY-MM-DD HH:MM:SS df068c25 small.txt
    std::istringstream f(line);
    std::string size, packed, ratio, method, date, time, crc, name;
    f >> size >> packed >> ratio >> method >> date >> time >> crc >> name;
    EXPECT_EQ(size, "39");
    EXPECT_EQ(packed, "39");
    EXPECT_EQ(ratio, "0%");
    EXPECT_EQ(method, "Stored");
    EXPECT_EQ(date.size(), 10u);
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(time.size(), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(crc.size(), 8u);
    EXPECT_EQ(name, "small.txt");
}

// A listing that fails still shows the type and what it read before the
// failure; the error comes last, on standard error, with status 2.
TEST(Cli, AFailedListingShowsWhatItRead) {
    struct Row {
        std::string archive, type;
        std::vector<std::string> names;
        std::string error;
        int code;
    };
    const std::vector<Row> rows = {
        {kCorpus + "/tar/truncated.tar", "atTAR", {"small.txt", "text.txt"},
         "Error reading file or unexpected end of file", 25135},
        {kCorpus + "/jar/MANIFEST.jsonl", "atUnknown", {}, "Unknown file type", 25202},
        {"/nonexistent/none.zip", "atFileError", {}, "File not found", 25132},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.archive);
        const std::string errLine =
            "vorpex: " + row.archive + ": " + row.error + " (" + std::to_string(row.code) + ")\n";
        RunResult r = Vorpex({"l", row.archive});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, errLine);
        std::istringstream lines(r.out);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "type: " + row.type);
        for (const std::string& name : row.names) {
            ASSERT_TRUE(std::getline(lines, line));
            EXPECT_TRUE(line.ends_with(" " + name)) << line;
        }
        EXPECT_FALSE(std::getline(lines, line)) << "no totals after a failure: " << line;

        r = Vorpex({"l", "-j", row.archive});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, errLine);
        const Json j = ParseJson(r.out);
        EXPECT_EQ(j["type"].str, row.type) << r.out;
        ASSERT_EQ(j["entries"].arr.size(), row.names.size()) << r.out;
        for (size_t i = 0; i < row.names.size(); ++i) EXPECT_EQ(j["entries"].arr[i]["name"].str, row.names[i]);
        EXPECT_EQ(j["error"]["code"].num, row.code);
        EXPECT_EQ(j["error"]["text"].str, row.error);
        EXPECT_TRUE(j["totals"].IsNull());
    }
}

TEST(Cli, ListJson) {
    const RunResult r = Vorpex({"l", "-j", Zip("sfx_mz_adjusted.exe")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = ParseJson(r.out);
    EXPECT_EQ(j["type"].str, "atZipExe");
    ASSERT_EQ(j["entries"].arr.size(), 3u);
    int64_t sum = 0;
    for (const Json& e : j["entries"].arr) {
        sum += static_cast<int64_t>(e["size"].num);
        EXPECT_EQ(e["crc"].str.size(), 8u);
        EXPECT_FALSE(e["method"].str.empty());
    }
    EXPECT_EQ(static_cast<int64_t>(j["totals"]["size"].num), sum);
    EXPECT_EQ(j["totals"]["files"].num, 3);
    // Names outside ASCII come through intact.
    const Json u = ParseJson(Vorpex({"l", "-j", Zip("name_cp437.zip")}).out);
    bool found = false;
    for (const Json& e : u["entries"].arr) found |= e["name"].str == "caf\xC3\xA9_M\xC3\xBCller.txt";
    EXPECT_TRUE(found);
    // Names marked UTF-8 that are not: the output stays UTF-8, each ill-formed
    // run a U+FFFD, and U+0080 to U+009F escaped like the C0 controls.
    const RunResult bad = Vorpex({"l", "-j", kCorpus + "/cab/cabextract/utf8-stresstest.cab"});
    EXPECT_TRUE(platform::IsValidUtf8(bad.out));
    EXPECT_NE(bad.out.find("\"\\u0080\""), std::string::npos);
    EXPECT_EQ(bad.out.find("\xC2\x80"), std::string::npos);
    EXPECT_NE(bad.out.find("\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""), std::string::npos);
}

TEST(Cli, ExtractMatchesManifest) {
    for (const Case& c : GoodArchives()) {
        TempDir parent;
        const std::string out = parent / "out";
        std::vector<std::string> args = {"x", Path(c), "-d", out, "-o"};
        if (!c.meta["password"].IsNull()) args.insert(args.end(), {"-p", c.meta["password"].str});
        const RunResult r = Vorpex(args);
        EXPECT_EQ(r.status, 0) << Path(c) << "\n" << r.out << r.err;
        for (const Json& e : c.meta["entries"].arr) {
            if (e["dir"].b || e["sha256"].IsNull() || Traversal(c)) continue;
            EXPECT_EQ(Sha256(ReadFile(out + "/" + e["name"].str)), e["sha256"].str)
                << Path(c) << ": " << e["name"].str;
        }
        // Nothing lands beside the target directory.
        int beside = 0;
        for (const auto& d : fs::directory_iterator(parent.path())) beside += d.path() != fs::path(out);
        EXPECT_EQ(beside, 0) << Path(c);
    }
}

// x -O: the matching entries' data, in archive order, and nothing else on
// standard output.
TEST(Cli, ExtractToStandardOutput) {
    struct Row {
        std::string archive;
        std::vector<std::string> mask;
        std::vector<std::string> names;  // whose data comes out, in order
    };
    const std::vector<Row> rows = {
        {"zip/deflate_6.zip", {"text.txt"}, {"text.txt"}},
        {"zip/deflate_6.zip", {"*.bin"}, {"binary.bin", "x90.bin"}},
        {"gzip/data.tar.gz", {}, {"data.tar"}},
        {"tar/gnu_default.tar", {"sub/*"}, {"sub/dir/nested.txt"}},
        // Solid: the entries before are decoded, not written.
        {"rar/libarchive/test_read_format_rar5_multiple_files_solid.rar", {"test3.bin"}, {"test3.bin"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.archive);
        TempDir t;
        std::vector<std::string> args = {"x", kCorpus + "/" + row.archive, "-O"};
        args.insert(args.end(), row.mask.begin(), row.mask.end());
        const RunResult r = Vorpex(args, t.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::map<std::string, Json> entries = ManifestEntries(row.archive);
        size_t at = 0;
        for (const std::string& name : row.names) {
            const Json& e = entries.at(name);
            const size_t size = static_cast<size_t>(e["size"].num);
            EXPECT_EQ(Sha256(r.out.substr(at, size)), e["sha256"].str) << name;
            at += size;
        }
        EXPECT_EQ(at, r.out.size());
        EXPECT_TRUE(fs::is_empty(t.path())) << "nothing is written to disk";
    }
    // A failed entry is reported on standard error; standard output keeps the data alone.
    const RunResult r = Vorpex({"x", Zip("crc_fail_deflate.zip"), "-O", "random.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(Contains(r.out, "File fails CRC check"));
    EXPECT_TRUE(Contains(r.err, "random.bin: File fails CRC check\n")) << r.err;
    EXPECT_TRUE(Contains(r.err, ": File fails CRC check (25118)\n")) << r.err;
}

TEST(Cli, ExtractOptions) {
    TempDir t;
    // -j drops the stored directories.
    RunResult r = Vorpex({"x", Zip("dirs_nested.zip"), "-d", t / "flat", "-j"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(t / "flat/nested.txt"));
    EXPECT_FALSE(fs::exists(t / "flat/sub"));
    // The mask picks entries; the default target is the current directory.
    fs::create_directory(t / "cwd");
    r = Vorpex({"x", Zip("deflate_6.zip"), "*.txt"}, t / "cwd");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(t / "cwd/text.txt"));
    EXPECT_FALSE(fs::exists(t / "cwd/code.h"));
}

TEST(Cli, ExistingFilesOverwriteRules) {
    struct Row {
        std::vector<std::string> flags;
        bool replaced;
    };
    // Standard input is not a terminal here, so the default skips.
    for (const Row& row : std::vector<Row>{{{"-o"}, true}, {{"-n"}, false}, {{}, false}}) {
        TempDir t;
        WriteFile(t / "small.txt", "old");
        std::vector<std::string> args = {"x", Zip("stored.zip"), "-d", t.path(), "small.txt"};
        args.insert(args.end(), row.flags.begin(), row.flags.end());
        const RunResult r = Vorpex(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(t / "small.txt") != "old", row.replaced);
        EXPECT_EQ(Contains(r.out, "small.txt: skipped"), !row.replaced) << r.out;
    }
}

TEST(Cli, UnwritableTargetNamesTheEntry) {
    TempDir t;
    WriteFile(t / "file", "x");  // a target below a regular file: no one can create it
    const RunResult r = Vorpex({"x", Zip("stored.zip"), "-d", t / "file/out"});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "small.txt: Error opening file\n")) << r.out;
    EXPECT_TRUE(Contains(r.err, ": Error opening file (25134)\n")) << r.err;
}

// An entry that cannot be created is named; the entries after it are
// extracted, and the status tells.
TEST(Cli, AnUncreatableEntryDoesNotEndTheRun) {
    TempDir t;
    WriteFile(t / "sub", "x");  // where the tar's directory sub/ must go
    const RunResult r = Vorpex({"x", kCorpus + "/tar/ustar.tar", "-d", t.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "META-INF/MANIFEST.MF: OK\nsmall.txt: OK\nsub/dir/nested.txt: Error opening file\n");
    EXPECT_EQ(r.err, "vorpex: " + kCorpus + "/tar/ustar.tar: Error opening file (25134)\n");
}

TEST(Cli, TwoPasswords) {
    if (!HaveZipTool()) GTEST_SKIP() << "zip is not installed";
    TempDir t;
    WriteFile(t / "a.txt", std::string(5000, 'a'));
    WriteFile(t / "b.txt", "second file\n");
    const std::string arc = t / "two.zip";
    ASSERT_EQ(RunProgram({"/usr/bin/zip", "-q", "-P", "alpha", arc, "a.txt"}, t.path()).status, 0);
    ASSERT_EQ(RunProgram({"/usr/bin/zip", "-q", "-P", "beta", arc, "b.txt"}, t.path()).status, 0);

    struct Row {
        std::vector<std::string> args;
        std::string env;
        int status;
    };
    const std::vector<Row> rows = {
        {{"-p", "alpha", "-p", "beta"}, "VORPEX_PASSWORDS=", 0},
        {{"-p", "beta", "-p", "alpha"}, "VORPEX_PASSWORDS=", 0},
        {{"-p", "alpha"}, "VORPEX_PASSWORDS=", 1},
        {{"-p", "alpha"}, "VORPEX_PASSWORDS=nothing\nbeta\n", 0},
        {{}, "VORPEX_PASSWORDS=alpha\nbeta", 0},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"t", arc};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = Vorpex(args, "", {row.env});
        EXPECT_EQ(r.status, row.status) << row.env << "\n" << r.out << r.err;
        // Passwords never show.
        EXPECT_FALSE(Contains(r.out + r.err, "alpha") || Contains(r.out + r.err, "beta"));
    }
    TempDir out;
    const RunResult r = Vorpex({"x", arc, "-d", out.path(), "-p", "beta", "-p", "alpha"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(out / "a.txt"), std::string(5000, 'a'));
    EXPECT_EQ(ReadFile(out / "b.txt"), "second file\n");
}

TEST(Cli, RarPasswordsInTurnAndExtraction) {
    // b.txt was stored with one password, d.txt with another.
    const std::string arc = kCorpus + "/rar/libarchive/test_read_format_rar4_encrypted.rar";
    struct Row {
        std::vector<std::string> args;
        std::string env;
        int status;
        std::string line;
    };
    const std::vector<Row> rows = {
        {{}, "VORPEX_PASSWORDS=", 1, "b.txt: Password protected\n"},
        {{"-p", "password"}, "VORPEX_PASSWORDS=", 1, "d.txt: Bad file header\n"},
        {{"-p", "password", "-p", "password2"}, "VORPEX_PASSWORDS=", 0, "d.txt: OK\n"},
        {{"-p", "nothing"}, "VORPEX_PASSWORDS=password2\npassword", 0, "b.txt: OK\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"t", arc};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = Vorpex(args, "", {row.env});
        EXPECT_EQ(r.status, row.status) << row.env << "\n" << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, row.line)) << r.out;
        EXPECT_FALSE(Contains(r.out + r.err, "password2") || Contains(r.out + r.err, "nothing"));
    }
    TempDir out;
    const RunResult r = Vorpex({"x", kCorpus + "/rar/rarfile/rar3-solid.rar", "-d", out.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(out / "stest1.txt").size(), 2048u);
    EXPECT_EQ(ReadFile(out / "stest2.txt"), ReadFile(out / "stest1.txt"));
}

// Encrypted headers are no empty archive: without a password that opens
// them the listing fails; -p and VORPEX_PASSWORDS open them.
TEST(Cli, ListEncryptedHeadersNeedsThePassword) {
    struct Row {
        std::string archive;
        std::vector<std::string> args;
        std::string env;
        int status;
        std::string text;  // in standard output, or standard error on failure
    };
    const std::string rar5 = kCorpus + "/rar/rarfile/rar5-hpsw.rar";
    const std::string rar3 = kCorpus + "/rar/rarfile/rar3-comment-hpsw.rar";
    const std::vector<Row> rows = {
        {rar5, {}, "VORPEX_PASSWORDS=", 2, "Password protected (25190)\n"},
        {rar5, {"-p", "wrong"}, "VORPEX_PASSWORDS=", 2, "Password protected (25190)\n"},
        {rar5, {"-p", "wrong", "-p", "password"}, "VORPEX_PASSWORDS=", 0, " stest2.txt\n4096 "},
        {rar5, {}, "VORPEX_PASSWORDS=password", 0, " stest1.txt\n"},
        {rar3, {}, "VORPEX_PASSWORDS=", 2, "Password protected (25190)\n"},
        {rar3, {"-p", "password"}, "VORPEX_PASSWORDS=", 0, " 2 files\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"l", row.archive};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = Vorpex(args, "", {row.env});
        EXPECT_EQ(r.status, row.status) << row.archive << "\n" << r.out << r.err;
        EXPECT_TRUE(Contains(row.status ? r.err : r.out, row.text)) << r.out << r.err;
        EXPECT_FALSE(Contains(r.out + r.err, "password"));
    }
}

TEST(Cli, AddListTestDelete) {
    TempDir t;
    fs::create_directories(t / "src/sub");
    WriteFile(t / "src/a.txt", "hello\n");
    std::string big;
    for (int i = 0; i < 20000; ++i) big += std::to_string(i) + "\n";
    WriteFile(t / "src/sub/b.txt", big);

    RunResult r = Vorpex({"a", "out.zip", "src/a.txt", "src/sub/b.txt"}, t.path());
    if (Contains(r.err, "not available")) GTEST_SKIP() << "no ZIP writer in this build";
    ASSERT_EQ(r.status, 0) << r.err;
    r = Vorpex({"l", t / "out.zip"});
    EXPECT_TRUE(Contains(r.out, " src/a.txt\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, " src/sub/b.txt\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "% 2 files\n")) << r.out;
    EXPECT_EQ(Vorpex({"t", t / "out.zip"}).status, 0);

    TempDir out;
    EXPECT_EQ(Vorpex({"x", t / "out.zip", "-d", out.path()}).status, 0);
    EXPECT_EQ(ReadFile(out / "src/sub/b.txt"), big);

    // -j stores names only.
    r = Vorpex({"a", "flat.zip", "-j", "src/sub/b.txt"}, t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(Vorpex({"l", t / "flat.zip"}).out, " b.txt\n"));

    r = Vorpex({"d", t / "out.zip", "src/a.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Vorpex({"l", t / "out.zip"});
    EXPECT_FALSE(Contains(r.out, "a.txt")) << r.out;
    EXPECT_TRUE(Contains(r.out, "% 1 files\n")) << r.out;
    // Nothing matched: nothing to do.
    r = Vorpex({"d", t / "out.zip", "none.*"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "Nothing to do (26999)")) << r.err;
}

TEST(Cli, AddRecursesFromTheCurrentDirectory) {
    TempDir t;
    fs::create_directories(t / "src/sub/dir");
    fs::create_directories(t / "src/.git");
    WriteFile(t / "src/top.txt", "top\n");
    WriteFile(t / "src/sub/dir/nested.txt", "nested\n");
    WriteFile(t / "src/.git/config", "not this\n");
    RunResult r = Vorpex({"a", "-r", "../out.zip", "*"}, t / "src");
    if (Contains(r.err, "not available")) GTEST_SKIP() << "no ZIP writer in this build";
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunProgram({"/usr/bin/unzip", "-Z1", t / "out.zip"});
    EXPECT_EQ(r.out, "top.txt\nsub/dir/nested.txt\n");
    EXPECT_EQ(RunProgram({"/usr/bin/unzip", "-tqq", t / "out.zip"}).status, 0);
    // The same files again: nothing to do, the archive stays.
    const std::string before = ReadFile(t / "out.zip");
    r = Vorpex({"a", "-r", "../out.zip", "*"}, t / "src");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "Nothing to do (26999)")) << r.err;
    EXPECT_EQ(ReadFile(t / "out.zip"), before);
    // -m: the sources go once they are in the archive.
    WriteFile(t / "src/new.txt", "new\n");
    EXPECT_EQ(Vorpex({"a", "-m", "../out.zip", "new.txt"}, t / "src").status, 0);
    EXPECT_FALSE(fs::exists(t / "src/new.txt"));
    EXPECT_TRUE(Contains(RunProgram({"/usr/bin/unzip", "-Z1", t / "out.zip"}).out, "new.txt\n"));
}

TEST(Cli, AddLevels) {
    TempDir t;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "\n";
    WriteFile(t / "a.txt", text);
    // -0 stores; -1 to -9 map onto the fast, normal and maximum Deflate
    // types, whose flag bits Info-ZIP names.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", "compression sub-type (deflation):               maximum"},
        {"-9", "compression sub-type (deflation):               maximum"},
        {"-8", "compression sub-type (deflation):               maximum"},
        {"-7", "compression sub-type (deflation):               normal"},
        {"-4", "compression sub-type (deflation):               normal"},
        {"-3", "compression sub-type (deflation):               fast"},
        {"-1", "compression sub-type (deflation):               fast"},
        {"-0", "compression method:                             none (stored)"},
    };
    for (const auto& [flag, want] : rows) {
        SCOPED_TRACE(flag);
        fs::remove(t / "out.zip");
        std::vector<std::string> args = {"a", "out.zip"};
        if (!flag.empty()) args.push_back(flag);
        args.push_back("a.txt");
        RunResult r = Vorpex(args, t.path());
        if (Contains(r.err, "not available")) GTEST_SKIP() << "no ZIP writer in this build";
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Contains(RunProgram({"/usr/bin/unzip", "-Z", "-v", t / "out.zip"}).out, want));
        EXPECT_EQ(RunProgram({"/usr/bin/unzip", "-tqq", t / "out.zip"}).status, 0);
    }
}

// -T picks the threads; the archive does not change with it.
TEST(Cli, AddThreadsGiveTheSameArchive) {
    TempDir t;
    std::string text;
    for (int i = 0; i < 120000; ++i) text += std::to_string(i * 7919 % 100003) + "\n";
    WriteFile(t / "a.txt", text);
    WriteFile(t / "b.txt", text.substr(0, 3000));
    std::string first;
    for (const char* n : {"1", "3"}) {
        SCOPED_TRACE(n);
        fs::remove(t / "out.zip");
        RunResult r = Vorpex({"a", "out.zip", "-T", n, "a.txt", "b.txt"}, t.path());
        if (Contains(r.err, "not available")) GTEST_SKIP() << "no ZIP writer in this build";
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = ReadFile(t / "out.zip");
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first);
        EXPECT_EQ(Vorpex({"t", "out.zip"}, t.path()).status, 0);
    }
}

// ---- names, damage, links and interruptions ----

namespace {

using ziptest::Bytes;
using ziptest::EntrySpec;

Bytes Data(const std::string& s) { return Bytes(s.begin(), s.end()); }

void Save(const std::string& path, const Bytes& b) { testcommon::WriteBytes(path, b); }

// Whether the process has a file below dir open.
bool HoldsFileIn(pid_t pid, const std::string& dir) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind(dir + "/", 0) == 0) return true;
    }
    return false;
}

}  // namespace

TEST(Cli, NamesWithControlCharactersArePrintedEscaped) {
    TempDir t;
    const std::string arc = t / "names.zip";
    Save(arc, ziptest::ZipBuilder().Build({{.name = "a\nb.txt: OK", .data = Data("1"), .method = 0},
                                           {.name = "c\r\x1b[2Jd.txt", .data = Data("2"), .method = 0},
                                           {.name = "e\xC2\x9B" "f.txt", .data = Data("3"), .method = 0}}));
    for (const std::string& cmd : std::vector<std::string>{"l", "t", "x"}) {
        SCOPED_TRACE(cmd);
        std::vector<std::string> args = {cmd, arc};
        if (cmd == "x") args.insert(args.end(), {"-d", t / "out"});
        const RunResult r = Vorpex(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Contains(r.out, "a\\nb.txt: OK")) << r.out;
        EXPECT_TRUE(Contains(r.out, "c\\r\\x1b[2Jd.txt")) << r.out;
        EXPECT_TRUE(Contains(r.out, "e\\u009bf.txt")) << r.out;
        EXPECT_FALSE(Contains(r.out + r.err, "\x1b") || Contains(r.out, "\r") || Contains(r.out, "\xC2\x9B"));
    }
}

TEST(Cli, DamagedDirectoryFailsAfterTheEntriesBeforeIt) {
    TempDir t;
    const std::string arc = t / "damaged.zip";
    Bytes z = ziptest::ZipBuilder().Build(
        {{.name = "a.txt", .data = Data("first"), .method = 0}, {.name = "b.txt", .data = Data("second"), .method = 0}});
    // The second record's name runs far past the directory.
    const size_t second = vorpex::GetLE32(&z[z.size() - 22 + 16]) + 46 + 5;
    z[second + 28] = z[second + 29] = 0xFF;
    Save(arc, z);
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::vector<Row> rows = {
        {{"t", arc}, 1, "a.txt: OK\nentries tested: 1, failed: 0\n"},
        {{"x", arc, "-d", t / "out"}, 1, "a.txt: OK\n"},
        // The listing shows what it read before the damage.
        {{"l", arc}, 2, "type: atZIP\n5 5 0% Stored 2025-01-11 13:33:58 9271ee57 a.txt\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        const RunResult r = Vorpex(row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, "vorpex: " + arc + ": Bad file header (25108)\n");
    }
}

TEST(Cli, ExtractionNeverWritesThroughLinksInTheTarget) {
    for (const std::string& overwrite : std::vector<std::string>{"-o", "-n"}) {
        SCOPED_TRACE(overwrite);
        TempDir t;
        fs::create_directories(t / "out");
        fs::create_directories(t / "outside");
        WriteFile(t / "outside/f", "keep");
        fs::create_symlink(t / "outside/f", t / "out/flink");
        fs::create_directory_symlink(t / "outside", t / "out/dlink");
        const std::string arc = t / "links.zip";
        Save(arc, ziptest::ZipBuilder().Build({{.name = "flink", .data = Data("new"), .method = 0},
                                               {.name = "dlink/x", .data = Data("new"), .method = 0}}));
        const RunResult r = Vorpex({"x", arc, "-d", t / "out", overwrite});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(Contains(r.out, "dlink/x: Error opening file\n")) << r.out;
        EXPECT_EQ(ReadFile(t / "outside/f"), "keep");
        EXPECT_FALSE(fs::exists(t / "outside/x"));
        // Overwriting replaces the link itself; otherwise the link stays.
        EXPECT_EQ(fs::is_symlink(t / "out/flink"), overwrite == "-n");
        EXPECT_EQ(ReadFile(t / "out/flink"), overwrite == "-o" ? "new" : "keep");
    }
}

TEST(Cli, AddNamesWhatItCouldNotTake) {
    TempDir t;
    WriteFile(t / "a.txt", "here\n");
    RunResult r = Vorpex({"a", "out.zip", "missing.txt", "a.txt"}, t.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vorpex: missing.txt: File not found (25132)\n");
    EXPECT_TRUE(Contains(Vorpex({"l", t / "out.zip"}).out, " a.txt\n"));
    // A ZIP64 archive can be read, not updated, and the message says so.
    Bytes z = ziptest::ZipBuilder().Build({{.name = "big.txt", .data = Data("content"), .method = 0}});
    ziptest::MakeZip64(z);
    Save(t / "z64.zip", z);
    EXPECT_EQ(Vorpex({"t", t / "z64.zip"}).out, "big.txt: OK\nentries tested: 1, failed: 0\n");
    r = Vorpex({"a", "z64.zip", "a.txt"}, t.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "Stream read/write error: ZIP64 archives cannot be updated (25197)\n")) << r.err;
    EXPECT_EQ(testcommon::ReadBytes(t / "z64.zip"), z);
}

// Interrupted while extracting, vorpex x removes the file it was writing.
TEST(Cli, InterruptedExtractionLeavesNoPartialFile) {
    TempDir t;
    fs::create_directories(t / "out");
    // 1 GiB of zeros in about a megabyte: the write takes long enough to be caught.
    const std::string arc = t / "zeros.gz";
    {
        gzFile gz = gzopen(arc.c_str(), "wb1");
        ASSERT_NE(gz, nullptr);
        const std::string chunk(1 << 20, '\0');
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(gzwrite(gz, chunk.data(), chunk.size()), static_cast<int>(chunk.size()));
        gzclose(gz);
    }
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const pid_t pid = StartProgram({kVorpex, "x", arc, "-d", t / "out", "-o"});
        ASSERT_GT(pid, 0);
        bool working = false;
        for (int i = 0; i < 20000 && !working; ++i) {
            working = HoldsFileIn(pid, t / "out");
            if (!working) usleep(500);
        }
        EXPECT_TRUE(working);
        kill(pid, sig);
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig);
        EXPECT_TRUE(fs::is_empty(t / "out"));
    }
}

// Interrupted while adding a large file, vorpex a leaves the old archive as
// it was and no temporary file, beside the archive or in $TMPDIR.
TEST(Cli, InterruptedAddLeavesNoTemporaryFiles) {
    TempDir t;
    fs::create_directories(t / "arc");
    fs::create_directories(t / "tmp");
    WriteFile(t / "small.txt", "small\n");
    ASSERT_EQ(Vorpex({"a", t / "arc/old.zip", "small.txt"}, t.path()).status, 0);
    const std::string before = ReadFile(t / "arc/old.zip");
    std::string big(48 << 20, '\0');
    std::mt19937 g(5);
    for (char& c : big) c = static_cast<char>(g());
    WriteFile(t / "big.bin", big);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sig);
        const pid_t pid = StartProgram({kVorpex, "a", t / "arc/old.zip", "big.bin"}, t.path(),
                                       {"TMPDIR=" + t / "tmp"});
        ASSERT_GT(pid, 0);
        // Once the work file in $TMPDIR is open, the add is under way.
        bool working = false;
        for (int i = 0; i < 3000 && !working; ++i) {
            working = HoldsFileIn(pid, t / "tmp");
            if (!working) usleep(10000);
        }
        EXPECT_TRUE(working);
        kill(pid, sig);
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig);
        EXPECT_EQ(ReadFile(t / "arc/old.zip"), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(t / "arc"), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::is_empty(t / "tmp"));
    }
}
