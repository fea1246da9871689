// The tar reader and the header walk it shares with the lister: names from
// prefixes, long-name records and pax headers, links that never become
// links, sizes in every encoding, and damage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/detect/tar_header.h"
#include "library/detect/walk.h"
#include "library/readers/untar.h"
#include "tests/common/files.h"
#include "tests/common/reader_run.h"
#include "tests/common/sha256.h"
#include "tests/common/tree.h"

namespace fs = std::filesystem;
using namespace testcommon;
using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

namespace {

struct Hdr {
    std::string name;
    std::string data;
    char type = '0';
    std::string link;
    std::string prefix;
    uint32_t mode = 0644;
    Bytes size256;         // a binary size field instead of octal
    bool badChecksum = false;
    bool gnuMagic = false;
};

// width - 1 octal digits and a NUL, as tar writers fill numeric fields.
void Octal(uint8_t* field, size_t width, uint64_t v) {
    field[width - 1] = 0;
    for (size_t i = width - 1; i-- > 0; v >>= 3) field[i] = static_cast<uint8_t>('0' + (v & 7));
}

// One entry (header and padded data) as a tar writer lays it out.
Bytes Entry(const Hdr& h) {
    uint8_t b[512] = {};
    std::memcpy(b, h.name.data(), std::min<size_t>(h.name.size(), 100));
    Octal(b + 100, 8, h.mode);
    Octal(b + 108, 8, 0);
    Octal(b + 116, 8, 0);
    if (h.size256.empty())
        Octal(b + 124, 12, h.data.size());
    else
        std::memcpy(b + 124, h.size256.data(), 12);
    Octal(b + 136, 12, 1700000000);
    b[156] = static_cast<uint8_t>(h.type);
    std::memcpy(b + 157, h.link.data(), std::min<size_t>(h.link.size(), 100));
    std::memcpy(b + 257, h.gnuMagic ? "ustar  " : "ustar\0" "00", 8);
    std::memcpy(b + 345, h.prefix.data(), std::min<size_t>(h.prefix.size(), 155));
    std::memset(b + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t c : b) sum += c;
    Octal(b + 148, 7, sum + (h.badChecksum ? 1 : 0));
    Bytes out(512 + (h.data.size() + 511) / 512 * 512, 0);
    std::memcpy(out.data(), b, 512);
    if (!h.data.empty()) std::memcpy(out.data() + 512, h.data.data(), h.data.size());
    return out;
}

// A pax record "LEN key=value\n".
std::string Pax(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    size_t total = body.size() + 1;  // the length counts its own digits
    while (std::to_string(total).size() + body.size() != total) ++total;
    return std::to_string(total) + body;
}

Bytes Tar(std::initializer_list<Hdr> entries, bool end = true) {
    Bytes out;
    for (const Hdr& h : entries) {
        const Bytes e = Entry(h);
        out.insert(out.end(), e.begin(), e.end());
    }
    if (end) out.resize(out.size() + 1024, 0);
    return out;
}

std::string Sha(const std::string& s) { return Sha256Hex(s); }

struct Outcome {
    Events events;
    Files files;
    std::vector<std::string> links;  // anything that came out as a link
};

Outcome Unpack(const Bytes& file, const std::string& spec = "*", bool extract = true) {
    ReaderScratch s;
    vorpex::TUnTAR t;
    const ReaderOutcome r = s.Run(t, vorpex::atTAR, {{"t.tar", file}}, spec, extract);
    Outcome o{r.events, r.files, {}};
    for (auto& e : fs::recursive_directory_iterator(s.out))
        if (e.is_symlink()) o.links.push_back(e.path().string());
    return o;
}

TEST(Tar, NamesFromEveryPlaceTheyHide) {
    const std::string longName = std::string(120, 'n') + ".txt";
    struct Case {
        const char* name;
        Bytes file;
        Files files;
    };
    const std::vector<Case> cases = {
        {"ustar prefix", Tar({{"file.txt", "abc", '0', "", "some/dir"}}), {{"some/dir/file.txt", Sha("abc")}}},
        {"GNU long name", Tar({{"././@LongLink", longName + std::string(1, '\0'), 'L', "", "", 0644, {}, false, true},
                                {"truncated", "xyz", '0', "", "", 0644, {}, false, true}}),
         {{longName, Sha("xyz")}}},
        {"pax path and size",
         Tar({{"PaxHeaders/x", Pax("path", "deep/pax name.txt") + Pax("size", "4"), 'x'},
              {"short", "four", '0'}}),
         {{"deep/pax name.txt", Sha("four")}}},
        {"binary size", Tar({{"bin.txt", "12345", '0', "", "", 0644, {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}}}),
         {{"bin.txt", Sha("12345")}}},
    };
    for (const Case& c : cases) {
        const Outcome o = Unpack(c.file);
        EXPECT_EQ(o.files, c.files) << c.name;
        EXPECT_EQ(o.events.front(), "activate") << c.name;
    }
}

TEST(Tar, LinksLabelsAndDirectories) {
    const Bytes file = Tar({{"LABEL", "", 'V'},
                            {"d/", "", '5'},
                            {"d/real.txt", "content", '0'},
                            {"hard", "", '1', "d/real.txt"},
                            {"soft", "", '2', "/etc/passwd"},
                            {"orphan", "", '1', "not/here"}});
    const Outcome o = Unpack(file);
    EXPECT_EQ(o.events, (Events{"activate", "begin d/real.txt #1", "end d/real.txt pass", "begin hard #2",
                                "end hard pass", "begin soft #3", "end soft pass", "begin orphan #4",
                                "error 26900 orphan", "deactivate"}));
    EXPECT_EQ(o.files, (Files{{"d/real.txt", Sha("content")}, {"hard", Sha("content")}, {"soft", Sha("")}}));
    EXPECT_TRUE(o.links.empty());

    // In test mode nothing is created, not even the directories.
    const Outcome t = Unpack(file, "*", false);
    EXPECT_TRUE(t.files.empty());
}

TEST(Tar, SelectionAndDamage) {
    const Bytes good = Tar({{"a.txt", "1"}, {"b.txt", "2"}, {"a.txt", "3"}});
    struct Case {
        const char* name;
        Bytes file;
        std::string spec;
        Events events;
    };
    Bytes cut = Tar({{"a.txt", std::string(2000, 'x')}}, false);
    cut.resize(1000);
    const std::vector<Case> cases = {
        {"one name selects one entry", good, "A.TXT",
         {"activate", "begin a.txt #1", "end a.txt pass", "deactivate"}},
        {"a pattern selects every match", good, "a.*",
         {"activate", "begin a.txt #1", "end a.txt pass", "exists a.txt", "begin a.txt #2", "end a.txt pass",
          "deactivate"}},
        {"bad checksum ends the archive", Tar({{"a.txt", "1"}, {"b.txt", "2", '0', "", "", 0644, {}, true}}), "*",
         {"activate", "begin a.txt #1", "end a.txt pass", "error 25108 t.tar", "deactivate"}},
        {"data cut short", cut, "*",
         {"activate", "begin a.txt #1", "error 25135 a.txt", "end a.txt fail", "deactivate"}},
        {"negative binary size",
         Tar({{"a.txt", "1"}, {"n", "", '0', "", "", 0644, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0xFF}}}),
         "*", {"activate", "begin a.txt #1", "end a.txt pass", "error 25108 t.tar", "deactivate"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Unpack(c.file, c.spec).events, c.events) << c.name;
}

// A tar cut anywhere inside an entry (header, data or padding) fails in the
// reader, in both modes, and in the lister; one that ends at an entry's end,
// with or without its end blocks, passes with the entries it holds.
TEST(Tar, CutInsideAnEntryFails) {
    // a: header 0, data 512..612; b: header 1024, data 1536..2236;
    // c: header 2560, data 3072..3077; end blocks 3584..4608.
    const Bytes whole = Tar({{"a", std::string(100, 'a')}, {"b", std::string(700, 'b')}, {"c", "ccccc"}});
    ASSERT_EQ(whole.size(), 4608u);
    struct Case {
        size_t cut;
        int passed;  // entries that pass; -1: the run fails
    };
    const Case cases[] = {{300, -1},  {600, -1},  {800, -1},  {1024, 1}, {1300, -1}, {2000, -1}, {2400, -1},
                          {2560, 2},  {3074, -1}, {3300, -1}, {3584, 3}, {3700, -1}, {4096, 3},  {4608, 3}};
    struct Collect : vorpex::WalkSink {
        int entries = 0;
        void Entry(const vorpex::WalkEntry&) override { ++entries; }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cut at " + std::to_string(c.cut));
        const Bytes file(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(c.cut));
        for (const bool extract : {false, true}) {
            const Outcome o = Unpack(file, "*", extract);
            int passed = 0, errors = 0;
            for (const std::string& e : o.events) {
                passed += e.size() > 5 && e.compare(e.size() - 5, 5, " pass") == 0;
                errors += e.rfind("error ", 0) == 0 || (e.size() > 5 && e.compare(e.size() - 5, 5, " fail") == 0);
            }
            if (c.passed < 0) {
                EXPECT_GT(errors, 0) << ::testing::PrintToString(o.events);
            } else {
                EXPECT_EQ(errors, 0) << ::testing::PrintToString(o.events);
                EXPECT_EQ(passed, c.passed) << ::testing::PrintToString(o.events);
            }
        }
        vorpex::MemoryReader r(file.data(), file.size());
        vorpex::WalkContext ctx;
        ctx.reader = &r;
        ctx.type = vorpex::atTAR;
        Collect sink;
        EXPECT_EQ(vorpex::WalkTar(ctx, sink).error != 0, c.passed < 0);
    }
}

// A reader that holds one header block and then zeros up to a size no test
// could write to disk.
class SparseReader final : public vorpex::RandomReader {
public:
    SparseReader(Bytes head, int64_t size) : head_(std::move(head)), size_(size) {}
    int64_t Size() const override { return size_; }
    size_t ReadAt(int64_t off, void* dst, size_t n) const override {
        if (off < 0 || off >= size_) return 0;
        n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - off));
        std::memset(dst, 0, n);
        if (off < static_cast<int64_t>(head_.size()))
            std::memcpy(dst, head_.data() + off, std::min(n, head_.size() - static_cast<size_t>(off)));
        return n;
    }

private:
    Bytes head_;
    int64_t size_;
};

TEST(TarWalk, SizesBeyondThirtyTwoBitsAndTheListerAgrees) {
    // 5 GiB in octal and in base-256.
    const int64_t five = int64_t{5} << 30;
    Hdr octal{"big.bin"};
    Bytes head = Entry(octal);
    Octal(head.data() + 124, 12, static_cast<uint64_t>(five));
    std::memset(head.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += head[i];
    Octal(head.data() + 148, 7, sum);
    Hdr binary{"big.bin", "", '0', "", "", 0644, {0x80, 0, 0, 0, 0, 0, 0, 1, 0x40, 0, 0, 0}};
    for (const Bytes& h : {Bytes(head.begin(), head.begin() + 512), Entry(binary)}) {
        SparseReader r(h, 512 + five + 1024);
        vorpex::tar::Walker w(r, 0);
        vorpex::tar::Entry e;
        ASSERT_EQ(w.Next(e), vorpex::tar::Step::Entry);
        EXPECT_EQ(e.size, five);
        EXPECT_EQ(e.nextPos, 512 + five);
        EXPECT_EQ(w.Next(e), vorpex::tar::Step::End);
    }

    // A size beyond any file, and one past the end of this one: the walk
    // reports the damage the reader meets.
    struct Collect : vorpex::WalkSink {
        int entries = 0;
        void Entry(const vorpex::WalkEntry&) override { ++entries; }
    };
    struct Case {
        const char* name;
        Bytes file;
        int error;
    };
    Bytes pastEnd = Entry({"a", std::string(600, 'a')});
    pastEnd.resize(700);
    const std::vector<Case> cases = {
        {"huge binary size",
         Tar({{"h", "", '0', "", "", 0644, {0x80, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}}),
         vorpex::err::BadFileHeader},
        {"data past the end", pastEnd, vorpex::err::ReadError},
    };
    for (const Case& c : cases) {
        vorpex::MemoryReader r(c.file.data(), c.file.size());
        vorpex::WalkContext ctx;
        ctx.reader = &r;
        ctx.type = vorpex::atTAR;
        Collect sink;
        EXPECT_EQ(vorpex::WalkTar(ctx, sink).error, c.error) << c.name;
    }
}

// pax records as the peers' archives hold them: numbers with any count of
// leading zeros, several extended headers before one entry (the last
// value wins), an unknown attribute of 8,000,000 bytes (passed over, never
// held), and global headers that set defaults but never a file's name.
TEST(Tar, PaxRecordsOfEveryLength) {
    const std::string huge = Pax("LIBARCHIVE.xattr.big", std::string(8000000, 'v'));
    struct Case {
        const char* name;
        Bytes file;
        Files files;
    };
    const std::vector<Case> cases = {
        {"leading zeros", Tar({{"PaxHeaders/foo", Pax("size", "000000000000000000000003"), 'x'}, {"foo", "abc"}}),
         {{"foo", Sha("abc")}}},
        {"the last header wins",
         Tar({{"PaxHeaders/a", Pax("path", "first"), 'x'}, {"PaxHeaders/b", Pax("path", "second"), 'x'},
              {"short", "x"}}),
         {{"second", Sha("x")}}},
        {"an unknown attribute of any length", Tar({{"PaxHeaders/foo", huge + Pax("path", "foo"), 'x'}, {"f", ""}}),
         {{"foo", Sha("")}}},
        {"global records name no file",
         Tar({{"GlobalHead", Pax("path", "global1") + Pax("mtime", "1500000000"), 'g'},
              {"file1", ""},
              {"GlobalHead", Pax("path", "") + Pax("mtime", ""), 'g'},
              {"file2", "2"}}),
         {{"file1", Sha("")}, {"file2", Sha("2")}}},
    };
    for (const Case& c : cases) {
        const Outcome o = Unpack(c.file);
        EXPECT_EQ(o.files, c.files) << c.name;
        EXPECT_EQ(o.events.back(), "deactivate") << c.name;
        for (const std::string& e : o.events) EXPECT_EQ(e.rfind("error", 0), std::string::npos) << c.name << e;
    }
}

// Old GNU tars write a size on hard links but store no data: the walk keeps
// its place, and the lister and the reader see the same entries.
TEST(Tar, HardLinksWithASizeStoreNoData) {
    Bytes file = Tar({{"a.txt", "content"}, {"link", "", '1', "a.txt"}, {"b.txt", "after"}});
    // The link's header claims 7 bytes that are not there.
    Bytes link(file.begin() + 1024, file.begin() + 1536);
    Octal(link.data() + 124, 12, 7);
    std::memset(link.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t c : link) sum += c;
    Octal(link.data() + 148, 7, sum);
    std::copy(link.begin(), link.end(), file.begin() + 1024);
    const Outcome o = Unpack(file);
    EXPECT_EQ(o.files, (Files{{"a.txt", Sha("content")}, {"link", Sha("content")}, {"b.txt", Sha("after")}}));

    struct Collect : vorpex::WalkSink {
        std::vector<std::pair<std::string, int64_t>> got;
        void Entry(const vorpex::WalkEntry& e) override { got.emplace_back(e.name, e.uncompressedSize); }
    } sink;
    vorpex::MemoryReader r(file.data(), file.size());
    vorpex::WalkContext ctx;
    ctx.reader = &r;
    ctx.type = vorpex::atTAR;
    EXPECT_EQ(vorpex::WalkTar(ctx, sink).error, 0);
    EXPECT_EQ(sink.got, (std::vector<std::pair<std::string, int64_t>>{{"a.txt", 7}, {"link", 0}, {"b.txt", 5}}));
}

// A pax 0.1 sparse map: the regions' bytes at their offsets, zeros between
// and behind them; a map that overlaps or runs past the size is damage, and
// the entries behind a sparse one are still read.
TEST(Tar, SparseMapsExpandOrAreDamage) {
    auto sparse = [](const std::string& map, const std::string& size) {
        return Hdr{"PaxHeaders/s", Pax("GNU.sparse.map", map) + Pax("GNU.sparse.size", size) + Pax("path", "s"), 'x'};
    };
    std::string want(20, '\0');
    want.replace(0, 3, "abc");
    want.replace(10, 2, "de");
    Outcome o = Unpack(Tar({sparse("0,3,10,2", "20"), {"GNUSparseFile.0/s", "abcde"}, {"next", "n"}}));
    EXPECT_EQ(o.files, (Files{{"s", Sha(want)}, {"next", Sha("n")}}));
    for (const char* map : {"0,3,2,2", "18,5", "0,3,10", "0,9"}) {
        o = Unpack(Tar({sparse(map, "20"), {"GNUSparseFile.0/s", "abcde"}}));
        EXPECT_EQ(o.events, (Events{"activate", "error 25108 t.tar", "deactivate"})) << map;
    }
}

}  // namespace
