#include <cstring>

#include "library/base/errors.h"
#include "library/detect/walk.h"

namespace vorpex {

// RAR 1.5 to 4.x blocks: CRC (2), type (1), flags (2), header size (2), and
// with flag 0x8000 a 4-byte data size behind the header. File headers (type
// 0x74) are listed; every block is stepped over by its declared size.
WalkResult WalkRar(const WalkContext& ctx, WalkSink& sink) {
    const RandomReader& r = *ctx.reader;
    const int64_t size = r.Size();
    const int64_t base = ctx.archiveStart - 1;
    uint8_t mark[8];
    if (!r.ReadExact(base, mark, 7) || std::memcmp(mark, "Rar!\x1a\x07", 6) != 0)
        return WalkResult::Fail(err::HeaderIdError, ctx.archivePath);
    if (mark[6] != 0)  // the RAR 5 block layout is not walked here
        return WalkResult::Fail(err::InvalidArcType, ctx.archivePath);
    uint8_t m[13];
    if (!r.ReadExact(base + 7, m, sizeof m)) return WalkResult::Fail(err::ReadError, ctx.archivePath);
    if (m[2] != 0x73) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
    const unsigned mainFlags = Le16(m + 3), mainSize = Le16(m + 5);
    if (mainSize < 13) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
    if (mainSize > 13) sink.ArchiveComment("Archive Comment encrypted...");
    if (mainFlags & 0x0080) {  // headers are encrypted: nothing can be listed without the password
        sink.Report(err::PasswordProtected, ctx.archivePath, "0");
        return {};
    }
    int64_t pos = base + 7 + mainSize;
    while (pos < size) {
        uint8_t h[40];
        const size_t got = r.ReadAt(pos, h, sizeof h);
        if (got < 7) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        const uint8_t type = h[2];
        const unsigned flags = Le16(h + 3), hsize = Le16(h + 5);
        if (hsize < 7 || type < 0x72 || type > 0x7B) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
        if (type == 0x7B) break;  // end of archive
        int64_t add = 0;
        if (flags & 0x8000) {
            if (got < 11 || hsize < 11) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
            add = Le32(h + 7);
        }
        if (type == 0x74 && !(flags & 0x4000)) {
            const bool large = flags & 0x100;
            const unsigned fixed = large ? 40 : 32;
            if (hsize < fixed || got < fixed) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
            const unsigned nameLen = Le16(h + 26);
            if (fixed + nameLen > hsize) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
            WalkEntry e;
            e.name.resize(nameLen);
            if (!r.ReadExact(pos + fixed, e.name.data(), nameLen)) return WalkResult::Fail(err::ReadError, ctx.archivePath);
            // A Unicode name follows the 8-bit one behind a zero byte.
            e.name = e.name.substr(0, e.name.find('\0'));
            e.compressedSize = Le32(h + 7);
            e.uncompressedSize = Le32(h + 11);
            if (large) {
                e.compressedSize |= static_cast<int64_t>(Le32(h + 32) & 0x7FFFFFFFu) << 32;
                e.uncompressedSize |= static_cast<int64_t>(Le32(h + 36) & 0x7FFFFFFFu) << 32;
                add = e.compressedSize;
            }
            e.crc = Le32(h + 16);
            e.dateKind = DateKind::Dos;
            e.dosDate = Le32(h + 20);
            e.versionMadeBy = h[24];
            e.method = h[25];
            e.internalAttr = 0x20;
            e.externalAttr = Le32(h + 28);
            e.encrypted = flags & 0x04;
            e.isDir = (flags & 0xE0) == 0xE0;
            e.honoursShowBlankDirs = true;
            e.offset = pos;
            e.headerPos = pos + 1;
            sink.Entry(e);
        }
        const int64_t next = pos + hsize + add;
        if (next > size) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        pos = next;  // at least 7 bytes further
    }
    return {};
}

}  // namespace vorpex
