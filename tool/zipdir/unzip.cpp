#include "tool/zipdir/unzip.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace kavelin {

namespace {

constexpr int64_t kCentralFixed = 46;  // fixed part of a central record
constexpr int64_t kEndFixed = 22;      // fixed part of the end record
// The end record sits within its own size plus the longest comment of the end.
constexpr int64_t kEndSearch = kEndFixed + 65535;
// Largest directory held in one buffer; anything past it ends the walk.
constexpr int64_t kDirectoryCap = 0x7FFFFFEF;
constexpr int kNameMax = kZipNameSize - 1;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

// Sizes past this are damage; sums of many stay inside 64 bits.
constexpr uint64_t kMaxWide = uint64_t{1} << 56;
constexpr int64_t kLocator64 = 20;  // the ZIP64 locator
constexpr int64_t kEnd64 = 56;      // the ZIP64 end record without its extensible data

// The sizes a ZIP64 field (id 1) of the extra block gives: the uncompressed
// then the compressed size, each only when its classic field is all ones.
void ApplyZip64Sizes(const uint8_t* x, int64_t len, int64_t& size, int64_t& packed) {
    for (int64_t p = 0; p + 4 <= len;) {
        const int64_t id = Get16(x + p), n = Get16(x + p + 2);
        if (p + 4 + n > len) return;
        if (id == 1) {
            int64_t at = p + 4;
            for (int64_t* field : {&size, &packed}) {
                if (*field != 0xFFFFFFFFll) continue;
                if (at + 8 > p + 4 + n) return;
                const uint64_t v = Get64(x + at);
                if (v < kMaxWide) *field = static_cast<int64_t>(v);
                at += 8;
            }
            return;
        }
        p += 4 + n;
    }
}

bool HasSignature(const uint8_t* p, uint8_t third, uint8_t fourth) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

bool SignatureAt(platform::File& f, int64_t pos, uint8_t third, uint8_t fourth) {
    uint8_t b[4];
    return pos >= 0 && f.Seek(pos) && f.Read(b, 4) == 4 && HasSignature(b, third, fourth);
}

bool MaskTakesAll(const char* mask) {
    return mask == nullptr || mask[0] == '\0' || std::strcmp(mask, "*.*") == 0;
}

// Parses the record at Position. Every length is checked against what is
// loaded, and the walk advances by at least one fixed record per entry.
int32_t ParseEntry(TZipDirHandle& h) {
    if (!h.Buffer || h.Position < 0 || h.Position > h.BufferSize) return zrNoMoreEntries;
    const int64_t remain = static_cast<int64_t>(h.BufferSize) - h.Position;
    const uint8_t* r = h.Buffer.get() + h.Position;
    if (remain >= 4 && HasSignature(r, 5, 6)) return zrNoMoreEntries;
    if (remain < kCentralFixed) return zrNoMoreEntries;
    const int64_t nameLen = Get16(r + 28);
    const int64_t total = kCentralFixed + nameLen + Get16(r + 30) + Get16(r + 32);
    if (remain < total || !HasSignature(r, 1, 2)) return zrNoMoreEntries;

    h.WideSize = Get32(r + 24);
    h.WidePacked = Get32(r + 20);
    ApplyZip64Sizes(r + kCentralFixed + nameLen, Get16(r + 30), h.WideSize, h.WidePacked);
    // The 32-bit fields keep the low half, as stored fields would.
    h.Size = static_cast<int32_t>(static_cast<uint32_t>(h.WideSize));
    h.PackedSize = static_cast<int32_t>(static_cast<uint32_t>(h.WidePacked));
    h.DateTime = Get32(r + 12);
    h.HeaderOffset = static_cast<int32_t>(Get32(r + 42));
    h.Method = Get16(r + 10);
    h.Attributes = r[5] == 0 ? r[38] : 0;

    size_t n = static_cast<size_t>(nameLen);
    if (const void* zero = std::memchr(r + kCentralFixed, 0, n))
        n = static_cast<size_t>(static_cast<const uint8_t*>(zero) - (r + kCentralFixed));
    if (n > static_cast<size_t>(kNameMax)) n = kNameMax;
    std::memcpy(h.Name, r + kCentralFixed, n);
    h.Name[n] = '\0';
    BackslashNames(h.Name);

    h.Position += static_cast<int32_t>(total);
    return zrOk;
}

int32_t CloseWith(TZipDirHandle& h, int32_t code) {
    ZipCloseDir(h);
    return code;
}

// The process-wide report record; a listing must not start inside another's callback.
TZipEntryReport g_report;

}  // namespace

TZipDirHandle::~TZipDirHandle() { ZipCloseDir(*this); }

int32_t ZipFirstEntry(const char* path, TZipDirHandle& h) {
    ZipCloseDir(h);
    if (path == nullptr || !h.Archive.Open(OemToAnsiPath(path))) return zrFileError;
    const int64_t fileSize = h.Archive.Size();
    h.Size = static_cast<int32_t>(fileSize);
    if (fileSize <= 0) return CloseWith(h, zrFileError);

    // Search the tail for the end record, nearest the end first.
    const int64_t window = fileSize < kEndSearch ? fileSize : kEndSearch;
    const int64_t windowStart = fileSize - window;
    int64_t endPos = -1;
    int64_t dirOffset = 0, dirSize = 0;
    {
        std::unique_ptr<uint8_t[]> tail(new (std::nothrow) uint8_t[window + 1]);
        if (!tail || !h.Archive.Seek(windowStart) || h.Archive.Read(tail.get(), window) != window)
            return CloseWith(h, zrFileError);
        for (int64_t off = window - kEndFixed; off >= 0; --off) {
            if (tail[off] == 'P' && HasSignature(tail.get() + off, 5, 6)) {
                endPos = windowStart + off;
                dirSize = Get32(tail.get() + off + 12);
                dirOffset = Get32(tail.get() + off + 16);
                break;
            }
        }
    }
    if (endPos < 0) return CloseWith(h, zrFileError);
    if (endPos < kCentralFixed) return CloseWith(h, zrBadDirectory);
    // ZIP64: the locator right before the end record leads to the wider
    // values. Data in front moves the record from where the locator says;
    // without extensible data it lies right before the locator.
    int64_t dirEnd = endPos;
    uint8_t loc[kLocator64];
    if (endPos >= kLocator64 + kEnd64 && h.Archive.Seek(endPos - kLocator64) &&
        h.Archive.Read(loc, sizeof loc) == kLocator64 && HasSignature(loc, 6, 7)) {
        const uint64_t stored = Get64(loc + 8);
        const int64_t before = endPos - kLocator64 - kEnd64;
        for (const int64_t at : {stored <= static_cast<uint64_t>(before) ? static_cast<int64_t>(stored) : -1, before}) {
            uint8_t rec[kEnd64];
            if (at < 0 || !h.Archive.Seek(at) || h.Archive.Read(rec, sizeof rec) != kEnd64 || !HasSignature(rec, 6, 6))
                continue;
            const uint64_t size = Get64(rec + 40), offset = Get64(rec + 48);
            if (size > static_cast<uint64_t>(at) || offset > static_cast<uint64_t>(at)) continue;
            dirEnd = at;
            dirSize = static_cast<int64_t>(size);
            dirOffset = static_cast<int64_t>(offset);
            break;
        }
    }
    // A directory said to start behind its own end record cannot be read.
    if (dirOffset > dirEnd) return CloseWith(h, zrBadDirectory);
    // Data in front of the archive, offsets not adjusted: the directory is
    // not where the record says but right before the record.
    if (!SignatureAt(h.Archive, dirOffset, 1, 2)) {
        const int64_t actual = dirEnd - dirSize;
        if (actual > dirOffset && SignatureAt(h.Archive, actual, 1, 2)) dirOffset = actual;
    }

    // The buffer also takes the end record's signature, which ends the walk.
    int64_t bufferSize = dirEnd - dirOffset + 4;
    if (bufferSize > kDirectoryCap) bufferSize = kDirectoryCap;
    h.Buffer.reset(new (std::nothrow) uint8_t[bufferSize + 1]);
    if (!h.Buffer || !h.Archive.Seek(dirOffset)) return CloseWith(h, zrFileError);
    const int64_t got = h.Archive.Read(h.Buffer.get(), static_cast<size_t>(bufferSize));
    if (got < 0) return CloseWith(h, zrFileError);
    h.Buffer[got] = 0;
    h.BufferSize = static_cast<int32_t>(got);
    h.Position = 0;

    const int32_t rc = ParseEntry(h);
    return rc == zrOk ? zrOk : CloseWith(h, rc);
}

int32_t ZipNextEntry(TZipDirHandle& h) {
    if (!h.Buffer) return zrNoMoreEntries;
    const int32_t rc = ParseEntry(h);
    return rc == zrOk ? zrOk : CloseWith(h, rc);
}

void ZipCloseDir(TZipDirHandle& h) {
    h.Archive.Close();
    h.Buffer.reset();
}

int32_t CompressionRatio(int32_t packed, int32_t unpacked) {
    // Scaled down so that packed * 100 stays within 32 bits, as stored ratios expect.
    int64_t p = packed;
    int64_t u = unpacked;
    if (packed > 21474836) {
        p /= 100;
        u /= 100;
    }
    if (u == 0) return 0;
    return static_cast<int32_t>(100 - (p * 100) / u);
}

void BackslashNames(char* text) {
    if (text == nullptr) return;
    for (; *text != '\0'; ++text)
        if (*text == '\\') *text = '/';
}

const char* OemToAnsiPath(const char* path) { return path; }

bool IsZipArchive(const char* path, int32_t* offset) {
    if (offset != nullptr) *offset = -1;
    if (path == nullptr) return false;
    std::string copy(path);
    BackslashNames(copy.data());
    if (!copy.empty() && copy.back() == '/') copy.pop_back();
    if (platform::IsDirectory(copy.c_str())) return false;

    platform::File f;
    if (!f.Open(OemToAnsiPath(path))) return false;
    uint8_t head[4];
    const int64_t got = f.Read(head, sizeof head);
    f.Close();
    if (got < 0) return false;
    if (got == 4 && HasSignature(head, 3, 4)) {
        if (offset != nullptr) *offset = 0;
        return true;
    }
    const int32_t found = FindLocalHeader(path);
    if (offset != nullptr) *offset = found;
    return found > 0;
}

int32_t FindLocalHeader(const char* path, int32_t* size) {
    if (size != nullptr) *size = -1;
    if (path == nullptr || *path == '\0') return -1;
    platform::File f;
    if (!f.Open(OemToAnsiPath(path))) return -1;
    int64_t n = f.Size();
    if (n < 0) return -1;
    if (size != nullptr) *size = static_cast<int32_t>(n);
    if (n < 5) return -1;
    if (n >= 0x40000) n = 0x3FFFF;
    n -= n / 4;
    std::vector<uint8_t> buf(static_cast<size_t>(n));
    int64_t got = f.Read(buf.data(), buf.size());
    f.Close();
    if (got < 0) got = 0;
    if (got >= 4 && HasSignature(buf.data(), 3, 4)) {
        if (size != nullptr) *size = 0;
        return 0;
    }
    // Offsets 0 .. got - 5 are examined.
    const uint8_t* p = buf.data();
    const uint8_t* end = got >= 5 ? p + (got - 4) : p;
    while (p < end) {
        p = static_cast<const uint8_t*>(std::memchr(p, 'P', static_cast<size_t>(end - p)));
        if (p == nullptr) break;
        if (HasSignature(p, 3, 4)) return static_cast<int32_t>(p - buf.data());
        ++p;
    }
    if (size != nullptr) *size = -1;
    return -1;
}

bool MatchMask(const char* mask, const char* name) {
    if (MaskTakesAll(mask)) return true;
    if (name == nullptr) name = "";
    constexpr size_t kMax = 255;
    char m[kMax + 1];
    char t[kMax + 1];
    auto upperCopy = [](char* dst, const char* src) {
        size_t n = 0;
        for (; n < kMax && src[n] != '\0'; ++n)
            dst[n] = (src[n] >= 'a' && src[n] <= 'z') ? static_cast<char>(src[n] - 32) : src[n];
        dst[n] = '\0';
        return n;
    };
    const size_t lm = upperCopy(m, mask);
    const size_t lt = upperCopy(t, name);

    // The set of mask positions reachable after each name character, so many
    // stars cost no backtracking. A star may be passed over only while name
    // characters remain; once the name is used up, the rest of the mask must
    // be empty or a single star.
    bool cur[kMax + 2] = {};
    bool next[kMax + 2];
    cur[0] = true;
    for (size_t j = 0; j < lt; ++j) {
        for (size_t i = 0; i < lm; ++i)
            if (cur[i] && m[i] == '*') cur[i + 1] = true;
        std::memset(next, 0, lm + 1);
        bool alive = false;
        for (size_t i = 0; i < lm; ++i) {
            if (!cur[i]) continue;
            if (m[i] == '*') {
                next[i] = alive = true;
            } else if (m[i] == '?' || m[i] == t[j]) {
                next[i + 1] = alive = true;
            }
        }
        if (!alive) return false;
        std::memcpy(cur, next, lm + 1);
    }
    return cur[lm] || (m[lm - 1] == '*' && cur[lm - 1]);
}

int32_t ListZipEntries(const char* path, const char* mask, const TZipReportProc& report) {
    if (path == nullptr || *path == '\0' || !report) return zrMissingParameter;
    const std::string copy(path);
    if (!IsZipArchive(copy.c_str())) return zrNotZip;
    std::memset(&g_report, 0, sizeof g_report);
    TZipDirHandle h;
    if (ZipFirstEntry(copy.c_str(), h) != zrOk) return zrBadDirectory;

    const bool all = MaskTakesAll(mask);
    uint32_t sumSize = 0;  // sums wrap modulo 2^32 like the stored fields
    uint32_t sumPacked = 0;
    int32_t count = 0;
    int32_t rc = zrOk;
    while (rc == zrOk) {
        if (all || MatchMask(mask, h.Name)) {
            sumSize += static_cast<uint32_t>(h.Size);
            sumPacked += static_cast<uint32_t>(h.PackedSize);
            g_report.DateTime = h.DateTime;
            g_report.Size = h.Size;
            g_report.PackedSize = h.PackedSize;
            std::memcpy(g_report.Name, h.Name, std::strlen(h.Name) + 1);
            g_report.Method = h.Method;
            g_report.Attributes = h.Attributes;
            g_report.Ratio = static_cast<uint8_t>(CompressionRatio(h.PackedSize, h.Size));
            g_report.Status = rsEntry;
            ++count;
            report(0, &g_report);
        }
        rc = ZipNextEntry(h);
    }
    ZipCloseDir(h);

    g_report.DateTime = 0xFFFFFFFFu;
    g_report.Attributes = -1;
    g_report.Method = 0;
    g_report.Size = static_cast<int32_t>(sumSize);
    g_report.PackedSize = static_cast<int32_t>(sumPacked);
    const size_t n = copy.size() < static_cast<size_t>(kNameMax) ? copy.size() : kNameMax;
    std::memcpy(g_report.Name, copy.data(), n);
    g_report.Name[n] = '\0';
    g_report.Ratio = static_cast<uint8_t>(CompressionRatio(g_report.PackedSize, g_report.Size));
    g_report.Status = rsTotals;
    report(count, &g_report);
    return count;
}

int64_t CompressionRatio64(int64_t packed, int64_t unpacked) {
    if (unpacked <= 0) return 0;
    // Sums of 32-bit sizes stay far below this; a larger file size is scaled.
    if (packed > INT64_MAX / 100) {
        packed /= 100;
        unpacked /= 100;
        if (unpacked == 0) return 0;
    }
    return 100 - (packed * 100) / unpacked;
}

int64_t ZipArchiveTotals64(const char* path, int64_t& packedTotal) {
    packedTotal = 0;
    if (path == nullptr || *path == '\0') return 0;
    platform::File f;
    if (!f.Open(OemToAnsiPath(path))) return 0;
    const int64_t fileSize = f.Size();
    f.Close();
    const int64_t result = fileSize < 0 ? 0 : fileSize;
    packedTotal = result;
    if (!IsZipArchive(path)) return result;

    packedTotal = 0;
    TZipDirHandle h;
    if (ZipFirstEntry(path, h) != zrOk) return result;
    uint64_t sum = 0;
    uint64_t packed = 0;
    do {
        sum += static_cast<uint64_t>(h.WideSize);
        packed += static_cast<uint64_t>(h.WidePacked);
    } while (ZipNextEntry(h) == zrOk);
    ZipCloseDir(h);
    packedTotal = static_cast<int64_t>(packed);
    return static_cast<int64_t>(sum);
}

int32_t ZipArchiveTotals(const char* path, int32_t& packedTotal) {
    // The 32-bit sums wrap modulo 2^32: the low half of the 64-bit ones.
    int64_t packed = 0;
    const int64_t sum = ZipArchiveTotals64(path, packed);
    packedTotal = static_cast<int32_t>(static_cast<uint32_t>(packed));
    return static_cast<int32_t>(static_cast<uint32_t>(sum));
}

}  // namespace kavelin
