// The gzip reader: names, the header fields RFC 1952 defines, several
// members in one file, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/detect/walk.h"
#include "library/readers/ungzip.h"
#include "tests/common/bytes.h"
#include "tests/common/files.h"
#include "tests/common/reader_run.h"
#include "tests/common/tree.h"
#include "tests/common/zlib.h"

namespace fs = std::filesystem;
using namespace testcommon;
using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;

namespace {

Bytes Text(size_t n, char seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + (i * 7 + i / 13) % 23);
    return b;
}

struct MemberSpec {
    Bytes data;
    uint8_t id = 0x8B;
    uint8_t flags = 0;
    std::string name;
    std::string comment;
    Bytes extra;
    int method = 8;
    bool badCrc = false;
    bool badSize = false;
    bool badHeaderCrc = false;
};

// One member as a gzip writer lays it out.
Bytes Member(const MemberSpec& m) {
    Bytes out = {0x1F, m.id, static_cast<uint8_t>(m.method), m.flags, 0x00, 0x5E, 0x3C, 0x65, 0, 3};
    if (m.flags & 0x04) {
        Put16(out, static_cast<uint16_t>(m.extra.size()));
        out.insert(out.end(), m.extra.begin(), m.extra.end());
    }
    if (m.flags & 0x08) {
        out.insert(out.end(), m.name.begin(), m.name.end());
        out.push_back(0);
    }
    if (m.flags & 0x10) {
        out.insert(out.end(), m.comment.begin(), m.comment.end());
        out.push_back(0);
    }
    // FHCRC: the low half of the CRC-32 of the header before it.
    if (m.flags & 0x02) Put16(out, (vorpex::Crc32Of(out.data(), out.size()) & 0xFFFF) ^ (m.badHeaderCrc ? 1 : 0));
    const Bytes body = m.method == 8 ? RawDeflate(m.data) : m.data;
    out.insert(out.end(), body.begin(), body.end());
    Put32(out, vorpex::Crc32Of(m.data.data(), m.data.size()) ^ (m.badCrc ? 1u : 0u));
    Put32(out, static_cast<uint32_t>(m.data.size()) + (m.badSize ? 1u : 0u));
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Outcome {
    Events events;
    std::vector<std::string> boxes;
    std::map<std::string, std::string> files;
};

Outcome Unpack(const Bytes& file, const std::string& archiveName, bool extract = true) {
    ReaderScratch s;
    vorpex::TUnGZIP g;
    BoxCapture boxes;
    const ReaderOutcome r = s.Run(g, vorpex::atGZip, {{archiveName, file}}, "*", extract);
    return {r.events, boxes.texts(), r.files};
}

std::string Sha(const Bytes& b) { return Sha256Hex(b.data(), b.size()); }

TEST(Gzip, NamesHeaderFieldsAndMembers) {
    const Bytes a = Text(70000, 'a'), b = Text(300, 'k');
    struct Case {
        const char* name;
        std::string archive;
        Bytes file;
        std::string landing;  // where the output goes
        Bytes content;
    };
    const std::vector<Case> cases = {
        {"stored name with directory", "x.gz", Member({a, 0x8B, 0x08, "dir/inner.txt"}), "dir/inner.txt", a},
        {"name from the archive", "data.tar.gz", Member({a}), "data.tar", a},
        {"archive without a dot", "archive", Member({b}), "archive", b},
        {"extra, comment and header CRC", "x.gz",
         Member({a, 0x8B, 0x1E, "n.txt", "a comment", Bytes{'A', 'P', 2, 0, 1, 2}}), "n.txt", a},
        {"two members", "two.gz", Cat({Member({a, 0x8B, 0x08, "one.txt"}), Member({b, 0x8B, 0x08, "two.txt"})}),
         "one.txt", Cat({a, b})},
        {"zero padding behind the member", "pad.gz", Cat({Member({b}), Bytes(512, 0)}), "pad", b},
        {"stored method", "s.gz", Member({b, 0x8B, 0, "", "", {}, 0}), "s", b},
        {"empty member", "e.gz", Member({{}}), "e", {}},
    };
    for (const Case& c : cases) {
        const Outcome o = Unpack(c.file, c.archive);
        EXPECT_EQ(o.events, (Events{"activate", "begin " + c.landing + " #1", "end " + c.landing + " pass",
                                    "deactivate"}))
            << c.name;
        EXPECT_EQ(o.files, (std::map<std::string, std::string>{{c.landing, Sha(c.content)}})) << c.name;
        EXPECT_TRUE(o.boxes.empty()) << c.name;
    }
}

TEST(Gzip, DamageAndRefusals) {
    const Bytes a = Text(5000, 'q');
    Bytes cut = Member({a});
    cut.resize(cut.size() / 2);
    struct Case {
        const char* name;
        Bytes file;
        Events events;
        std::vector<std::string> boxes;
    };
    const std::vector<Case> cases = {
        {"CRC of the only member", Member({a, 0x8B, 0, "", "", {}, 8, true}),
         {"activate", "begin g #1", "end g fail", "deactivate"}},
        {"size of the second member", Cat({Member({a}), Member({a, 0x8B, 0, "", "", {}, 8, false, true})}),
         {"activate", "begin g #1", "end g fail", "deactivate"}},
        {"stream cut short", cut, {"activate", "begin g #1", "end g fail", "deactivate"}},
        {"older variant, continued part", Member({a, 0x9E, 0x02}),
         {"activate", "begin g #1", "error 25162 g", "error 26999 g.gz", "deactivate"}},
        {"encrypted", Member({a, 0x8B, 0x20}),
         {"activate", "begin g #1", "error 25190 g", "error 26999 g.gz", "deactivate"}},
        {"compress file", Bytes{0x1F, 0x9D, 0x90, 'a', 'b', 'c'},
         {"activate", "begin g #1", "end g fail", "deactivate"},
         {"Unsupported compression method"}},
        {"header CRC", Member({a, 0x8B, 0x0A, "h.txt", "", {}, 8, false, false, true}),
         {"error 25136 g.gz", "deactivate"}},
        {"header cut short", Bytes{0x1F, 0x8B, 8, 0, 0}, {"activate", "error 26999 g.gz", "deactivate"}},
        {"no signature", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}, {"error 25137 g.gz", "deactivate"}},
    };
    for (const Case& c : cases) {
        const Outcome o = Unpack(c.file, "g.gz");
        EXPECT_EQ(o.events, c.events) << c.name;
        EXPECT_EQ(o.boxes, c.boxes) << c.name;
    }
}

// Without OnEnd a failed check is reported as 25118; a member that is only
// recognised says so once, in its box, and nothing more.
TEST(Gzip, RecognisedKindsRefuseOnce) {
    for (const uint8_t id : {uint8_t{0x9D}, uint8_t{0x1E}}) {
        TempDir tmp;
        WriteBytes(tmp.path() / "f.Z", Bytes{0x1F, id, 0x90, 'a', 'b', 'c'});
        vorpex::TUnGZIP g;
        std::vector<int> errors;
        g.OnError = [&](vorpex::TObject*, const std::string&, const std::string&, int code) { errors.push_back(code); };
        BoxCapture boxes;
        g.SetArchiveFile((tmp.path() / "f.Z").string());
        g.SetDetectedType(vorpex::atGZip);
        g.Test();
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Unsupported compression method"}) << int(id);
        EXPECT_TRUE(errors.empty()) << int(id);
    }
}

TEST(Gzip, TestModeAndDeclining) {
    const Bytes a = Text(1000, 'z');
    const Outcome tested = Unpack(Member({a, 0x8B, 0x08, "t.txt"}), "t.gz", false);
    EXPECT_EQ(tested.events, (Events{"activate", "begin t.txt #1", "end t.txt pass", "deactivate"}));
    EXPECT_TRUE(tested.files.empty());

    TempDir tmp;
    WriteBytes(tmp.path() / "d.gz", Member({a}));
    vorpex::TUnGZIP g;
    RunLog log;
    Record(g, log, tmp.path().string() + "/", true);
    WriteText(tmp.path() / "d", "keep");
    g.SetArchiveFile((tmp.path() / "d.gz").string());
    g.SetDetectedType(vorpex::atGZip);
    g.SetExtractDir(tmp.path().string());
    g.Extract();
    EXPECT_EQ(log.events, (Events{"activate", "exists d", "error 26999 d.gz", "deactivate"}));
    EXPECT_EQ(ReadText(tmp.path() / "d"), "keep");
}

// The lister shows several members as one file with their total size and
// the CRC-32 of the whole.
TEST(Gzip, ListingAddsUpTheMembers) {
    const Bytes a = Text(40000, 'a'), b = Text(900, 'b');
    const Bytes file = Cat({Member({a, 0x8B, 0x08, "one"}), Member({b}), Bytes(100, 0)});
    struct Collect : vorpex::WalkSink {
        std::vector<vorpex::WalkEntry> got;
        void Entry(const vorpex::WalkEntry& e) override { got.push_back(e); }
    } sink;
    vorpex::MemoryReader r(file.data(), file.size());
    vorpex::WalkContext ctx;
    ctx.reader = &r;
    ctx.archivePath = "/x/one.gz";
    ctx.type = vorpex::atGZip;
    ASSERT_EQ(vorpex::WalkGzip(ctx, sink).error, 0);
    ASSERT_EQ(sink.got.size(), 1u);
    const Bytes whole = Cat({a, b});
    EXPECT_EQ(sink.got[0].name, "one");
    EXPECT_EQ(sink.got[0].uncompressedSize, static_cast<int64_t>(whole.size()));
    EXPECT_EQ(sink.got[0].crc, vorpex::Crc32Of(whole.data(), whole.size()));

    // A header whose FHCRC does not match is refused by the lister as by the reader.
    const Bytes bad = Member({a, 0x8B, 0x0A, "one", "", {}, 8, false, false, true});
    vorpex::MemoryReader rb(bad.data(), bad.size());
    ctx.reader = &rb;
    EXPECT_EQ(vorpex::WalkGzip(ctx, sink).error, vorpex::err::HeaderCrcError);
}

}  // namespace
