#include "library/detect/bh_header.h"

#include "library/base/view.h"

namespace vorpex::bh {

Parse ReadHeader(const RandomReader& r, int64_t pos, Header& h) {
    h = Header{};
    uint8_t b[kFixedSize];
    const ByteView v(b, r.ReadAt(pos, b, sizeof b));
    if (!v.Has(0, 4) || v.Le32(0) != kSignature) return Parse::NoSignature;
    if (!v.Has(0, kFixedSize)) return Parse::Truncated;
    h.headerSize = v.Le16(4);
    if (h.headerSize == 0) return Parse::Empty;
    const unsigned nameLen = v.Le16(33);
    if (h.headerSize < kFixedSize + nameLen) return Parse::Bad;
    h.name.resize(nameLen);
    if (!r.ReadExact(pos + static_cast<int64_t>(kFixedSize), h.name.data(), nameLen)) return Parse::Truncated;
    h.name.resize(h.name.find('\0') == std::string::npos ? nameLen : h.name.find('\0'));
    h.versionMadeBy = v.U8(7);
    h.versionNeeded = v.U8(8);
    h.flags = v.U8(9);
    h.method = v.U8(10);
    h.dosDate = v.Le32(11);
    h.packedSize = v.Le32(15);
    h.unpackedSize = v.Le32(19);
    h.crc = v.Le32(23);
    h.attr = v.Le16(27);
    h.pos = pos;
    h.dataPos = pos + h.headerSize;
    return Parse::Ok;
}

}  // namespace vorpex::bh
