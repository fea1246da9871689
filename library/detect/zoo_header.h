// ZOO headers, read alike by the lister's walk and the reader: a 34-byte
// archive header naming the first directory entry (its offset and, as a
// check, that offset's negative), then directory entries chained by their
// next-entry offsets. An entry of type 2 may carry a long name and a
// directory name behind its fixed 51 bytes.
#pragma once
#include <cstdint>
#include <string>

#include "library/detect/reader.h"
#include "library/detect/walk.h"

namespace vorpex::zoo {

inline constexpr uint32_t kTag = 0xFDC4A7DCu;
inline constexpr size_t kArchiveHeaderSize = 34;
inline constexpr size_t kEntrySize = 51;

struct ArchiveHeader {
    uint32_t tag = 0;
    int64_t firstEntry = 0;
    bool offsetsAgree = false;  // the offset and its negative add up to 0
    uint32_t commentPos = 0;    // archive comment (0 length: none)
    uint16_t commentLen = 0;
};

struct Entry {
    uint8_t type = 0;
    uint8_t method = 0;
    int64_t pos = 0;
    int64_t next = 0;  // 0: this entry closes the chain and is none
    int64_t dataPos = 0;
    uint32_t stamp = 0;  // the date word low, the time word high, as stored
    uint16_t crc = 0;
    uint32_t size = 0;
    uint32_t packedSize = 0;
    uint8_t versionMadeBy = 0, versionNeeded = 0;
    bool deleted = false;
    uint32_t commentPos = 0;
    uint16_t commentLen = 0;
    std::string shortName, longName, dir;

    // The long name (else the short one) below the stored directory.
    std::string Name() const;
};

enum class Parse { Ok, Bad, Truncated };

// Truncated when fewer than 34 bytes are there; the tag and the offsets are
// for the caller to judge.
Parse ReadArchiveHeader(const RandomReader& r, int64_t pos, ArchiveHeader& h);
// Bad when the entry's tag is wrong, Truncated when its fixed part is cut.
Parse ReadEntry(const RandomReader& r, int64_t pos, Entry& e);

// The entry as the lister shows it and the reader takes it (FromListed);
// its comment is left to the lister.
WalkEntry Listed(const Entry& z);

// A stored text of at most n bytes at off, up to its first zero.
std::string ReadText(const RandomReader& r, int64_t off, size_t n);

}  // namespace vorpex::zoo
