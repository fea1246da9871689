// Files and directories: the open/read/seek and search calls the tools need.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A file opened read-only. POSIX takes no share locks, so other processes may
// read and write the file while it is open, which is the sharing the tools ask
// for. Directories are refused, as a Windows open of one fails.
class File {
public:
    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : fd_(other.fd_), pos_(other.pos_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;

    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // Size in bytes, or -1 when it cannot be read.
    int64_t Size() const;
    // Moves the read position; false for a negative position or a closed file.
    bool Seek(int64_t pos);
    // Reads up to n bytes at the current position and advances it; returns the
    // number of bytes read (fewer only at the end of the file) or -1 on error.
    int64_t Read(void* dst, size_t n);

private:
    int fd_ = -1;
    int64_t pos_ = 0;
};

// Size of the file a search for path finds, or 0 when nothing is found.
// A directory is found with size 0, as a directory search reports it.
int64_t FindFileSize(const char* path);

bool IsDirectory(const char* path);

}  // namespace platform
