#include "library/detect/arj_header.h"

#include <algorithm>

#include "library/base/crc.h"
#include "library/base/dates.h"
#include "library/base/view.h"

namespace vorpex::arj {
namespace {

constexpr int kMaxExtHeaders = 256;

}  // namespace

uint32_t Header::DosDate() const { return UnixDate() ? TimeToDosDate(static_cast<time_t>(Stamp())) : Stamp(); }

Parse ReadHeader(const RandomReader& r, int64_t pos, Header& h) {
    uint8_t id[4];
    if (!r.ReadExact(pos, id, 4)) return Parse::Truncated;
    const ByteView idv(id, sizeof id);
    if (idv.U8(0) != kId0 || idv.U8(1) != kId1) return Parse::BadId;
    const unsigned bsize = idv.Le16(2);
    if (bsize == 0) return Parse::End;
    if (bsize > kMaxBasic || bsize < kMinBasic) return Parse::Bad;
    h.basic.assign(bsize, 0);
    uint8_t crc[4];
    if (!r.ReadExact(pos + 4, h.basic.data(), bsize) || !r.ReadExact(pos + 4 + bsize, crc, 4)) return Parse::Truncated;
    if (Crc32Of(h.basic.data(), bsize) != ByteView(crc, sizeof crc).Le32(0)) return Parse::BadCrc;
    const ByteView b(h.basic.data(), bsize);
    const unsigned first = b.U8(kFirstSize);
    if (first < kMinBasic || first >= bsize) return Parse::Bad;
    // The name and the comment, each up to its zero or the header's end.
    h.name = std::string(b.CText(first, bsize - first));
    const size_t c = std::min<size_t>(first + h.name.size() + 1, bsize);
    h.comment = std::string(b.CText(c, bsize - c));
    int64_t q = pos + 4 + bsize + 4;
    for (int n = 0;; ++n) {  // extended headers: size, bytes, CRC; size 0 ends them
        uint8_t s[2];
        if (n >= kMaxExtHeaders) return Parse::Bad;
        if (!r.ReadExact(q, s, 2)) return Parse::Truncated;
        q += 2;
        const unsigned size = ByteView(s, sizeof s).Le16(0);
        if (size == 0) break;
        q += size + 4;
    }
    h.pos = pos;
    h.dataPos = q;
    return Parse::Ok;
}

int64_t FindMain(const RandomReader& r, int64_t from, int64_t limit) {
    from = std::max<int64_t>(from, 0);
    limit = std::min({limit, r.Size() - 2, from + kSearch});
    if (limit < from) return -1;
    // The window is read once; each candidate's header is read on its own.
    std::vector<uint8_t> win(static_cast<size_t>(limit - from) + 2);
    const size_t got = r.ReadAt(from, win.data(), win.size());
    for (size_t i = 0; i + 1 < got; ++i) {
        if (win[i] != kId0 || win[i + 1] != kId1) continue;
        Header h;
        if (ReadHeader(r, from + static_cast<int64_t>(i), h) == Parse::Ok) return from + static_cast<int64_t>(i);
    }
    return -1;
}

int64_t SearchLimit(int64_t start, int64_t fileSize, bool selfExtracting) {
    if (fileSize - 2 <= kSearch) return fileSize - 2;
    return selfExtracting ? start + kSearch : kSearch;
}

}  // namespace vorpex::arj
