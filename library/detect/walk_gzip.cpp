#include "library/base/crc.h"
#include "library/base/errors.h"
#include "library/detect/gzip_header.h"
#include "library/detect/walk.h"
#include "library/zip/inflate.h"

namespace vorpex {
namespace {

class DiscardSink final : public ByteSink {
public:
    bool Put(const uint8_t*, size_t) override { return true; }
};

struct Members {
    uint32_t crc = 0;
    int64_t size = 0;    // data bytes of all members, as their trailers state (mod 2^32 each)
    int64_t packed = 0;  // compressed bytes of all members
};

// Every member of a gzip file, found by decoding each Deflate stream up to
// its trailer; what cannot be decoded is taken as one member whose trailer
// ends the file. The totals are the trailers' word, as a lister shows them.
Members ScanMembers(const RandomReader& r, const gzip::Header& first) {
    const int64_t size = r.Size();
    Members m;
    gzip::Header h = first;
    bool firstMember = true;
    for (;;) {
        int64_t trailer = size - static_cast<int64_t>(gzip::kTrailerSize);
        bool clean = false;
        if (h.id == gzip::kGzip && h.method == 8 && !(h.flags & gzip::kFlagEncrypted)) {
            thread_local zip::Inflater inflater;
            RangeSource src(r, h.dataPos, size);
            DiscardSink discard;
            if (inflater.Run(src, discard) == DecodeResult::Ok &&
                h.dataPos + static_cast<int64_t>(inflater.BytesUsed() + gzip::kTrailerSize) <= size) {
                trailer = h.dataPos + static_cast<int64_t>(inflater.BytesUsed());
                clean = true;
            }
        }
        if (!firstMember && !clean) break;  // not a member after all: trailing bytes
        uint8_t t[gzip::kTrailerSize] = {};
        r.ReadExact(trailer, t, sizeof t);
        const uint32_t len = Le32(t + 4);
        m.crc = firstMember ? Le32(t) : Crc32Combine(m.crc, Le32(t), len);
        m.size += len;
        m.packed += trailer - h.dataPos;
        firstMember = false;
        if (!clean) break;
        const int64_t next = trailer + static_cast<int64_t>(gzip::kTrailerSize);
        if (gzip::ReadHeader(r, next, h) != gzip::Parse::Ok || h.id != gzip::kGzip) break;
    }
    return m;
}

}  // namespace

// The gzip family holds one member, or for gzip several concatenated ones
// that decode into one file; the listing shows them as that one file.
WalkResult WalkGzip(const WalkContext& ctx, WalkSink& sink) {
    const RandomReader& r = *ctx.reader;
    const int64_t size = r.Size();
    const int64_t base = ctx.archiveStart - 1;
    gzip::Header h;
    const gzip::Parse parse = gzip::ReadHeader(r, base, h);
    if (parse == gzip::Parse::NoSignature) return WalkResult::Fail(err::HeaderIdError, ctx.archivePath);
    if (parse == gzip::Parse::BadHeaderCrc) return WalkResult::Fail(err::HeaderCrcError, ctx.archivePath);
    WalkEntry e;
    e.alwaysReport = true;
    e.externalAttr = ctx.archiveAttr;
    e.offset = base;
    e.headerPos = base + 1;
    e.method = h.Method();
    if (h.GzipKind()) {
        if (parse != gzip::Parse::Ok || size - h.dataPos < static_cast<int64_t>(gzip::kTrailerSize))
            return WalkResult::Fail(err::ReadError, ctx.archivePath);
        e.name = h.hasName ? h.name : gzip::NameFromArchive(ctx.archivePath);
        e.dateKind = DateKind::Unix;
        e.unixTime = h.mtime;
        e.encrypted = h.flags & gzip::kFlagEncrypted;
        if (h.method != 0 && h.method != 8) e.method = 10;
        const Members m = ScanMembers(r, h);
        e.crc = m.crc;
        e.uncompressedSize = m.size;
        e.compressedSize = m.packed;
    } else {
        e.name = gzip::NameFromArchive(ctx.archivePath);
        e.dateKind = DateKind::Dos;
        e.dosDate = ctx.archiveDate;
        e.compressedSize = e.uncompressedSize = size - base;
        // A pack file states its original size (big-endian) behind the signature.
        uint8_t s[4];
        if (h.id == gzip::kPack && r.ReadExact(base + 2, s, 4)) e.uncompressedSize = Be32(s);
    }
    sink.Entry(e);
    return {};
}

}  // namespace vorpex
