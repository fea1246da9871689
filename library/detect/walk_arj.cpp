#include <vector>

#include "library/base/crc.h"
#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/detect/walk.h"

namespace vorpex {
namespace {

constexpr int kEnd = -1;
constexpr unsigned kMaxBasic = 2600;
constexpr int kMaxExtHeaders = 256;

struct ArjHeader {
    std::vector<uint8_t> basic;  // the basic header (offsets as in the format)
    std::string name, comment;
    int64_t pos = 0;       // of the 60 EA id
    int64_t dataPos = 0;   // behind the CRC and the extended headers
    uint8_t At(size_t i) const { return i < basic.size() ? basic[i] : 0; }
    uint32_t U32(size_t i) const { return i + 4 <= basic.size() ? Le32(basic.data() + i) : 0; }
    unsigned U16(size_t i) const { return i + 2 <= basic.size() ? Le16(basic.data() + i) : 0; }
};

// 0 for a header, kEnd for the end marker, or an error code.
int ReadHeader(const RandomReader& r, int64_t pos, ArjHeader& h) {
    uint8_t id[4];
    if (!r.ReadExact(pos, id, 4)) return err::ReadError;
    if (id[0] != 0x60 || id[1] != 0xEA) return err::BadFileHeader;
    const unsigned bsize = Le16(id + 2);
    if (bsize == 0) return kEnd;
    if (bsize > kMaxBasic || bsize < 30) return err::BadFileHeader;
    h.basic.assign(bsize, 0);
    uint8_t crc[4];
    if (!r.ReadExact(pos + 4, h.basic.data(), bsize) || !r.ReadExact(pos + 4 + bsize, crc, 4)) return err::ReadError;
    if (Crc32Of(h.basic.data(), bsize) != Le32(crc)) return err::HeaderCrcError;
    const unsigned first = h.basic[0];
    if (first < 30 || first >= bsize) return err::BadFileHeader;
    size_t p = first;
    h.name = CText(h.basic.data() + p, bsize - p);
    p += h.name.size() + 1;
    h.comment = p < bsize ? CText(h.basic.data() + p, bsize - p) : std::string();
    int64_t q = pos + 4 + bsize + 4;
    for (int n = 0;; ++n) {  // extended headers: size, bytes, CRC; size 0 ends them
        uint8_t s[2];
        if (n >= kMaxExtHeaders || !r.ReadExact(q, s, 2)) return err::ReadError;
        q += 2;
        if (Le16(s) == 0) break;
        q += Le16(s) + 4;
    }
    h.pos = pos;
    h.dataPos = q;
    return 0;
}

}  // namespace

// ARJ: a main header, then one header per entry followed by its data; an
// entry whose flags carry 0x04 continues in the next volume of the set.
WalkResult WalkArj(const WalkContext& ctx, WalkSink& sink) {
    std::unique_ptr<RandomReader> volume;  // the current volume once the set moved on
    const RandomReader* r = ctx.reader;
    std::string counter = "0";
    ArjHeader main;
    int rc = ReadHeader(*r, ctx.archiveStart - 1, main);
    if (rc == kEnd) rc = err::BadFileHeader;
    if (rc) return WalkResult::Fail(rc, ctx.archivePath);
    if (!main.comment.empty()) sink.ArchiveComment(main.comment);
    int64_t pos = main.dataPos;
    for (;;) {
        ArjHeader h;
        rc = ReadHeader(*r, pos, h);
        if (rc == kEnd) break;
        if (rc) return WalkResult::Fail(rc, ctx.archivePath, counter);
        int64_t packed = h.U32(12), original = h.U32(16);
        while (h.At(4) & 0x04) {  // continues in the next volume
            const std::string next = NextVolumeName(ctx.archivePath, counter);
            if (next.empty()) return WalkResult::Fail(err::OpenError, ctx.archivePath, counter);
            std::string found = sink.FindVolume(next);
            if (found.empty()) {
                sink.Report(err::NextVolume, next, counter);
                found = sink.FindVolume(next);
            }
            if (found.empty()) return WalkResult::Fail(err::FileNotFound, next, counter);
            std::unique_ptr<RandomReader> v = sink.OpenVolume(found);
            if (!v) return WalkResult::Fail(err::ReadError, found, counter);
            ArjHeader vmain;
            rc = ReadHeader(*v, 0, vmain);
            if (rc == 0) rc = ReadHeader(*v, vmain.dataPos, h);
            if (rc == kEnd) rc = err::BadFileHeader;
            if (rc) return WalkResult::Fail(rc, found, counter);
            volume = std::move(v);
            r = volume.get();
            packed += h.U32(12);
            original += h.U32(16);
        }
        WalkEntry e;
        e.name = h.name;
        e.comment = h.comment;
        // Archivers on Unix hosts store Unix time there.
        e.dateKind = h.At(3) == 2 ? DateKind::Unix : DateKind::Dos;
        e.dosDate = h.U32(8);
        e.unixTime = h.U32(8);
        e.versionMadeBy = h.At(1);
        e.versionNeeded = h.At(2);
        e.compressedSize = packed;
        e.uncompressedSize = original;
        e.crc = h.U32(20);
        e.encrypted = h.At(4) & 0x01;
        e.method = h.At(5);
        e.internalAttr = e.externalAttr = h.U16(26);
        e.isDir = h.At(6) == 3;
        e.honoursShowBlankDirs = true;
        e.offset = h.pos;
        e.headerPos = h.pos + 1;
        sink.Entry(e);
        pos = h.dataPos + h.U32(12);
        if (pos > r->Size()) return WalkResult::Fail(err::ReadError, ctx.archivePath, counter);
    }
    return {};
}

}  // namespace vorpex
