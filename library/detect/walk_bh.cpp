#include "library/base/errors.h"
#include "library/detect/walk.h"

namespace vorpex {

// BH: 37-byte headers (signature 42 48 05 07, header size, flags, method,
// date, sizes, CRC, attributes, name length) followed by the name and the
// data; no end marker.
WalkResult WalkBh(const WalkContext& ctx, WalkSink& sink) {
    const RandomReader& r = *ctx.reader;
    const int64_t size = r.Size();
    int64_t pos = ctx.archiveStart - 1;
    while (pos >= 0 && pos < size) {
        uint8_t h[37];
        const size_t got = r.ReadAt(pos, h, sizeof h);
        if (got < 4 || Le32(h) != 0x07054842u) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
        if (got < sizeof h) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        const unsigned hsize = Le16(h + 4);
        if (hsize == 0) {  // an empty record: passed over, as the reader does
            pos += 37;
            continue;
        }
        const unsigned nameLen = Le16(h + 33);
        if (hsize < 37 + nameLen) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
        WalkEntry e;
        e.name.resize(nameLen);
        if (!r.ReadExact(pos + 37, e.name.data(), nameLen)) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        e.name = e.name.substr(0, e.name.find('\0'));
        e.versionMadeBy = h[7];
        e.versionNeeded = h[8];
        e.encrypted = h[9] & 1;
        e.method = h[10];
        e.dateKind = DateKind::Dos;
        e.dosDate = Le32(h + 11);
        e.compressedSize = Le32(h + 15);
        e.uncompressedSize = Le32(h + 19);
        e.crc = Le32(h + 23);
        e.internalAttr = e.externalAttr = Le16(h + 27);
        e.offset = pos;
        e.headerPos = pos + 1;
        sink.Entry(e);
        pos += hsize + e.compressedSize;
        if (pos > size) return WalkResult::Fail(err::ReadError, ctx.archivePath);
    }
    return {};
}

}  // namespace vorpex
