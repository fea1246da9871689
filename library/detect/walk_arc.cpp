#include "library/base/dates.h"
#include "library/base/errors.h"
#include "library/detect/walk.h"

namespace vorpex {

// ARC and PAK: marker 0x1A, method, 13-byte name, packed size, date, time,
// CRC-16 and (not for method 1, whose header is four bytes shorter) the
// original size; the data follow; marker and method 0 end the archive.
WalkResult WalkArc(const WalkContext& ctx, WalkSink& sink) {
    const RandomReader& r = *ctx.reader;
    const int64_t size = r.Size();
    int64_t pos = ctx.archiveStart - 1;
    while (pos >= 0 && pos < size) {
        uint8_t h[29];
        const size_t got = r.ReadAt(pos, h, sizeof h);
        if (h[0] != 0x1A) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
        if (got < 2) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        if (h[1] == 0) break;
        const size_t hdr = h[1] == 1 ? 25 : 29;
        if (got < hdr) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        WalkEntry e;
        e.name = CText(h + 2, 13);
        e.method = h[1];
        e.compressedSize = Le32(h + 15);
        e.uncompressedSize = h[1] == 1 ? e.compressedSize : Le32(h + 25);
        e.dateKind = DateKind::Dos;
        e.dosDate = SwapWords(Le32(h + 19));
        e.crc = Le16(h + 23);
        e.internalAttr = e.externalAttr = 0x20;
        e.offset = pos;
        e.headerPos = pos + 1;
        sink.Entry(e);
        pos += static_cast<int64_t>(hdr) + e.compressedSize;
        if (pos > size) return WalkResult::Fail(err::ReadError, ctx.archivePath);
    }
    return {};
}

}  // namespace vorpex
