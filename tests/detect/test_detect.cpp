// Type detection: the signature table, the type sets, and every corpus
// archive classified as its manifest says, self-extractors included.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "library/detect/arctype.h"
#include "library/detect/detect.h"
#include "library/detect/peres.h"
#include "tests/common/bytes.h"
#include "tests/common/files.h"
#include "tests/detect/manifest.h"

using namespace vorpex;
using testsupport::Corpus;
using testsupport::Fixtures;
using testcommon::Put16;
using testcommon::Put32;
using testcommon::ReadBytes;
using testcommon::WriteBytes;

namespace {

std::string TypeId(int t) { return ArcTypeId(t); }

// One folder for the whole run, removed at the end.
std::string TempDir() {
    static const testcommon::TempDir dir("vorpex_detect");
    return dir.path().string() + "/";
}

}  // namespace

// A one-entry stored ZIP placed behind prefix, with absolute offsets and an
// archive comment of commentLen bytes.
std::vector<uint8_t> ZipBehind(std::vector<uint8_t> v, size_t commentLen) {
    const uint32_t local = static_cast<uint32_t>(v.size());
    const char name[] = "a.txt";
    Put32(v, 0x04034B50); Put16(v, 10); Put16(v, 0); Put16(v, 0); Put32(v, 0); Put32(v, 0);
    Put32(v, 1); Put32(v, 1); Put16(v, 5); Put16(v, 0);
    v.insert(v.end(), name, name + 5);
    v.push_back('x');
    const uint32_t central = static_cast<uint32_t>(v.size());
    Put32(v, 0x02014B50); Put16(v, 20); Put16(v, 10); Put16(v, 0); Put16(v, 0); Put32(v, 0); Put32(v, 0);
    Put32(v, 1); Put32(v, 1); Put16(v, 5); Put16(v, 0); Put16(v, 0); Put16(v, 0); Put16(v, 0); Put32(v, 0x20);
    Put32(v, local);
    v.insert(v.end(), name, name + 5);
    const uint32_t cdSize = static_cast<uint32_t>(v.size()) - central;
    Put32(v, 0x06054B50); Put16(v, 0); Put16(v, 0); Put16(v, 1); Put16(v, 1); Put32(v, cdSize); Put32(v, central);
    Put16(v, static_cast<unsigned>(commentLen));
    v.insert(v.end(), commentLen, 'c');
    return v;
}

TEST(ArcTypeTable, SetsAndNames) {
    EXPECT_FALSE(CanExtract(atRAR));
    EXPECT_TRUE(CanTest(atRAR));
    for (TArcType t : {atHA, atPAK, atPakExe, atUnknown, atNA, atFileError, atUnsupported}) {
        EXPECT_FALSE(CanExtract(t)) << TypeId(t);
        EXPECT_FALSE(CanTest(t)) << TypeId(t);
    }
    for (TArcType t : {atARC, atZipExe, atZip250Exe, atLzhExe, atZOO, atCAB, atTAR}) EXPECT_TRUE(CanExtract(t));
    EXPECT_FALSE(CanExtract(32));
    EXPECT_FALSE(CanTest(40));
}

TEST(ArcTypeTable, ClassifySignature) {
    struct Case {
        uint32_t sig;
        TArcType plain, inside;
    } cases[] = {
        {0x04034B50, atZIP, atZipExe},  {0x4643534D, atCAB, atNA},     {0x50000000, atZip250, atZip250Exe},
        {0x07054842, atBH, atBHExe},    {0x00004148, atHA, atNA},      {0x00088B1F, atGZip, atNA},
        {0x00009D1F, atGZip, atNA},     {0x0000A01F, atGZip, atNA},    {0x0000EA60, atARJ, atArjExe},
        {0x20204F5A, atZOO, atNA},      {0x6C2D3F3F, atLHA, atLhaExe}, {0x21726152, atRAR, atRarExe},
        {0x00000A1A, atPAK, atPakExe},  {0x00000B1A, atPAK, atPakExe}, {0x0000081A, atARC, atArcExe},
        {0x0000021A, atARC, atArcExe},  {0x0000001A, atUnknown, atUnknown}, {0x00000C1A, atUnknown, atUnknown},
        {0x12345678, atUnknown, atUnknown},
    };
    for (const Case& c : cases) {
        int64_t start = 1;
        EXPECT_EQ(ClassifySignature(SigContext::Plain, c.sig, start), c.plain) << std::hex << c.sig;
        EXPECT_EQ(ClassifySignature(SigContext::InsideExe, c.sig, start), c.inside) << std::hex << c.sig;
        EXPECT_EQ(start, 1);
    }
    int64_t start = 1;
    EXPECT_EQ(ClassifySignature(SigContext::Plain, 0x000092B7, start), atArcExe);
    EXPECT_EQ(start, 7717);
}

TEST(ArcTypeTable, MethodNames) {
    EXPECT_EQ(MethodName(atZIP, 8, 0x2), "DeflateX");
    EXPECT_EQ(MethodName(atZIP, 8, 0x6), "DeflateS");
    EXPECT_EQ(MethodName(atZipExe, 8, 0x4), "DeflateF");
    EXPECT_EQ(MethodName(atZIP, 8, 0), "DeflateN");
    EXPECT_EQ(MethodName(atZIP, 9), "Deflate64");
    EXPECT_EQ(MethodName(atZIP, 8, 0, 3), "DeflateN+AES-256");
    EXPECT_EQ(MethodName(atZIP, 14, 2, 1), "LZMA+AES-128");
    EXPECT_EQ(MethodName(atZIP, 97), "Unknown");
    EXPECT_EQ(MethodName(atLHA, '5'), "Frozen-5");
    EXPECT_EQ(MethodName(atRAR, '3'), "Normal");
    EXPECT_EQ(MethodName(atCAB, 5490), "LZX");
    EXPECT_EQ(MethodName(atPAK, 11), "Distill");
    EXPECT_EQ(MethodName(atHA, 14), "Dir");
    EXPECT_EQ(MethodName(atUnknown, 0), "Unknown");
}

TEST(Detect, EveryCorpusArchiveHasItsManifestType) {
    // Its first bytes read "mscf": no signature of any type, whatever the
    // folder it sits in.
    const std::string kNotACabinet = "libmspack/bad_signature.cab";
    int checked = 0;
    for (const auto& item : Corpus()) {
        const DetectResult d = DetectArcTypeFile(item.path, 2000);
        const std::string want = item.row["archive"].str == kNotACabinet ? "atUnknown" : item.row["type"].str;
        EXPECT_EQ(TypeId(d.type), want) << item.path;
        if (item.row.Has("archive_offset") && d.type != atUnknown) {
            EXPECT_EQ(d.archiveStart, static_cast<int64_t>(item.row["archive_offset"].num) + 1) << item.path;
        }
        ++checked;
    }
    EXPECT_GT(checked, 300);
}

TEST(Detect, SelfExtractors) {
    const std::string c = Fixtures() + "/corpus/";
    struct Case {
        const char* file;
        TArcType type;
        int64_t start;
        int64_t sfx;
    } cases[] = {
        {"zip/sfx_pe_rtstring.exe", atZipExe, 15361, 15360},  // string resource 1
        {"zip/sfx_mz_adjusted.exe", atZipExe, 601, 0},        // image end
        {"arj/arj_sfx_at_E.exe", atArjExe, 2049, 0},          // image end with a full last page
        {"lha/lha_sfx_at_E.exe", atLhaExe, 1537, 0},
        {"bh/bh_sfx.exe", atBHExe, 2561, 0},
        {"arc/made/sfx_b792_offset7716.com", atArcExe, 7717, 0},
        {"rar/libarchive/test_read_format_rar_sfx.exe", atRarExe, 98817, 0},  // behind the last section
    };
    for (const Case& k : cases) {
        const DetectResult d = DetectArcTypeFile(c + k.file, 2000);
        EXPECT_EQ(d.type, k.type) << k.file;
        EXPECT_EQ(d.archiveStart, k.start) << k.file;
        EXPECT_EQ(d.sfxZipOffset, k.sfx) << k.file;
    }
}

TEST(Detect, StringResourcesAreReadWithTheFiveCharacterLimit) {
    auto f = FileReader::Open(Fixtures() + "/corpus/zip/sfx_pe_rtstring.exe");
    ASSERT_TRUE(f);
    EXPECT_EQ(PeStringResource(*f, 1, 5).value_or("-"), "15360");
    EXPECT_EQ(PeStringResource(*f, 3, 5).value_or("-"), "ZIP");
    EXPECT_EQ(PeStringResource(*f, 4, 5).value_or("-"), "corpu");
    EXPECT_EQ(PeStringResource(*f, 5, 5).value_or("-"), "");  // present in the block, empty
    EXPECT_EQ(PeOverlayOffset(*f), 15360);
}

TEST(Detect, MissingShortAndEmpty) {
    EXPECT_EQ(DetectArcTypeFile("", 2000).type, atNA);
    EXPECT_EQ(DetectArcTypeFile("/nonexistent/x.zip", 2000).type, atFileError);
    const std::string dir = TempDir();
    WriteBytes(dir + "five", {0x50, 0x4B, 0x03, 0x04, 0});
    EXPECT_EQ(DetectArcTypeFile(dir + "five", 2000).type, atFileError);
    WriteBytes(dir + "x.jar", {0x50, 0x4B, 0x03, 0x04, 0, 0});
    const DetectResult d = DetectArcTypeFile(dir + "x.jar", 2000);
    EXPECT_EQ(d.type, atZIP);
    EXPECT_EQ(d.archiveStart, 1);
}

TEST(Detect, TarNeedsTheTarExtensionInAnyCase) {
    const std::string dir = TempDir();
    const auto bytes = ReadBytes(Fixtures() + "/corpus/tar/backup.tar");
    for (const char* name : {"backup.tar", "BACKUP.TAR", "b.Tar", "backup.bin", "backup.tar.bin", "tar"}) {
        WriteBytes(dir + name, bytes);
        const bool tar = std::string(name).find("bin") == std::string::npos && std::string(name) != "tar";
        EXPECT_EQ(DetectArcTypeFile(dir + name, 2000).type, tar ? atTAR : atUnknown) << name;
    }
    // A wrong checksum is not tar, whatever the name.
    auto bad = bytes;
    bad[0] ^= 1;
    WriteBytes(dir + "bad.tar", bad);
    const DetectResult d = DetectArcTypeFile(dir + "bad.tar", 2000);
    EXPECT_EQ(d.type, atUnknown);
    EXPECT_EQ(d.archiveStart, 1);
    const DetectResult v = DetectArcTypeFile(Fixtures() + "/corpus/tar/volume_label.tar", 2000);
    EXPECT_EQ(v.type, atTAR);
    EXPECT_EQ(v.archiveStart, 513);
}

TEST(Detect, TailPassFindsAZipBehindAnExecutableByItsEndRecord) {
    // DOS stub whose image ends at 64, then filler, then the ZIP.
    std::vector<uint8_t> stub(64, 0);
    stub[0] = 'M';
    stub[1] = 'Z';
    stub[2] = 64;  // bytes in the last page
    stub[4] = 1;   // pages
    stub.insert(stub.end(), 16, 'F');
    const std::string dir = TempDir();
    for (size_t comment : {0u, 1990u, 5000u}) {
        const auto file = ZipBehind(stub, comment);
        WriteBytes(dir + "sfx.exe", file);
        MemoryReader r(file.data(), file.size());
        for (int buf : {2000, 6000, 32767}) {
            const DetectResult d = DetectArcType(r, "sfx.exe", buf);
            const bool found = comment <= static_cast<size_t>(buf);
            EXPECT_EQ(d.type, found ? atZipExe : atUnknown) << comment << " " << buf;
            if (found) {
                EXPECT_EQ(d.archiveStart, 80);  // the ZIP's own offset of its first local header
            }
            EXPECT_TRUE(d.sfxZipOffsetSet);
            EXPECT_EQ(d.sfxZipOffset, 0);
        }
    }
}

TEST(Detect, ImageEndWithAFullLastPage) {
    // Two pages and 0 bytes in the last: the image is 1024 bytes long.
    std::vector<uint8_t> f(1024, 0);
    f[0] = 'M';
    f[1] = 'Z';
    f[4] = 2;
    const uint8_t arj[] = {0x60, 0xEA, 0x20, 0x00, 0, 0};
    f.insert(f.end(), arj, arj + sizeof arj);
    MemoryReader r(f.data(), f.size());
    DetectResult d = DetectArcType(r, "a.exe", 2000);
    EXPECT_EQ(d.type, atArjExe);
    EXPECT_EQ(d.archiveStart, 1025);
    // ARJ marker two bytes behind the image end.
    f.insert(f.begin() + 1024, {0xAA, 0xBB});
    MemoryReader r2(f.data(), f.size());
    d = DetectArcType(r2, "a.exe", 2000);
    EXPECT_EQ(d.type, atArjExe);
    EXPECT_EQ(d.archiveStart, 1027);
}

namespace {

// A minimal ELF image: its header, one program header whose segment covers
// segLen bytes from offset 0, and nothing else; wide picks ELF64, big the
// big-endian byte order.
std::vector<uint8_t> Elf(bool wide, bool big, uint64_t segLen) {
    std::vector<uint8_t> f(wide ? 64 + 56 : 52 + 32, 0);
    auto put = [&](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) f[at + (big ? n - 1 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F', f[4] = wide ? 2 : 1, f[5] = big ? 2 : 1;
    if (wide) {
        put(0x20, 64, 8);          // e_phoff
        put(0x36, 56, 2);          // e_phentsize
        put(0x38, 1, 2);           // e_phnum
        put(64 + 0x20, segLen, 8); // p_filesz
    } else {
        put(0x1C, 52, 4);
        put(0x2A, 32, 2);
        put(0x2C, 1, 2);
        put(52 + 0x10, segLen, 4);
    }
    f.resize(std::max<size_t>(f.size(), segLen), 0x90);
    return f;
}

}  // namespace

// A Linux self-extractor keeps its archive behind the ELF image; an image
// whose tables point outside the file is no image.
TEST(Detect, ArchiveBehindAnElfImage) {
    const std::vector<uint8_t> rar = ReadBytes(Fixtures() + "/corpus/rar/rarfile/rar5-crc.rar");
    const std::vector<uint8_t> rar4 = ReadBytes(Fixtures() + "/corpus/rar/rarfile/rar3-comment-plain.rar");
    for (const bool wide : {true, false}) {
        for (const bool big : {false, true}) {
            for (const auto* a : {&rar, &rar4}) {
                std::vector<uint8_t> f = Elf(wide, big, 300);
                f.insert(f.end(), a->begin(), a->end());
                MemoryReader r(f.data(), f.size());
                const DetectResult d = DetectArcType(r, "setup", 2000);
                EXPECT_EQ(TypeId(d.type), "atRarExe") << wide << big;
                EXPECT_EQ(d.archiveStart, 301) << wide << big;
            }
        }
    }
    std::vector<uint8_t> f = Elf(true, false, 300);
    f.insert(f.end(), rar.begin(), rar.end());
    f[64 + 0x20 + 7] = 0x7F;  // a segment far beyond the end of the file
    MemoryReader r(f.data(), f.size());
    EXPECT_EQ(TypeId(DetectArcType(r, "setup", 2000).type), "atUnknown");
}
