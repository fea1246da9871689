// Byte source and sink: how every decoder and encoder meets the outside world.
// Decoders never touch files; the components hand them a source over the
// archive and a sink over WriteOutput.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vorpex {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to max bytes into dst; 0 means the input has ended.
    virtual size_t Pull(uint8_t* dst, size_t max) = 0;
    // Zero-copy reading for sources whose bytes already sit in memory: sets n
    // to the count of the next unread bytes and returns them in place, or
    // returns nullptr (n = 0) when the source can only copy (use Pull). The
    // view stays valid until the next call on this source; nothing counts as
    // read until Consume.
    virtual const uint8_t* Borrow(size_t& n) {
        n = 0;
        return nullptr;
    }
    // Marks the first n bytes of the last Borrow as read.
    virtual void Consume(size_t n) { (void)n; }
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // False when the bytes could not be taken (a failed write).
    virtual bool Put(const uint8_t* data, size_t n) = 0;
    // Zero-copy writing for sinks that keep their bytes in one block of
    // memory: returns where the next Put's bytes will land, with n the room
    // there, or nullptr (n = 0) when the sink can only copy. A writer may
    // build its output there and Put it from that very address, which then
    // costs no copy. The room beyond what was Put stays the sink's.
    // The entry's output starts again (another password): a sink that can
    // take back what it was given does so; false when it cannot.
    virtual bool Restart() { return true; }
    virtual uint8_t* Space(size_t& n) {
        n = 0;
        return nullptr;
    }
};

// Copies what the source gives to the sink in pieces of at most 0x8000
// bytes; false when the sink refused a piece.
inline bool CopyAll(ByteSource& in, ByteSink& out) {
    uint8_t buf[0x8000];
    for (;;) {
        const size_t n = in.Pull(buf, sizeof buf);
        if (n == 0) return true;
        if (!out.Put(buf, n)) return false;
    }
}

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    size_t Pull(uint8_t* dst, size_t max) override {
        size_t n = max < left_ ? max : left_;
        if (n) std::memcpy(dst, p_, n);
        p_ += n;
        left_ -= n;
        return n;
    }
    const uint8_t* Borrow(size_t& n) override {
        n = left_;
        return left_ ? p_ : nullptr;
    }
    void Consume(size_t n) override {
        if (n > left_) n = left_;
        p_ += n;
        left_ -= n;
    }
    size_t Remaining() const { return left_; }

private:
    const uint8_t* p_;
    size_t left_;
};

class VectorSink final : public ByteSink {
public:
    bool Put(const uint8_t* data, size_t n) override {
        bytes.insert(bytes.end(), data, data + n);
        return true;
    }
    std::vector<uint8_t> bytes;
};

}  // namespace vorpex
