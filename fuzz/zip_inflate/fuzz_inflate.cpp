// Arbitrary bytes as a raw Deflate stream and as a Deflate64 one, fed whole
// and in small pulls, into a sink that sometimes refuses a piece, and into
// memory a sink lends.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "library/zip/inflate.h"

namespace {

class SmallPulls final : public vorpex::ByteSource {
public:
    SmallPulls(const uint8_t* d, size_t n, size_t step) : d_(d), n_(n), step_(step) {}
    size_t Pull(uint8_t* dst, size_t max) override {
        size_t k = n_ - pos_;
        if (k > max) k = max;
        if (k > step_) k = step_;
        std::memcpy(dst, d_ + pos_, k);
        pos_ += k;
        return k;
    }

private:
    const uint8_t* d_;
    size_t n_, step_, pos_ = 0;
};

class CountingSink final : public vorpex::ByteSink {
public:
    explicit CountingSink(int refuse) : refuse_(refuse) {}
    bool Put(const uint8_t* d, size_t n) override {
        if (n == 0 || n > 0x8000) __builtin_trap();
        sum_ += d[0] + d[n - 1];
        return --refuse_ != 0;
    }
    unsigned sum_ = 0;

private:
    int refuse_;
};

// Lends a fixed block of memory and takes what fits there.
class MemorySink final : public vorpex::ByteSink {
public:
    explicit MemorySink(size_t room) : mem_(new uint8_t[room]), room_(room) {}
    ~MemorySink() override { delete[] mem_; }
    bool Put(const uint8_t* d, size_t n) override {
        if (n == 0 || n > 0x8000) __builtin_trap();
        if (n > room_ - used_) return false;
        if (d != mem_ + used_) std::memcpy(mem_ + used_, d, n);
        used_ += n;
        return true;
    }
    uint8_t* Space(size_t& n) override {
        n = room_ - used_;
        return mem_ + used_;
    }

private:
    uint8_t* mem_;
    size_t room_, used_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vorpex::zip::Inflater inflater;
    vorpex::MemorySource whole(data, size);
    CountingSink sink(-1);
    inflater.Run(whole, sink);
    SmallPulls small(data, size, 1 + (size % 7));
    CountingSink refusing(2);
    inflater.Run(small, refusing);
    // The stream's second byte sets how much memory there is: sometimes less
    // than the output, so that decoding must leave it for the window.
    vorpex::MemorySource again(data, size);
    MemorySink memory(size > 1 ? 0x10000 + (size_t{data[1]} << 10) : 0x10000);
    inflater.Run(again, memory);
    // Deflate64 runs through the same loop with a wider history and longer
    // matches; its memory is sometimes too small to decode into.
    vorpex::MemorySource whole64(data, size);
    CountingSink sink64(-1);
    inflater.Run64(whole64, sink64);
    SmallPulls small64(data, size, 1 + (size % 5));
    CountingSink refusing64(3);
    inflater.Run64(small64, refusing64);
    vorpex::MemorySource again64(data, size);
    MemorySink memory64(size > 1 ? 0x28000 + (size_t{data[1]} << 11) : 0x30000);
    inflater.Run64(again64, memory64);
    return 0;
}
