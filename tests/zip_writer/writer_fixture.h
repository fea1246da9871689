// A TZip over a fresh folder per test, with the checks every written archive
// has to pass: Info-ZIP's "unzip -t", our own TUnZIP, and the contents.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "library/base/helpers.h"
#include "library/base/runstate.h"
#include "library/zip/unzip.h"
#include "library/zip/zipper.h"
#include "tests/zip_unzip/zip_test_support.h"

namespace ziptest {

// One central record as written.
struct Central {
    std::string name;
    uint16_t madeBy, needed, flags, method;
    uint32_t dos, crc, csize, usize;
    uint16_t extra, comment, internal;
    uint32_t external, offset;
    std::string commentText;
};

// The central directory of an archive (end record nearest the end).
inline std::vector<Central> ReadCentral(const fs::path& p, std::string* archiveComment = nullptr) {
    Bytes b = ReadFile(p);
    std::vector<Central> out;
    if (b.size() < 22) return out;
    size_t end = std::string::npos;
    for (size_t i = b.size() - 22 + 1; i-- > 0;)
        if (vorpex::GetLE32(&b[i]) == 0x06054B50u && i + 22 + vorpex::GetLE16(&b[i + 20]) == b.size()) {
            end = i;
            break;
        }
    if (end == std::string::npos) return out;
    if (archiveComment) archiveComment->assign(b.begin() + static_cast<long>(end) + 22, b.end());
    size_t pos = vorpex::GetLE32(&b[end + 16]);
    const size_t count = vorpex::GetLE16(&b[end + 10]);
    for (size_t k = 0; k < count && pos + 46 <= b.size(); ++k) {
        const uint8_t* r = &b[pos];
        Central c;
        c.madeBy = vorpex::GetLE16(r + 4);
        c.needed = vorpex::GetLE16(r + 6);
        c.flags = vorpex::GetLE16(r + 8);
        c.method = vorpex::GetLE16(r + 10);
        c.dos = vorpex::GetLE32(r + 12);
        c.crc = vorpex::GetLE32(r + 16);
        c.csize = vorpex::GetLE32(r + 20);
        c.usize = vorpex::GetLE32(r + 24);
        const uint16_t n = vorpex::GetLE16(r + 28);
        c.extra = vorpex::GetLE16(r + 30);
        c.comment = vorpex::GetLE16(r + 32);
        c.internal = vorpex::GetLE16(r + 36);
        c.external = vorpex::GetLE32(r + 38);
        c.offset = vorpex::GetLE32(r + 42);
        c.name.assign(reinterpret_cast<const char*>(r + 46), n);
        c.commentText.assign(reinterpret_cast<const char*>(r + 46 + n + c.extra), c.comment);
        out.push_back(c);
        pos += 46 + n + c.extra + c.comment;
    }
    return out;
}

inline std::vector<std::string> Names(const std::vector<Central>& c) {
    std::vector<std::string> n;
    for (auto& e : c) n.push_back(e.name);
    return n;
}

inline Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(g());
    return b;
}

inline Bytes TextBytes(size_t n, char seed) {
    Bytes b;
    for (size_t i = 0; b.size() < n; ++i) {
        std::string w = "row " + std::to_string(i * 7 % 1000) + " of " + seed + " data\n";
        b.insert(b.end(), w.begin(), w.end());
    }
    b.resize(n);
    return b;
}

inline std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Info-ZIP's own test of every entry.
inline int InfoZipTest(const fs::path& archive, const std::string& password = "") {
    std::string cmd = "unzip -tqq ";
    if (!password.empty()) cmd += "-P " + password + " ";
    cmd += Quote(archive) + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::vector<std::string> TempLeftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("BH", 0) == 0) out.push_back(e.path().string());
    return out;
}

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = fs::current_path();
        src_ = tmp_.path() / "src";
        fs::create_directories(src_);
        work_ = tmp_.path() / "tmp";
        fs::create_directories(work_);
        const char* t = std::getenv("TMPDIR");
        if (t) oldTmp_ = t, hadTmp_ = true;
        setenv("TMPDIR", work_.c_str(), 1);
        archive_ = tmp_.path() / "out.zip";
    }
    void TearDown() override {
        fs::current_path(cwd_);
        if (hadTmp_)
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // No run leaves a temporary file behind.
        EXPECT_TRUE(TempLeftovers(tmp_.path()).empty());
        EXPECT_TRUE(TempLeftovers(work_).empty());
        EXPECT_TRUE(vorpex::RunCtx().TempArchiveName.empty());
        EXPECT_TRUE(vorpex::RunCtx().TempWorkName.empty());
    }

    fs::path Src(const std::string& rel, const Bytes& data) {
        fs::path p = src_ / rel;
        fs::create_directories(p.parent_path());
        WriteFile(p, data);
        files_[rel] = data;
        return p;
    }

    // A writer over archive_, logging its events.
    void Prepare(vorpex::TZip& z, std::vector<std::string> masks, vorpex::TSwitch sw = vorpex::swAdd) {
        z.SetArchiveFile(archive_.string());
        z.Switch = sw;
        z.SetDefaultDir(src_.string());
        z.ClearFileSpec();
        for (auto& m : masks) z.AddFileSpec(m);
        z.OnError = [this](vorpex::TObject*, const std::string& fn, const std::string&, int code) {
            errors_.push_back(code);
            errorNames_.push_back(fn);
        };
        z.OnBegin = [this](vorpex::TObject*, const std::string& fn, int rec, bool&) {
            begins_.push_back(fn);
            recNums_.push_back(rec);
        };
        z.OnEnd = [this](vorpex::TObject*, const std::string& fn, bool pass) { ends_.emplace_back(fn, pass); };
    }

    // Extracts with TUnZIP; every CRC must pass and nothing be reported.
    std::map<std::string, std::string> OwnExtract(const fs::path& archive, const std::string& password = "") {
        fs::path out = tmp_.path() / ("x" + std::to_string(++extracts_));
        fs::create_directories(out);
        vorpex::TUnZIP u;
        u.SetArchiveFile(archive.string());
        u.SetDetectedType(vorpex::atZIP);
        u.SetExtractDir(out.string());
        if (!password.empty()) u.SetPasswords({password});
        std::vector<int> errs;
        int fails = 0;
        u.OnError = [&](vorpex::TObject*, const std::string&, const std::string&, int code) { errs.push_back(code); };
        u.OnEnd = [&](vorpex::TObject*, const std::string&, bool pass) { fails += pass ? 0 : 1; };
        u.Extract();
        fs::current_path(cwd_);
        EXPECT_TRUE(errs.empty()) << errs.size() << " errors, first " << (errs.empty() ? 0 : errs[0]);
        EXPECT_EQ(fails, 0);
        auto tree = TreeHashes(out);
        fs::remove_all(out);
        return tree;
    }

    static std::map<std::string, std::string> Hashes(const std::map<std::string, Bytes>& m) {
        std::map<std::string, std::string> out;
        for (auto& [k, v] : m) out[k] = Sha256Hex(v.data(), v.size());
        return out;
    }

    // Info-ZIP and TUnZIP both accept the archive and give back expected.
    void ExpectArchive(const std::map<std::string, Bytes>& expected, const fs::path& archive = {}) {
        const fs::path a = archive.empty() ? archive_ : archive;
        EXPECT_EQ(InfoZipTest(a), 0);
        EXPECT_EQ(OwnExtract(a), Hashes(expected));
    }

    TempDir tmp_;
    fs::path cwd_, src_, work_, archive_;
    std::string oldTmp_;
    bool hadTmp_ = false;
    int extracts_ = 0;
    std::map<std::string, Bytes> files_;
    std::vector<int> errors_;
    std::vector<std::string> errorNames_, begins_;
    std::vector<int> recNums_;
    std::vector<std::pair<std::string, bool>> ends_;
};

}  // namespace ziptest
