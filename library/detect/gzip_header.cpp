#include "library/detect/gzip_header.h"

#include <algorithm>
#include <cstring>

#include "library/base/crc.h"
#include "library/base/view.h"

namespace vorpex::gzip {
namespace {

// Position behind the zero that ends the text at pos; -1 when the data end first.
int64_t SkipZText(const RandomReader& r, int64_t pos) {
    uint8_t buf[512];
    for (;;) {
        const size_t got = r.ReadAt(pos, buf, sizeof buf);
        if (got == 0) return -1;
        if (const void* z = std::memchr(buf, 0, got))
            return pos + (static_cast<const uint8_t*>(z) - buf) + 1;
        pos += static_cast<int64_t>(got);
    }
}

}  // namespace

Parse ReadHeader(const RandomReader& r, int64_t pos, Header& h) {
    h = Header{};
    uint8_t b[kFixedSize];
    const ByteView v(b, r.ReadAt(pos, b, sizeof b));
    if (!v.Has(0, 2) || v.U8(0) != kLead) return Parse::NoSignature;
    h.id = v.U8(1);
    if (h.id != kGzip && h.id != kGzipOld && h.id != kCompress && h.id != kPack && h.id != kLzh)
        return Parse::NoSignature;
    if (!h.GzipKind()) {
        h.dataPos = pos + 2;
        return Parse::Ok;
    }
    if (!v.Has(0, kFixedSize)) return Parse::Truncated;
    h.method = v.U8(2);
    h.flags = v.U8(3);
    h.mtime = v.Le32(4);
    int64_t p = pos + static_cast<int64_t>(kFixedSize);
    if (h.flags & kFlagExtra) {
        uint8_t x[2];
        if (!r.ReadExact(p, x, 2)) return Parse::Truncated;
        p += 2 + ByteView(x, 2).Le16(0);
    }
    if (h.flags & kFlagName) {
        const int64_t end = SkipZText(r, p);
        if (end < 0) return Parse::Truncated;
        h.hasName = true;
        ReadZText(r, p, kMaxName, h.name);
        p = end;
    }
    if (h.flags & kFlagComment) {
        p = SkipZText(r, p);
        if (p < 0) return Parse::Truncated;
    }
    // The header CRC of RFC 1952; the older variant's continued parts are
    // refused before their data are looked at.
    if (h.id == kGzip && (h.flags & kFlagHeaderCrc)) {
        uint8_t stored[2];
        if (!r.ReadExact(p, stored, 2)) return Parse::Truncated;
        h.dataPos = p + 2;
        // The low half of the CRC-32 of every header byte before it.
        uint32_t crc = 0xFFFFFFFFu;
        uint8_t buf[4096];
        for (int64_t at = pos; at < p;) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(sizeof buf, p - at));
            if (!r.ReadExact(at, buf, n)) return Parse::Truncated;
            Crc32Update(buf, n, crc);
            at += static_cast<int64_t>(n);
        }
        return (~crc & 0xFFFFu) == Le16(stored) ? Parse::Ok : Parse::BadHeaderCrc;
    }
    if (p > r.Size()) return Parse::Truncated;
    h.dataPos = p;
    return Parse::Ok;
}

std::string NameFromArchive(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

}  // namespace vorpex::gzip
