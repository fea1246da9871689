// The header walks on their own: over cut-off and bit-damaged copies of
// corpus archives they end (with or without an error) and never read outside
// the data (run under the sanitizers); a damaged header is an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "library/base/errors.h"
#include "library/detect/detect.h"
#include "library/detect/walk.h"
#include "tests/common/files.h"
#include "tests/detect/manifest.h"

using namespace vorpex;
using testsupport::Fixtures;
using testcommon::ReadBytes;

namespace {

struct CountSink final : WalkSink {
    void Entry(const WalkEntry& e) override {
        ++entries;
        starts.push_back(e.headerPos - 1);
    }
    int entries = 0;
    std::vector<int64_t> starts;
};

WalkResult Walk(const std::vector<uint8_t>& bytes, size_t len, const DetectResult& d, int* entries = nullptr,
                std::vector<int64_t>* starts = nullptr) {
    MemoryReader r(bytes.data(), len);
    WalkContext ctx;
    ctx.reader = &r;
    ctx.archivePath = "/nonexistent/a";
    ctx.type = d.type;
    ctx.archiveStart = d.archiveStart;
    CountSink sink;
    WalkResult res = WalkArchive(ctx, sink);
    if (entries) *entries = sink.entries;
    if (starts) *starts = sink.starts;
    return res;
}

const char* const kSamples[] = {
    "arc/made/crafted_bad_crc.arc", "arj/arj_m4.arj", "bh/bh_encrypted.bh", "cab/libmspack/reserve_HFD.cab",
    "gzip/fextra.gz", "ha/ha0999_dirs.ha", "lha/lha_lh5_l1.lzh", "lha/lha_lh5_l2.lzh", "lha/lha_lh4_l0.lzh",
    "rar/libarchive/test_read_format_rar_unicode.rar", "tar/entry_513.tar", "zip/dirs_nested.zip",
    "zoo/zoo_comment.zoo", "pak/unarc-rs/license.pak", "zip/sfx_pe_rtstring.exe",
};

}  // namespace

TEST(Walks, CutOffCopiesEndCleanly) {
    for (const char* rel : kSamples) {
        const std::string path = Fixtures() + "/corpus/" + rel;
        const auto bytes = ReadBytes(path);
        ASSERT_FALSE(bytes.empty()) << rel;
        const DetectResult d = DetectArcTypeFile(path, 2000);
        int whole = 0;
        std::vector<int64_t> starts;
        EXPECT_EQ(Walk(bytes, bytes.size(), d, &whole, &starts).error, 0) << rel;
        EXPECT_GT(whole, 0) << rel;
        // Cuts inside the headers near the start and spread over the file.
        for (size_t cut = 1; cut < bytes.size(); cut += cut < 4096 ? 7 : bytes.size() / 50 + 1) {
            int entries = 0;
            const WalkResult res = Walk(bytes, cut, d, &entries);
            EXPECT_LE(entries, whole) << rel << " cut at " << cut;
            // A cut that loses entries is noticed, unless it falls just where
            // a header begins (formats without an end marker end there).
            const bool atHeader = std::count(starts.begin(), starts.end(), static_cast<int64_t>(cut)) > 0;
            if (entries < whole && !atHeader) {
                EXPECT_NE(res.error, 0) << rel << " cut at " << cut;
            }
        }
    }
}

TEST(Walks, FlippedBytesNeverReadOutside) {
    for (const char* rel : kSamples) {
        const std::string path = Fixtures() + "/corpus/" + rel;
        auto bytes = ReadBytes(path);
        const DetectResult d = DetectArcTypeFile(path, 2000);
        const size_t span = std::min<size_t>(bytes.size(), 3000);
        for (size_t i = 0; i < span; i += 3) {
            const uint8_t keep = bytes[i];
            bytes[i] = static_cast<uint8_t>(keep ^ 0xA5);
            (void)Walk(bytes, bytes.size(), d);
            bytes[i] = keep;
        }
    }
}

TEST(Walks, DamagedHeadersAreErrors) {
    struct Case {
        const char* rel;
        size_t offset;  // byte to damage
        int code;
    } cases[] = {
        {"arj/arj_m4.arj", 70, err::HeaderCrcError},      // inside the first entry's basic header
        {"tar/entry_513.tar", 20, err::BadFileHeader},     // tar header checksum no longer adds up
        {"zoo/zoo_comment.zoo", 42, err::BadFileHeader},   // first directory entry tag
        {"bh/bh_encrypted.bh", 0, err::BadFileHeader},     // signature
        {"arc/made/crafted_bad_crc.arc", 0, err::BadFileHeader},  // marker
    };
    for (const Case& c : cases) {
        const std::string path = Fixtures() + "/corpus/" + c.rel;
        auto bytes = ReadBytes(path);
        const DetectResult d = DetectArcTypeFile(path, 2000);
        bytes[c.offset] ^= 0x5A;
        EXPECT_EQ(Walk(bytes, bytes.size(), d).error, c.code) << c.rel;
    }
}

// A comment that holds an end-record look-alike nearer the end than the real
// record: the lister takes the record whose comment reaches the end, as the
// extractor does, and finds the entry.
// HA marks a deleted entry with 0xFF and leaves it out of the count.
TEST(Walks, HaDeletedEntriesAreNotListed) {
    std::vector<uint8_t> b = ReadBytes(Fixtures() + "/corpus/ha/ha0999_dirs.ha");
    ASSERT_EQ(b.at(2), 6);
    b[2] = 5;
    b[4] = 0xFF;
    MemoryReader r(b.data(), b.size());
    const DetectResult d = DetectArcType(r, "a.ha", 0);
    int entries = 0;
    std::vector<int64_t> starts;
    EXPECT_EQ(Walk(b, b.size(), d, &entries, &starts).error, 0);
    EXPECT_EQ(entries, 5);
    EXPECT_TRUE(std::find(starts.begin(), starts.end(), 4) == starts.end());
}

TEST(Walks, ZipEndRecordLookAlikeInTheComment) {
    std::vector<uint8_t> z;
    auto put16 = [&](unsigned v) {
        z.push_back(static_cast<uint8_t>(v));
        z.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    // One stored, empty entry "a".
    put32(0x04034B50u), put16(10), put16(0), put16(0), put32(0), put32(0), put32(0), put32(0), put16(1), put16(0);
    z.push_back('a');
    const uint32_t cd = static_cast<uint32_t>(z.size());
    put32(0x02014B50u), put16(10), put16(10), put16(0), put16(0), put32(0), put32(0), put32(0), put32(0);
    put16(1), put16(0), put16(0), put16(0), put16(0), put32(0), put32(0);
    z.push_back('a');
    const uint32_t cdSize = static_cast<uint32_t>(z.size()) - cd;
    std::vector<uint8_t> fake = {'P', 'K', 5, 6, 0, 0, 0, 0, 9, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 'y'};
    put32(0x06054B50u), put16(0), put16(0), put16(1), put16(1), put32(cdSize), put32(cd);
    put16(static_cast<unsigned>(fake.size()));
    z.insert(z.end(), fake.begin(), fake.end());
    DetectResult d;
    d.type = atZIP;
    int entries = 0;
    EXPECT_EQ(Walk(z, z.size(), d, &entries).error, 0);
    EXPECT_EQ(entries, 1);
}
