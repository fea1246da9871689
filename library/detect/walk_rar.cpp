#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include "library/base/errors.h"
#include "library/detect/walk.h"
#include "platform/codepage.h"

namespace vorpex {
namespace {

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
        platform::AppendUtf8(out, cp);
    }
    return out;
}

// What one volume's walk leaves for the next.
struct VolumeEnd {
    unsigned mainFlags = 0;
    bool more = false;  // the volume says the set goes on
};

// RAR 1.5 to 4.x blocks: CRC (2), type (1), flags (2), header size (2), and
// with flag 0x8000 a 4-byte data size behind the header. File headers (type
// 0x74) are listed; every block is stepped over by its declared size. Files
// continued from the previous volume are skipped when skipContinued is set.
WalkResult WalkRarVolume(const RandomReader& r, int64_t base, const std::string& path, bool skipContinued,
                         WalkSink& sink, VolumeEnd& end) {
    const int64_t size = r.Size();
    uint8_t mark[8];
    if (!r.ReadExact(base, mark, 7) || std::memcmp(mark, "Rar!\x1a\x07", 6) != 0)
        return WalkResult::Fail(err::HeaderIdError, path);
    if (mark[6] != 0)  // the RAR 5 block layout is not walked here
        return WalkResult::Fail(err::InvalidArcType, path);
    int64_t mainAt = base + 7;
    for (int k = 0; k < 16 && r.ReadExact(mainAt, mark, 7) && std::memcmp(mark, "Rar!\x1a\x07\x00", 7) == 0; ++k)
        mainAt += 7;  // a repeated marker block
    uint8_t m[13];
    if (!r.ReadExact(mainAt, m, sizeof m)) return WalkResult::Fail(err::ReadError, path);
    if (m[2] != 0x73) return WalkResult::Fail(err::BadFileHeader, path);
    const unsigned mainFlags = Le16(m + 3), mainSize = Le16(m + 5);
    end.mainFlags = mainFlags;
    if (mainSize < 13) return WalkResult::Fail(err::BadFileHeader, path);
    if (mainSize > 13 && !skipContinued) sink.ArchiveComment("Archive Comment encrypted...");
    if (mainFlags & 0x0080) {  // headers are encrypted: nothing can be listed without the password
        sink.Report(err::PasswordProtected, path, "0");
        return {};
    }
    bool splitAfter = false, endBlock = false;
    int64_t pos = mainAt + mainSize;
    while (pos < size) {
        uint8_t h[40];
        const size_t got = r.ReadAt(pos, h, sizeof h);
        if (got < 7) return WalkResult::Fail(err::ReadError, path);
        const uint8_t type = h[2];
        const unsigned flags = Le16(h + 3), hsize = Le16(h + 5);
        if (hsize < 7 || type < 0x72 || type > 0x7B) return WalkResult::Fail(err::BadFileHeader, path);
        if (type == 0x7B) {  // end of archive; flag 0x0001: another volume follows
            endBlock = true;
            end.more = flags & 0x0001;
            break;
        }
        int64_t add = 0;
        if (flags & 0x8000) {
            if (got < 11 || hsize < 11) return WalkResult::Fail(err::BadFileHeader, path);
            add = Le32(h + 7);
        }
        if (type == 0x74 && !(flags & 0x4000)) {
            const bool large = flags & 0x100;
            const unsigned fixed = large ? 40 : 32;
            if (hsize < fixed || got < fixed) return WalkResult::Fail(err::BadFileHeader, path);
            const unsigned nameLen = Le16(h + 26);
            if (fixed + nameLen > hsize) return WalkResult::Fail(err::BadFileHeader, path);
            WalkEntry e;
            e.name.resize(nameLen);
            if (!r.ReadExact(pos + fixed, e.name.data(), nameLen)) return WalkResult::Fail(err::ReadError, path);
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
            splitAfter = flags & 0x02;
            if (!(skipContinued && (flags & 0x01))) sink.Entry(e);
        }
        const int64_t next = pos + hsize + add;
        if (next > size) return WalkResult::Fail(err::ReadError, path);
        pos = next;  // at least 7 bytes further
    }
    // Volumes without an end block say so by a file that goes on.
    if (!endBlock) end.more = splitAfter;
    if (!(mainFlags & 0x0001)) end.more = false;
    return {};
}

// The next volume's name: name.part2.rar after name.part1.rar (the number
// keeps its width), or name.r00, name.r01 ... after name.rar.
std::string NextRarVolumeName(const std::string& path, bool newNumbering) {
    const size_t slash = path.find_last_of('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameAt) dot = path.size();
    size_t digitsEnd = dot;
    while (digitsEnd > nameAt && !std::isdigit(static_cast<unsigned char>(path[digitsEnd - 1]))) --digitsEnd;
    const bool partStyle = digitsEnd > nameAt && path.substr(nameAt, digitsEnd - nameAt).find(".part") != std::string::npos;
    if ((newNumbering || partStyle) && digitsEnd > nameAt && digitsEnd + 8 > dot) {
        std::string next = path;
        size_t i = digitsEnd;
        while (i > nameAt && std::isdigit(static_cast<unsigned char>(next[i - 1]))) {
            if (next[i - 1] != '9') {
                ++next[i - 1];
                return next;
            }
            next[i - 1] = '0';
            --i;
        }
        next.insert(next.begin() + static_cast<std::ptrdiff_t>(i), '1');  // char insert: g++ 12 warns falsely on insert(i, "1")
        return next;
    }
    const std::string ext = dot < path.size() ? path.substr(dot + 1) : std::string();
    if (ext.size() == 3 && std::isalpha(static_cast<unsigned char>(ext[0])) &&
        std::isdigit(static_cast<unsigned char>(ext[1])) && std::isdigit(static_cast<unsigned char>(ext[2]))) {
        char letter = ext[0];
        int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
        if (n == 100) {
            ++letter;
            n = 0;
        }
        return path.substr(0, dot + 1) + letter + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
    }
    const bool upper = !ext.empty() && std::isupper(static_cast<unsigned char>(ext[0]));
    return path.substr(0, dot) + (upper ? ".R00" : ".r00");
}

}  // namespace

// A RAR archive; a multi-volume set is followed to its last volume.
WalkResult WalkRar(const WalkContext& ctx, WalkSink& sink) {
    constexpr int kMaxVolumes = 1000;
    std::unique_ptr<RandomReader> owned;
    const RandomReader* r = ctx.reader;
    std::string path = ctx.archivePath;
    std::set<std::string> seen{path};
    int64_t base = ctx.archiveStart - 1;
    for (int n = 0; n < kMaxVolumes; ++n) {
        VolumeEnd end;
        WalkResult res = WalkRarVolume(*r, base, path, n > 0, sink, end);
        if (res.error || !end.more) return res;
        const std::string want = NextRarVolumeName(path, end.mainFlags & 0x0010);
        std::string found = sink.FindVolume(want);
        if (found.empty()) {
            sink.Report(err::NextVolume, want, std::to_string(n + 1));
            found = sink.FindVolume(want);
        }
        if (found.empty()) return WalkResult::Fail(err::FileNotFound, want, std::to_string(n + 1));
        if (!seen.insert(found).second) return {};
        owned = sink.OpenVolume(found);
        if (!owned) return WalkResult::Fail(err::ReadError, found, std::to_string(n + 1));
        r = owned.get();
        path = found;
        base = 0;
    }
    return {};
}

}  // namespace vorpex
