#include "library/detect/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorpex {

size_t MemoryReader::ReadAt(int64_t off, void* dst, size_t n) const {
    if (off < 0 || static_cast<uint64_t>(off) >= size_) return 0;
    size_t left = size_ - static_cast<size_t>(off);
    if (n > left) n = left;
    if (n) std::memcpy(dst, data_ + off, n);
    return n;
}

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<FileReader> FileReader::Open(const std::string& path) {
    if (path.empty()) return nullptr;
    // Never waits for a writer (a FIFO); only regular files are kept.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<FileReader> r(new FileReader());
    r->fd_ = fd;
    r->size_ = static_cast<int64_t>(st.st_size);
    r->mtime_ = static_cast<int64_t>(st.st_mtime);
    return r;
}

namespace {
size_t PreadRange(int fd, int64_t size, int64_t off, void* dst, size_t n) {
    if (fd < 0 || off < 0 || off >= size) return 0;
    if (static_cast<uint64_t>(n) > static_cast<uint64_t>(size - off)) n = static_cast<size_t>(size - off);
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(dst);
    while (done < n) {
        ssize_t got = ::pread(fd, p + done, n - done, static_cast<off_t>(off + static_cast<int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}
}  // namespace

size_t FdReader::ReadAt(int64_t off, void* dst, size_t n) const { return PreadRange(fd_, size_, off, dst, n); }

size_t FileReader::ReadAt(int64_t off, void* dst, size_t n) const { return PreadRange(fd_, size_, off, dst, n); }

JoinedReader::JoinedReader(std::vector<std::unique_ptr<RandomReader>> parts) : parts_(std::move(parts)) {
    for (const auto& p : parts_) {
        starts_.push_back(size_);
        size_ += p->Size();
    }
}

size_t JoinedReader::ReadAt(int64_t off, void* dst, size_t n) const {
    if (off < 0 || off >= size_) return 0;
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    // The part holding off: the last that starts at or before it.
    size_t i = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), off) - starts_.begin()) - 1;
    for (; done < n && i < parts_.size(); ++i) {
        const int64_t within = off + static_cast<int64_t>(done) - starts_[i];
        const int64_t room = parts_[i]->Size() - within;
        if (room <= 0) continue;
        const size_t want = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(n - done)));
        const size_t got = parts_[i]->ReadAt(within, out + done, want);
        done += got;
        if (got < want) break;
    }
    return done;
}

bool FileReader::Close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

bool ReadZText(const RandomReader& r, int64_t off, size_t maxLen, std::string& text, size_t* consumed) {
    text.clear();
    if (consumed) *consumed = 0;
    char buf[256];
    size_t total = 0;
    while (total < maxLen) {
        size_t want = maxLen - total;
        if (want > sizeof buf) want = sizeof buf;
        size_t got = r.ReadAt(off + static_cast<int64_t>(total), buf, want);
        if (got == 0) break;
        const void* z = std::memchr(buf, 0, got);
        if (z) {
            size_t k = static_cast<size_t>(static_cast<const char*>(z) - buf);
            text.append(buf, k);
            if (consumed) *consumed = total + k + 1;
            return true;
        }
        text.append(buf, got);
        total += got;
        if (got < want) break;
    }
    if (consumed) *consumed = total;
    return false;
}

}  // namespace vorpex
