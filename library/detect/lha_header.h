// LHA/LZH headers, read alike by the lister's walk and the reader: levels 0
// and 1 (a base header with a checksum byte; level 1 adds extension headers
// that count as packed data) and level 2 (a 16-bit header size, extension
// headers only, a CRC-16 of the whole header in extension 0x00). Level 3 is
// recognised and refused.
#pragma once
#include <cstdint>
#include <string>

#include "library/detect/reader.h"

namespace vorpex::lha {

// Field offsets shared by the levels.
inline constexpr size_t kHeaderSize = 0, kChecksum = 1, kMethod = 2, kMethodLen = 5;
inline constexpr size_t kPacked = 7, kOriginal = 11, kStamp = 15, kAttr = 19, kLevel = 20;
// Levels 0 and 1: the name's length and the name; level 2: the data's CRC-16,
// the OS id and the first extension header's size.
inline constexpr size_t kNameLen = 21, kName = 22;
inline constexpr size_t kL2Crc = 21, kL2Os = 23, kL2FirstExt = 24, kL2Min = 26;
inline constexpr size_t kFixed = 22;  // what every level has before its variable part

// Extension header types used.
inline constexpr uint8_t kExtCommon = 0x00;  // level 2: the header's CRC-16
inline constexpr uint8_t kExtName = 0x01;
inline constexpr uint8_t kExtDir = 0x02;     // components ended by 0xFF
inline constexpr uint8_t kExtUnixMode = 0x50;

struct Entry {
    std::string name;    // directory and name, "/" between components, bytes as stored
    std::string method;  // the five method characters, "-lh5-"
    int level = 0;
    int64_t packedSize = 0;    // the data alone (level 1: without its extension headers)
    int64_t originalSize = 0;
    int64_t storedPacked = 0;  // as the header says (level 1: with the extension headers)
    uint32_t dosDate = 0;      // levels 0 and 1 as stored, level 2 from its Unix time
    bool unixDate = false;     // level 2: the stamp is Unix seconds
    uint32_t stamp = 0;        // the date field as stored
    uint16_t crc = 0;          // CRC-16 of the data
    uint8_t attr = 0;
    uint32_t unixMode = 0;     // from extension 0x50; 0 when absent
    int64_t headerPos = 0;
    int64_t dataPos = 0;
    int64_t nextPos = 0;

    bool IsDir() const { return method == "-lhd-"; }
    // The digit of a "-lhN-" method, or 0 for any other method.
    char LhDigit() const {
        return method.size() == 5 && method[0] == '-' && method[1] == 'l' && method[2] == 'h' && method[4] == '-'
                   ? method[3]
                   : 0;
    }
};

enum class Step {
    Entry,        // out holds the next entry
    End,          // the end marker (a zero byte) or the end of the file
    Bad,          // a damaged header: sizes, checksum or header CRC wrong
    Truncated,    // the file ends inside a header or inside the last entry's data
    Unsupported,  // a level-3 header
};

// Walks the headers from a position, one entry per call; after anything but
// Step::Entry it stays where it is.
class Walker {
public:
    Walker(const RandomReader& r, int64_t start) : r_(r), pos_(start) {}
    Step Next(Entry& out);
    int64_t Position() const { return pos_; }

private:
    Step Levels01(const uint8_t* fixed, Entry& e);
    // shortBy: what the writer left out of the stored header size.
    Step Level2(Entry& e, size_t shortBy);

    const RandomReader& r_;
    int64_t pos_;
};

}  // namespace vorpex::lha
