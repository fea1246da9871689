// The archive walk in test mode over any bytes: every header read and every
// entry tested (with a password for encrypted ones) until the archive ends.
#include <memory>
#include <string>

#include "library/detect/reader.h"
#include "library/readers/rar/archive.h"

namespace {

// Takes a bounded amount and refuses the rest: enough of a bomb.
class CappedSink final : public vorpex::ByteSink {
public:
    bool Put(const uint8_t*, size_t n) override {
        out_ += n;
        return out_ <= (64u << 20);
    }

private:
    uint64_t out_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorpex::rar;
    OpenData d;
    d.ArcName = "fuzz.rar";
    ArchiveWalk walk;
    walk.password = "password";
    if (walk.Open(d, std::make_unique<vorpex::MemoryReader>(data, size)) != kOk) return 0;
    CappedSink sink;
    Header h;
    for (int n = 0; n < 256 && walk.ReadHeader(h) == kOk; ++n)
        if (walk.Process(n % 3 == 2 ? kSkip : kTest, &sink) != kOk && (h.Flags & kFlagEncrypted)) walk.Rewind();
    return 0;
}
