#include "library/zip/splitset.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/base/osfile.h"
#include "library/base/view.h"

namespace vorpex::zip {
namespace {

constexpr int64_t kMissing = -1, kNotRegular = -2;

// Size of the regular file at path, kMissing or kNotRegular. Only asks the
// file system about the name: nothing is opened, so a FIFO never blocks.
int64_t PartSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? kMissing : kNotRegular;
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : kNotRegular;
}

bool EndsWithNoCase(const std::string& s, std::string_view tail) {
    return s.size() > tail.size() && SameText(std::string_view(s).substr(s.size() - tail.size()), tail);
}

std::string Numbered(const std::string& stem, const char* format, size_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(n));
    return stem + buf;
}

// The disk number the end record of the regular file at path gives; -1
// when it cannot be read or has none.
int64_t LastDiskOfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    int64_t last = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const ReadAtFn read = [fd](int64_t off, void* dst, size_t n) -> size_t {
            const ssize_t got = off < 0 ? -1 : ::pread(fd, dst, n, off);
            return got > 0 ? static_cast<size_t>(got) : 0;
        };
        last = LastDiskNumber(read, static_cast<int64_t>(st.st_size));
    }
    ::close(fd);
    return last;
}

// The highest number N of a file "stemName" + digits beside the stem, 0
// when there is none: a piece past a gap in the numbering.
size_t HighestPiece(const std::string& stem) {
    const std::string dir = ExtractFilePath(stem);
    const std::string stemName = stem.substr(dir.size());
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return 0;
    size_t highest = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n.size() < stemName.size() + 3 || n.size() > stemName.size() + 4 || n.substr(0, stemName.size()) != stemName)
            continue;
        size_t v = 0;
        bool digits = true;
        for (const char c : n.substr(stemName.size())) {
            digits = digits && c >= '0' && c <= '9';
            v = v * 10 + static_cast<size_t>(c - '0');
        }
        if (digits) highest = std::max(highest, v);
    }
    ::closedir(d);
    return highest;
}

SplitSet Fail(SplitSet s, int code, const std::string& part) {
    s.parts.clear();
    s.error = code;
    s.badPart = part;
    return s;
}

}  // namespace

int64_t LastDiskNumber(const ReadAtFn& read, int64_t fileSize) {
    const size_t window = static_cast<size_t>(std::clamp<int64_t>(fileSize, 0, static_cast<int64_t>(kEndSearchSize)));
    std::vector<uint8_t> tail(window, 0);
    const int64_t tailStart = fileSize - static_cast<int64_t>(window);
    if (window == 0 || read(tailStart, tail.data(), window) != window) return -1;
    const long at = FindEndRecord(tail.data(), window);
    if (at < 0) return -1;
    const ByteView v(tail.data(), tail.size());
    const size_t end = static_cast<size_t>(at);
    const int64_t disk = v.Le16(end + 4);
    if (disk != 0xFFFF || end < kLocator64Size) return disk;
    // All ones: the locator right before the record counts the disks.
    const size_t loc = end - kLocator64Size;
    if (v.Le32(loc) != kLocator64Sig) return disk;
    const uint32_t disks = v.Le32(loc + 16);
    return disks >= 1 ? static_cast<int64_t>(disks) - 1 : 0;
}

SplitSet FindSplitSet(const std::string& path) {
    SplitSet s;
    const std::string stem = path.substr(0, path.size() >= 3 ? path.size() - 3 : 0);  // ends with the "."
    if (EndsWithNoCase(path, ".zip") && stem.size() > 1 && stem[stem.size() - 2] != '/') {
        const int64_t last = LastDiskOfFile(path);
        if (last <= 0) return s;
        if (static_cast<uint64_t>(last) >= kMaxParts) return Fail(s, err::MaxVolumes, path);
        // The earlier parts' letter follows the given name's: NAME.ZIP has NAME.Z01.
        const std::string z = stem + path[path.size() - 3];
        for (int64_t i = 1; i <= last; ++i) s.parts.push_back(ResolveNameNoCase(Numbered(z, "%02u", static_cast<size_t>(i))));
        s.parts.push_back(path);
        s.diskNumbered = true;
    } else if (EndsWithNoCase(path, ".001") && stem.size() > 1 && stem[stem.size() - 2] != '/') {
        for (size_t i = 1; PartSize(Numbered(stem, "%03u", i)) != kMissing; ++i) {
            if (i > kMaxParts) return Fail(s, err::MaxVolumes, path);
            s.parts.push_back(Numbered(stem, "%03u", i));
        }
        // A piece further on means one in between is missing.
        if (HighestPiece(stem) > s.parts.size()) return Fail(s, err::FileNotFound, Numbered(stem, "%03u", s.parts.size() + 1));
        if (s.parts.size() < 2) s.parts.clear();  // one piece is a whole archive
    }
    // Every part but the last is as long as the first: a shorter one was cut.
    int64_t full = 0;
    std::vector<int64_t> sizes;
    for (const std::string& p : s.parts) {
        const int64_t n = PartSize(p);
        if (n == kMissing) return Fail(s, err::FileNotFound, p);
        if (n == kNotRegular) return Fail(s, err::OpenError, p);
        sizes.push_back(n);
        if (sizes.size() < s.parts.size()) full = std::max(full, n);
    }
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        if (sizes[i] < full) return Fail(s, err::ReadError, s.parts[i]);
    return s;
}

}  // namespace vorpex::zip
