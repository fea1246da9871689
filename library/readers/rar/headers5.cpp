#include "library/readers/rar/headers5.h"

#include <cstring>

#include "library/base/dates.h"
#include "library/readers/rar/crypto.h"
#include "library/readers/rar/engine.h"
#include "platform/codepage.h"

namespace vorpex::rar {

namespace {

constexpr uint64_t kRedirHardLink = 4, kRedirCopy = 5;

// A name as the engine keeps it, so that names and link targets compare.
std::string StoredName(const std::string& stored) {
    std::string name = platform::RepairUtf8(stored);
    for (char& c : name)
        if (c == '\0') c = '_';
    return name;
}

}  // namespace

int Headers5::OpenVolume(const RandomReader& r, int64_t base, int64_t& pos) {
    encrypted_ = mainRead_ = false;
    mainFlags_ = 0;
    endMore_ = false;
    if (MarkerVersion(r, base) != 5) return kBadArchive;
    pos = base + 8;
    rar5::Block b;
    int64_t dataAt = 0;
    const int rc = ReadBlock(r, pos, b, dataAt);
    if (rc != kOk) return rc == kEndArchive ? kBadData : rc;
    if (b.type == rar5::kCrypt) {
        if (!rar5::ParseCrypt(b, crypt_)) return kBadData;
        if (crypt_.version != 0 || crypt_.kdfCount > kMaxKdfCount5) return kUnknownFormat;
        encrypted_ = true;
        pos = dataAt;
        return kOk;
    }
    return ReadMain(r, pos);
}

uint32_t Headers5::ArcFlags() const {
    return ((mainFlags_ & rar5::kMainVolume) ? kArcVolume : 0) | ((mainFlags_ & rar5::kMainSolid) ? kArcSolid : 0) |
           (encrypted_ ? kArcEncryptedHeaders : 0);
}

int Headers5::ReadBlock(const RandomReader& r, int64_t pos, rar5::Block& b, int64_t& dataAt) {
    if (!encrypted_) {
        uint8_t first[7];
        const size_t got = r.ReadAt(pos, first, sizeof first);
        if (got == 0) return kEndArchive;
        size_t prefix = 0, size = 0;
        if (!rar5::HeaderExtent(ByteView(first, got), prefix, size)) return kBadData;
        head_.resize(prefix + size);
        if (!r.ReadExact(pos, head_.data(), head_.size())) return kBadData;
        dataAt = pos + static_cast<int64_t>(head_.size());
    } else {
        // Each header: its own IV, then the header padded to whole AES blocks.
        uint8_t iv[16], first[16];
        const size_t got = r.ReadAt(pos, iv, sizeof iv);
        if (got == 0) return kEndArchive;
        if (got < sizeof iv || !keys_ || password_.empty()) return kBadData;
        if (!r.ReadExact(pos + 16, first, sizeof first)) return kBadData;
        const Keys5 k = keys_->Get5(password_, crypt_.salt, crypt_.kdfCount);
        if (crypt_.hasCheck && CheckValueIntact(crypt_.check) && std::memcmp(k.check, crypt_.check, 8) != 0)
            return kBadData;  // a wrong password
        MakeAes256Decryptor(k.key, iv)->Decrypt(first, sizeof first);
        size_t prefix = 0, size = 0;
        if (!rar5::HeaderExtent(ByteView(first, sizeof first), prefix, size)) return kBadData;
        const size_t padded = (prefix + size + 15) & ~size_t{15};
        head_.resize(padded);
        if (!r.ReadExact(pos + 16, head_.data(), padded)) return kBadData;
        MakeAes256Decryptor(k.key, iv)->Decrypt(head_.data(), padded);
        head_.resize(prefix + size);
        dataAt = pos + 16 + static_cast<int64_t>(padded);
    }
    if (!rar5::ParseBlock(ByteView(head_.data(), head_.size()), b)) return kBadData;
    return kOk;
}

int Headers5::ReadMain(const RandomReader& r, int64_t& pos) {
    rar5::Block b;
    int64_t dataAt = 0;
    const int rc = ReadBlock(r, pos, b, dataAt);
    if (rc != kOk) return rc == kEndArchive ? kBadData : rc;
    rar5::Main m;
    if (b.type != rar5::kMain || !rar5::ParseMain(b, m)) return kBadData;
    if (b.dataSize > static_cast<uint64_t>(INT64_MAX - dataAt)) return kBadData;
    mainFlags_ = m.flags;
    mainRead_ = true;
    pos = dataAt + static_cast<int64_t>(b.dataSize);
    return kOk;
}

int Headers5::Next(const RandomReader& r, int64_t& pos, BlockKind& kind, FileBlock& fb) {
    kind = BlockKind::Other;
    if (!mainRead_) {
        const int rc = ReadMain(r, pos);
        if (rc != kOk) return rc;
    }
    rar5::Block b;
    int64_t dataAt = 0;
    const int rc = ReadBlock(r, pos, b, dataAt);
    if (rc != kOk) return rc;
    if (b.dataSize > static_cast<uint64_t>(INT64_MAX - dataAt)) return kBadData;
    const int64_t next = dataAt + static_cast<int64_t>(b.dataSize);
    switch (b.type) {
        case rar5::kFile:
        case rar5::kService: {
            rar5::File f;
            if (!rar5::ParseFile(b, f)) return kBadData;
            fb = FileBlock{};
            fb.name = StoredName(rar5::EntryName(f));
            fb.packSize = b.dataSize;
            fb.unpSize = f.unpSize;
            fb.sizeUnknown = f.sizeUnknown;
            fb.crc = f.crc;
            fb.check = f.hasBlake2 ? DataCheck::Blake2sp : f.hasCrc ? DataCheck::Crc32 : DataCheck::None;
            std::memcpy(fb.blake2, f.blake2, sizeof fb.blake2);
            fb.dosTime = f.hasMtime ? TimeToDosDate(static_cast<time_t>(f.mtime)) : 0;
            fb.hostOS = f.hostOs == 1 ? 3 : 2;
            fb.attr = static_cast<uint32_t>(f.attr);
            // Algorithm 0 is unpack version 50, 1 is 70; others are unknown.
            fb.unpVer = f.algorithm == 1 ? 70 : 50 + f.algorithm;
            fb.method = 0x30 + f.method;
            fb.dictSize = f.dictionary;
            fb.rawFlags = static_cast<uint32_t>(b.flags);
            fb.encrypted = f.crypt.present;
            fb.crypt5 = f.crypt;
            fb.solid = f.solid;
            fb.dir = f.dir;
            fb.redirect = fb.link = f.hasRedir;
            fb.copyOf = f.hasRedir && (f.redir == kRedirHardLink || f.redir == kRedirCopy) && !f.dir;
            if (fb.copyOf) fb.target = StoredName(f.redirTarget);
            fb.splitBefore = b.flags & rar5::kSplitBefore;
            fb.splitAfter = b.flags & rar5::kSplitAfter;
            fb.dataPos = dataAt;
            kind = b.type == rar5::kFile ? BlockKind::File
                                         : (f.name == "CMT" ? BlockKind::Comment : BlockKind::Service);
            break;
        }
        case rar5::kEnd: {
            uint64_t flags = 0;
            if (!rar5::ParseEnd(b, flags)) return kBadData;
            endMore_ = flags & rar5::kEndMore;
            kind = BlockKind::End;
            break;
        }
        case rar5::kMain:
        case rar5::kCrypt: return kBadData;
        default: break;  // blocks of types to come: stepped over
    }
    pos = next;
    return kOk;
}

}  // namespace vorpex::rar
