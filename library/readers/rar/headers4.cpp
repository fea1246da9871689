#include "library/readers/rar/headers4.h"

#include <cstring>
#include <memory>

#include "library/base/crc.h"
#include "library/base/view.h"
#include "library/detect/rar_names.h"
#include "library/readers/rar/crypto.h"
#include "library/readers/rar/engine.h"
#include "platform/codepage.h"

namespace vorpex::rar {
namespace {

enum : uint8_t {
    kMainHead = 0x73,
    kFileHead = 0x74,
    kNewSubHead = 0x7A,
    kEndHead = 0x7B,
};

// The low 16 bits of the CRC-32 of head[2, end).
bool HeadCrcMatches(const std::string& head, size_t end) {
    if (end < 2 || end > head.size()) return false;
    const uint32_t crc = Crc32Of(head.data() + 2, end - 2) & 0xFFFF;
    return crc == (static_cast<uint8_t>(head[0]) | (static_cast<uint32_t>(static_cast<uint8_t>(head[1])) << 8));
}

}  // namespace

int Headers4::OpenVolume(const RandomReader& r, int64_t base, int64_t& pos) {
    mainFlags_ = 0;
    endMore_ = false;
    if (MarkerVersion(r, base) != 4) return kBadArchive;
    pos = base + 7;
    for (int k = 0; k < 16 && MarkerVersion(r, pos) == 4; ++k) pos += 7;  // a repeated marker
    uint8_t fixed[7];
    if (!r.ReadExact(pos, fixed, 7)) return kBadData;
    const unsigned size = fixed[5] | (fixed[6] << 8);
    if (fixed[2] != kMainHead || size < 13) return kBadData;
    std::string head(size, '\0');
    if (!r.ReadExact(pos, head.data(), size)) return kBadData;
    // Old archives keep their comment inside the main header, outside its CRC.
    if (!HeadCrcMatches(head, size) && !HeadCrcMatches(head, 13)) return kBadData;
    ByteView v4(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    mainFlags_ = v4.Le16(3);
    pos += size;
    return kOk;
}

int Headers4::ReadHeader(const RandomReader& r, int64_t pos, std::string& head, int64_t& dataAt) {
    if (!(mainFlags_ & 0x80)) {
        uint8_t fixed[7];
        const size_t got = r.ReadAt(pos, fixed, 7);
        if (got == 0) return kEndArchive;
        if (got < 7) return kBadData;
        const unsigned size = fixed[5] | (fixed[6] << 8);
        if (size < 7) return kBadData;
        head.resize(size);
        if (!r.ReadExact(pos, head.data(), size)) return kBadData;
        dataAt = pos + size;
        return kOk;
    }
    // Encrypted headers: a salt, then the header padded to whole AES blocks.
    uint8_t salt[8];
    const size_t got = r.ReadAt(pos, salt, 8);
    if (got == 0) return kEndArchive;
    if (got < 8 || !keys_ || password_.empty()) return kBadData;
    uint8_t first[16];
    if (!r.ReadExact(pos + 8, first, 16)) return kBadData;
    const AesKey key = keys_->Get(password_, salt);
    MakeAesDecryptor(key)->Decrypt(first, 16);
    const unsigned size = first[5] | (first[6] << 8);
    if (size < 7) return kBadData;
    const size_t padded = (size + 15u) & ~size_t{15};
    std::string buf(padded, '\0');
    if (!r.ReadExact(pos + 8, buf.data(), padded)) return kBadData;
    MakeAesDecryptor(key)->Decrypt(reinterpret_cast<uint8_t*>(buf.data()), padded);
    head.assign(buf, 0, size);
    dataAt = pos + 8 + static_cast<int64_t>(padded);
    return kOk;
}

int Headers4::ParseFile(const std::string& head, FileBlock& fb) const {
    const ByteView v(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    const uint32_t flags = v.Le16(3);
    fb = FileBlock{};
    fb.rawFlags = flags;
    fb.packSize = v.Le32(7);
    fb.unpSize = v.Le32(11);
    fb.hostOS = v.U8(15);
    fb.crc = v.Le32(16);
    fb.dosTime = v.Le32(20);
    fb.unpVer = v.U8(24);
    fb.method = v.U8(25);
    const unsigned nameSize = v.Le16(26);
    fb.attr = v.Le32(28);
    size_t off = 32;
    if (flags & 0x100) {
        fb.packSize |= uint64_t{v.Le32(32)} << 32;
        fb.unpSize |= uint64_t{v.Le32(36)} << 32;
        off = 40;
    }
    const std::string_view raw = v.Bytes(off, nameSize);
    off += nameSize;
    if (flags & 0x400) {
        const std::string_view s = v.Bytes(off, 8);
        if (s.size() == 8) std::memcpy(fb.salt, s.data(), 8);
        fb.hasSalt = true;
        off += 8;
    }
    if (!v.ok()) return kBadData;
    if (flags & 0x200) {
        fb.name = RarUnicodeName(std::string(raw));
    } else {
        fb.name = platform::OemNameToUtf8(raw.substr(0, raw.find('\0')));
    }
    for (char& c : fb.name)
        if (c == '\0') c = '_';
    fb.encrypted = flags & 0x04;
    fb.solid = flags & 0x10;
    fb.splitBefore = flags & 0x01;
    fb.splitAfter = flags & 0x02;
    fb.dir = (flags & 0xE0) == 0xE0;
    fb.dictSize = fb.dir ? 0 : 0x10000u << ((flags >> 5) & 7);
    // Unix hosts keep st_mode: a symbolic link's data are its target.
    fb.link = fb.hostOS == 3 && (fb.attr & 0170000) == 0120000;
    if (fb.hostOS == 3 && (fb.attr & 0170000) == 0040000) fb.dir = true;
    if (fb.hostOS < 3 && (fb.attr & 0x10)) fb.dir = true;
    return kOk;
}

int Headers4::Next(const RandomReader& r, int64_t& pos, BlockKind& kind, FileBlock& fb) {
    std::string head;
    int64_t dataAt = 0;
    const int rc = ReadHeader(r, pos, head, dataAt);
    if (rc != kOk) return rc;
    const ByteView v(reinterpret_cast<const uint8_t*>(head.data()), head.size());
    const uint8_t type = v.U8(2);
    const uint32_t flags = v.Le16(3);
    kind = BlockKind::Other;
    if (type == kFileHead || type == kNewSubHead) {
        const size_t fixed = (flags & 0x100) ? 40 : 32;
        if (head.size() < fixed) return kBadData;
        if (ParseFile(head, fb) != kOk) return kBadData;
        // Old file comments sit after the name, outside the header's CRC.
        const size_t nameEnd = fixed + v.Le16(26) + ((flags & 0x400) ? 8 : 0);
        if (!HeadCrcMatches(head, head.size()) && !((flags & 0x08) && HeadCrcMatches(head, nameEnd)))
            return kBadData;
        fb.dataPos = dataAt;
        kind = type == kFileHead ? BlockKind::File : (fb.name == "CMT" ? BlockKind::Comment : BlockKind::Service);
        if (fb.packSize > static_cast<uint64_t>(INT64_MAX - dataAt)) return kBadData;
        pos = dataAt + static_cast<int64_t>(fb.packSize);
        return kOk;
    }
    if (type == kEndHead) {
        if (!HeadCrcMatches(head, head.size())) return kBadData;
        endMore_ = flags & 0x01;
        kind = BlockKind::End;
        pos = dataAt;
        return kOk;
    }
    if (type < 0x72 || type > 0x7B || type == kMainHead) return kBadData;
    // Old comments, authenticity and recovery data, old subblocks: stepped over.
    uint64_t add = 0;
    if (flags & 0x8000) {
        if (head.size() < 11) return kBadData;
        add = v.Le32(7);
    }
    // Authenticity checks, signatures and the old Unix owner record carry
    // nothing the entries need: a damaged CRC there does not refuse the
    // archive (the entries still check their own).
    const bool crcFree = type == 0x76 || type == 0x79 || (type == 0x77 && head.size() >= 13 && v.Le16(11) == 0x0101);
    // Old subblocks count their data into the header's CRC.
    if (!crcFree && !HeadCrcMatches(head, head.size())) {
        if (add > (1u << 20)) return kBadData;
        std::string whole = head;
        whole.resize(head.size() + add);
        if (!r.ReadExact(dataAt, whole.data() + head.size(), add) || !HeadCrcMatches(whole, whole.size()))
            return kBadData;
    }
    pos = dataAt + static_cast<int64_t>(add);
    return kOk;
}

}  // namespace vorpex::rar
