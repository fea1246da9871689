#include <cstring>

#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/detect/detect.h"
#include "library/detect/walk.h"

namespace vorpex {
namespace {

std::string Trim(std::string s) {
    auto junk = [](char c) { return static_cast<uint8_t>(c) <= ' '; };
    while (!s.empty() && junk(s.back())) s.pop_back();
    size_t k = 0;
    while (k < s.size() && junk(s[k])) ++k;
    return s.substr(k);
}

// Octal text, or a big-endian binary number when the first byte has its top bit.
int64_t TarNumber(const uint8_t* p, size_t n) {
    if (p[0] & 0x80) {
        int64_t v = 0;
        for (size_t i = 1; i < n; ++i) v = (v << 8) | p[i];
        return v < 0 ? 0 : v;
    }
    return OctalToInt(std::string_view(reinterpret_cast<const char*>(p), n));
}

bool ChecksumMatches(const uint8_t* b) {
    const int64_t want = OctalToInt(std::string_view(reinterpret_cast<const char*>(b + 148), 8));
    int64_t u = 0, s = 0;
    for (int i = 0; i < 512; ++i) {
        const bool blank = i >= 148 && i < 156;
        u += blank ? 32 : b[i];
        s += blank ? 32 : static_cast<int8_t>(b[i]);
    }
    return want == u || want == s;
}

// Entries that are not files: directories, volume labels, long-name and
// extended-header records, multi-volume continuations.
bool Listed(uint8_t type) { return !std::strchr("5VLKxgXMN", type) || type == 0; }

}  // namespace

// Tar: 512-byte headers, each followed by its data rounded up to 512 bytes;
// an empty name (the zero blocks at the end) ends the archive.
WalkResult WalkTar(const WalkContext& ctx, WalkSink& sink) {
    const RandomReader& r = *ctx.reader;
    const int64_t size = r.Size();
    int64_t pos = ctx.archiveStart - 1;
    std::string longName;
    while (pos >= 0 && pos < size) {
        uint8_t b[512];
        if (!r.ReadExact(pos, b, sizeof b)) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        std::string name = Trim(CText(b, 100));
        if (name.empty()) break;
        if (!ChecksumMatches(b)) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
        // POSIX ustar keeps a path prefix (the older GNU layout has dates there).
        if (std::memcmp(b + 257, "ustar\0", 6) == 0 && b[345]) name = Trim(CText(b + 345, 155)) + "/" + name;
        const uint8_t type = b[156];
        const int64_t len = TarNumber(b + 124, 12);
        const int64_t next = pos + 512 + (len + 511) / 512 * 512;
        if (type == 'L' && len > 0 && len <= 65536) {  // GNU long name of the next entry
            longName.resize(static_cast<size_t>(len));
            longName.resize(r.ReadAt(pos + 512, longName.data(), longName.size()));
            longName = CText(reinterpret_cast<const uint8_t*>(longName.data()), longName.size());
        } else {
            if (!longName.empty()) name = longName;
            longName.clear();
            if (Listed(type)) {
                WalkEntry e;
                e.name = name;
                e.compressedSize = e.uncompressedSize = len;
                e.dateKind = DateKind::Unix;
                e.unixTime = TarNumber(b + 136, 12);
                e.crc = static_cast<uint32_t>(OctalToInt(std::string_view(reinterpret_cast<const char*>(b + 148), 8)));
                e.offset = pos;
                e.headerPos = pos + 1;
                sink.Entry(e);
            }
        }
        if (next > size) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        pos = next;
    }
    return {};
}

}  // namespace vorpex
