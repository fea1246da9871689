// Random-access view of an archive file (or of a buffer, for fuzzing and
// tests). Detection and the header walks read through this and nothing else,
// so every read is bounded by Size() and short reads are normal results.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/base/stream.h"

namespace vorpex {

class RandomReader {
public:
    virtual ~RandomReader() = default;
    virtual int64_t Size() const = 0;
    // Copies up to n bytes from offset off; answers the count copied (0 past
    // the end or for a negative offset).
    virtual size_t ReadAt(int64_t off, void* dst, size_t n) const = 0;

    // Exactly n bytes or false.
    bool ReadExact(int64_t off, void* dst, size_t n) const { return ReadAt(off, dst, n) == n; }
};

class MemoryReader final : public RandomReader {
public:
    MemoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int64_t Size() const override { return static_cast<int64_t>(size_); }
    size_t ReadAt(int64_t off, void* dst, size_t n) const override;

private:
    const uint8_t* data_;
    size_t size_;
};

// A read-only file opened with open(2) and read with pread(2).
class FileReader final : public RandomReader {
public:
    ~FileReader() override;
    // Null when the file cannot be opened or is not a regular file.
    static std::unique_ptr<FileReader> Open(const std::string& path);
    int64_t Size() const override { return size_; }
    size_t ReadAt(int64_t off, void* dst, size_t n) const override;
    // Modification time (seconds since the epoch) and whether it could be read.
    int64_t MTime() const { return mtime_; }
    bool Close();  // answers false when close(2) fails

private:
    FileReader() = default;
    int fd_ = -1;
    int64_t size_ = 0;
    int64_t mtime_ = -1;
};

// A file another object keeps open (the run's archive), read with pread(2)
// without moving its position.
class FdReader final : public RandomReader {
public:
    FdReader(int fd, int64_t size) : fd_(fd), size_(size) {}
    int64_t Size() const override { return size_; }
    size_t ReadAt(int64_t off, void* dst, size_t n) const override;

private:
    int fd_;
    int64_t size_;
};

// Several readers as one, in order (the parts of a split archive).
class JoinedReader final : public RandomReader {
public:
    explicit JoinedReader(std::vector<std::unique_ptr<RandomReader>> parts);
    int64_t Size() const override { return size_; }
    size_t ReadAt(int64_t off, void* dst, size_t n) const override;
    // Where each part begins.
    const std::vector<int64_t>& Starts() const { return starts_; }

private:
    std::vector<std::unique_ptr<RandomReader>> parts_;
    std::vector<int64_t> starts_;
    int64_t size_ = 0;
};

// The bytes [begin, end) of a RandomReader as a ByteSource.
class RangeSource final : public ByteSource {
public:
    RangeSource(const RandomReader& r, int64_t begin, int64_t end) : r_(r), pos_(begin), end_(end) {}
    size_t Pull(uint8_t* dst, size_t max) override {
        if (pos_ >= end_) return 0;
        if (static_cast<uint64_t>(max) > static_cast<uint64_t>(end_ - pos_)) max = static_cast<size_t>(end_ - pos_);
        const size_t got = r_.ReadAt(pos_, dst, max);
        pos_ = got ? pos_ + static_cast<int64_t>(got) : end_;
        return got;
    }

private:
    const RandomReader& r_;
    int64_t pos_, end_;
};

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Reads a zero-terminated text of at most maxLen bytes at off. Answers false
// when no terminator lies within maxLen bytes before the end of the data
// (the text then holds what was read). *consumed gets the bytes used,
// terminator included.
bool ReadZText(const RandomReader& r, int64_t off, size_t maxLen, std::string& text,
               size_t* consumed = nullptr);

}  // namespace vorpex
