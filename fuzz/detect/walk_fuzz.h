// Shared body of the header-walk fuzzers: the input is the archive; every
// volume a set asks for is the same bytes again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "library/detect/walk.h"

namespace vorpex::fuzz {

class Sink final : public WalkSink {
public:
    Sink(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    void Entry(const WalkEntry& e) override {
        // Touch what a lister reads.
        sum_ += e.name.size() + e.comment.size() + static_cast<size_t>(e.compressedSize & 0xFF);
    }
    void ArchiveComment(const std::string& c) override { sum_ += c.size(); }
    std::string FindVolume(const std::string& path) override { return path; }
    std::unique_ptr<RandomReader> OpenVolume(const std::string&) override {
        return std::make_unique<MemoryReader>(data_, size_);
    }
    size_t sum_ = 0;

private:
    const uint8_t* data_;
    size_t size_;
};

inline void RunWalk(TArcType type, const uint8_t* data, size_t size) {
    MemoryReader r(data, size);
    WalkContext ctx;
    ctx.reader = &r;
    ctx.archivePath = "/nonexistent/dir/archive.arj";
    ctx.type = type;
    Sink sink(data, size);
    (void)WalkArchive(ctx, sink);
}

}  // namespace vorpex::fuzz

#define VORPEX_WALK_FUZZER(type)                                                  \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {    \
        vorpex::fuzz::RunWalk(vorpex::type, data, size);                          \
        return 0;                                                                 \
    }
