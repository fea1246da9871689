#include <cstring>
#include <vector>

#include "library/base/errors.h"
#include "library/detect/walk.h"

namespace vorpex {
namespace {

void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A Unicode name field: the 8-bit name, a zero byte, and the UTF-16 name in
// RAR's compact form (a high byte, then 2-bit opcodes per unit: a low byte, a
// low byte under the high byte, a whole unit, or a run taken from the 8-bit
// name). Answers UTF-8.
std::string RarUnicodeName(const std::string& field) {
    const size_t z = field.find('\0');
    if (z == std::string::npos) return field;  // stored as UTF-8 already
    const auto* name = reinterpret_cast<const uint8_t*>(field.data());
    const auto* enc = name + z + 1;
    const size_t encSize = field.size() - z - 1;
    if (encSize == 0) return field.substr(0, z);
    constexpr size_t kMax = 2048;
    std::vector<uint16_t> u;
    size_t pos = 0;
    const unsigned high = enc[pos++];
    unsigned flags = 0;
    int bits = 0;
    auto nameAt = [&](size_t i) -> unsigned { return i < z ? name[i] : 0; };
    while (pos < encSize && u.size() < kMax) {
        if (bits == 0) {
            flags = enc[pos++];
            bits = 8;
        }
        const unsigned op = (flags >> 6) & 3;
        if (op == 0) {
            if (pos >= encSize) break;
            u.push_back(enc[pos++]);
        } else if (op == 1) {
            if (pos >= encSize) break;
            u.push_back(static_cast<uint16_t>(enc[pos++] + (high << 8)));
        } else if (op == 2) {
            if (pos + 1 >= encSize) break;
            u.push_back(static_cast<uint16_t>(enc[pos] | (enc[pos + 1] << 8)));
            pos += 2;
        } else {
            if (pos >= encSize) break;
            unsigned len = enc[pos++];
            if (len & 0x80) {
                if (pos >= encSize) break;
                const unsigned corr = enc[pos++];
                for (len = (len & 0x7F) + 2; len > 0 && u.size() < kMax; --len)
                    u.push_back(static_cast<uint16_t>(((nameAt(u.size()) + corr) & 0xFF) + (high << 8)));
            } else {
                for (len += 2; len > 0 && u.size() < kMax; --len) u.push_back(static_cast<uint16_t>(nameAt(u.size())));
            }
        }
        flags = (flags << 2) & 0xFF;
        bits -= 2;
    }
    std::string out;
    for (size_t i = 0; i < u.size() && u[i]; ++i) {
        uint32_t cp = u[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u[++i] - 0xDC00);
        PutUtf8(out, cp);
    }
    return out;
}

}  // namespace

// RAR 1.5 to 4.x blocks: CRC (2), type (1), flags (2), header size (2), and
// with flag 0x8000 a 4-byte data size behind the header. File headers (type
// 0x74) are listed; every block is stepped over by its declared size.
WalkResult WalkRar(const WalkContext& ctx, WalkSink& sink) {
    const RandomReader& r = *ctx.reader;
    const int64_t size = r.Size();
    const int64_t base = ctx.archiveStart - 1;
    uint8_t mark[8];
    if (!r.ReadExact(base, mark, 7) || std::memcmp(mark, "Rar!\x1a\x07", 6) != 0)
        return WalkResult::Fail(err::HeaderIdError, ctx.archivePath);
    if (mark[6] != 0)  // the RAR 5 block layout is not walked here
        return WalkResult::Fail(err::InvalidArcType, ctx.archivePath);
    int64_t mainAt = base + 7;
    for (int k = 0; k < 16 && r.ReadExact(mainAt, mark, 7) && std::memcmp(mark, "Rar!\x1a\x07\x00", 7) == 0; ++k)
        mainAt += 7;  // a repeated marker block
    uint8_t m[13];
    if (!r.ReadExact(mainAt, m, sizeof m)) return WalkResult::Fail(err::ReadError, ctx.archivePath);
    if (m[2] != 0x73) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
    const unsigned mainFlags = Le16(m + 3), mainSize = Le16(m + 5);
    if (mainSize < 13) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
    if (mainSize > 13) sink.ArchiveComment("Archive Comment encrypted...");
    if (mainFlags & 0x0080) {  // headers are encrypted: nothing can be listed without the password
        sink.Report(err::PasswordProtected, ctx.archivePath, "0");
        return {};
    }
    int64_t pos = mainAt + mainSize;
    while (pos < size) {
        uint8_t h[40];
        const size_t got = r.ReadAt(pos, h, sizeof h);
        if (got < 7) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        const uint8_t type = h[2];
        const unsigned flags = Le16(h + 3), hsize = Le16(h + 5);
        if (hsize < 7 || type < 0x72 || type > 0x7B) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
        if (type == 0x7B) break;  // end of archive
        int64_t add = 0;
        if (flags & 0x8000) {
            if (got < 11 || hsize < 11) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
            add = Le32(h + 7);
        }
        if (type == 0x74 && !(flags & 0x4000)) {
            const bool large = flags & 0x100;
            const unsigned fixed = large ? 40 : 32;
            if (hsize < fixed || got < fixed) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
            const unsigned nameLen = Le16(h + 26);
            if (fixed + nameLen > hsize) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
            WalkEntry e;
            e.name.resize(nameLen);
            if (!r.ReadExact(pos + fixed, e.name.data(), nameLen)) return WalkResult::Fail(err::ReadError, ctx.archivePath);
            if (flags & 0x200) {
                e.name = RarUnicodeName(e.name);
                e.utf8 = true;
            } else {
                e.name = e.name.substr(0, e.name.find('\0'));
            }
            e.compressedSize = Le32(h + 7);
            e.uncompressedSize = Le32(h + 11);
            if (large) {
                e.compressedSize |= static_cast<int64_t>(Le32(h + 32) & 0x7FFFFFFFu) << 32;
                e.uncompressedSize |= static_cast<int64_t>(Le32(h + 36) & 0x7FFFFFFFu) << 32;
                add = e.compressedSize;
            }
            e.crc = Le32(h + 16);
            e.dateKind = DateKind::Dos;
            e.dosDate = Le32(h + 20);
            e.versionMadeBy = h[24];
            e.method = h[25];
            e.internalAttr = 0x20;
            e.externalAttr = Le32(h + 28);
            e.encrypted = flags & 0x04;
            e.isDir = (flags & 0xE0) == 0xE0;
            e.honoursShowBlankDirs = true;
            e.offset = pos;
            e.headerPos = pos + 1;
            sink.Entry(e);
        }
        const int64_t next = pos + hsize + add;
        if (next > size) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        pos = next;  // at least 7 bytes further
    }
    return {};
}

}  // namespace vorpex
