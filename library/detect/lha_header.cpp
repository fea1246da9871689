#include "library/detect/lha_header.h"

#include <vector>

#include "library/base/crc.h"
#include "library/base/dates.h"
#include "library/base/view.h"

namespace vorpex::lha {
namespace {

constexpr int kMaxExtHeaders = 256;
constexpr size_t kExtMin = 3;  // type byte and the next size

// A directory extension: components ended by 0xFF (some writers use "\"),
// as a "/"-separated path with a trailing "/".
std::string DirText(std::string_view body) {
    std::string d;
    for (char c : body) {
        if (c == '\0') break;
        d.push_back(c == '\xFF' || c == '\\' ? '/' : c);
    }
    if (!d.empty() && d.back() != '/') d.push_back('/');
    return d;
}

// What the extension headers of one entry say.
struct Ext {
    std::string name, dir;
    bool hasName = false;
    size_t crcAt = 0;  // level 2: offset of the header CRC within the header (0: none)
};

// One extension header x (type, body, next size): notes what it carries.
void TakeExt(const ByteView& x, Ext& ext, Entry& e) {
    const uint8_t type = x.U8(0);
    const std::string_view body = x.Bytes(1, x.size() - kExtMin);
    switch (type) {
        case kExtName:
            ext.name = std::string(body.substr(0, body.find('\0')));
            ext.hasName = true;
            break;
        case kExtDir: ext.dir = DirText(body); break;
        case kExtUnixMode: e.unixMode = x.Le16(1); break;
        default: break;
    }
}

std::string Joined(const Ext& ext, std::string baseName) {
    if (ext.hasName && !ext.name.empty()) baseName = ext.name;
    return ext.dir + baseName;
}

}  // namespace

Step Walker::Next(Entry& out) {
    const int64_t size = r_.Size();
    if (pos_ == size) return Step::End;  // no end marker: the file simply ends
    if (pos_ > size) return Step::Truncated;
    uint8_t fixed[kFixed] = {};
    const size_t got = r_.ReadAt(pos_, fixed, sizeof fixed);
    const ByteView h(fixed, got);
    // A level-2 header whose size has a zero low byte also begins with 0.
    const bool level2 = got == kFixed && h.U8(kLevel) == 2 && h.U8(kMethod) == '-' && h.U8(kMethod + 4) == '-';
    if (h.U8(kHeaderSize) == 0 && !level2) return Step::End;
    if (got < kFixed) return Step::Truncated;
    if (h.U8(kMethod) != '-' || h.U8(kMethod + 4) != '-') return Step::Bad;

    Entry e;
    e.method = std::string(h.Bytes(kMethod, kMethodLen));
    e.level = h.U8(kLevel);
    e.storedPacked = h.Le32(kPacked);
    e.originalSize = h.Le32(kOriginal);
    e.stamp = h.Le32(kStamp);
    e.attr = h.U8(kAttr);
    e.headerPos = pos_;
    Step s;
    switch (e.level) {
        case 0:
        case 1: s = Levels01(fixed, e); break;
        case 2:
            s = Level2(e, 0);
            // OS-9/68k writers store the header size 2 bytes short.
            if (s == Step::Bad) {
                uint8_t os = 0;
                if (r_.ReadExact(pos_ + static_cast<int64_t>(kL2Os), &os, 1) && os == 'K') s = Level2(e, 2);
            }
            break;
        case 3: return Step::Unsupported;
        default: return Step::Bad;
    }
    if (s != Step::Entry) return s;
    pos_ = e.nextPos;
    out = std::move(e);
    return Step::Entry;
}

Step Walker::Levels01(const uint8_t* fixed, Entry& e) {
    const unsigned hsize = fixed[kHeaderSize], nameLen = fixed[kNameLen];
    // Name and CRC-16 at the least; level 1 adds the OS id and the first
    // extension size, which ends the base header.
    if (hsize < kFixed + nameLen + (e.level == 1 ? 3 : 0)) return Step::Bad;
    std::vector<uint8_t> base(2 + hsize);
    if (!r_.ReadExact(e.headerPos, base.data(), base.size())) return Step::Truncated;
    const ByteView b(base.data(), base.size());
    uint8_t sum = 0;
    for (size_t i = 2; i < base.size(); ++i) sum = static_cast<uint8_t>(sum + base[i]);
    if (sum != b.U8(kChecksum)) return Step::Bad;
    // Some writers (Mac tools among them) separate the path's components
    // with 0xFF, as the directory extension does.
    std::string name(b.Bytes(kName, nameLen));
    for (char& c : name)
        if (c == '\xFF') c = '/';
    e.crc = b.Le16(kName + nameLen);
    e.dosDate = e.stamp;
    const int64_t start = e.headerPos + static_cast<int64_t>(base.size());
    e.nextPos = start + e.storedPacked;
    Ext ext;
    int64_t extBytes = 0;
    if (e.level == 1) {
        // The extension headers lie inside the packed size; their sizes are
        // added in full.
        unsigned next = b.Le16(base.size() - 2);
        for (int n = 0; next != 0; ++n) {
            if (n >= kMaxExtHeaders || next < kExtMin || extBytes + next > e.storedPacked) return Step::Bad;
            std::vector<uint8_t> x(next);
            if (!r_.ReadExact(start + extBytes, x.data(), next)) return Step::Truncated;
            const ByteView xv(x.data(), x.size());
            TakeExt(xv, ext, e);
            extBytes += next;
            next = xv.Le16(next - 2);
        }
    }
    e.name = Joined(ext, name);
    e.dataPos = start + extBytes;
    e.packedSize = e.storedPacked - extBytes;
    return Step::Entry;
}

Step Walker::Level2(Entry& e, size_t shortBy) {
    uint8_t sz[2];
    if (!r_.ReadExact(e.headerPos, sz, 2)) return Step::Truncated;
    const size_t hsize = Le16(sz) + shortBy;
    if (hsize < kL2Min) return Step::Bad;
    std::vector<uint8_t> hdr(hsize);
    if (!r_.ReadExact(e.headerPos, hdr.data(), hsize)) return Step::Truncated;
    const ByteView h(hdr.data(), hdr.size());
    e.crc = h.Le16(kL2Crc);
    e.unixDate = true;
    e.dosDate = TimeToDosDate(static_cast<time_t>(e.stamp));
    e.packedSize = e.storedPacked;
    Ext ext;
    size_t at = kL2Min;
    unsigned next = h.Le16(kL2FirstExt);
    for (int n = 0; next != 0; ++n) {
        if (n >= kMaxExtHeaders || next < kExtMin || !h.Has(at, next)) return Step::Bad;
        const ByteView x = h.Sub(at, next);
        if (x.U8(0) == kExtCommon && next >= kExtMin + 2) ext.crcAt = at + 1;
        TakeExt(x, ext, e);
        at += next;
        next = x.Le16(next - 2);
    }
    if (ext.crcAt) {
        // The CRC-16 of the whole header, taken with its own two bytes zero.
        const uint16_t stored = h.Le16(ext.crcAt);
        hdr[ext.crcAt] = hdr[ext.crcAt + 1] = 0;
        uint16_t c = 0;
        Crc16Update(hdr.data(), hdr.size(), c);
        if (c != stored) return Step::Bad;
    }
    e.name = Joined(ext, std::string());
    e.dataPos = e.headerPos + static_cast<int64_t>(hsize);
    e.nextPos = e.dataPos + e.packedSize;
    return Step::Entry;
}

}  // namespace vorpex::lha
