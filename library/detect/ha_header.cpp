#include "library/detect/ha_header.h"

#include <vector>

#include "library/base/view.h"

namespace vorpex::ha {

namespace {
constexpr size_t kFixed = 17;
}

Parse ReadArchiveHeader(const RandomReader& r, int64_t pos, unsigned& count) {
    uint8_t b[4];
    const size_t got = r.ReadAt(pos, b, sizeof b);
    const ByteView v(b, got);
    const bool magic = v.U8(0) == 'H' && v.U8(1) == 'A';
    count = v.Le16(2);
    if (!v.ok()) return got >= 2 && !magic ? Parse::Bad : Parse::Truncated;
    return magic ? Parse::Ok : Parse::Bad;
}

Parse ReadHeader(const RandomReader& r, int64_t pos, Header& h) {
    h = Header{};
    std::vector<uint8_t> buf(kFixed + 2 * (kMaxText + 1) + 1 + 255);
    const size_t got = r.ReadAt(pos, buf.data(), buf.size());
    const bool whole = got < buf.size();  // the file ends inside the buffer
    ByteCursor c(buf.data(), got);
    const uint8_t kind = c.U8();
    h.packedSize = c.Le32();
    h.size = c.Le32();
    h.crc = c.Le32();
    h.time = c.Le32();
    if (!c.ok()) return Parse::Truncated;
    h.deleted = kind == kDeleted;
    h.version = kind >> 4;
    h.method = kind & 0x0F;
    std::string texts[2];
    for (std::string& t : texts) {
        const std::string_view rest = c.view().Bytes(c.pos(), c.left());
        const size_t z = rest.substr(0, kMaxText + 1).find('\0');
        if (z == std::string_view::npos) return whole && rest.size() <= kMaxText ? Parse::Truncated : Parse::Bad;
        t.assign(rest.substr(0, z));
        c.Skip(z + 1);
    }
    const uint8_t mdLen = c.U8();
    const ByteView md = c.view().Sub(c.pos(), mdLen);
    c.Skip(mdLen);
    if (!c.ok()) return Parse::Truncated;
    if (md.size() >= 3 && md.U8(0) == kMachineUnix) {
        h.unixMode = true;
        h.mode = md.Le16(1);
    }
    std::string& path = texts[0];
    for (char& ch : path)
        if (static_cast<uint8_t>(ch) == 0xFF) ch = '/';
    if (!path.empty() && path.back() != '/') path += '/';
    h.name = path + texts[1];
    h.pos = pos;
    h.dataPos = pos + static_cast<int64_t>(c.pos());
    return Parse::Ok;
}

}  // namespace vorpex::ha
