#include "library/detect/arc_header.h"

#include "library/base/view.h"

namespace vorpex::arc {

Parse ReadHeader(const RandomReader& r, int64_t pos, Header& h) {
    h = Header{};
    uint8_t b[kHeaderSize];
    const ByteView v(b, r.ReadAt(pos, b, sizeof b));
    if (!v.Has(0, 1) || v.U8(0) != kMarker) return Parse::NoMarker;
    if (!v.Has(1, 1)) return Parse::Truncated;
    h.method = v.U8(1);
    if (h.method == 0) return Parse::End;
    const size_t size = h.method == 1 ? kOldHeaderSize : kHeaderSize;
    if (!v.Has(0, size)) return Parse::Truncated;
    h.name = std::string(v.CText(2, 13));
    h.packedSize = v.Le32(15);
    h.stamp = v.Le32(19);
    h.crc = v.Le16(23);
    h.unpackedSize = h.method == 1 ? h.packedSize : v.Le32(25);
    h.pos = pos;
    h.dataPos = pos + static_cast<int64_t>(size);
    return Parse::Ok;
}

}  // namespace vorpex::arc
