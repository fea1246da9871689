#include "library/detect/tar_header.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "library/base/helpers.h"
#include "library/base/view.h"

namespace vorpex::tar {
namespace {

// Sizes beyond this are damage, not data (and keep the block arithmetic exact).
constexpr int64_t kMaxSize = int64_t{1} << 62;

std::string Trim(std::string_view s) {
    auto junk = [](char c) { return static_cast<uint8_t>(c) <= ' '; };
    while (!s.empty() && junk(s.back())) s.remove_suffix(1);
    while (!s.empty() && junk(s.front())) s.remove_prefix(1);
    return std::string(s);
}

// A numeric field: octal text (every byte that is not a digit 0-7 is
// skipped), or a big-endian binary number when the first byte has its top
// bit. False for a negative or oversized binary value.
bool Number(const ByteView& b, size_t off, size_t len, int64_t& out) {
    const uint8_t first = b.U8(off);
    if (!(first & 0x80)) {
        out = OctalToInt(b.Bytes(off, len));
        return true;
    }
    if (first == 0xFF) return false;
    uint64_t v = first & 0x7F;
    for (size_t i = 1; i < len; ++i) {
        v = (v << 8) | b.U8(off + i);
        if (v > static_cast<uint64_t>(kMaxSize)) return false;
    }
    out = static_cast<int64_t>(v);
    return true;
}

bool ChecksumMatches(const ByteView& b) {
    const int64_t want = OctalToInt(b.Bytes(kChecksum, kChecksumLen));
    int64_t u = 0, s = 0;
    for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i) {
        const bool blank = i >= kChecksum && i < kChecksum + kChecksumLen;
        u += blank ? ' ' : b.U8(i);
        s += blank ? ' ' : static_cast<int8_t>(b.U8(i));
    }
    return want == u || want == s;
}

// Decimal digits only (leading zeros allowed, as many as there are),
// within kMaxSize.
bool Decimal(std::string_view s, int64_t& out) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    if (s.size() > 19) return false;
    int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    if (v > kMaxSize) return false;
    out = v;
    return true;
}

// The pax records of one entry: the last value of a key wins; an empty value
// unsets it. The pairs of GNU.sparse.offset/numbytes (format 0.0) repeat
// their keys, so they are kept in order.
struct PaxSet {
    std::map<std::string, std::string> keys;
    std::vector<std::string> sparse00;  // offset, numbytes, offset, ...

    const std::string* Get(const char* key) const {
        const auto it = keys.find(key);
        return it != keys.end() && !it->second.empty() ? &it->second : nullptr;
    }
};

// Keys whose values we use; every other record is passed over unread.
bool Wanted(std::string_view key) {
    return key == "path" || key == "linkpath" || key == "size" || key == "mtime" || key.substr(0, 11) == "GNU.sparse.";
}

// pax records "LEN KEY=VALUE\n" in size bytes from start, read record by
// record so that an attribute of any length costs no memory. A malformed
// record ends the list.
Step ReadPax(const RandomReader& r, int64_t start, int64_t size, bool global, PaxSet& into,
             std::map<std::string, std::string>& globals) {
    int64_t o = 0;
    while (o < size) {
        char head[64];
        const size_t n = static_cast<size_t>(std::min<int64_t>(sizeof head, size - o));
        if (!r.ReadExact(start + o, head, n)) return Step::Truncated;
        const std::string_view h(head, n);
        const size_t sp = h.find(' ');
        int64_t len = 0;
        if (sp == std::string_view::npos || !Decimal(h.substr(0, sp), len)) return Step::Entry;
        if (len <= static_cast<int64_t>(sp) + 1 || len > size - o) return Step::Entry;
        const int64_t body = start + o + static_cast<int64_t>(sp) + 1;  // KEY=VALUE\n
        const int64_t bodyLen = len - static_cast<int64_t>(sp) - 1;
        o += len;
        // Wanted keys are short: look for the '=' in the first bytes only.
        char keyBuf[64];
        const size_t kn = static_cast<size_t>(std::min<int64_t>(sizeof keyBuf, bodyLen));
        if (!r.ReadExact(body, keyBuf, kn)) return Step::Truncated;
        const std::string_view kv(keyBuf, kn);
        const size_t eq = kv.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        const std::string key(kv.substr(0, eq));
        if (!Wanted(key) || bodyLen > kMaxMetaRecord) continue;
        std::string value(static_cast<size_t>(bodyLen) - eq - 1, '\0');
        if (!r.ReadExact(body + static_cast<int64_t>(eq) + 1, value.data(), value.size())) return Step::Truncated;
        if (!value.empty() && value.back() == '\n') value.pop_back();
        if (global) {
            if (key == "path" || key == "linkpath" || key == "size" || key.compare(0, 11, "GNU.sparse.") == 0)
                continue;
            if (value.empty())
                globals.erase(key);
            else
                globals[key] = value;
        } else if (key == "GNU.sparse.offset" || key == "GNU.sparse.numbytes") {
            into.sparse00.push_back(value);
        } else {
            into.keys[key] = value;
        }
    }
    return Step::Entry;
}

// Checks a sparse map against the expanded size and the packed bytes:
// regions in order, never overlapping, within the file, no more data than
// stored.
bool MapFits(const std::vector<Region>& regions, int64_t size, int64_t packed) {
    int64_t end = 0, data = 0;
    for (const Region& g : regions) {
        if (g.offset < end || g.length < 0 || g.offset > size || g.length > size - g.offset) return false;
        end = g.offset + g.length;
        if (g.length > packed - data) return false;
        data += g.length;
    }
    return true;
}

// Pairs of numbers from a list separated by sep ("0.1": "off,len,off,len").
bool Pairs(std::string_view text, char sep, std::vector<Region>& out) {
    std::vector<int64_t> nums;
    while (!text.empty()) {
        const size_t cut = text.find(sep);
        int64_t v = 0;
        if (!Decimal(text.substr(0, cut), v)) return false;
        nums.push_back(v);
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    if (nums.size() % 2) return false;
    for (size_t i = 0; i < nums.size(); i += 2) out.push_back({nums[i], nums[i + 1]});
    return true;
}

// The regions of an old GNU sparse header (four slots at 386) and of its
// extension blocks (21 slots each); *dataPos moves past the extensions.
Step GnuSparse(const RandomReader& r, const ByteView& b, int64_t& dataPos, std::vector<Region>& out) {
    auto slots = [&](const ByteView& v, size_t at, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const size_t off = at + i * 24;
            if (v.U8(off) == 0) return true;  // the unused slots
            Region g;
            if (!Number(v, off, 12, g.offset) || !Number(v, off + 12, 12, g.length)) return false;
            out.push_back(g);
        }
        return true;
    };
    if (!slots(b, 386, 4)) return Step::Bad;
    bool more = b.U8(482) != 0;
    while (more) {
        uint8_t ext[kBlock];
        if (!r.ReadExact(dataPos, ext, sizeof ext)) return Step::Truncated;
        const ByteView e(ext, sizeof ext);
        if (!slots(e, 0, 21)) return Step::Bad;
        more = e.U8(504) != 0;
        dataPos += kBlock;
    }
    return Step::Entry;
}

// The map at the start of a pax 1.0 sparse file's data: decimal lines, the
// count and then offset/length pairs, padded to whole blocks. *dataPos
// moves past it.
Step Sparse10(const RandomReader& r, int64_t& dataPos, int64_t end, std::vector<Region>& out) {
    std::vector<int64_t> nums;
    int64_t want = -1;  // numbers still to come once the count is known
    std::string cur;
    int64_t p = dataPos;
    while (want != 0) {
        if (p >= end) return Step::Bad;
        uint8_t blk[kBlock];
        if (!r.ReadExact(p, blk, sizeof blk)) return Step::Truncated;
        p += kBlock;
        for (size_t i = 0; i < sizeof blk && want != 0; ++i) {
            if (blk[i] != '\n') {
                if (cur.size() > 20) return Step::Bad;
                cur.push_back(static_cast<char>(blk[i]));
                continue;
            }
            int64_t v = 0;
            if (!Decimal(cur, v)) return Step::Bad;
            cur.clear();
            if (want < 0) {
                want = v > kMaxSize / 2 ? -2 : v * 2;
                if (want < 0) return Step::Bad;
            } else {
                nums.push_back(v);
                --want;
            }
        }
    }
    for (size_t i = 0; i + 1 < nums.size(); i += 2) out.push_back({nums[i], nums[i + 1]});
    dataPos = p;
    return Step::Entry;
}

}  // namespace

WalkEntry Listed(const Entry& t) {
    WalkEntry e;
    e.name = t.name;
    e.isDir = t.IsDir();
    // Links store no data of the file: the reader makes them empty files or copies.
    const bool link = t.type == '1' || t.type == '2';
    e.compressedSize = link ? 0 : t.packed;
    e.uncompressedSize = link ? 0 : t.size;
    e.dateKind = DateKind::Unix;
    e.unixTime = t.mtime;
    e.crc = t.checksum;
    e.offset = t.headerPos;
    e.headerPos = t.headerPos + 1;
    return e;
}

Step Walker::Next(Entry& out) {
    PaxSet local;
    std::string longName, longLink;
    bool haveLongName = false, haveLongLink = false;
    for (;;) {
        // Past the end: the last entry's data or padding were cut short.
        if (pos_ < 0 || pos_ > r_.Size()) return Step::Truncated;
        if (pos_ == r_.Size()) return Step::End;
        uint8_t block[kBlock];
        if (!r_.ReadExact(pos_, block, sizeof block)) return Step::Truncated;
        const ByteView b(block, sizeof block);
        std::string name = Trim(b.CText(kName, kNameLen));
        if (name.empty()) return Step::End;
        int64_t size = 0;
        if (!ChecksumMatches(b) || !Number(b, kSize, kNumberLen, size)) return Step::Bad;
        char type = static_cast<char>(b.U8(kType));
        if (type == '\0') type = '0';
        int64_t dataPos = pos_ + kBlock;
        const int64_t after = dataPos + (size + kBlock - 1) / kBlock * kBlock;

        if (type == 'L' || type == 'K') {
            if (size > kMaxMetaRecord) return Step::Bad;
            std::string text(static_cast<size_t>(size), '\0');
            if (!r_.ReadExact(dataPos, text.data(), text.size())) return Step::Truncated;
            (type == 'L' ? longName : longLink) = text.substr(0, text.find('\0'));
            (type == 'L' ? haveLongName : haveLongLink) = true;
            pos_ = after;
            continue;
        }
        if (type == 'x' || type == 'g') {
            const Step st = ReadPax(r_, dataPos, size, type == 'g', local, global_);
            if (st != Step::Entry) return st;
            pos_ = after;
            continue;
        }

        // POSIX ustar keeps a path prefix there; the older GNU layout has dates.
        if (b.Bytes(kMagic, 6) == std::string_view("ustar\0", 6) && b.U8(kPrefix))
            name = Trim(b.CText(kPrefix, kPrefixLen)) + "/" + name;
        if (haveLongName) name = longName;
        if (const std::string* p = local.Get("path")) name = *p;
        if (const std::string* p = local.Get("GNU.sparse.name")) name = *p;
        out = Entry{};
        out.name = name;
        out.linkName = std::string(b.CText(kLinkName, kNameLen));
        if (haveLongLink) out.linkName = longLink;
        if (const std::string* p = local.Get("linkpath")) out.linkName = *p;
        out.type = type;
        const std::string* paxSize = local.Get("size");
        if (paxSize && !Decimal(*paxSize, size)) return Step::Bad;
        // A hard link stores no data whatever its size field says (old GNU
        // tars fill it in); only a pax size gives it data of its own.
        if (type == '1' && !paxSize) size = 0;
        const int64_t next = pos_ + kBlock + (size + kBlock - 1) / kBlock * kBlock;
        out.size = out.packed = size;

        // Sparse files: the stored bytes are the regions' data, the file is
        // larger and the rest are holes.
        const std::string* major = local.Get("GNU.sparse.major");
        const std::string* minor = local.Get("GNU.sparse.minor");
        const std::string* map01 = local.Get("GNU.sparse.map");
        const std::string* real = local.Get("GNU.sparse.realsize");
        if (!real) real = local.Get("GNU.sparse.size");
        if (type == 'S') {
            out.sparse = true;
            const Step st = GnuSparse(r_, b, dataPos, out.regions);
            if (st != Step::Entry) return st;
            if (!Number(b, 483, 12, out.size)) return Step::Bad;
            out.type = '0';
        } else if (major && *major == "1" && minor && *minor == "0") {
            out.sparse = true;
            const Step st = Sparse10(r_, dataPos, pos_ + kBlock + size, out.regions);
            if (st != Step::Entry) return st;
            out.packed = pos_ + kBlock + size - dataPos;
        } else if (map01) {
            out.sparse = true;
            if (!Pairs(*map01, ',', out.regions)) return Step::Bad;
        } else if (!local.sparse00.empty()) {
            out.sparse = true;
            if (local.sparse00.size() % 2) return Step::Bad;
            for (size_t i = 0; i < local.sparse00.size(); i += 2) {
                Region g;
                if (!Decimal(local.sparse00[i], g.offset) || !Decimal(local.sparse00[i + 1], g.length))
                    return Step::Bad;
                out.regions.push_back(g);
            }
        }
        if (out.sparse) {
            if (type != 'S' && (!real || !Decimal(*real, out.size))) return Step::Bad;
            if (out.packed < 0 || !MapFits(out.regions, out.size, out.packed)) return Step::Bad;
        }

        int64_t mtime = 0;
        if (Number(b, kMtime, kNumberLen, mtime)) out.mtime = mtime;
        const std::string* pt = local.Get("mtime");
        if (!pt) {
            const auto g = global_.find("mtime");
            if (g != global_.end()) pt = &g->second;
        }
        if (pt) {
            int64_t t = 0;
            const std::string whole = pt->substr(0, pt->find('.'));
            if (!whole.empty() && whole[0] == '-') {
                if (Decimal(std::string_view(whole).substr(1), t)) out.mtime = -t;
            } else if (Decimal(whole, t)) {
                out.mtime = t;
            }
        }
        out.mode = static_cast<uint32_t>(OctalToInt(b.Bytes(kMode, 8)) & 07777);
        out.checksum = static_cast<uint32_t>(OctalToInt(b.Bytes(kChecksum, kChecksumLen)));
        out.headerPos = pos_;
        out.dataPos = dataPos;
        out.nextPos = type == 'S' ? dataPos + (size + kBlock - 1) / kBlock * kBlock : next;
        pos_ = out.nextPos;
        return Step::Entry;
    }
}

}  // namespace vorpex::tar
