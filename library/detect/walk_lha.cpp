#include <vector>

#include "library/base/errors.h"
#include "library/detect/walk.h"

namespace vorpex {
namespace {

constexpr int kMaxExtHeaders = 256;

std::string DirText(const uint8_t* p, size_t n) {
    std::string d;
    for (size_t i = 0; i < n && p[i]; ++i) d.push_back(p[i] == 0xFF || p[i] == '\\' ? '/' : static_cast<char>(p[i]));
    if (!d.empty() && d.back() != '/') d.push_back('/');
    return d;
}

// Walks an extension-header chain that must lie within [pos, limit): type 1
// holds the name, type 2 the directory. False on a chain that breaks out.
bool ReadExtChain(const RandomReader& r, int64_t pos, int64_t limit, unsigned first, std::string& name,
                  std::string& dir) {
    unsigned next = first;
    for (int n = 0; next != 0; ++n) {
        if (n >= kMaxExtHeaders || next < 3 || pos + next > limit) return false;
        std::vector<uint8_t> x(next);
        if (!r.ReadExact(pos, x.data(), next)) return false;
        const size_t body = next - 3;
        if (x[0] == 1) name = CText(x.data() + 1, body);
        if (x[0] == 2) dir = DirText(x.data() + 1, body);
        pos += next;
        next = Le16(x.data() + next - 2);
    }
    return true;
}

}  // namespace

// LHA/LZH, header levels 0, 1 and 2.
WalkResult WalkLha(const WalkContext& ctx, WalkSink& sink) {
    const RandomReader& r = *ctx.reader;
    const int64_t size = r.Size();
    int64_t pos = ctx.archiveStart - 1;
    while (pos >= 0 && pos < size) {
        uint8_t h[26];
        const size_t got = r.ReadAt(pos, h, sizeof h);
        const bool level2 = got >= 22 && h[20] == 2;
        if (h[0] == 0 && !(level2 && Le16(h) != 0)) break;  // end marker
        if (got < 22) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        if (h[2] != '-' || h[6] != '-') return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
        WalkEntry e;
        const int64_t packed = Le32(h + 7);
        e.uncompressedSize = Le32(h + 11);
        e.method = h[5];
        e.isDir = h[3] == 'l' && h[4] == 'h' && h[5] == 'd';
        e.internalAttr = 0x20;
        e.externalAttr = Le16(h + 19);
        e.offset = pos;
        e.headerPos = pos + 1;
        std::string name, dir;
        int64_t next;
        const uint8_t level = h[20];
        if (level == 0 || level == 1) {
            const unsigned hsize = h[0], nameLen = h[21];
            const int64_t headerEnd = pos + 2 + hsize;
            if (hsize < 22 + nameLen) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
            std::vector<uint8_t> rest(hsize - 20);  // name, CRC and what follows
            if (!r.ReadExact(pos + 22, rest.data(), rest.size())) return WalkResult::Fail(err::ReadError, ctx.archivePath);
            name.assign(reinterpret_cast<const char*>(rest.data()), nameLen);
            e.crc = Le16(rest.data() + nameLen);
            next = headerEnd + packed;
            if (level == 1) {
                if (hsize < 25 + nameLen) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
                const unsigned first = Le16(rest.data() + nameLen + 3);
                std::string extName;
                if (!ReadExtChain(r, headerEnd, next, first, extName, dir))
                    return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
                if (!extName.empty()) name = extName;
            }
            e.dateKind = DateKind::Dos;
            e.dosDate = Le32(h + 15);
        } else if (level == 2) {
            const unsigned hsize = Le16(h);
            if (hsize < 26 || got < 26) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
            e.crc = Le16(h + 21);
            if (!ReadExtChain(r, pos + 24 + 2, pos + hsize, Le16(h + 24), name, dir))
                return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
            next = pos + hsize + packed;
            e.dateKind = DateKind::Unix;
            e.unixTime = Le32(h + 15);
        } else {
            return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
        }
        e.name = dir + name;
        e.compressedSize = packed < e.uncompressedSize ? packed : e.uncompressedSize;
        e.totalCompressed = packed;
        sink.Entry(e);
        if (next > size) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        pos = next;  // past at least the 22-byte header
    }
    return {};
}

}  // namespace vorpex
