// The ZOO reader on hand-built archives: long names and directories, entries
// marked deleted, the CRC verdict without OnEnd, and damaged chains.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/readers/unzoo.h"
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

struct Spec {
    std::string shortName;
    std::string data;
    uint8_t method = 0;
    bool deleted = false;
    std::string longName, dir;  // a type 2 entry's variable part when either is set
    bool badCrc = false;
    int64_t next = -1;  // -1: the entry behind it
};

// The archive header, the entries one behind the other (each followed by its
// data), then the entry that closes the chain.
Bytes Zoo(const std::vector<Spec>& specs, bool offsetsAgree = true) {
    Bytes out(20, 'Z');
    Put32(out, 0xFDC4A7DCu);
    Put32(out, 42);
    Put32(out, offsetsAgree ? static_cast<uint32_t>(-42) : 0);
    Put16(out, 0x0201);
    out.resize(42, 0);
    for (const Spec& s : specs) {
        const size_t at = out.size();
        const bool var = !s.longName.empty() || !s.dir.empty();
        const size_t head = 51 + (var ? 7 + s.longName.size() + 1 + s.dir.size() + 1 : 0);
        Put32(out, 0xFDC4A7DCu);
        out.push_back(var ? 2 : 1);
        out.push_back(s.method);
        const int64_t next = s.next >= 0 ? s.next : static_cast<int64_t>(at + head + s.data.size());
        Put32(out, static_cast<uint32_t>(next));
        Put32(out, static_cast<uint32_t>(at + head));
        Put16(out, 0x5A2F);
        Put16(out, 0x6000);
        uint16_t crc = 0;
        vorpex::Crc16Update(s.data.data(), s.data.size(), crc);
        Put16(out, crc ^ (s.badCrc ? 1 : 0));
        Put32(out, static_cast<uint32_t>(s.data.size()));
        Put32(out, static_cast<uint32_t>(s.data.size()));
        Put16(out, 0x0201);
        out.push_back(s.deleted ? 1 : 0);
        out.push_back(0);
        Put32(out, 0);
        Put16(out, 0);
        std::string n = s.shortName;
        n.resize(13, '\0');
        out.insert(out.end(), n.begin(), n.end());
        if (var) {
            Put16(out, static_cast<unsigned>(head - 51 - 2));
            out.push_back(0);  // time zone
            Put16(out, 0);     // CRC of the entry
            out.push_back(static_cast<uint8_t>(s.longName.size() + 1));
            out.push_back(static_cast<uint8_t>(s.dir.size() + 1));
            out.insert(out.end(), s.longName.begin(), s.longName.end());
            out.push_back(0);
            out.insert(out.end(), s.dir.begin(), s.dir.end());
            out.push_back(0);
        }
        out.insert(out.end(), s.data.begin(), s.data.end());
    }
    Put32(out, 0xFDC4A7DCu);
    out.resize(out.size() + 47, 0);  // next offset 0: the chain ends
    return out;
}

Outcome Read(const Bytes& file, RunSetup s = {vorpex::atZOO}) {
    vorpex::TUnZOO x;
    return RunReader(x, file, s);
}

const std::string kA = "alpha text\n", kB = "bravo text, a little longer\n";

TEST(UnZoo, NamesDeletedEntriesAndVerdicts) {
    struct Case {
        const char* name;
        Bytes file;
        Events events;
        Files files;
    };
    const std::vector<Case> cases = {
        {"long name below its directory, RecNum from 0",
         Zoo({{"short.txt", kA, 0, false, "A Long Name.text", "sub/dir"}, {"b.txt", kB}}),
         {"activate", "begin sub/dir/A Long Name.text #0", "end sub/dir/A Long Name.text pass", "begin b.txt #1",
          "end b.txt pass", "deactivate"},
         {{"sub/dir/A Long Name.text", Sha(kA)}, {"b.txt", Sha(kB)}}},
        {"a directory never leaves the target", Zoo({{"a.txt", kA, 0, false, "", "../../up"}}),
         {"activate", "begin up/a.txt #0", "end up/a.txt pass", "deactivate"},
         {{"up/a.txt", Sha(kA)}}},
        // The deleted copy comes later in the chain; it must not replace the live one.
        {"deleted entries are passed over", Zoo({{"a.txt", kA}, {"a.txt", kB, 0, true}, {"b.txt", kB}}),
         {"activate", "begin a.txt #0", "end a.txt pass", "begin b.txt #1", "end b.txt pass", "deactivate"},
         {{"a.txt", Sha(kA)}, {"b.txt", Sha(kB)}}},
        {"method above two", Zoo({{"a.txt", kA, 3}, {"b.txt", kB}}),
         {"activate", "begin a.txt #0", "error 25200 a.txt", "begin b.txt #0", "end b.txt pass", "deactivate"},
         {{"b.txt", Sha(kB)}}},
        // A chain pointing back would be walked for ever.
        {"chain pointing back", Zoo({{"a.txt", kA, 0, false, "", "", false, 42}}),
         {"activate", "begin a.txt #0", "end a.txt pass", "error 25108 arch.bin", "deactivate"},
         {{"a.txt", Sha(kA)}}},
    };
    for (const Case& c : cases) {
        const Outcome o = Read(c.file);
        EXPECT_EQ(o.events, c.events) << c.name;
        EXPECT_EQ(o.files, c.files) << c.name;
    }
}

TEST(UnZoo, StoredDirectoriesFollowUseStoredDirs) {
    RunSetup flat{vorpex::atZOO};
    flat.tweak = [](vorpex::TUnBase& x, const auto&) { x.UseStoredDirs = false; };
    const Outcome o = Read(Zoo({{"short.txt", kA, 0, false, "long.text", "sub/dir"}}), flat);
    EXPECT_EQ(o.files, (Files{{"long.text", Sha(kA)}}));
}

TEST(UnZoo, CrcMismatchIsReportedWithoutOnEnd) {
    RunSetup noEnd{vorpex::atZOO};
    noEnd.tweak = [](vorpex::TUnBase& x, const auto&) { x.OnEnd = nullptr; };
    const Outcome o = Read(Zoo({{"a.txt", kA, 0, false, "", "", true}, {"b.txt", kB}}), noEnd);
    EXPECT_EQ(o.events, (Events{"activate", "begin a.txt #0", "error 25118 a.txt", "begin b.txt #1", "deactivate"}));
}

TEST(UnZoo, DamagedHeadersLeaveTheRun) {
    Outcome o = Read(Zoo({{"a.txt", kA}}, false));
    EXPECT_EQ(o.events, (Events{"error 25108 arch.bin", "deactivate"}));
    EXPECT_EQ(o.raised, "Bad file header");

    Bytes cut = Zoo({{"a.txt", kA}});
    cut.resize(30);
    o = Read(cut);
    EXPECT_EQ(o.events, (Events{"error 25135 arch.bin", "deactivate"}));

    Bytes badTag = Zoo({{"a.txt", kA}});
    badTag[42] ^= 0xFF;
    o = Read(badTag);
    EXPECT_EQ(o.events, (Events{"activate", "error 25108 arch.bin", "deactivate"}));
}

TEST(UnZoo, DecliningInOnBeginLeavesNoFile) {
    RunSetup decline{vorpex::atZOO};
    decline.tweak = [](vorpex::TUnBase& x, const auto&) {
        x.OnBegin = [](vorpex::TObject*, const std::string& fn, int, bool& go) {
            go = fn.find("a.txt") == std::string::npos;
        };
    };
    const Outcome o = Read(Zoo({{"a.txt", kA}, {"b.txt", kB}}), decline);
    EXPECT_EQ(o.files, (Files{{"b.txt", Sha(kB)}}));
}

}  // namespace
