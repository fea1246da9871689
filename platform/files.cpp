#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        pos_ = other.pos_;
        other.fd_ = -1;
    }
    return *this;
}

bool File::Open(const char* path) {
    Close();
    if (path == nullptr || *path == '\0') return false;
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    pos_ = 0;
    return true;
}

void File::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pos_ = 0;
}

int64_t File::Size() const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

bool File::Seek(int64_t pos) {
    if (fd_ < 0 || pos < 0) return false;
    pos_ = pos;
    return true;
}

int64_t File::Read(void* dst, size_t n) {
    if (fd_ < 0) return -1;
    auto* out = static_cast<unsigned char*>(dst);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(pos_));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
        pos_ += got;
    }
    return static_cast<int64_t>(done);
}

int64_t FindFileSize(const char* path) {
    struct stat st;
    if (path == nullptr || *path == '\0' || ::stat(path, &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

bool IsDirectory(const char* path) {
    struct stat st;
    return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
