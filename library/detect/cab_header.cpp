#include "library/detect/cab_header.h"

#include <algorithm>

#include "library/base/errors.h"
#include "library/base/helpers.h"

namespace vorpex::cab {
namespace {

// A zero-terminated name of at most kMaxName bytes at pos; false when it
// does not end within them or within v.
bool ReadName(ByteView v, size_t& pos, std::string& out) {
    const size_t room = pos < v.size() ? std::min(v.size() - pos, kMaxName + 1) : 0;
    const std::string_view b = v.Bytes(pos, room);
    const size_t z = b.find('\0');
    if (z == std::string_view::npos) return false;
    out.assign(b.substr(0, z));
    pos += z + 1;
    return true;
}

}  // namespace

int ParseHeader(ByteView v, Header& h) {
    if (v.Le32(0) != kSignature) return err::BadFileHeader;
    h.size = v.Le32(8);
    h.filesOffset = v.Le32(16);
    h.versionMinor = v.U8(24);
    h.versionMajor = v.U8(25);
    h.folders = v.Le16(26);
    h.files = v.Le16(28);
    h.flags = v.Le16(30);
    h.setId = v.Le16(32);
    h.index = v.Le16(34);
    size_t pos = kFixedHeader;
    if (h.flags & kHasReserve) {
        h.headerReserve = v.Le16(36);
        h.folderReserve = v.U8(38);
        h.dataReserve = v.U8(39);
        pos += 4 + h.headerReserve;
    }
    if (!v.ok()) return err::BadFileHeader;
    if ((h.flags & kHasPrev) && !(ReadName(v, pos, h.prevName) && ReadName(v, pos, h.prevDisk)))
        return err::BadFileHeader;
    if ((h.flags & kHasNext) && !(ReadName(v, pos, h.nextName) && ReadName(v, pos, h.nextDisk)))
        return err::BadFileHeader;
    h.folderTable = pos;
    return 0;
}

namespace {

bool ParseFolders(ByteView v, const Header& h, std::vector<Folder>& out) {
    out.clear();
    out.reserve(h.folders);
    for (size_t i = 0, at = 0; i < h.folders; ++i, at += h.FolderEntrySize()) {
        Folder f;
        f.firstBlock = v.Le32(at);
        f.blocks = v.Le16(at + 4);
        f.type = v.Le16(at + 6);
        if (!v.ok()) return false;
        out.push_back(f);
    }
    return true;
}

bool ParseFiles(ByteView v, const Header& h, std::vector<File>& out) {
    out.clear();
    out.reserve(h.files);
    size_t at = 0;
    for (size_t i = 0; i < h.files; ++i) {
        File f;
        f.size = v.Le32(at);
        f.offset = v.Le32(at + 4);
        f.folder = v.Le16(at + 8);
        f.date = v.Le16(at + 10);
        f.time = v.Le16(at + 12);
        f.attribs = v.Le16(at + 14);
        at += 16;
        if (!v.ok() || !ReadName(v, at, f.name)) return false;
        out.push_back(std::move(f));
    }
    return true;
}

// Up to n bytes at off (fewer at the end of the data).
std::vector<uint8_t> ReadUpTo(const RandomReader& r, int64_t off, size_t n) {
    std::vector<uint8_t> b(n);
    b.resize(r.ReadAt(off, b.data(), n));
    return b;
}

}  // namespace

std::string NextCabinetPath(const std::string& archivePath, const std::string& storedName) {
    const size_t cut = storedName.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? storedName : storedName.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return {};
    return ExtractFilePath(archivePath) + name;
}

int ReadCabinet(const RandomReader& r, int64_t base, Cabinet& c) {
    c.base = base;
    uint8_t fixed[kFixedHeader + 4];
    const ByteView fv(fixed, r.ReadAt(base, fixed, sizeof fixed));
    // The header with its reserve and room for the four names.
    size_t area = kFixedHeader + 4 * (kMaxName + 1);
    if (fv.Le16(30) & kHasReserve) area += 4 + fv.Le16(36);
    const std::vector<uint8_t> head = ReadUpTo(r, base, area);
    Header& h = c.header;
    if (const int rc = ParseHeader(ByteView(head.data(), head.size()), h)) return rc;
    // A cabinet holds at least one folder and one file, and all its bytes.
    if (h.folders == 0 || h.files == 0) return err::BadFileHeader;
    if (h.size > r.Size() - base) return err::ReadError;
    const std::vector<uint8_t> table = ReadUpTo(r, base + static_cast<int64_t>(h.folderTable),
                                                h.folders * h.FolderEntrySize());
    if (!ParseFolders(ByteView(table.data(), table.size()), h, c.folders)) return err::ReadError;
    // Each file entry takes at most 16 bytes and a name of 256.
    const std::vector<uint8_t> files = ReadUpTo(r, base + h.filesOffset, size_t{h.files} * (16 + kMaxName + 1));
    if (!ParseFiles(ByteView(files.data(), files.size()), h, c.files)) return err::BadFileHeader;
    return 0;
}

uint32_t Checksum(const uint8_t* p, size_t n, uint32_t seed) {
    uint32_t sum = seed;
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        sum ^= uint32_t{p[i]} | uint32_t{p[i + 1]} << 8 | uint32_t{p[i + 2]} << 16 | uint32_t{p[i + 3]} << 24;
    uint32_t tail = 0;
    for (; i < n; ++i) tail = tail << 8 | p[i];
    return sum ^ tail;
}

bool BlockChecksumOk(const uint8_t* header, size_t reserve, const uint8_t* data, size_t n) {
    const uint32_t stored = GetLE32(header);
    if (stored == 0) return true;
    const uint32_t sum = Checksum(data, n, 0);
    return Checksum(header + 4, 4, sum) == stored || (reserve && Checksum(header + 4, 4 + reserve, sum) == stored);
}

int FindCabinet(const RandomReader& r, int64_t start, Cabinet& c, CabinetRead read) {
    const int first = read(r, start, c);
    if (first == 0) return 0;
    constexpr int64_t kSearch = 1 << 20;
    const int64_t end = std::min(r.Size(), start + kSearch);
    std::vector<uint8_t> buf(static_cast<size_t>(std::max<int64_t>(end - start, 0)));
    buf.resize(r.ReadAt(start, buf.data(), buf.size()));
    for (size_t i = 1; i + 4 <= buf.size(); ++i)
        if (Le32(buf.data() + i) == kSignature && read(r, start + static_cast<int64_t>(i), c) == 0) return 0;
    return first;
}

}  // namespace vorpex::cab
