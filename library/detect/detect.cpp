#include "library/detect/detect.h"

#include <cstring>
#include <vector>

#include "library/base/dates.h"

#include "library/base/helpers.h"
#include "library/detect/arctype.h"
#include "library/detect/peres.h"
#include "library/zip/centraldir.h"
#include "library/zip/splitset.h"

namespace vorpex {
namespace {

bool Read4(const RandomReader& r, int64_t off, uint32_t& sig) {
    uint8_t b[4];
    if (!r.ReadExact(off, b, 4)) return false;
    sig = Le32(b);
    return true;
}

bool HasTarExtension(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
    return SameText(path.substr(dot), ".TAR");
}

bool EndsWithZip(std::string_view path) { return path.size() > 4 && SameText(path.substr(path.size() - 4), ".ZIP"); }

bool IsZipFamily(TArcType t) { return t == atZIP || t == atZipExe || t == atZip250 || t == atZip250Exe; }

// A cabinet behind a few bytes of other data (a plain file only): the first
// "MSCF" within the search window whose header is self-consistent.
int64_t FindEmbeddedCabinet(const RandomReader& r) {
    constexpr int64_t kWindow = 65536;
    const int64_t size = r.Size();
    const int64_t limit = std::min(size, kWindow);
    std::vector<uint8_t> buf(static_cast<size_t>(limit));
    const size_t n = r.ReadAt(0, buf.data(), buf.size());
    for (size_t o = 1; o + 4 <= n; ++o) {
        if (std::memcmp(buf.data() + o, "MSCF", 4) != 0) continue;
        uint8_t h[36];
        if (!r.ReadExact(static_cast<int64_t>(o), h, 36)) break;
        const uint32_t cb = Le32(h + 8), coffFiles = Le32(h + 16);
        const int64_t room = size - static_cast<int64_t>(o);
        if (Le32(h + 4) == 0 && cb >= 36 && cb <= room && coffFiles >= 36 && coffFiles < cb && h[25] == 1 &&
            Le16(h + 26) > 0 && Le16(h + 28) > 0)
            return static_cast<int64_t>(o);
    }
    return -1;
}

// ZIP data behind bytes of another kind (a script in front of a JAR, an
// installer): an end record that leads to a central directory whose first
// record leads to a local header, the offsets shifted by what is in front or
// not. Answers the local header's position, -1 when there is none.
int64_t FindPrefixedZip(const RandomReader& r) {
    const zip::ReadAtFn read = [&r](int64_t off, void* dst, size_t n) { return r.ReadAt(off, dst, n); };
    zip::CentralDirectory cd;
    if (zip::LocateCentralDirectory(read, r.Size(), 0, cd) != 0) return -1;
    zip::CentralWalk walk(read, cd);
    if (walk.Next() != zip::CentralWalk::Step::Record || !walk.HasLocal()) return -1;
    return walk.LocalPos();
}

// The ZIP end-record search of the executable tail pass.
void TailPass(const RandomReader& r, int zipCmntBufSize, DetectResult& d) {
    const int64_t size = d.archiveSize;
    int64_t w;
    if (static_cast<int64_t>(zipCmntBufSize) + 23 <= size)
        w = zipCmntBufSize + 23;
    else
        w = zipCmntBufSize == 0 ? 23 : size - 76;
    if (size < w || w < 1) return;
    std::vector<uint8_t> win(static_cast<size_t>(w));
    const int64_t n = static_cast<int64_t>(r.ReadAt(size - w, win.data(), win.size()));
    for (int64_t p = n - 21; p >= 1; --p) {
        if (p + 4 > n || Le32(win.data() + p) != 0x06054B50u) continue;
        uint8_t end[22], cen[46];
        if (r.ReadExact(size - w + p, end, 22) && Le32(end) == 0x06054B50u &&
            r.ReadExact(Le32(end + 16), cen, 46) && Le32(cen) == 0x02014B50u) {
            d.archiveStart = Le32(cen + 42);
            d.type = atZipExe;
        }
        return;  // the first record found decides, matched or not
    }
}

// Looks for a signature at an executable's image end (or two bytes further
// for an ARJ main header).
void ImageEndAt(const RandomReader& r, int64_t e, DetectResult& d) {
    if (e < 0 || e >= d.archiveSize) return;
    uint8_t b[4];
    if (r.ReadExact(e, b, 4) && b[2] == 0x60 && b[3] == 0xEA) e += 2;
    d.archiveStart = e + 1;
    uint32_t sig;
    if (Read4(r, e, sig)) d.type = ClassifySignature(SigContext::InsideExe, sig, d.archiveStart);
}

void ExecutablePasses(const RandomReader& r, const uint8_t* head, int zipCmntBufSize, DetectResult& d) {
    d.type = atUnknown;
    d.sfxZipOffsetSet = true;
    d.sfxZipOffset = 0;
    // String resources 1 to 4 may hold the archive offset as decimal text.
    for (unsigned id = 1; id <= 4; ++id) {
        std::optional<std::string> s = PeStringResource(r, id, 5);
        if (!s || s->empty()) break;
        bool digits = true;
        for (char c : *s) digits = digits && c >= '0' && c <= '9';
        if (!digits) break;
        const int64_t v = std::stoll(*s);
        if (v >= d.archiveSize) break;
        uint32_t sig;
        if (!Read4(r, v, sig)) continue;
        int64_t start = d.archiveStart;
        TArcType t = ClassifySignature(SigContext::InsideExe, sig, start);
        if (t != atUnknown) {
            if (IsZipFamily(t)) d.sfxZipOffset = v;
            d.archiveStart = v + 1;
            d.type = t;
            return;
        }
    }
    // End of the DOS image: pages of 512 bytes, the last one holding
    // head[2..3] bytes; a count of 0 means the last page is full.
    const int64_t pages = Le16(head + 4), last = Le16(head + 2);
    const int64_t e = last == 0 ? pages * 512 : (pages - 1) * 512 + last;
    ImageEndAt(r, e, d);
    // A Windows image keeps appended data behind its last section.
    if (d.type == atUnknown) {
        const int64_t overlay = PeOverlayOffset(r);
        if (overlay > 0 && overlay != e) {
            const int64_t keepStart = d.archiveStart;
            ImageEndAt(r, overlay, d);
            if (d.type == atUnknown) d.archiveStart = keepStart;
        }
    }
    if (d.type == atUnknown) TailPass(r, zipCmntBufSize, d);
}

}  // namespace

bool TarChecksumOk(const RandomReader& r, int64_t off) {
    uint8_t b[512];
    if (!r.ReadExact(off, b, sizeof b)) return false;
    const int64_t want = OctalToInt(std::string_view(reinterpret_cast<const char*>(b + 148), 8));
    int64_t sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 32 : b[i];
    return sum == want;
}

bool ArcChainEndsAsPak(const RandomReader& r, int64_t pos) {
    constexpr int kMaxEntries = 65536;  // a chain longer than this is taken as ARC
    const int64_t size = r.Size();
    for (int n = 0; n < kMaxEntries && pos >= 0 && pos < size; ++n) {
        uint8_t h[29];
        const size_t got = r.ReadAt(pos, h, sizeof h);
        if (got < 2 || h[0] != 0x1A) return false;
        if (h[1] == 0) {
            uint8_t ext;
            return r.ReadExact(pos + 2, &ext, 1) && ext == 0xFE;
        }
        const int64_t hdr = h[1] == 1 ? 25 : 29;
        if (static_cast<int64_t>(got) < hdr) return false;
        pos += hdr + Le32(h + 15);  // always moves forward
    }
    return false;
}

DetectResult DetectArcType(const RandomReader& r, std::string_view path, int zipCmntBufSize) {
    DetectResult d;
    d.opened = true;
    d.archiveStart = 1;
    d.archiveSize = r.Size();
    if (d.archiveSize < 6) {
        d.type = atFileError;
        return d;
    }
    uint8_t head[6];
    if (!r.ReadExact(0, head, sizeof head)) {
        d.type = atFileError;
        return d;
    }
    if (head[0] == 'M' && head[1] == 'Z') {
        ExecutablePasses(r, head, zipCmntBufSize, d);
    } else if (std::memcmp(head, "\x7F" "ELF", 4) == 0) {
        // A Linux self-extractor: the archive follows the image.
        d.type = atUnknown;
        const int64_t e = ElfImageEnd(r);
        if (e > 0) ImageEndAt(r, e, d);
        if (d.type == atUnknown) d.archiveStart = 1;
    } else {
        d.type = ClassifySignature(SigContext::Plain, Le32(head), d.archiveStart);
        if (d.type == atUnknown && d.archiveSize > 512 && HasTarExtension(path)) {
            int64_t at = 0;
            uint8_t flag;
            if (r.ReadExact(156, &flag, 1) && flag == 'V') {
                at = 512;
                d.archiveStart = 513;
            }
            if (TarChecksumOk(r, at))
                d.type = atTAR;
            else
                d.archiveStart = 1;
        }
        if (d.type == atUnknown) {
            const int64_t cab = FindEmbeddedCabinet(r);
            if (cab > 0) {
                d.type = atCAB;
                d.archiveStart = cab + 1;
            }
        }
        if (d.type == atUnknown && EndsWithZip(path)) {
            // The last part of a split set: its offsets count on other
            // parts, which the readers join to it.
            const zip::ReadAtFn read = [&r](int64_t off, void* dst, size_t n) { return r.ReadAt(off, dst, n); };
            if (zip::LastDiskNumber(read, r.Size()) > 0) d.type = atZIP;
        }
        if (d.type == atUnknown) {
            const int64_t zip = FindPrefixedZip(r);
            if (zip > 0) {
                d.type = atZIP;
                d.archiveStart = zip + 1;
            }
        }
    }
    // ARC and PAK share their entry layout; PAK adds a block after the end marker.
    if ((d.type == atARC || d.type == atArcExe) && ArcChainEndsAsPak(r, d.archiveStart - 1))
        d.type = d.type == atARC ? atPAK : atPakExe;
    return d;
}

DetectResult DetectArcTypeFile(const std::string& path, int zipCmntBufSize) {
    DetectResult d;
    if (path.empty()) return d;
    std::unique_ptr<FileReader> f = FileReader::Open(path);
    if (!f) {
        d.type = atFileError;
        return d;
    }
    d = DetectArcType(*f, path, zipCmntBufSize);
    const int64_t mt = f->MTime();
    const uint32_t stamp = mt >= 0 ? TimeToDosDate(static_cast<time_t>(mt)) : 0;
    d.archiveDate = stamp ? stamp : 29221;
    d.closeFailed = !f->Close();
    return d;
}

}  // namespace vorpex
