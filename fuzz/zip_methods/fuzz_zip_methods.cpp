// One stream of a ZIP method decoded outside the archive: the first byte
// picks Deflate64, bzip2, LZMA (with the ZIP header), XZ or Zstandard, the
// next four give the declared size, the rest is the stream. The output is
// capped so that a stream of huge output ends early.
#include <cstdint>
#include <cstring>

#include "library/zip/inflate.h"
#include "library/zip/methods.h"

namespace {
class CappedSink final : public vorpex::ByteSink {
public:
    bool Put(const uint8_t*, size_t n) override {
        total_ += n;
        return total_ <= (uint64_t{8} << 20);
    }

private:
    uint64_t total_ = 0;
};

constexpr uint16_t kMethods[] = {vorpex::zip::kMethodDeflate64, vorpex::zip::kMethodBzip2, vorpex::zip::kMethodLzma,
                                 vorpex::zip::kMethodXz, vorpex::zip::kMethodZstd};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    vorpex::DecodeParams p;
    p.method = kMethods[data[0] % (sizeof kMethods / sizeof kMethods[0])];
    uint32_t declared;
    std::memcpy(&declared, data + 1, 4);
    p.unpacked_size = declared == 0xFFFFFFFFu ? vorpex::kUnknownSize : declared;
    vorpex::MemorySource in(data + 5, size - 5);
    CappedSink out;
    int why = 0;
    if (p.method == vorpex::zip::kMethodDeflate64)
        vorpex::zip::Inflate64(in, out, p, &why);
    else
        vorpex::zip::DecodeLibraryMethod(in, out, p, &why);
    return 0;
}
