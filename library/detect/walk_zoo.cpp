#include "library/base/dates.h"
#include "library/base/errors.h"
#include "library/detect/walk.h"

namespace vorpex {
namespace {
constexpr uint32_t kZooTag = 0xFDC4A7DCu;

std::string ReadText(const RandomReader& r, int64_t off, size_t n) {
    std::string s(n, '\0');
    s.resize(r.ReadAt(off, s.data(), n));
    return s.substr(0, s.find('\0'));
}
}  // namespace

// ZOO: an archive header naming the first directory entry; entries chain by
// their next-entry offsets; the entry whose next offset is 0 closes the chain.
// The archive header is not counted as an entry.
WalkResult WalkZoo(const WalkContext& ctx, WalkSink& sink) {
    const RandomReader& r = *ctx.reader;
    const int64_t size = r.Size();
    const int64_t base = ctx.archiveStart - 1;
    uint8_t a[42];
    if (!r.ReadExact(base, a, 34)) return WalkResult::Fail(err::ReadError, ctx.archivePath);
    const size_t agot = r.ReadAt(base, a, sizeof a);
    if (Le32(a + 20) != kZooTag || Le32(a + 24) + Le32(a + 28) != 0)
        return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
    if (agot >= 41)
        if (const unsigned clen = Le16(a + 39)) sink.ArchiveComment(ReadText(r, Le32(a + 35), clen));
    int64_t pos = Le32(a + 24);
    for (;;) {
        uint8_t h[58] = {};
        const size_t got = r.ReadAt(pos, h, sizeof h);
        if (got < 51) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        if (Le32(h) != kZooTag) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
        const int64_t next = Le32(h + 6);
        if (next == 0) break;
        std::string name = CText(h + 38, 13), dir;
        // Type 2 entries may carry a long name and a directory behind the fixed part.
        if (h[4] == 2 && got >= 58 && Le16(h + 51) >= 2) {
            const unsigned nameLen = h[56], dirLen = h[57];
            const std::string lname = ReadText(r, pos + 58, nameLen);
            dir = ReadText(r, pos + 58 + nameLen, dirLen);
            if (!lname.empty()) name = lname;
        }
        if (h[30] == 0) {  // entries marked deleted stay in the chain but are gone
            WalkEntry e;
            e.name = dir.empty() ? name : dir + (dir.back() == '/' ? "" : "/") + name;
            e.dateKind = DateKind::Dos;
            e.dosDate = SwapWords(Le32(h + 14));
            e.versionMadeBy = h[28];
            e.versionNeeded = h[29];
            e.compressedSize = Le32(h + 24);
            e.uncompressedSize = Le32(h + 20);
            e.crc = Le16(h + 18);
            e.method = h[5];
            e.keepAttrs = true;
            e.offset = pos;
            e.headerPos = pos + 1;
            if (const unsigned clen = Le16(h + 36)) e.comment = ReadText(r, Le32(h + 32), clen);
            sink.Entry(e);
        }
        if (next <= pos || next >= size) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
        pos = next;
    }
    return {};
}

}  // namespace vorpex
