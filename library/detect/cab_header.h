// Cabinet records, read alike by the lister's walk and the reader: the
// header with its optional reserve and set names, the folder and file
// entries, and the data block checksum. Every field is checked against the
// bytes actually read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/base/view.h"
#include "library/detect/reader.h"

namespace vorpex::cab {

inline constexpr uint32_t kSignature = 0x4643534Du;  // "MSCF"
inline constexpr size_t kFixedHeader = 36;
inline constexpr size_t kMaxName = 255;  // names are read with at most this many bytes

// Header flags.
inline constexpr uint16_t kHasPrev = 0x0001;
inline constexpr uint16_t kHasNext = 0x0002;
inline constexpr uint16_t kHasReserve = 0x0004;

// Folder indexes of files whose data cross a cabinet boundary.
inline constexpr uint16_t kFromPrev = 0xFFFD;
inline constexpr uint16_t kToNext = 0xFFFE;
inline constexpr uint16_t kPrevAndNext = 0xFFFF;

// Compression methods (the low 4 bits of a folder's type).
enum Method : unsigned { kStored = 0, kMsZip = 1, kQuantum = 2, kLzx = 3 };

// File attribute bit: the name is UTF-8.
inline constexpr uint16_t kNameIsUtf8 = 0x80;

struct Header {
    uint32_t size = 0;         // of the whole cabinet
    uint32_t filesOffset = 0;  // first file entry, from the cabinet's start
    uint8_t versionMinor = 0, versionMajor = 0;
    uint16_t folders = 0, files = 0, flags = 0, setId = 0, index = 0;
    uint16_t headerReserve = 0;
    uint8_t folderReserve = 0, dataReserve = 0;
    std::string prevName, prevDisk, nextName, nextDisk = "0";
    size_t folderTable = 0;  // from the cabinet's start
    size_t FolderEntrySize() const { return 8 + size_t{folderReserve}; }
    size_t DataHeaderSize() const { return 8 + size_t{dataReserve}; }
};

struct Folder {
    uint32_t firstBlock = 0;  // from the cabinet's start
    uint16_t blocks = 0;
    uint16_t type = 0;
    unsigned method() const { return type & 0x0F; }
    unsigned windowBits() const { return (type >> 8) & 0x1F; }
};

struct File {
    uint32_t size = 0, offset = 0;  // offset within the folder's decoded data
    uint16_t folder = 0, date = 0, time = 0, attribs = 0;
    std::string name;  // as stored
    // The DOS stamp, time in the low word.
    uint32_t DosDateTime() const { return uint32_t{date} << 16 | time; }
};

struct Cabinet {
    int64_t base = 0;  // file offset of the signature
    Header header;
    std::vector<Folder> folders;
    std::vector<File> files;
};

// The header from the bytes at the cabinet's start. 0, or err::BadFileHeader
// when the signature is wrong or the bytes end inside the header.
int ParseHeader(ByteView v, Header& h);

// The header, the folder table and the file entries of the cabinet at base.
// 0, or err::BadFileHeader (a wrong signature, a record cut short, no folder
// or no file) or err::ReadError (the cabinet is shorter than it says).
int ReadCabinet(const RandomReader& r, int64_t base, Cabinet& c);

// The first cabinet from start: there, or, when the header there is damaged,
// at the next signature within 1 MiB whose records hold. read is the check
// a header must pass (the lister asks a little more than the reader).
// Answers 0 or the error of the header at start.
using CabinetRead = int (*)(const RandomReader& r, int64_t base, Cabinet& c);
int FindCabinet(const RandomReader& r, int64_t start, Cabinet& c, CabinetRead read = &ReadCabinet);

// Where to look for the cabinet a header names next: beside archivePath,
// under the last component of the stored name ("/" and "\\" both part it),
// so that a set never reaches outside its own folder. "" when that
// component is empty, "." or "..".
std::string NextCabinetPath(const std::string& archivePath, const std::string& storedName);

// The data block checksum: 32-bit little-endian words folded by exclusive
// or, the last 1 to 3 bytes as one word with the first of them highest.
uint32_t Checksum(const uint8_t* p, size_t n, uint32_t seed);

// Whether a data block's stored checksum fits its bytes (a stored 0 means
// none was made). header is the block's 8-byte header followed by its
// reserve. The sum runs over the data, then over the two size fields, with
// the reserve after them or without it: both are accepted.
bool BlockChecksumOk(const uint8_t* header, size_t reserve, const uint8_t* data, size_t n);

}  // namespace vorpex::cab
