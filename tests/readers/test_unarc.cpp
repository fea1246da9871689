// The ARC reader on hand-built archives: where headers are found, names
// without directories, the refusals and failures that skip an entry, and the
// order of its events. The corpus test covers the methods on real archives.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/readers/unarc.h"
#include "tests/common/bytes.h"
#include "tests/common/reader_run.h"
#include "tests/common/sha256.h"

using namespace testcommon;
using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;
using Files = std::map<std::string, std::string>;
using Outcome = ReaderOutcome;

namespace {

std::string Sha(const std::string& s) { return Sha256Hex(s); }

// One entry with a full header (method 1: the short one).
Bytes Entry(const std::string& name, uint8_t method, const std::string& data, int64_t packedSize = -1) {
    Bytes b = {0x1A, method};
    std::string n = name;
    n.resize(13, '\0');
    b.insert(b.end(), n.begin(), n.end());
    Put32(b, static_cast<uint32_t>(packedSize < 0 ? static_cast<int64_t>(data.size()) : packedSize));
    Put16(b, 0x5A2F);  // 2025-01-15
    Put16(b, 0x6000);  // 12:00
    uint16_t crc = 0;
    vorpex::Crc16Update(data.data(), data.size(), crc);
    Put16(b, crc);
    if (method != 1) Put32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Archive(std::initializer_list<Bytes> entries, bool endMarker = true) {
    Bytes out;
    for (const Bytes& e : entries) out.insert(out.end(), e.begin(), e.end());
    if (endMarker) out.insert(out.end(), {0x1A, 0x00});
    return out;
}

Outcome Read(const Bytes& file, RunSetup s = {vorpex::atARC}) {
    vorpex::TUnARC x;
    return RunReader(x, file, s);
}

const std::string kA = "alpha text\n", kB = "bravo text, a little longer\n";

TEST(UnArc, EntriesAndTheirEvents) {
    struct Case {
        const char* name;
        Bytes file;
        Events events;
        Files files;
    };
    const std::vector<Case> cases = {
        {"stored entries, RecNum from 0", Archive({Entry("A.TXT", 2, kA), Entry("B.TXT", 1, kB)}),
         {"activate", "begin A.TXT #0", "end A.TXT pass", "begin B.TXT #1", "end B.TXT pass", "deactivate"},
         {{"A.TXT", Sha(kA)}, {"B.TXT", Sha(kB)}}},
        // Names keep no directories, whatever the 13 bytes hold.
        {"directories in names are dropped", Archive({Entry("..\\x\\A.TXT", 2, kA), Entry("d/B.TXT", 2, kB)}),
         {"activate", "begin A.TXT #0", "end A.TXT pass", "begin B.TXT #1", "end B.TXT pass", "deactivate"},
         {{"A.TXT", Sha(kA)}, {"B.TXT", Sha(kB)}}},
        {"marker within eleven bytes", Archive({Bytes(10, 'j'), Entry("A.TXT", 2, kA)}),
         {"activate", "begin A.TXT #0", "end A.TXT pass", "deactivate"},
         {{"A.TXT", Sha(kA)}}},
        {"no marker within eleven bytes", Archive({Entry("A.TXT", 2, kA), Bytes(11, 'j'), Entry("B.TXT", 2, kB)}),
         {"activate", "begin A.TXT #0", "end A.TXT pass", "error 25139 arch.bin", "deactivate"},
         {{"A.TXT", Sha(kA)}}},
        // Refused before its output exists; the next entry still comes.
        {"method above nine", Archive({Entry("A.TXT", 10, kA), Entry("B.TXT", 2, kB)}),
         {"activate", "begin A.TXT #0", "error 25200 A.TXT", "error 26900 A.TXT", "begin B.TXT #0",
          "end B.TXT pass", "deactivate"},
         {{"B.TXT", Sha(kB)}}},
        // A squeeze tree of 300 nodes: the decoder's own error skips the entry.
        {"decoder failure", Archive({Entry("A.TXT", 4, std::string("\x2C\x01", 2)), Entry("B.TXT", 2, kB)}),
         {"activate", "begin A.TXT #0", "end A.TXT fail", "error 26900 A.TXT", "begin B.TXT #0", "end B.TXT pass",
          "deactivate"},
         {{"A.TXT", Sha("")}, {"B.TXT", Sha(kB)}}},
        {"CRC mismatch", Archive({Entry("A.TXT", 2, kA, static_cast<int64_t>(kA.size()) - 1)}),
         {"activate", "begin A.TXT #0", "end A.TXT fail", "deactivate"},
         {{"A.TXT", Sha(kA.substr(0, kA.size() - 1))}}},
        {"data past the end of the file", Archive({Entry("A.TXT", 2, kA, 100)}, false),
         {"activate", "begin A.TXT #0", "end A.TXT pass", "error 25135 arch.bin", "deactivate"},
         {{"A.TXT", Sha(kA)}}},
        {"end of file instead of an end marker", Archive({Entry("A.TXT", 2, kA)}, false),
         {"activate", "begin A.TXT #0", "end A.TXT pass", "deactivate"},
         {{"A.TXT", Sha(kA)}}},
    };
    for (const Case& c : cases) {
        const Outcome o = Read(c.file);
        EXPECT_EQ(o.events, c.events) << c.name;
        EXPECT_EQ(o.files, c.files) << c.name;
    }
}

TEST(UnArc, MatchingDecliningAndTestMode) {
    const Bytes file = Archive({Entry("A.TXT", 2, kA), Entry("B.DAT", 2, kB), Entry("C.TXT", 2, kA)});
    // Names only are compared; a mask with a directory still finds them.
    Outcome o = Read(file, {vorpex::atARC, "x/*.txt"});
    EXPECT_EQ(o.events, (Events{"activate", "begin A.TXT #0", "end A.TXT pass", "error 26900 B.DAT",
                                "begin C.TXT #1", "end C.TXT pass", "deactivate"}));
    // Without a wildcard the run ends after the entry, declined or not.
    RunSetup decline{vorpex::atARC, "a.txt"};
    decline.tweak = [](vorpex::TUnBase& x, const auto&) {
        x.OnBegin = [](vorpex::TObject*, const std::string&, int, bool& go) { go = false; };
    };
    o = Read(file, decline);
    EXPECT_EQ(o.events, (Events{"activate", "error 26900 A.TXT", "deactivate"}));
    EXPECT_TRUE(o.files.empty());

    RunSetup test{vorpex::atARC};
    test.extract = false;
    o = Read(file, test);
    EXPECT_EQ(o.events.size(), 8u);
    EXPECT_TRUE(o.files.empty());
}

TEST(UnArc, SelfExtractorFromDetectedOffsetAndOtherTypesRefused) {
    // The stub holds markers of its own; reading starts where detection said.
    Bytes file(300, 0x1A);
    const Bytes arc = Archive({Entry("A.TXT", 2, kA)});
    file.insert(file.end(), arc.begin(), arc.end());
    RunSetup sfx{vorpex::atArcExe};
    sfx.archiveStart = 301;
    Outcome o = Read(file, sfx);
    EXPECT_EQ(o.events, (Events{"activate", "begin A.TXT #0", "end A.TXT pass", "deactivate"}));

    o = Read(arc, {vorpex::atZOO});
    EXPECT_EQ(o.events, (Events{"error 25139 arch.bin"}));
}

}  // namespace
