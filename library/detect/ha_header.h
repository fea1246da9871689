// HA archives: "HA", a 2-byte count of live entries, then the entries one
// behind the other's data. An entry header: a byte holding the format
// version (high nibble) and the method (low nibble), or 0xFF for a deleted
// entry; packed size, original size, CRC-32 and Unix time (4 bytes each);
// the path (0xFF between directories, ending in one) and the name, both
// zero-terminated; a length byte and that many bytes of machine data (byte
// 0 the machine, 2 for Unix, then the 16-bit Unix mode).
#pragma once
#include <cstdint>
#include <string>

#include "library/detect/reader.h"

namespace vorpex::ha {

inline constexpr uint8_t kDeleted = 0xFF;
inline constexpr uint8_t kMethodCopy = 0, kMethodAsc = 1, kMethodHsc = 2, kMethodDir = 14, kMethodSpecial = 15;
inline constexpr uint8_t kMachineUnix = 2;
// Longest path or name read.
inline constexpr size_t kMaxText = 4096;

struct Header {
    bool deleted = false;
    uint8_t version = 0;
    uint8_t method = 0;
    uint32_t packedSize = 0;
    uint32_t size = 0;
    uint32_t crc = 0;
    uint32_t time = 0;    // Unix time
    std::string name;     // path and name joined with "/", as stored otherwise
    bool unixMode = false;
    uint16_t mode = 0;    // the Unix mode when unixMode
    int64_t pos = 0;
    int64_t dataPos = 0;

    int64_t NextPos() const { return dataPos + packedSize; }
};

enum class Parse { Ok, Truncated, Bad };

// The archive header at pos: its live-entry count.
Parse ReadArchiveHeader(const RandomReader& r, int64_t pos, unsigned& count);
// The entry header at pos.
Parse ReadHeader(const RandomReader& r, int64_t pos, Header& h);

}  // namespace vorpex::ha
