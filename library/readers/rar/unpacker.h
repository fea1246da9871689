// The decoders of RAR's methods behind one interface, and the table that
// picks one by the unpack version of an entry. A decoder keeps its window
// and tables between entries, so that the entries of a solid archive
// continue where the previous one stopped.
#pragma once
#include <cstdint>
#include <memory>

#include "library/base/decoder.h"
#include "library/base/stream.h"

namespace vorpex::rar {

// Largest dictionary of the versions before RAR 5.
inline constexpr uint32_t kMaxDictionary = 4u << 20;

// Decode reads unpacked_size (never writes more) and solid (go on from the
// state the previous entry left); Error() is an err:: code after BadData
// and Unsupported.
class Unpacker : public Decoder {
public:
    // The window the next entries need (a solid archive may ask for more),
    // and the most bytes the next entry can produce (kUnknownSize when that
    // cannot be told): no window beyond what the data can fill is taken.
    void SetDictionary(uint64_t bytes, uint64_t most = kUnknownSize) {
        dictionary_ = static_cast<uint32_t>(bytes < kMaxDictionary ? bytes : kMaxDictionary);
        wideDictionary_ = bytes;
        most_ = most;
    }
    // The unpack version of the next entry, for decoders that read several.
    void SetVersion(int unpVer) { version_ = unpVer; }
    // Memory a window may take at most; a larger one is refused (OutOfMemory).
    void SetMemoryLimit(uint64_t bytes) { memoryLimit_ = bytes; }

protected:
    uint32_t dictionary_ = 0x10000;
    uint64_t wideDictionary_ = 0x10000;
    uint64_t most_ = kUnknownSize;
    uint64_t memoryLimit_ = kUnknownSize;
    int version_ = 0;
};

using UnpackerFactory = std::unique_ptr<Unpacker> (*)();

// One row of the method table: the unpack versions a decoder reads.
struct MethodRow {
    int minVersion, maxVersion;
    int family;  // entries of one family share a decoder (and its solid state)
    UnpackerFactory make;
};

// The row for an unpack version, or null when no decoder reads it.
const MethodRow* FindMethod(int unpVer);

std::unique_ptr<Unpacker> MakeUnpack15();
std::unique_ptr<Unpacker> MakeUnpack20();
std::unique_ptr<Unpacker> MakeUnpack29();
std::unique_ptr<Unpacker> MakeUnpack50();

}  // namespace vorpex::rar
