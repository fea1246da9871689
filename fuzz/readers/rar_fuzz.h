// Shared by the RAR decoder targets: the first bytes choose the window and
// the output size, the rest is packed data; each input is decoded twice, the
// second time as the next entry of a solid archive. version: the unpack
// version, for decoders that read several; bounded: the decoder is told the
// output size, so that it takes a window of that size only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "library/readers/rar/unpacker.h"

namespace rarfuzz {

class NullSink final : public vorpex::ByteSink {
public:
    bool Put(const uint8_t*, size_t) override { return true; }
};

inline int RunUnpacker(vorpex::rar::UnpackerFactory make, const uint8_t* data, size_t size, int version = 0,
                       bool bounded = false) {
    if (size < 3) return 0;
    const uint32_t dictionary = 0x10000u << (data[0] % 7);
    const uint64_t out = (uint64_t{data[1]} << 8 | data[2]) * 16;  // up to 1 MiB
    auto u = make();
    u->SetDictionary(dictionary, bounded ? out : vorpex::kUnknownSize);
    u->SetVersion(version);
    for (int pass = 0; pass < 2; ++pass) {
        vorpex::MemorySource src(data + 3, size - 3);
        NullSink sink;
        vorpex::DecodeParams p;
        p.unpacked_size = out;
        p.solid = pass == 1;
        u->Decode(src, sink, p);
    }
    return 0;
}

}  // namespace rarfuzz
