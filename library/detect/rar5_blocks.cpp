#include "library/detect/rar5_blocks.h"

#include <cstring>

#include "library/base/crc.h"

namespace vorpex::rar5 {
namespace {

enum ExtraType : uint64_t { kExCrypt = 1, kExHash = 2, kExTime = 3, kExVersion = 4, kExRedir = 5 };

// Seconds between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr int64_t kFiletimeToUnix = 11644473600;

void Take(ByteCursor& c, uint8_t* dst, size_t n) {
    const std::string_view s = c.Bytes(n);
    if (s.size() == n) std::memcpy(dst, s.data(), n);
}

bool ParseCryptFields(ByteCursor& c, bool withIv, Crypt& out) {
    const uint64_t version = c.VarInt();
    const uint64_t flags = c.VarInt();
    out.kdfCount = c.U8();
    Take(c, out.salt, 16);
    if (withIv) Take(c, out.iv, 16);
    out.hasCheck = flags & 0x01;
    if (out.hasCheck) Take(c, out.check, 12);
    out.useMac = flags & 0x02;
    out.version = version;
    out.present = true;
    return c.ok();
}

bool ParseExtra(ByteView extra, File& f) {
    ByteCursor c(extra);
    while (c.ok() && c.left() > 0) {
        const uint64_t size = c.VarInt();
        if (!c.ok() || size == 0 || size > c.left()) return false;
        ByteCursor r(extra.Sub(c.pos(), static_cast<size_t>(size)));
        c.Skip(static_cast<size_t>(size));
        const uint64_t type = r.VarInt();
        switch (type) {
            case kExCrypt:
                if (!ParseCryptFields(r, true, f.crypt)) return false;
                break;
            case kExHash:
                if (r.VarInt() == 0) {
                    Take(r, f.blake2, 32);
                    f.hasBlake2 = true;
                }
                break;
            case kExTime: {
                const uint64_t flags = r.VarInt();
                if (flags & 0x02) {
                    f.hasMtime = true;
                    if (flags & 0x01) {
                        f.mtime = r.Le32();
                    } else {
                        const uint64_t ft = r.Le64();
                        f.mtime = static_cast<int64_t>(ft / 10000000) - kFiletimeToUnix;
                    }
                }
                break;
            }
            case kExVersion:
                r.VarInt();
                f.version = r.VarInt();
                break;
            case kExRedir:
                f.hasRedir = true;
                f.redir = r.VarInt();
                r.VarInt();  // flags
                f.redirTarget = std::string(r.Bytes(static_cast<size_t>(r.VarInt())));
                break;
            default: break;  // owners, service data and records to come
        }
        if (!r.ok()) return false;
    }
    return c.ok();
}

}  // namespace

bool HeaderExtent(ByteView first, size_t& prefix, size_t& size) {
    ByteCursor c(first);
    c.Skip(4);
    uint64_t v = 0;
    for (unsigned k = 0; k < 3; ++k) {
        const uint8_t b = c.U8();
        if (!c.ok()) return false;
        v |= uint64_t{b & 0x7Fu} << (7 * k);
        if (!(b & 0x80)) {
            prefix = c.pos();
            size = static_cast<size_t>(v);
            return size > 0 && size <= kMaxHeader;
        }
    }
    return false;
}

bool ParseBlock(ByteView header, Block& b) {
    size_t prefix = 0, size = 0;
    if (!HeaderExtent(header, prefix, size) || prefix + size != header.size()) return false;
    if (Crc32Of(header.data() + 4, header.size() - 4) != header.Le32(0)) return false;
    ByteCursor c(header.Sub(prefix, size));
    b = Block{};
    b.type = c.VarInt();
    b.flags = c.VarInt();
    const uint64_t extraSize = (b.flags & kHasExtra) ? c.VarInt() : 0;
    b.dataSize = (b.flags & kHasData) ? c.VarInt() : 0;
    if (!c.ok() || extraSize > c.left()) return false;
    const size_t extraAt = size - static_cast<size_t>(extraSize);
    const ByteView body = header.Sub(prefix, size);
    b.fields = body.Sub(c.pos(), extraAt - c.pos());
    b.extra = body.Sub(extraAt, static_cast<size_t>(extraSize));
    return b.fields.ok() && b.extra.ok();
}

bool ParseMain(const Block& b, Main& m) {
    ByteCursor c(b.fields);
    m = Main{};
    m.flags = c.VarInt();
    if (m.flags & 0x02) m.volume = c.VarInt();
    return c.ok();
}

bool ParseCrypt(const Block& b, Crypt& out) {
    ByteCursor c(b.fields);
    out = Crypt{};
    return ParseCryptFields(c, false, out);
}

bool ParseFile(const Block& b, File& f) {
    ByteCursor c(b.fields);
    f = File{};
    f.fileFlags = c.VarInt();
    f.dir = f.fileFlags & 0x01;
    f.sizeUnknown = f.fileFlags & 0x08;
    f.unpSize = c.VarInt();
    f.attr = c.VarInt();
    if (f.fileFlags & 0x02) {
        f.hasMtime = true;
        f.mtime = c.Le32();
    }
    if (f.fileFlags & 0x04) {
        f.hasCrc = true;
        f.crc = c.Le32();
    }
    f.compInfo = c.VarInt();
    f.hostOs = c.VarInt();
    const uint64_t nameLen = c.VarInt();
    if (!c.ok() || nameLen > c.left()) return false;
    f.name.assign(c.Bytes(static_cast<size_t>(nameLen)));

    f.algorithm = static_cast<int>(f.compInfo & 0x3F);
    f.solid = f.compInfo & 0x40;
    f.method = static_cast<int>((f.compInfo >> 7) & 7);
    const unsigned bits = (f.compInfo >> 10) & 0x1F;
    f.dictionary = uint64_t{0x20000} << bits;
    if (f.algorithm == 1) {
        // RAR 7: dictionaries between the powers of two, in 32nds; and a flag
        // for data that keep to the RAR 5.0 algorithm.
        f.dictionary += (f.dictionary / 32) * ((f.compInfo >> 15) & 0x1F);
        if (f.compInfo & 0x100000) f.algorithm = 0;
    }
    return c.ok() && ParseExtra(b.extra, f);
}

std::string EntryName(const File& f) {
    return f.version ? f.name + ";" + std::to_string(f.version) : f.name;
}

bool ParseEnd(const Block& b, uint64_t& endFlags) {
    ByteCursor c(b.fields);
    endFlags = c.VarInt();
    return c.ok();
}

}  // namespace vorpex::rar5
