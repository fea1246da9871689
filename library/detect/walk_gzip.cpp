#include "library/base/errors.h"
#include "library/detect/walk.h"

namespace vorpex {
namespace {

// The archive's own name without directory and without its last extension.
std::string NameFromArchive(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.substr(0, 255).find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

}  // namespace

// The gzip family holds one member: gzip (1F 8B, 1F 9E) with its RFC 1952
// header and an 8-byte trailer, and the older compress (1F 9D), pack (1F 1E)
// and LZH (1F A0) files.
WalkResult WalkGzip(const WalkContext& ctx, WalkSink& sink) {
    const RandomReader& r = *ctx.reader;
    const int64_t size = r.Size();
    const int64_t base = ctx.archiveStart - 1;
    uint8_t h[10];
    const size_t got = r.ReadAt(base, h, sizeof h);
    if (got < 2 || h[0] != 0x1F || (h[1] != 0x8B && h[1] != 0x9E && h[1] != 0x9D && h[1] != 0x1E && h[1] != 0xA0))
        return WalkResult::Fail(err::HeaderIdError, ctx.archivePath);
    WalkEntry e;
    e.alwaysReport = true;
    e.externalAttr = ctx.archiveAttr;
    e.offset = base;
    e.headerPos = base + 1;
    if (h[1] == 0x8B || h[1] == 0x9E) {
        if (got < sizeof h || size - base < 18) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        const uint8_t flags = h[3];
        int64_t p = base + 10;
        if (flags & 0x04) {
            uint8_t x[2];
            if (!r.ReadExact(p, x, 2)) return WalkResult::Fail(err::ReadError, ctx.archivePath);
            p += 2 + Le16(x);
        }
        if (flags & 0x08) {
            size_t used = 0;
            ReadZText(r, p, 255, e.name, &used);
            p += static_cast<int64_t>(used);
        } else {
            e.name = NameFromArchive(ctx.archivePath);
        }
        if (flags & 0x10) {  // a comment stands between the name and the data
            std::string c;
            size_t used = 0;
            ReadZText(r, p, 65536, c, &used);
            p += static_cast<int64_t>(used);
        }
        if (flags & 0x02) p += 2;
        if (p > size - 8) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        uint8_t t[8];
        r.ReadExact(size - 8, t, 8);
        e.dateKind = DateKind::Unix;
        e.unixTime = Le32(h + 4);
        e.crc = Le32(t);
        e.uncompressedSize = Le32(t + 4);
        e.encrypted = flags & 0x20;
        e.compressedSize = size - p - 8;
        e.method = (h[2] == 0 || h[2] == 8) ? h[2] : 10;
    } else {
        e.name = NameFromArchive(ctx.archivePath);
        e.dateKind = DateKind::Dos;
        e.dosDate = ctx.archiveDate;
        e.compressedSize = e.uncompressedSize = size - base;
        e.method = h[1] == 0x1E ? 2 : h[1] == 0x9D ? 1 : 3;
        // A pack file states its original size (big-endian) behind the signature.
        uint8_t s[4];
        if (h[1] == 0x1E && r.ReadExact(base + 2, s, 4)) e.uncompressedSize = Be32(s);
    }
    sink.Entry(e);
    return {};
}

}  // namespace vorpex
