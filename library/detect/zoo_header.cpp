#include "library/detect/zoo_header.h"

#include "library/base/dates.h"
#include "library/base/view.h"

namespace vorpex::zoo {

std::string ReadText(const RandomReader& r, int64_t off, size_t n) {
    std::string s(n, '\0');
    s.resize(r.ReadAt(off, s.data(), n));
    return s.substr(0, s.find('\0'));
}

std::string Entry::Name() const {
    const std::string& name = longName.empty() ? shortName : longName;
    if (dir.empty()) return name;
    return dir + (dir.back() == '/' ? "" : "/") + name;
}

WalkEntry Listed(const Entry& z) {
    WalkEntry e;
    e.name = z.Name();
    e.dateKind = DateKind::Dos;
    e.dosDate = SwapWords(z.stamp);
    e.versionMadeBy = z.versionMadeBy;
    e.versionNeeded = z.versionNeeded;
    e.compressedSize = z.packedSize;
    e.uncompressedSize = z.size;
    e.crc = z.crc;
    e.method = z.method;
    e.keepAttrs = true;
    e.offset = z.pos;
    e.headerPos = z.pos + 1;
    return e;
}

Parse ReadArchiveHeader(const RandomReader& r, int64_t pos, ArchiveHeader& h) {
    h = ArchiveHeader{};
    uint8_t a[42];
    const ByteView v(a, r.ReadAt(pos, a, sizeof a));
    if (!v.Has(0, kArchiveHeaderSize)) return Parse::Truncated;
    h.tag = v.Le32(20);
    h.firstEntry = v.Le32(24);
    h.offsetsAgree = static_cast<uint32_t>(v.Le32(24) + v.Le32(28)) == 0;
    // The comment fields of the newer layout, where the header has them.
    if (v.Has(35, 6)) {
        h.commentPos = v.Le32(35);
        h.commentLen = v.Le16(39);
    }
    return Parse::Ok;
}

Parse ReadEntry(const RandomReader& r, int64_t pos, Entry& e) {
    e = Entry{};
    uint8_t h[58];
    const ByteView v(h, r.ReadAt(pos, h, sizeof h));
    if (!v.Has(0, kEntrySize)) return Parse::Truncated;
    if (v.Le32(0) != kTag) return Parse::Bad;
    e.type = v.U8(4);
    e.method = v.U8(5);
    e.pos = pos;
    e.next = v.Le32(6);
    e.dataPos = v.Le32(10);
    e.stamp = v.Le32(14);
    e.crc = v.Le16(18);
    e.size = v.Le32(20);
    e.packedSize = v.Le32(24);
    e.versionMadeBy = v.U8(28);
    e.versionNeeded = v.U8(29);
    e.deleted = v.U8(30) != 0;
    e.commentPos = v.Le32(32);
    e.commentLen = v.Le16(36);
    e.shortName = std::string(v.CText(38, 13));
    // The variable part: its length, a time zone, its CRC, then the lengths
    // of the long name and the directory name and the two texts.
    if (e.type == 2 && v.Has(0, sizeof h) && v.Le16(51) >= 2) {
        const unsigned nameLen = v.U8(56), dirLen = v.U8(57);
        e.longName = ReadText(r, pos + 58, nameLen);
        e.dir = ReadText(r, pos + 58 + nameLen, dirLen);
    }
    return Parse::Ok;
}

}  // namespace vorpex::zoo
