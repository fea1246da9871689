// ZIP64 records and offsets from the start of the ZIP data: fixtures made by
// other writers, damaged ZIP64 fields, more than 65,535 entries, and sparse
// archives past 4 GiB built on disk.
#include <fcntl.h>
#include <unistd.h>

#include "library/detect/detect.h"
#include "library/detect/walk.h"
#include "tests/zip_unzip/unzip_fixture.h"

using namespace ziptest;
using vorpex::TUnZIP;
namespace err = vorpex::err;

namespace {

constexpr uint64_t k4G = uint64_t{1} << 32;

std::string Sha(const Bytes& b) { return Sha256Hex(b.data(), b.size()); }
Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Seq(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += std::to_string(i) + "\n";
    return Of(s);
}

void Put64(Bytes& b, uint64_t v) {
    testcommon::Put32(b, static_cast<uint32_t>(v));
    testcommon::Put32(b, static_cast<uint32_t>(v >> 32));
}

// What the lister's walk makes of an archive.
struct Listing {
    std::map<std::string, int64_t> sizes;
    int error = 0;
};
Listing ListWith(const vorpex::RandomReader& r) {
    struct Sink final : vorpex::WalkSink {
        void Entry(const vorpex::WalkEntry& e) override { sizes[e.name] = e.uncompressedSize; }
        std::map<std::string, int64_t> sizes;
    } sink;
    vorpex::WalkContext ctx;
    ctx.reader = &r;
    ctx.type = vorpex::atZIP;
    const int error = vorpex::WalkZip(ctx, sink).error;
    return {sink.sizes, error};
}
Listing ListFile(const fs::path& p) {
    auto r = vorpex::FileReader::Open(p.string());
    EXPECT_TRUE(r);
    return r ? ListWith(*r) : Listing{};
}
Listing ListBytes(const Bytes& z) {
    vorpex::MemoryReader r(z.data(), z.size());
    return ListWith(r);
}

// ---- fixtures made by other writers ----

struct FixtureCase {
    const char* file;
    std::map<std::string, Bytes> entries;
};
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

std::vector<FixtureCase> FixtureCases() {
    const Bytes a = Of("hello world\n"), b = Seq(3000);
    return {{"fz.zip", {{"a.txt", a}, {"b.txt", b}}},
            {"fz_stream.zip", {{"-", b}}},
            {"bt_zip64.zip", {{"a.txt", a}, {"b.txt", b}}},
            {"prefixed.jar", {{"a.txt", a}, {"b.txt", b}}},
            {"prefixed_fz.jar", {{"a.txt", a}, {"b.txt", b}}},
            {"adjusted.jar", {{"a.txt", a}, {"b.txt", b}}}};
}

class Zip64Fixtures : public UnzipTest, public ::testing::WithParamInterface<FixtureCase> {};

// Each is detected as ZIP, lists its entries with their sizes, tests and
// extracts byte-identical.
TEST_P(Zip64Fixtures, ListTestAndExtract) {
    const FixtureCase& c = GetParam();
    const fs::path path = fs::path(testcommon::Fixtures()) / "zip64" / c.file;
    const vorpex::DetectResult d = vorpex::DetectArcTypeFile(path.string(), 2000);
    EXPECT_EQ(d.type, vorpex::atZIP);

    std::map<std::string, int64_t> sizes;
    std::map<std::string, std::string> hashes;
    for (const auto& [name, data] : c.entries) {
        sizes[name] = static_cast<int64_t>(data.size());
        hashes[name] = Sha(data);
    }
    const Listing l = ListFile(path);
    EXPECT_EQ(l.error, 0);
    EXPECT_EQ(l.sizes, sizes);

    for (const bool extract : {false, true}) {
        log_ = {};
        TUnZIP z;
        Prepare(z, path, d.type);
        extract ? z.Extract() : z.Test();
        EXPECT_TRUE(log_.errors.empty()) << extract;
        ASSERT_EQ(log_.ends.size(), c.entries.size());
        for (const auto& [name, pass] : log_.ends) EXPECT_TRUE(pass) << name;
    }
    EXPECT_EQ(Extracted(), hashes);
}

INSTANTIATE_TEST_SUITE_P(Made, Zip64Fixtures, ::testing::ValuesIn(FixtureCases()),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             std::string n = info.param.file;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// ---- damaged ZIP64 fields ----

// A stored entry whose central sizes and offset say all ones, with field as
// its ZIP64 field (none when empty), behind a ZIP64 end record.
Bytes WideEntryArchive(const Bytes& field) {
    const Bytes data = Of("some stored text\n");
    Bytes extra;
    if (!field.empty()) {
        testcommon::Put16(extra, 1);
        testcommon::Put16(extra, static_cast<uint16_t>(field.size()));
        extra.insert(extra.end(), field.begin(), field.end());
    }
    Bytes z = ZipBuilder().Build({{.name = "w.txt", .data = data, .method = 0, .centralExtra = extra}});
    // Central sizes and offset: all ones.
    const size_t cen = vorpex::GetLE32(&z[z.size() - 22 + 16]);
    for (size_t i : {cen + 20, cen + 24, cen + 42}) z[i] = z[i + 1] = z[i + 2] = z[i + 3] = 0xFF;
    MakeZip64(z);
    return z;
}

Bytes Field(std::initializer_list<uint64_t> wide) {
    Bytes f;
    for (uint64_t v : wide) Put64(f, v);
    return f;
}

TEST_F(UnzipTest, Zip64FieldsReadOrRefused) {
    const uint64_t n = 17;  // the entry's size
    Bytes withDisk = Field({n, n, 0});
    testcommon::Put32(withDisk, 7);  // the central disk is not all ones: ignored
    Bytes cut = Field({n, n, 0});
    cut.pop_back();
    struct Case {
        const char* name;
        Bytes field;
        int listError, runError;
    } cases[] = {
        {"sizes and offset", Field({n, n, 0}), 0, 0},
        {"a disk not asked for", withDisk, 0, 0},
        {"offset missing", Field({n, n}), err::BadFileHeader, err::BadFileHeader},
        {"field cut short", cut, err::BadFileHeader, err::BadFileHeader},
        {"no field", {}, err::BadFileHeader, err::BadFileHeader},
        {"sizes disagree with the local header", Field({n + 1, n + 1, 0}), err::BadFileHeader, err::BadFileHeader},
        {"size past any file", Field({uint64_t{1} << 60, uint64_t{1} << 60, 0}), err::BadFileHeader,
         err::BadFileHeader},
        {"no local header at the offset", Field({n, n, 40}), 0, err::InconsistentLocalHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes z = WideEntryArchive(c.field);
        EXPECT_EQ(ListBytes(z).error, c.listError);
        log_ = {};
        TUnZIP t;
        Prepare(t, Save(z));
        t.Test();
        if (c.runError == 0) {
            EXPECT_TRUE(log_.errors.empty());
            ASSERT_EQ(log_.ends.size(), 1u);
            EXPECT_TRUE(log_.ends[0].second);
        } else {
            EXPECT_EQ(log_.errors, std::vector<int>{c.runError});
            EXPECT_TRUE(log_.ends.empty());
        }
    }
}

// The classic end record says 0xFFFF and 0xFFFFFFFF; the ZIP64 end record
// holds the count, which must be the number of records.
TEST_F(UnzipTest, Zip64EndRecordCountsMoreThan65535Entries) {
    std::vector<EntrySpec> specs(65600);
    for (size_t i = 0; i < specs.size(); ++i) {
        specs[i].name = "f" + std::to_string(i);
        specs[i].method = 0;
    }
    specs.back().data = Of("last\n");
    Bytes z = ZipBuilder().Build(specs);
    MakeZip64(z);
    const size_t end64 = z.size() - 22 - 20 - 56;
    ASSERT_EQ(vorpex::GetLE32(&z[end64]), 0x06064B50u);
    auto setCount = [&](uint32_t count) {
        for (size_t at : {end64 + 24, end64 + 32}) {
            z[at] = static_cast<uint8_t>(count);
            z[at + 1] = static_cast<uint8_t>(count >> 8);
            z[at + 2] = static_cast<uint8_t>(count >> 16);
        }
    };
    setCount(65600);
    const Listing l = ListBytes(z);
    EXPECT_EQ(l.error, 0);
    EXPECT_EQ(l.sizes.size(), 65600u);

    TUnZIP t;
    Prepare(t, Save(z));
    t.SetFileSpec("f65599");
    t.Extract();
    EXPECT_TRUE(log_.errors.empty());
    EXPECT_EQ(Extracted(), (std::map<std::string, std::string>{{"f65599", Sha(Of("last\n"))}}));

    setCount(65601);
    EXPECT_EQ(ListBytes(z).error, err::BadFileHeader);
}

// ---- sparse archives past 4 GiB ----

// Writes a stored ZIP64 archive into a sparse file: each entry's local
// header at its position, its data (zeros from the hole unless given), then
// the directory, the ZIP64 end record, its locator and the classic record.
struct SparseEntry {
    std::string name;
    uint64_t at;    // local header position
    uint64_t size;  // stored size
    uint32_t crc;
    Bytes data;     // the first bytes of the data (the rest are zeros)
};

void WriteAt(int fd, uint64_t at, const Bytes& b) {
    ASSERT_EQ(pwrite(fd, b.data(), b.size(), static_cast<off_t>(at)), static_cast<ssize_t>(b.size()));
}

void BuildSparse(const fs::path& p, const std::vector<SparseEntry>& entries) {
    using testcommon::Put16;
    using testcommon::Put32;
    const int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    Bytes central;
    uint64_t end = 0;
    for (const SparseEntry& e : entries) {
        Bytes h;
        Put32(h, 0x04034B50), Put16(h, 45), Put16(h, 0), Put16(h, 0), Put32(h, 0x5A2B6C3D), Put32(h, e.crc);
        Put32(h, 0xFFFFFFFF), Put32(h, 0xFFFFFFFF), Put16(h, static_cast<uint16_t>(e.name.size())), Put16(h, 20);
        h.insert(h.end(), e.name.begin(), e.name.end());
        Put16(h, 1), Put16(h, 16), Put64(h, e.size), Put64(h, e.size);
        h.insert(h.end(), e.data.begin(), e.data.end());
        WriteAt(fd, e.at, h);
        end = e.at + h.size() - e.data.size() + e.size;

        Put32(central, 0x02014B50), Put16(central, 45), Put16(central, 45), Put16(central, 0), Put16(central, 0);
        Put32(central, 0x5A2B6C3D), Put32(central, e.crc), Put32(central, 0xFFFFFFFF), Put32(central, 0xFFFFFFFF);
        Put16(central, static_cast<uint16_t>(e.name.size())), Put16(central, 28), Put16(central, 0);
        Put16(central, 0), Put16(central, 0), Put32(central, 0), Put32(central, 0xFFFFFFFF);
        central.insert(central.end(), e.name.begin(), e.name.end());
        Put16(central, 1), Put16(central, 24), Put64(central, e.size), Put64(central, e.size), Put64(central, e.at);
    }
    Bytes tail = central;
    const uint64_t end64 = end + central.size();
    Put32(tail, 0x06064B50), Put64(tail, 44), Put16(tail, 45), Put16(tail, 45), Put32(tail, 0), Put32(tail, 0);
    Put64(tail, entries.size()), Put64(tail, entries.size()), Put64(tail, central.size()), Put64(tail, end);
    Put32(tail, 0x07064B50), Put32(tail, 0), Put64(tail, end64), Put32(tail, 1);
    Put32(tail, 0x06054B50), Put16(tail, 0), Put16(tail, 0), Put16(tail, 0xFFFF), Put16(tail, 0xFFFF);
    Put32(tail, 0xFFFFFFFF), Put32(tail, 0xFFFFFFFF), Put16(tail, 0);
    WriteAt(fd, end, tail);
    ::close(fd);
}

// CRC-32 of n zero bytes, whole blocks put together by doubling.
uint32_t ZeroCrc(uint64_t n) {
    static const Bytes block(1 << 20, 0);
    uLong crc = 0, power = crc32(0, block.data(), static_cast<uInt>(block.size()));
    uint64_t powerLen = block.size(), done = 0;
    for (uint64_t blocks = n / block.size(); blocks; blocks >>= 1) {
        if (blocks & 1) {
            crc = crc32_combine64(crc, power, static_cast<z_off64_t>(powerLen));
            done += powerLen;
        }
        power = crc32_combine64(power, power, static_cast<z_off64_t>(powerLen));
        powerLen <<= 1;
    }
    return static_cast<uint32_t>(crc32(crc, block.data(), static_cast<uInt>(n - done)));
}

// An entry whose local header lies past 4 GiB: found through the ZIP64
// offset, extracted, listed.
TEST_F(UnzipTest, Zip64EntryBeyondFourGiB) {
    const Bytes far = Of("far away\n");
    const fs::path p = tmp_.path() / "far.zip";
    BuildSparse(p, {{"far.txt", k4G + 1000, far.size(), vorpex::Crc32Of(far.data(), far.size()), far}});
    const Listing l = ListFile(p);
    EXPECT_EQ(l.error, 0);
    EXPECT_EQ(l.sizes, (std::map<std::string, int64_t>{{"far.txt", 9}}));
    TUnZIP z;
    Prepare(z, p);
    z.Extract();
    EXPECT_TRUE(log_.errors.empty());
    EXPECT_EQ(Extracted(), (std::map<std::string, std::string>{{"far.txt", Sha(far)}}));
}

// An entry over 4 GiB (zeros, stored, a few bytes at its start) and one
// behind it: both listed with their sizes, both test good.
TEST_F(UnzipTest, Zip64EntryOverFourGiBTests) {
    const uint64_t big = k4G + 3;
    const Bytes head = Of("head");
    const uint32_t crc = static_cast<uint32_t>(crc32_combine64(
        vorpex::Crc32Of(head.data(), head.size()), ZeroCrc(big - head.size()), static_cast<z_off64_t>(big - 4)));
    const Bytes after = Of("after\n");
    const fs::path p = tmp_.path() / "big.zip";
    BuildSparse(p, {{"big.bin", 0, big, crc, head},
                    {"after.txt", 30 + 7 + 20 + big, after.size(), vorpex::Crc32Of(after.data(), after.size()), after}});
    const Listing l = ListFile(p);
    EXPECT_EQ(l.error, 0);
    EXPECT_EQ(l.sizes, (std::map<std::string, int64_t>{{"big.bin", static_cast<int64_t>(big)}, {"after.txt", 6}}));
    TUnZIP z;
    Prepare(z, p);
    z.Test();
    EXPECT_TRUE(log_.errors.empty());
    ASSERT_EQ(log_.ends.size(), 2u);
    EXPECT_TRUE(log_.ends[0].second);
    EXPECT_TRUE(log_.ends[1].second);
}

}  // namespace
