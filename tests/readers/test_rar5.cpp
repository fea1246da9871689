// RAR 5 pieces the corpus alone does not pin down: the BLAKE2sp tree, the
// four filters, a window sized by what the data can fill rather than by what
// the header declares, and crafted archives (entries of unknown size, file
// versions, BLAKE2sp and CRC checks, links, copies, unsupported filters and
// dictionaries).
#include <blake2.h>
#include <sys/stat.h>

#include <cstring>

#include "library/base/crc.h"
#include "library/detect/rar5_blocks.h"
#include "library/readers/rar/blake2sp.h"
#include "library/readers/rar/filters.h"
#include "library/readers/rar/unpacker.h"
#include "tests/readers/rar_build.h"
#include "tests/readers/rar_support.h"

using namespace rartest;
using namespace rarbuild;
namespace err = vorpex::err;
namespace rar = vorpex::rar;
namespace rar5 = vorpex::rar5;

namespace {

std::string Hex(const uint8_t* p, size_t n) {
    static const char* kDigits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

TEST(Rar5Blake2sp, MatchesTheLibraryTreeFedInAnyPieces) {
    uint8_t empty[32];
    rar::Blake2sp().Final(empty);
    EXPECT_EQ(Hex(empty, 32), "dd0e891776933f43c7d032b08a917e25741f8aa9a12c12e1cac8801500f2ca4f");
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    for (size_t n : {1, 63, 64, 65, 511, 512, 513, 4097, 5000}) {
        uint8_t want[32];
        blake2sp(want, data.data(), nullptr, 32, n, 0);
        for (size_t piece : {1, 7, 64, 1000}) {
            rar::Blake2sp h;
            for (size_t at = 0; at < n; at += piece) h.Update(data.data() + at, std::min(piece, n - at));
            uint8_t got[32];
            h.Final(got);
            EXPECT_EQ(Hex(got, 32), Hex(want, 32)) << n << " bytes in pieces of " << piece;
        }
    }
}

struct FilterCase {
    const char* what;
    rar::Filter5 type;
    std::vector<uint8_t> in;
    uint32_t fileOffset;
    unsigned channels;
    std::vector<uint8_t> out;
};

TEST(Rar5Filters, UndoWhatTheEncoderDid) {
    using F = rar::Filter5;
    const FilterCase cases[] = {
        {"delta keeps each channel's bytes apart", F::Delta, {1, 2, 3, 4}, 0, 2, {0xFF, 0xFD, 0xFD, 0xF9}},
        {"E8 counts the position modulo 16 MiB", F::E8, {0xE8, 0x10, 0, 0, 0, 0}, 0x1000000, 0,
         {0xE8, 0x0F, 0, 0, 0, 0}},
        {"E8 turns a negative address back", F::E8, {0xE8, 0xF0, 0xFF, 0xFF, 0xFF, 0}, 0x20, 0,
         {0xE8, 0xF0, 0xFF, 0xFF, 0x00, 0}},
        {"E8 leaves E9 alone", F::E8, {0xE9, 0x10, 0, 0, 0, 0}, 0, 0, {0xE9, 0x10, 0, 0, 0, 0}},
        {"E8E9 takes E9 too", F::E8E9, {0xE9, 0x10, 0, 0, 0, 0}, 0, 0, {0xE9, 0x0F, 0, 0, 0, 0}},
        {"ARM BL targets count words", F::Arm, {0, 0, 0, 0, 0x10, 0, 0, 0xEB}, 8, 0, {0, 0, 0, 0, 0x0D, 0, 0, 0xEB}},
    };
    for (const FilterCase& c : cases) {
        std::vector<uint8_t> data = c.in, scratch(c.in.size());
        const uint8_t* r = rar::RunFilter5(c.type, data.data(), scratch.data(), static_cast<uint32_t>(data.size()),
                                           c.fileOffset, c.channels);
        ASSERT_NE(r, nullptr) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(r, r + c.in.size()), c.out) << c.what;
    }
}

class NullSink final : public vorpex::ByteSink {
public:
    bool Put(const uint8_t* p, size_t n) override {
        vorpex::Crc32Update(p, n, crc);
        return true;
    }
    uint32_t crc = 0xFFFFFFFFu;
};

TEST(Rar5Window, SizedByWhatTheDataCanFillNotByTheHeader) {
    // The packed data of a corpus entry, found by its headers.
    const std::vector<uint8_t> a =
        testcommon::ReadBytes(CorpusDir() / "libarchive" / "test_read_format_rar5_compressed.rar");
    size_t pos = 8;
    rar5::Block b;
    rar5::File f;
    for (;;) {
        size_t prefix = 0, size = 0;
        const vorpex::ByteView rest(a.data() + pos, a.size() - pos);
        ASSERT_TRUE(rar5::HeaderExtent(rest, prefix, size));
        ASSERT_TRUE(rar5::ParseBlock(rest.Sub(0, prefix + size), b));
        pos += prefix + size;
        if (b.type == rar5::kFile) break;
        pos += b.dataSize;
    }
    ASSERT_TRUE(rar5::ParseFile(b, f));
    ASSERT_GT(f.method, 0);
    // A header may declare a 1 TiB dictionary; a window of what the entry
    // can produce serves, and the memory limit only stops a window the data
    // could really need.
    for (const uint64_t most : {f.unpSize, vorpex::kUnknownSize}) {
        auto u = rar::FindMethod(50)->make();
        u->SetMemoryLimit(64u << 20);
        u->SetVersion(50);
        u->SetDictionary(uint64_t{1} << 40, most);
        vorpex::MemorySource src(a.data() + pos, static_cast<size_t>(b.dataSize));
        NullSink sink;
        vorpex::DecodeParams p;
        p.unpacked_size = f.unpSize;
        const vorpex::DecodeResult r = u->Decode(src, sink, p);
        if (most == vorpex::kUnknownSize) {
            EXPECT_EQ(r, vorpex::DecodeResult::Unsupported);
            EXPECT_EQ(u->Error(), err::UnsupportedMethod);
        } else {
            EXPECT_EQ(r, vorpex::DecodeResult::Ok);
            EXPECT_EQ(~sink.crc, f.crc);
        }
    }
}

// Bits written most significant first, as the decoder reads them.
class BitWriter {
public:
    void Put(uint32_t v, unsigned n) {
        while (n--) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if ((v >> n) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
            ++bits_;
        }
    }
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// One last block with its tables: the pre-code gives code lengths 0 and 1
// one bit each, so every table length below is 0 or 1.
std::vector<uint8_t> Rar5Block(const std::vector<unsigned>& mainOnes, unsigned distSlot, unsigned lowDist,
                               const BitWriter& symbols) {
    BitWriter w;
    for (unsigned i = 0; i < 20; ++i) w.Put(i < 2 ? 1 : 0, 4);
    std::vector<uint8_t> lengths(306 + 64 + 16 + 44, 0);
    for (unsigned m : mainOnes) lengths[m] = 1;
    lengths[306 + distSlot] = 1;
    lengths[306 + 64 + lowDist] = 1;
    for (uint8_t l : lengths) w.Put(l, 1);
    for (size_t i = 0; i < symbols.bits_; ++i) w.Put(symbols.bytes_[i / 8] >> (7 - i % 8), 1);
    const size_t size = w.bytes_.size();
    const unsigned lastBits = static_cast<unsigned>((w.bits_ - 1) % 8);
    const uint8_t flags = static_cast<uint8_t>(0xC0 | lastBits);  // last block, tables, one size byte
    std::vector<uint8_t> out = {flags, static_cast<uint8_t>(0x5A ^ flags ^ size), static_cast<uint8_t>(size)};
    out.insert(out.end(), w.bytes_.begin(), w.bytes_.end());
    return out;
}

TEST(Rar5Window, MatchFromJustAheadOfTheTargetReadsTheOldBytes) {
    // The smallest window is 256 KiB: a distance of one byte less takes its
    // source from the byte after the target, bytes not written yet (zeros)
    // that overlap the ones being written.
    BitWriter sym;
    sym.Put(0, 1);        // literal 'x' (code 0)
    sym.Put(1, 1);        // length slot 6 (code 1): 8 bytes, 2 more for the distance
    sym.Put(0, 1);        // distance slot 35: 1 + (3 << 16) + 12 bits << 4 + low
    sym.Put(0xFFF, 12);   // the 12 bits
    sym.Put(0, 1);        // low distance 14: in all 262143
    const std::vector<uint8_t> packed = Rar5Block({'x', 262 + 6}, 35, 14, sym);
    auto u = rar::FindMethod(50)->make();
    u->SetVersion(50);
    u->SetDictionary(0x20000, 11);
    vorpex::MemorySource src(packed.data(), packed.size());
    struct Collect final : vorpex::ByteSink {
        bool Put(const uint8_t* p, size_t n) override {
            bytes.insert(bytes.end(), p, p + n);
            return true;
        }
        std::vector<uint8_t> bytes;
    } sink;
    vorpex::DecodeParams p;
    p.unpacked_size = 11;
    ASSERT_EQ(u->Decode(src, sink, p), vorpex::DecodeResult::Ok) << u->Error();
    std::vector<uint8_t> want(11, 0);
    want[0] = 'x';
    EXPECT_EQ(sink.bytes, want);
}

// A copy of an earlier entry (type 5) or a hard link (type 4) to it.
Entry5 Copy(const std::string& name, const std::string& target, const std::string& data, uint64_t type = 5) {
    return {name, data, Record5(5, Vint(type) + Vint(0) + Vint(target.size()) + target), false, false, 0, true};
}

std::string Blake2Record5(const std::string& data, uint8_t delta = 0) {
    uint8_t d[32];
    blake2sp(d, data.data(), nullptr, 32, data.size(), 0);
    d[0] ^= delta;
    return Record5(2, Vint(0) + std::string(reinterpret_cast<const char*>(d), 32));
}

struct ArchiveCase {
    const char* what;
    std::vector<Entry5> entries;
    std::vector<std::pair<std::string, std::string>> files;  // extracted name and content
    std::vector<int> errors;
};

TEST(Rar5Reader, CraftedArchivesExtractAsTheirHeadersSay) {
    const ArchiveCase cases[] = {
        {"an entry of unknown size ends with its data", {{"a.txt", "hello", "", true}}, {{"a.txt", "hello"}}, {}},
        {"an older version keeps its number in the name",
         {{"v.txt", "old", Record5(4, Vint(0) + Vint(2))}, {"v.txt", "new"}},
         {{"v.txt;2", "old"}, {"v.txt", "new"}},
         {}},
        {"BLAKE2sp checks the data instead of a CRC", {{"b.txt", "blake", Blake2Record5("blake"), false, false}},
         {{"b.txt", "blake"}}, {}},
        {"a BLAKE2sp mismatch fails the entry",
         {{"b.txt", "blake", Blake2Record5("blake", 1), false, false}, {"c.txt", "fine"}},
         {{"c.txt", "fine"}},
         {err::BadFileHeader}},
        {"a CRC mismatch fails the entry", {{"a.txt", "one", "", false, true, 1}}, {}, {err::BadFileHeader}},
        {"a link is an empty file, never a link",
         {{"link", "", Record5(5, Vint(1) + Vint(0) + Vint(11) + "/etc/passwd")}},
         {{"link", ""}},
         {}},
        {"a copy and a hard link get their source's data, a copy of a copy too",
         {{"a.txt", "hello"}, Copy("b.txt", "a.txt", "hello"), Copy("c.txt", "a.txt", "hello", 4),
          Copy("d.txt", "b.txt", "hello")},
         {{"a.txt", "hello"}, {"b.txt", "hello"}, {"c.txt", "hello"}, {"d.txt", "hello"}},
         {}},
        {"a copy of a missing or later entry fails",
         {Copy("x.txt", "a.txt", "hello"), {"a.txt", "hello"}, Copy("y.txt", "none", "hello"), {"z.txt", "fine"}},
         {{"a.txt", "hello"}, {"z.txt", "fine"}},
         {err::BadFileHeader, err::BadFileHeader}},
        {"a copy whose size is not its source's fails", {{"a.txt", "hello"}, Copy("b.txt", "a.txt", "hell")}, {},
         {err::BadFileHeader}},
    };
    for (const ArchiveCase& c : cases) {
        SCOPED_TRACE(c.what);
        RarRun run;
        run.Prepare(Save(run, "t.rar", Archive5(c.entries))).Extract();
        EXPECT_EQ(run.log_.errors, c.errors);
        for (const auto& [name, content] : c.files) {
            const fs::path p = run.out_ / name;
            EXPECT_FALSE(fs::is_symlink(p)) << name;
            EXPECT_EQ(testcommon::ReadText(p), content) << name;
        }
    }
}

// Made by the archiver: a packed file and its copy, a hard link and two
// symbolic links.
TEST(Rar5Reader, CopiesAndHardLinksGetTheirSourcesData) {
    const fs::path a = fs::path(testcommon::Fixtures()) / "rar" / "rar5-links.rar";
    RarRun run;
    run.Prepare(a).Extract();
    EXPECT_TRUE(run.AllPassed()) << testing::PrintToString(run.log_.errors);
    const std::string copied = testcommon::ReadText(run.out_ / "copy-a.bin");
    EXPECT_EQ(copied.size(), 4864u);
    EXPECT_EQ(testcommon::ReadText(run.out_ / "copy-b.bin"), copied);
    EXPECT_EQ(testcommon::ReadText(run.out_ / "hard.txt"), testcommon::ReadText(run.out_ / "file.txt"));
    for (const char* link : {"link-flat", "sub/link-up"}) {
        EXPECT_FALSE(fs::is_symlink(run.out_ / link)) << link;
        EXPECT_EQ(fs::file_size(run.out_ / link), 0u) << link;
    }
}

// What this reader does not take says so (25200), not "unsupported archive
// type" or "out of memory": a filter of a type to come, and a dictionary the
// data could fill beyond the memory allowed.
TEST(Rar5Reader, UnknownFilterAndTooLargeDictionaryAreUnsupported) {
    BitWriter filter;
    filter.Put(1, 1);  // symbol 256 (code 1): a filter
    filter.Put(0, 2);  // its start in one byte
    filter.Put(0, 8);
    filter.Put(0, 2);  // its length in one byte
    filter.Put(4, 8);
    filter.Put(7, 3);  // type 7: none yet
    const std::vector<uint8_t> packed = Rar5Block({'x', 256}, 0, 0, filter);
    Entry5 unknown{"f.bin", "xxxx"};
    unknown.packed.assign(packed.begin(), packed.end());
    // RAR 7 with a 1 TiB dictionary (0x20000 << 23) and data in the next
    // volume: nothing bounds what they can fill.
    Entry5 large{"d.bin", "xxxx", "", true, false};
    large.packed = unknown.packed;
    large.compInfo = 1 | (23u << 10);
    large.splitAfter = true;
    for (const Entry5& e : {unknown, large}) {
        SCOPED_TRACE(e.name);
        RarRun run;
        run.Prepare(Save(run, "t.rar", Archive5({e}))).Test();
        EXPECT_EQ(run.log_.errors, std::vector<int>{err::UnsupportedMethod});
    }
}

}  // namespace
