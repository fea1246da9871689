// The block layout of RAR 5 archives, read alike by the lister's walk and by
// the RAR engine: every header starts with its CRC-32 and a variable-length
// size, then its type, flags, the sizes of its extra and data areas, the
// type's own fields and the extra records. Only parsing lives here; reading
// the bytes (and decrypting them, for encrypted headers) is the caller's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "library/base/view.h"

namespace vorpex::rar5 {

inline constexpr uint8_t kMarker[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

// The size field has at most 3 bytes.
inline constexpr size_t kMaxHeader = 2u << 20;

enum HeaderType : uint64_t { kMain = 1, kFile = 2, kService = 3, kCrypt = 4, kEnd = 5 };

// Flags of every header.
inline constexpr uint64_t kHasExtra = 0x01, kHasData = 0x02, kSplitBefore = 0x08, kSplitAfter = 0x10;
// Main header flags.
inline constexpr uint64_t kMainVolume = 0x01, kMainSolid = 0x04;
// End header flag: another volume follows.
inline constexpr uint64_t kEndMore = 0x01;

// The CRC and size fields that open a header, from its first bytes (7 are
// enough; fewer at the end of a file). prefix: the bytes of both fields;
// size: the bytes that follow them. False when the size field is malformed,
// zero or larger than kMaxHeader.
bool HeaderExtent(ByteView first, size_t& prefix, size_t& size);

struct Block {
    uint64_t type = 0, flags = 0, dataSize = 0;
    ByteView fields;  // the type's own fields
    ByteView extra;   // the extra area
};

// A whole header, prefix included: its CRC checked and its common fields read.
bool ParseBlock(ByteView header, Block& b);

struct Main {
    uint64_t flags = 0;
    uint64_t volume = 0;  // 0 for the first volume
};
bool ParseMain(const Block& b, Main& m);

// The parameters of AES-256 with PBKDF2-HMAC-SHA256: the archive encryption
// header (headers) or a file's encryption record (its data).
struct Crypt {
    bool present = false;
    uint64_t version = 0;  // 0 (AES-256) is the only one there is
    uint8_t kdfCount = 0;  // log2 of the iterations
    uint8_t salt[16] = {};
    uint8_t iv[16] = {};   // files only; each encrypted header brings its own
    bool hasCheck = false;
    uint8_t check[12] = {};  // 8 bytes from the key derivation, 4 of their SHA-256
    bool useMac = false;     // checksums are keyed with the password
};
bool ParseCrypt(const Block& b, Crypt& c);

// A file or service header.
struct File {
    uint64_t fileFlags = 0;
    bool dir = false;
    bool sizeUnknown = false;
    uint64_t unpSize = 0;
    uint64_t attr = 0;
    uint64_t hostOs = 0;  // 0 Windows, 1 Unix
    bool hasMtime = false;
    int64_t mtime = 0;  // Unix time
    bool hasCrc = false;
    uint32_t crc = 0;
    uint64_t compInfo = 0;
    int algorithm = 0;       // 0: RAR 5.0; 1: RAR 7.0 (80 distance codes)
    int method = 0;          // 0 stored .. 5 best
    bool solid = false;
    uint64_t dictionary = 0;  // bytes
    std::string name;         // the stored bytes (UTF-8 by the format's word)
    bool hasBlake2 = false;
    uint8_t blake2[32] = {};
    Crypt crypt;
    // A link, a junction or a copy of another entry: no data of its own.
    bool hasRedir = false;
    uint64_t redir = 0;         // 1-3 links and junctions, 4 hard link, 5 file copy
    std::string redirTarget;    // the name it refers to, as stored
    uint64_t version = 0;  // a file version record, 0 when none
};
bool ParseFile(const Block& b, File& f);

// The stored name, with ";N" behind it for an older version of a file.
std::string EntryName(const File& f);

bool ParseEnd(const Block& b, uint64_t& endFlags);

}  // namespace vorpex::rar5
