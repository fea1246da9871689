// HA: the ASC and HSC decoders on streams of the corpus archives (whole,
// cut short, damaged, or declared too small), and the reader on hand-built
// archives (paths, directories, deleted and special entries, methods it
// refuses, the Unix mode, the CRC verdict).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/base/errors.h"
#include "library/readers/haasc.h"
#include "library/readers/hahsc.h"
#include "library/readers/unha.h"
#include "tests/common/bytes.h"
#include "tests/common/manifest.h"
#include "tests/common/reader_run.h"
#include "tests/common/sha256.h"

using namespace testcommon;
using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;
using Files = std::map<std::string, std::string>;
using Outcome = ReaderOutcome;

namespace {

std::string Sha(const std::string& s) { return Sha256Hex(s); }

// One entry's stream as an archive holds it.
struct Stream {
    uint8_t method;
    uint32_t size, crc;
    Bytes data;
};

Stream EntryOf(const std::string& archive, uint32_t size) {
    const Bytes b = testcommon::ReadBytes(std::filesystem::path(testcommon::Fixtures()) / "corpus/ha" / archive);
    size_t pos = 4;
    while (pos + 17 < b.size()) {
        const auto le32 = [&](size_t at) {
            return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
        };
        const uint32_t packed = le32(pos + 1), original = le32(pos + 5), crc = le32(pos + 9);
        size_t p = pos + 17;
        while (b.at(p)) ++p;
        ++p;
        while (b.at(p)) ++p;
        ++p;
        const size_t data = p + 1 + b.at(p);
        if (original == size) return {static_cast<uint8_t>(b[pos] & 15), size, crc, Bytes(b.begin() + data, b.begin() + data + packed)};
        pos = data + packed;
    }
    ADD_FAILURE() << archive << " has no entry of " << size << " bytes";
    return {};
}

struct Decoded {
    vorpex::DecodeResult result;
    int why;
    uint64_t written;
    uint32_t crc;
};

Decoded Decode(const Stream& s, const Bytes& data, uint64_t size) {
    vorpex::MemorySource in(data.data(), data.size());
    vorpex::VectorSink out;
    vorpex::DecodeParams p;
    p.method = s.method;
    p.unpacked_size = size;
    int why = -1;
    const vorpex::DecodeResult r =
        (s.method == 1 ? vorpex::DecodeHaAsc : vorpex::DecodeHaHsc)(in, out, p, &why);
    return {r, why, out.bytes.size(), vorpex::Crc32Of(out.bytes.data(), out.bytes.size())};
}

struct StreamCase {
    const char* name;
    const char* archive;
    uint32_t size;
};

class HaStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(HaStreams, WholeCutDamagedAndTooSmall) {
    const Stream s = EntryOf(GetParam().archive, GetParam().size);
    ASSERT_FALSE(s.data.empty());

    Decoded d = Decode(s, s.data, s.size);
    EXPECT_EQ(d.result, vorpex::DecodeResult::Ok);
    EXPECT_EQ(d.why, 0);
    EXPECT_EQ(d.written, s.size);
    EXPECT_EQ(d.crc, s.crc);

    // Cut short: never a whole entry.
    for (size_t keep : {size_t{0}, size_t{2}, s.data.size() / 3, s.data.size() * 2 / 3}) {
        d = Decode(s, Bytes(s.data.begin(), s.data.begin() + keep), s.size);
        EXPECT_NE(d.result, vorpex::DecodeResult::Ok) << keep;
        EXPECT_LT(d.written, s.size) << keep;
    }
    // A damaged byte: the decoder ends within the declared size, and what
    // it calls whole is not the entry.
    for (size_t at : {size_t{1}, s.data.size() / 2, s.data.size() - 2}) {
        Bytes bad = s.data;
        bad[at] ^= 0x5A;
        d = Decode(s, bad, s.size);
        EXPECT_LE(d.written, s.size) << at;
        if (d.result == vorpex::DecodeResult::Ok) {
            EXPECT_NE(d.crc, s.crc) << at;
        }
        if (d.result == vorpex::DecodeResult::BadData) {
            EXPECT_EQ(d.why, vorpex::err::BadBlock) << at;
        }
    }
    // A stream holding more than its entry declares stops at the declared size.
    d = Decode(s, s.data, s.size - 1);
    EXPECT_EQ(d.result, vorpex::DecodeResult::BadData);
    EXPECT_LE(d.written, s.size - 1);
}

// Matches far back over a window that wraps, long runs, a binary file
// whose contexts outnumber the model's, text.
INSTANTIATE_TEST_SUITE_P(Ha, HaStreams,
                         ::testing::Values(StreamCase{"asc_text", "ha0999_asc.ha", 200000},
                                           StreamCase{"asc_runs", "ha0999_asc.ha", 12001},
                                           StreamCase{"asc_code", "ha0999_mixed.ha", 400000},
                                           StreamCase{"asc_zeros", "ha0999_mixed.ha", 1048576},
                                           StreamCase{"hsc_text", "ha0999_hsc.ha", 200000},
                                           StreamCase{"hsc_binary", "ha0999_hsc.ha", 300000},
                                           StreamCase{"hsc_small", "ha0999_hsc.ha", 39}),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// ---- the reader on hand-built archives (stored data) ----

struct Spec {
    std::string path, name, data;
    uint8_t kind = 0x20;  // version 2, method 0
    bool badCrc = false;
    Bytes machine = {2, 0xA4, 0x01, 0, 0, 0, 0};  // Unix, mode 0644
};

Bytes Ha(const std::vector<Spec>& specs, unsigned count) {
    Bytes out = {'H', 'A'};
    Put16(out, count);
    for (const Spec& s : specs) {
        out.push_back(s.kind);
        Put32(out, static_cast<uint32_t>(s.data.size()));
        Put32(out, static_cast<uint32_t>(s.data.size()));
        Put32(out, vorpex::Crc32Of(reinterpret_cast<const uint8_t*>(s.data.data()), s.data.size()) ^ (s.badCrc ? 1 : 0));
        Put32(out, 981173106);  // 2001-02-03 04:05:06 UTC
        for (char c : s.path) out.push_back(c == '/' ? 0xFF : static_cast<uint8_t>(c));
        out.push_back(0);
        out.insert(out.end(), s.name.begin(), s.name.end());
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(s.machine.size()));
        out.insert(out.end(), s.machine.begin(), s.machine.end());
        out.insert(out.end(), s.data.begin(), s.data.end());
    }
    return out;
}

Outcome Read(const Bytes& file, RunSetup s = {vorpex::atHA}) {
    vorpex::TUnHA x;
    return RunReader(x, file, s);
}

const std::string kA = "alpha text\n", kB = "bravo text, a little longer\n";

TEST(UnHa, EntriesAndVerdicts) {
    struct Case {
        const char* name;
        Bytes file;
        Events events;
        Files files;
    };
    const std::vector<Case> cases = {
        {"path and name joined, directories made",
         Ha({{"", "top", "", 0x2E}, {"top/sub/", "a.txt", kA}, {"", "b.txt", kB}}, 3),
         {"activate", "begin top/sub/a.txt #1", "end top/sub/a.txt pass", "begin b.txt #2", "end b.txt pass", "deactivate"},
         {{"top/sub/a.txt", Sha(kA)}, {"b.txt", Sha(kB)}}},
        {"a stored path never leaves the target", Ha({{"../../up/", "a.txt", kA}}, 1),
         {"activate", "begin up/a.txt #1", "end up/a.txt pass", "deactivate"},
         {{"up/a.txt", Sha(kA)}}},
        // A deleted copy does not count among the live entries.
        {"deleted entries passed over", Ha({{"", "a.txt", kB, 0xFF}, {"", "a.txt", kA}}, 1),
         {"activate", "begin a.txt #1", "end a.txt pass", "deactivate"},
         {{"a.txt", Sha(kA)}}},
        {"special entry reported, not made", Ha({{"", "dev", "", 0x2F}, {"", "b.txt", kB}}, 2),
         {"activate", "error 26900 dev", "begin b.txt #1", "end b.txt pass", "deactivate"},
         {{"b.txt", Sha(kB)}}},
        {"unknown method refused", Ha({{"", "a.txt", kA, 0x23}, {"", "b.txt", kB}}, 2),
         {"activate", "begin a.txt #1", "error 25200 a.txt", "begin b.txt #1", "end b.txt pass", "deactivate"},
         {{"b.txt", Sha(kB)}}},
        {"newer format version refused", Ha({{"", "a.txt", kA, 0x30}}, 1),
         {"activate", "begin a.txt #1", "error 25204 a.txt", "deactivate"},
         {}},
        {"CRC mismatch", Ha({{"", "a.txt", kA, 0x20, true}}, 1),
         {"activate", "begin a.txt #1", "end a.txt fail", "deactivate"},
         {{"a.txt", Sha(kA)}}},
        // The count ends the archive, whatever follows.
        {"count ends the archive", Ha({{"", "a.txt", kA}, {"", "b.txt", kB}}, 1),
         {"activate", "begin a.txt #1", "end a.txt pass", "deactivate"},
         {{"a.txt", Sha(kA)}}},
    };
    for (const Case& c : cases) {
        const Outcome o = Read(c.file);
        EXPECT_EQ(o.events, c.events) << c.name;
        EXPECT_EQ(o.files, c.files) << c.name;
    }
}

TEST(UnHa, UnixModeAppliedWhereMadeOnUnix) {
    Spec unix{"", "run.sh", kA};
    unix.machine = {2, 0xED, 0x81, 0, 0, 0, 0};  // 0100755
    Spec dos{"", "dos.txt", kB};
    dos.machine = {1, 0x20};
    RunSetup s{vorpex::atHA};
    mode_t runMode = 0, dosMode = 0;
    s.tweak = [&](vorpex::TUnBase& x, const std::filesystem::path& out) {
        x.OnEnd = [&, out](vorpex::TObject*, const std::string&, bool) {
            struct stat st{};
            if (stat((out / "run.sh").c_str(), &st) == 0) runMode = st.st_mode & 0777;
            if (stat((out / "dos.txt").c_str(), &st) == 0) dosMode = st.st_mode & 0777;
        };
    };
    Read(Ha({unix, dos}, 2), s);
    EXPECT_EQ(runMode, 0755u);
    EXPECT_NE(dosMode, 0u);
}

TEST(UnHa, DamagedHeadersEndTheArchive) {
    Bytes cut = Ha({{"", "a.txt", kA}, {"", "b.txt", kB}}, 2);
    cut.resize(cut.size() - kB.size() - 3);
    Outcome o = Read(cut);
    EXPECT_EQ(o.events, (Events{"activate", "begin a.txt #1", "end a.txt pass", "error 25135 arch.bin", "deactivate"}));

    Bytes notHa = Ha({{"", "a.txt", kA}}, 1);
    notHa[0] = 'X';
    o = Read(notHa);
    EXPECT_EQ(o.events, (Events{"error 25137 arch.bin", "deactivate"}));
}

}  // namespace
