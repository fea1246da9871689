// The public C interface (libvorpex-engine.so), used as another program
// would: only vorpex_engine.h.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/engine/vorpex_engine.h"
#include "tests/common/corpus.h"
#include "tests/common/sha256.h"

namespace testcommon {
// Failure messages name the row, not its bytes.
inline void PrintTo(const CorpusRow& r, std::ostream* os) { *os << r.folder << "/" << r.Name(); }
}  // namespace testcommon

namespace {

namespace fs = std::filesystem;
using testcommon::CorpusRow;

struct Read {
    int open = 0;                               // vxe_open_* result
    std::map<std::string, std::string> files;   // landing name -> sha256 of entries that passed
    std::vector<std::string> failed;            // entries whose read ended in an error
    int end = 0;                                // VXE_END or the walk's failure
};

Read ReadArchive(vxe_archive* a, size_t piece) {
    Read r;
    std::vector<uint8_t> buf(piece);
    const vxe_entry* e = nullptr;
    int rc;
    while ((rc = vxe_next_entry(a, &e)) == VXE_OK) {
        if (e->flags & VXE_ENTRY_DIR) continue;
        std::vector<uint8_t> data;
        int64_t n;
        while ((n = vxe_read(a, buf.data(), buf.size())) > 0) data.insert(data.end(), buf.begin(), buf.begin() + n);
        if (n == -VXE_E_NODATA) continue;
        if (n < 0)
            r.failed.push_back(e->name);
        else
            r.files[testcommon::Landing(e->name)] = testcommon::Sha256Hex(data);
    }
    r.end = rc;
    return r;
}

Read ReadPath(const std::string& path, const std::vector<std::string>& passwords = {}, size_t piece = 4096) {
    vxe_archive* a = nullptr;
    Read r;
    r.open = vxe_open_file(path.c_str(), &a);
    if (r.open != VXE_OK) return r;
    for (const std::string& p : passwords) vxe_add_password(a, p.c_str());
    r = ReadArchive(a, piece);
    vxe_close(a);
    return r;
}

std::string Fixture(const std::string& rel) { return testcommon::Fixtures() + "/corpus/" + rel; }

std::map<std::string, std::string> Wanted(const std::string& folder, const std::string& archive) {
    for (const CorpusRow& row : testcommon::LoadCorpus({folder}))
        if (row.Name() == archive) return testcommon::WantedFiles(row.row);
    ADD_FAILURE() << "no manifest row for " << archive;
    return {};
}

// Two jobs of different formats at once, over and over: neither may see the
// other's entry, output, CRC or keys.
TEST(Engine, TwoArchivesOnTwoThreads) {
    struct Job {
        std::string folder, archive;
        size_t piece;
        std::vector<Read> results;
    };
    std::vector<Job> jobs = {
        {"rar", "libarchive/test_read_format_rar5_compressed.rar", 777, {}},
        {"zip", "deflate_6.zip", 4096, {}},
        {"lha", "lha_lh5_l1.lzh", 1 << 16, {}},
    };
    for (Job& j : jobs) ASSERT_TRUE(fs::exists(Fixture(j.folder + "/" + j.archive))) << j.archive;
    std::vector<std::thread> threads;
    for (Job& j : jobs)
        threads.emplace_back([&j] {
            for (int round = 0; round < 8; ++round) j.results.push_back(ReadPath(Fixture(j.folder + "/" + j.archive), {}, j.piece));
        });
    for (std::thread& t : threads) t.join();
    for (const Job& j : jobs) {
        const auto want = Wanted(j.folder, j.archive);
        ASSERT_FALSE(want.empty());
        for (const Read& r : j.results) {
            EXPECT_EQ(r.open, VXE_OK) << j.archive;
            EXPECT_EQ(r.end, VXE_END) << j.archive;
            EXPECT_TRUE(r.failed.empty()) << j.archive;
            EXPECT_EQ(r.files, want) << j.archive;
        }
    }
}

// Every archive the readers pass reads through the interface with the same
// bytes; damaged ones never end an entry as if it were complete.
struct CorpusCase {
    CorpusRow row;
};

std::vector<CorpusRow> Rows() {
    std::vector<CorpusRow> out;
    for (const CorpusRow& r : testcommon::LoadCorpus({"arc", "arj", "bh", "cab", "gzip", "ha", "lha", "pak", "rar",
                                                      "tar", "zip", "zip-legacy", "zoo", "jar"}))
        if (r.Expect() == "ok" || r.Expect() == "crc-fail") out.push_back(r);
    return out;
}

// Rows whose output is not their entry list: the two members of a gzip file
// one after the other; the files of the good cabinet header found past a
// damaged first one (the manifest lists none).
const std::map<std::string, std::map<std::string, std::string>> kOutputs = {
    {"gzip/two_members.gz", {{"small.txt", "3106d86bfda9554871a61ac88f4adf9af35b273d993c5b6b826a7c0782f55f26"}}},
    {"cab/libmspack/search_tricky1.cab",
     {{"hello.c", "64df1b1e403b6636236bde07ead5039c8a74f91dd3c27d5d6249b46c9e62131d"},
      {"welcome.c", "5b4e00033bbbd82cbec442f906cff18790cb043783cf7ea1bd25067ec954a562"}}},
};

// Rows where the readers' own verdict is not the manifest's (the reader
// tests give the reasons): the interface keeps the readers' verdict.
enum class Kind { Output, NamesDiffer, Damaged, NotDetected, NamesMisread, MethodRefused };
const std::map<std::string, Kind> kSpecial = {
    // PAK's own methods 10 and 11 are not decoded: the entry fails.
    {"pak/unarc-rs/license.pak", Kind::MethodRefused},
    {"pak/unarc-rs/license_crushed.pak", Kind::MethodRefused},
    // Names the manifest reads as Latin-1 or keeps uncleaned: data by sha256.
    {"cab/cabextract/dirwalk-vulns.cab", Kind::NamesDiffer},
    {"cab/cabextract/encoding-koi8.cab", Kind::NamesDiffer},
    {"cab/cabextract/encoding-latin1.cab", Kind::NamesDiffer},
    {"cab/cabextract/encoding-sjis.cab", Kind::NamesDiffer},
    {"cab/libarchive/test_read_format_cab_filename_cp932.cab", Kind::NamesDiffer},
    // Damage the listing meets (the reader tests say where): an entry or the
    // walk ends in its code. Both entries continue into volumes that are not
    // there; headers that declare no bytes, or an extra area longer than its
    // header.
    {"rar/libarchive/test_read_format_rar_seek_data_cursor0.rar", Kind::Damaged},
    {"rar/libarchive/test_read_format_rar5_different_window_size.rar", Kind::Damaged},
    {"rar/libarchive/test_read_format_rar5_different_solid_window_size.rar", Kind::Damaged},
    {"rar/libarchive/test_read_format_rar5_nonempty_dir_stream.rar", Kind::Damaged},
    {"rar/libarchive/test_read_format_rar5_dirdata.rar", Kind::Damaged},
    // Self-extractors detection does not take (vorpex t refuses them too).
    {"rar/rarfile/rar3-seektest.sfx", Kind::NotDetected},
    {"rar/rarfile/rar5-crc.sfx", Kind::NotDetected},
    // The peer misread the headers: the manifest's names are header bytes.
    {"rar/rarfile/rar5-owner.rar", Kind::NamesMisread},
    {"rar/rarfile/rar5-versions.rar", Kind::NamesMisread},
};

std::set<std::string> Hashes(const std::map<std::string, std::string>& files) {
    std::set<std::string> out;
    for (const auto& [name, sha] : files) out.insert(sha);
    return out;
}

class EngineCorpus : public ::testing::TestWithParam<CorpusRow> {};

TEST_P(EngineCorpus, ReadsWhatTheReadersRead) {
    const CorpusRow& row = GetParam();
    std::vector<std::string> pw;
    if (row.row["password"].kind == testcommon::Json::String) pw.push_back(row.row["password"].str);
    const Read r = ReadPath(row.Archive().string(), pw);
    const auto special = kSpecial.find(row.folder + "/" + row.Name());
    const Kind kind = special == kSpecial.end() ? Kind::Output : special->second;
    if (kind == Kind::NotDetected) {
        EXPECT_EQ(r.open, 25202);
        return;
    }
    ASSERT_EQ(r.open, VXE_OK) << vxe_strerror(r.open);
    if (row.Expect() == "crc-fail" || kind == Kind::Damaged || kind == Kind::MethodRefused) {
        EXPECT_TRUE(!r.failed.empty() || r.end != VXE_END);
        return;
    }
    EXPECT_EQ(r.end, VXE_END) << vxe_strerror(r.end);
    EXPECT_TRUE(r.failed.empty()) << r.failed.front();
    if (kind == Kind::NamesMisread) return;
    auto want = testcommon::WantedFiles(row.row);
    if (const auto out = kOutputs.find(row.folder + "/" + row.Name()); out != kOutputs.end()) want = out->second;
    if (kind == Kind::NamesDiffer) {
        const auto got = Hashes(r.files);
        for (const std::string& sha : Hashes(want))
            if (sha != "*") {
                EXPECT_TRUE(got.count(sha)) << sha;
            }
        EXPECT_EQ(r.files.empty(), want.empty());
        return;
    }
    for (const auto& [name, sha] : want) {
        const auto it = r.files.find(name);
        ASSERT_NE(it, r.files.end()) << name;
        if (sha != "*") {
            EXPECT_EQ(it->second, sha) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, EngineCorpus, ::testing::ValuesIn(Rows()),
                         testcommon::CaseNames(testcommon::RowTestName));

TEST(Engine, MemoryBlockReadsLikeTheFile) {
    const std::string path = Fixture("rar/libarchive/test_read_format_rar5_compressed.rar");
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vxe_archive* a = nullptr;
    ASSERT_EQ(vxe_open_memory(bytes.data(), bytes.size(), &a), VXE_OK);
    EXPECT_EQ(vxe_type(a), 19);
    EXPECT_STREQ(vxe_type_name(vxe_type(a)), "RAR");
    const Read r = ReadArchive(a, 1000);
    vxe_close(a);
    EXPECT_EQ(r.files, ReadPath(path).files);
    EXPECT_FALSE(r.files.empty());
}

// ZIP64 records and data in front of the archive reach the interface too.
TEST(Engine, Zip64AndPrefixedArchives) {
    std::string seq;
    for (int i = 1; i <= 3000; ++i) seq += std::to_string(i) + "\n";
    const std::string hello = "hello world\n";
    const std::map<std::string, std::string> two = {{"a.txt", testcommon::Sha256Hex(hello)},
                                                    {"b.txt", testcommon::Sha256Hex(seq)}};
    for (const char* name : {"fz.zip", "bt_zip64.zip", "prefixed_fz.jar"}) {
        SCOPED_TRACE(name);
        const Read r = ReadPath(testcommon::Fixtures() + "/zip64/" + name);
        EXPECT_EQ(r.open, VXE_OK);
        EXPECT_EQ(r.end, VXE_END);
        EXPECT_TRUE(r.failed.empty());
        EXPECT_EQ(r.files, two);
    }
}

// A split set opens through its last part (name.zip) or its first piece
// (name.001) and reads as one archive; a missing part is named.
TEST(Engine, SplitSets) {
    const std::string dir = testcommon::Fixtures() + "/zipsplit/";
    std::map<std::string, std::string> want;
    for (const char* name : {"long.txt", "notes.md", "tiny.txt"}) {
        std::ifstream in(dir + "content/" + name, std::ios::binary);
        want[name] = testcommon::Sha256Hex(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    for (const char* name : {"set.zip", "pieces.zip.001"}) {
        SCOPED_TRACE(name);
        const Read r = ReadPath(dir + name);
        EXPECT_EQ(r.open, VXE_OK);
        EXPECT_EQ(r.end, VXE_END);
        EXPECT_TRUE(r.failed.empty());
        EXPECT_EQ(r.files, want);
    }
    const fs::path scratch = fs::temp_directory_path() / ("vxe-split-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    for (const char* part : {"set.z01", "set.zip"}) fs::copy_file(dir + part, scratch / part);
    vxe_listing l{};
    EXPECT_EQ(vxe_list((scratch / "set.zip").c_str(), nullptr, nullptr, 0, nullptr, nullptr, &l), 25132);
    EXPECT_STREQ(l.message, "set.z02: File not found");
    vxe_archive* a = nullptr;
    ASSERT_EQ(vxe_open_file((scratch / "set.zip").c_str(), &a), VXE_OK);
    const vxe_entry* e = nullptr;
    EXPECT_EQ(vxe_next_entry(a, &e), 25132);
    EXPECT_STREQ(vxe_error(a), "set.z02: File not found");
    vxe_close(a);
    fs::remove_all(scratch);
}

TEST(Engine, SkippedEntriesAndPartialReads) {
    // Reading only every other entry, and only part of some, leaves the rest
    // of the walk and the entries read intact.
    const std::string path = Fixture("zip/deflate_6.zip");
    const auto want = Wanted("zip", "deflate_6.zip");
    vxe_archive* a = nullptr;
    ASSERT_EQ(vxe_open_file(path.c_str(), &a), VXE_OK);
    const vxe_entry* e = nullptr;
    int k = 0;
    uint8_t buf[100];
    while (vxe_next_entry(a, &e) == VXE_OK) {
        if (e->flags & VXE_ENTRY_DIR) continue;
        if (++k % 3 == 1) continue;  // skipped
        if (k % 3 == 2) {
            EXPECT_GT(vxe_read(a, buf, sizeof buf), 0);  // left half read
            continue;
        }
        std::vector<uint8_t> data;
        int64_t n;
        while ((n = vxe_read(a, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(testcommon::Sha256Hex(data), want.at(testcommon::Landing(e->name))) << e->name;
    }
    vxe_close(a);
}

TEST(Engine, RefusalsAndErrorsComeAsCodes) {
    vxe_archive* a = reinterpret_cast<vxe_archive*>(1);
    EXPECT_EQ(vxe_open_file("/nonexistent/archive.zip", &a), VXE_E_OPEN);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(vxe_open_file(nullptr, &a), VXE_E_ARG);
    const char junk[] = "this is no archive at all, only text";
    EXPECT_EQ(vxe_open_memory(junk, sizeof junk, &a), 25202);
    EXPECT_STREQ(vxe_strerror(25118), "File fails CRC check");

    // PAK's method 10: listed, then the entry's data are refused, by read
    // and by extraction alike.
    ASSERT_EQ(vxe_open_file(Fixture("pak/unarc-rs/license_crushed.pak").c_str(), &a), VXE_OK);
    const vxe_entry* e = nullptr;
    ASSERT_EQ(vxe_next_entry(a, &e), VXE_OK);
    EXPECT_STREQ(e->method, "Crushed");
    uint8_t b[16];
    EXPECT_EQ(vxe_read(a, b, sizeof b), -25200);
    EXPECT_NE(std::string(vxe_error(a)).find("Unsupported compression method"), std::string::npos) << vxe_error(a);
    const fs::path dir = fs::temp_directory_path() / ("vxe-pak-" + std::to_string(::getpid()));
    EXPECT_EQ(vxe_extract(a, dir.c_str(), nullptr, 0), 25200);
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
    vxe_close(a);
}

// vxe_run hands every entry's data through the events in the archive's
// order; a refused piece fails that entry with 25114 (RAR as every format).
TEST(Engine, RunGivesEveryEntryThroughEvents) {
    struct Seen {
        std::string current;
        std::map<std::string, std::string> data;
        std::map<std::string, int> failures;  // entry -> code
        bool refuse = false;
    };
    vxe_events ev{};
    ev.begin = [](void* u, const char* name) {
        auto* s = static_cast<Seen*>(u);
        s->current = name;
        s->data[name];
    };
    ev.failure = [](void* u, int kind, const char* name, int code, const char*) {
        auto* s = static_cast<Seen*>(u);
        if (kind == VXE_FAIL_RUN) s->failures[*name ? std::string(name) : s->current] = code;
    };
    ev.data = [](void* u, const void* p, size_t n) {
        auto* s = static_cast<Seen*>(u);
        if (s->refuse) return 0;
        s->data[s->current].append(static_cast<const char*>(p), n);
        return 1;
    };
    for (const auto& [folder, archive] : std::vector<std::pair<std::string, std::string>>{
             {"rar", "libarchive/test_read_format_rar5_compressed.rar"}, {"zip", "deflate_6.zip"}}) {
        const auto want = Wanted(folder, archive);
        for (const bool refuse : {false, true}) {
            Seen seen;
            seen.refuse = refuse;
            ev.user = &seen;
            vxe_archive* a = nullptr;
            ASSERT_EQ(vxe_open_file(Fixture(folder + "/" + archive).c_str(), &a), VXE_OK);
            const int rc = vxe_run(a, VXE_RUN_DATA, nullptr, nullptr, 0, &ev);
            vxe_close(a);
            EXPECT_TRUE(rc == VXE_OK || (refuse && rc == VXE_E_STOPPED)) << archive << " " << rc;
            if (!refuse) {
                std::map<std::string, std::string> got;
                for (const auto& [name, data] : seen.data) got[testcommon::Landing(name)] = testcommon::Sha256Hex(data);
                EXPECT_EQ(got, want) << archive;
                EXPECT_TRUE(seen.failures.empty()) << archive;
                continue;
            }
            // Every entry with data fails its write.
            for (const auto& [name, sha] : want)
                if (sha != "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" && sha != "*") {
                    EXPECT_FALSE(seen.failures.empty()) << archive;
                    for (const auto& [entry, code] : seen.failures) EXPECT_EQ(code, 25114) << archive << " " << entry;
                    break;
                }
        }
    }
}

// With more threads the events are the same, in the same order, all on the
// caller's thread; the replace question too, answered in turn.
TEST(Engine, RunOnThreadsGivesTheSameEventsOnTheCallersThread) {
    struct Log {
        std::thread::id caller;
        bool elsewhere = false;
        int asked = 0;
        std::vector<std::string> lines;
        void Add(const std::string& line) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            lines.push_back(line);
        }
    };
    vxe_events ev{};
    ev.begin = [](void* u, const char* name) { static_cast<Log*>(u)->Add(std::string("begin ") + name); };
    ev.end = [](void* u, const char* name, int passed) {
        static_cast<Log*>(u)->Add(std::string("end ") + name + " " + std::to_string(passed));
    };
    ev.failure = [](void* u, int kind, const char* name, int code, const char*) {
        static_cast<Log*>(u)->Add("failure " + std::to_string(kind) + " " + name + " " + std::to_string(code));
    };
    ev.replace = [](void* u, const char* name) {
        auto* log = static_cast<Log*>(u);
        log->Add(std::string("replace ") + name);
        return ++log->asked % 2;  // every other one
    };
    const fs::path dir = fs::temp_directory_path() / ("vxe-threads-" + std::to_string(::getpid()));
    auto run = [&](const std::string& archive, int mode, int threads) {
        Log log;
        log.caller = std::this_thread::get_id();
        ev.user = &log;
        vxe_archive* a = nullptr;
        EXPECT_EQ(vxe_open_file(Fixture("zip/" + archive).c_str(), &a), VXE_OK);
        EXPECT_EQ(vxe_set_threads(a, threads), VXE_OK);
        log.Add("rc " + std::to_string(vxe_run(a, mode, dir.c_str(), nullptr, 0, &ev)));
        vxe_close(a);
        EXPECT_FALSE(log.elsewhere) << archive;
        return log.lines;
    };
    for (const char* archive : {"deflate_6.zip", "crc_fail_deflate.zip", "bad_lho.zip", "enc_all_secret.zip"}) {
        const auto one = run(archive, VXE_RUN_TEST, 1);
        EXPECT_GT(one.size(), 2u) << archive;
        EXPECT_EQ(run(archive, VXE_RUN_TEST, 2), one) << archive;
        EXPECT_EQ(run(archive, VXE_RUN_TEST, 0), one) << archive;
    }
    // Extracting twice: the second run meets every file and asks.
    fs::remove_all(dir);
    run("deflate_6.zip", VXE_RUN_EXTRACT, 1);
    const auto one = run("deflate_6.zip", VXE_RUN_EXTRACT, 1);
    EXPECT_EQ(run("deflate_6.zip", VXE_RUN_EXTRACT, 3), one);
    EXPECT_NE(std::find(one.begin(), one.end(), "replace code.h"), one.end());
    fs::remove_all(dir);
    EXPECT_EQ(vxe_set_threads(nullptr, 2), VXE_E_ARG);
}

TEST(Engine, ExtractKeepsTheRules) {
    const fs::path dir = fs::temp_directory_path() / ("vxe-extract-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    vxe_archive* a = nullptr;
    ASSERT_EQ(vxe_open_file(Fixture("zip/deflate_6.zip").c_str(), &a), VXE_OK);
    EXPECT_EQ(vxe_extract(a, dir.c_str(), nullptr, 0), VXE_OK) << vxe_error(a);
    vxe_close(a);
    for (const auto& [name, sha] : Wanted("zip", "deflate_6.zip")) {
        std::ifstream in(dir / name, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(testcommon::Sha256Hex(data), sha) << name;
        struct stat st {};
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07111, 0u) << name;
    }
    // A link planted in the target is replaced, never written through.
    const fs::path outside = dir.string() + "-outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep") << "keep";
    fs::remove(dir / "small.txt");
    fs::create_symlink(outside / "keep", dir / "small.txt");
    ASSERT_EQ(vxe_open_file(Fixture("zip/deflate_6.zip").c_str(), &a), VXE_OK);
    EXPECT_EQ(vxe_extract(a, dir.c_str(), nullptr, VXE_X_OVERWRITE), VXE_OK) << vxe_error(a);
    vxe_close(a);
    std::ifstream kept(outside / "keep");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / "small.txt"));
    fs::remove_all(dir);
    fs::remove_all(outside);
}

}  // namespace

namespace {

// Several passwords, the right one last: each entry still reads whole, and
// nothing the wrong one decoded reaches the caller. Without one, no entry
// ends as if it were complete.
struct PasswordCase {
    const char* folder;
    const char* archive;
    const char* password;
};

class EnginePasswords : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(EnginePasswords, TriedInTurn) {
    const PasswordCase& c = GetParam();
    const std::string path = Fixture(std::string(c.folder) + "/" + c.archive);
    const auto want = Wanted(c.folder, c.archive);
    ASSERT_FALSE(want.empty());
    const Read good = ReadPath(path, {"not this one", "nor this", c.password}, 1000);
    EXPECT_TRUE(good.failed.empty()) << good.failed.front();
    EXPECT_EQ(good.files, want);
    const Read none = ReadPath(path);
    for (const auto& [name, sha] : none.files) EXPECT_NE(sha, want.at(name)) << name << " read without its password";
    EXPECT_LT(none.files.size(), want.size());
}

// "w408" passes the one-byte check of small.txt in enc_all_secret.zip (found
// by trying "w0", "w1", ...) and then decodes the wrong data: what reaches
// the caller, read or run in data mode, is the right decoding alone.
TEST(Engine, PasswordPassingTheCheckLeavesNothingBehind) {
    const std::string path = Fixture("zip/enc_all_secret.zip");
    const auto want = Wanted("zip", "enc_all_secret.zip");
    const Read r = ReadPath(path, {"w408", "secret"});
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.files, want);

    struct Seen {
        std::string current;
        std::map<std::string, std::string> data;
    } seen;
    vxe_events ev{};
    ev.user = &seen;
    ev.begin = [](void* u, const char* name) { static_cast<Seen*>(u)->current = name; };
    ev.data = [](void* u, const void* p, size_t n) {
        auto* s = static_cast<Seen*>(u);
        s->data[s->current].append(static_cast<const char*>(p), n);
        return 1;
    };
    vxe_archive* a = nullptr;
    ASSERT_EQ(vxe_open_file(path.c_str(), &a), VXE_OK);
    for (const char* pw : {"w408", "secret"}) vxe_add_password(a, pw);
    EXPECT_EQ(vxe_run(a, VXE_RUN_DATA, nullptr, nullptr, 0, &ev), VXE_OK);
    vxe_close(a);
    std::map<std::string, std::string> got;
    for (const auto& [name, sha] : want) got[name] = testcommon::Sha256Hex(seen.data[name]);
    EXPECT_EQ(got, want);
}

// Encrypted headers: the passwords added before the first entry open the
// walk (the first that reads them), without one nothing is listed.
struct HeadersCase {
    const char* archive;
    std::map<std::string, std::string> files;  // empty: the manifest's
};

class EngineEncryptedHeaders : public ::testing::TestWithParam<HeadersCase> {};

TEST_P(EngineEncryptedHeaders, PasswordsOpenTheWalk) {
    const HeadersCase& c = GetParam();
    const std::string path = Fixture(std::string("rar/") + c.archive);
    const auto want = c.files.empty() ? Wanted("rar", c.archive) : c.files;
    const Read good = ReadPath(path, {"not this one", "password"});
    EXPECT_EQ(good.end, VXE_END) << vxe_strerror(good.end);
    EXPECT_TRUE(good.failed.empty());
    EXPECT_EQ(good.files, want);
    for (const std::vector<std::string>& pw : {std::vector<std::string>{}, std::vector<std::string>{"wrong"}}) {
        const Read none = ReadPath(path, pw);
        EXPECT_EQ(none.end, 25190) << pw.size();
        EXPECT_TRUE(none.files.empty());
    }
}

const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

INSTANTIATE_TEST_SUITE_P(Rar, EngineEncryptedHeaders,
                         ::testing::Values(HeadersCase{"rarfile/rar3-comment-hpsw.rar",
                                                       {{"file1.txt", kEmpty}, {"file2.txt", kEmpty}}},
                                           HeadersCase{"rarfile/rar5-hpsw.rar", {}}),
                         testcommon::CaseNames([](const HeadersCase& c) { return c.archive; }));

INSTANTIATE_TEST_SUITE_P(Encrypted, EnginePasswords,
                         ::testing::Values(PasswordCase{"rar", "rarfile/rar3-comment-psw.rar", "password"},
                                           PasswordCase{"rar", "rarfile/rar5-psw.rar", "password"},
                                           PasswordCase{"rar", "rarfile/rar202-comment-psw.rar", "password"},
                                           PasswordCase{"zip", "enc_all_secret.zip", "secret"}),
                         testcommon::CaseNames([](const PasswordCase& c) { return c.archive; }));

}  // namespace

// Writing: the same archive and events on one thread or three, names
// relative to base, and it reads back through the interface.
TEST(Engine, ZipFilesWritesTheSameArchiveOnAnyThreads) {
    const fs::path dir = fs::temp_directory_path() / ("vxe-zip-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "src/sub");
    std::map<std::string, std::string> want;
    auto put = [&](const std::string& rel, const std::string& data) {
        std::ofstream(dir / "src" / rel, std::ios::binary) << data;
        want[rel] = testcommon::Sha256Hex(data);
    };
    std::string text;
    for (int i = 0; text.size() < 700000; ++i) text += "line " + std::to_string(i * 7919 % 65521) + "\n";
    put("big.txt", text);
    put("sub/small.txt", text.substr(0, 5000));
    const std::string big = (dir / "src/big.txt").string(), small = (dir / "src/sub/small.txt").string();
    const char* files[] = {big.c_str(), small.c_str()};
    std::string first, firstLog;
    vxe_events ev{};
    ev.begin = [](void* u, const char* name) { *static_cast<std::string*>(u) += std::string("begin ") + name + "\n"; };
    ev.end = [](void* u, const char* name, int ok) {
        *static_cast<std::string*>(u) += std::string("end ") + name + (ok ? " ok\n" : " failed\n");
    };
    ev.failure = [](void* u, int, const char* name, int code, const char*) {
        *static_cast<std::string*>(u) += std::string("failure ") + name + " " + std::to_string(code) + "\n";
    };
    for (const unsigned threads : {1u, 3u}) {
        const std::string zip = (dir / ("out" + std::to_string(threads) + ".zip")).string();
        std::string log;
        ev.user = &log;
        EXPECT_EQ(vxe_zip_files(zip.c_str(), files, 2, (dir / "src").c_str(), 6, threads, 0, &ev), VXE_OK);
        std::ifstream in(zip, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (first.empty()) first = bytes, firstLog = log;
        EXPECT_TRUE(bytes == first) << threads;
        EXPECT_EQ(log, firstLog) << threads;
        const Read r = ReadPath(zip);
        EXPECT_EQ(r.files, want) << threads;
        EXPECT_EQ(r.end, VXE_END);
    }
    EXPECT_EQ(firstLog, "begin " + big + "\nend big.txt ok\nbegin " + small + "\nend sub/small.txt ok\n");
    // A file that is not there is named and fails the call; bad arguments are refused.
    const std::string missing = (dir / "src/none.txt").string();
    const char* none[] = {missing.c_str()};
    std::string log;
    ev.user = &log;
    EXPECT_EQ(vxe_zip_files((dir / "out1.zip").c_str(), none, 1, nullptr, 6, 0, 0, &ev), 25132);
    EXPECT_NE(log.find("failure"), std::string::npos);
    EXPECT_EQ(vxe_zip_files(nullptr, files, 2, nullptr, 6, 0, 0, nullptr), VXE_E_ARG);
    EXPECT_EQ(vxe_zip_files("x.zip", files, 2, nullptr, 10, 0, 0, nullptr), VXE_E_ARG);
    fs::remove_all(dir);
}
