#include "library/base/errors.h"
#include "library/detect/walk.h"

namespace vorpex {

// HA: "HA", a 2-byte entry count, then per entry: version and method byte,
// packed size, original size, CRC-32, Unix time, path and name (both
// zero-terminated, 0xFF separating directories), a machine-data length byte
// with that many bytes, and the data. An entry whose first byte is 0xFF was
// deleted: it is passed over and not counted.
WalkResult WalkHa(const WalkContext& ctx, WalkSink& sink) {
    const RandomReader& r = *ctx.reader;
    const int64_t size = r.Size();
    const int64_t base = ctx.archiveStart - 1;
    uint8_t top[4];
    if (!r.ReadExact(base, top, 4) || top[0] != 'H' || top[1] != 'A')
        return WalkResult::Fail(err::HeaderIdError, ctx.archivePath);
    const unsigned count = Le16(top + 2);
    int64_t pos = base + 4;
    for (unsigned i = 0; i < count && pos < size; ++i) {
        uint8_t h[17];
        if (!r.ReadExact(pos, h, sizeof h)) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        std::string path, name;
        size_t usedPath = 0, usedName = 0;
        if (!ReadZText(r, pos + 17, 4096, path, &usedPath) ||
            !ReadZText(r, pos + 17 + static_cast<int64_t>(usedPath), 4096, name, &usedName))
            return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
        const int64_t mdAt = pos + 17 + static_cast<int64_t>(usedPath + usedName);
        uint8_t mdLen;
        if (!r.ReadExact(mdAt, &mdLen, 1)) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        if (h[0] == 0xFF) {
            pos = mdAt + 1 + mdLen + Le32(h + 1);
            if (pos > size) return WalkResult::Fail(err::ReadError, ctx.archivePath);
            --i;
            continue;
        }
        for (char& c : path)
            if (static_cast<uint8_t>(c) == 0xFF) c = '/';
        if (!path.empty() && path.back() != '/') path += '/';
        WalkEntry e;
        e.name = path + name;
        e.versionMadeBy = e.versionNeeded = h[0] >> 4;
        e.method = h[0] & 0x0F;
        e.isDir = e.method == 14;
        e.compressedSize = Le32(h + 1);
        e.uncompressedSize = Le32(h + 5);
        e.crc = Le32(h + 9);
        e.dateKind = DateKind::Unix;
        e.unixTime = Le32(h + 13);
        e.internalAttr = e.externalAttr = 0x20;
        e.offset = pos;
        e.headerPos = pos + 1;
        sink.Entry(e);
        pos = mdAt + 1 + mdLen + e.compressedSize;
        if (pos > size) return WalkResult::Fail(err::ReadError, ctx.archivePath);
    }
    return {};
}

}  // namespace vorpex
