// What the archive walk needs from one format version's header parser: the
// blocks that open a volume, then one block after another. RAR 1.5 to 4.x
// is headers4.h; a parser of the RAR 5 layout fits the same interface.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "library/detect/rar5_blocks.h"
#include "library/detect/reader.h"

namespace vorpex::rar {

class KeyCache;

// How an entry's data are checked.
enum class DataCheck : uint8_t { Crc32, Blake2sp, None };

// One file or service block, in the terms the engine uses whatever the layout.
struct FileBlock {
    std::string name;  // UTF-8, separators as stored
    uint64_t packSize = 0, unpSize = 0;
    bool sizeUnknown = false;  // the data's own end tells the size
    uint32_t crc = 0;
    DataCheck check = DataCheck::Crc32;
    uint8_t blake2[32] = {};
    uint32_t dosTime = 0;
    uint32_t attr = 0;
    int hostOS = 0;
    int unpVer = 0;
    int method = 0;
    uint64_t dictSize = 0;  // window the data need, in bytes
    uint32_t rawFlags = 0;  // the format's own flags
    bool encrypted = false, solid = false, dir = false, link = false;
    // A link, junction or copy of another entry (RAR 5): no data of its own.
    bool redirect = false;
    // A hard link or file copy (RAR 5): the data are those of the earlier
    // entry named target.
    bool copyOf = false;
    std::string target;
    bool splitBefore = false, splitAfter = false;
    uint8_t salt[8] = {};
    bool hasSalt = false;
    rar5::Crypt crypt5;   // RAR 5: the key derivation, IV and password check
    int64_t dataPos = 0;  // offset of the packed data in its volume
};

enum class BlockKind { File, Service, Comment, End, Other };

class FormatReader {
public:
    virtual ~FormatReader() = default;
    // Reads the marker and main header of a volume whose marker is at base;
    // pos is left at the first block after them. 0 or a result code.
    virtual int OpenVolume(const RandomReader& r, int64_t base, int64_t& pos) = 0;
    // Reads the block at pos and moves pos past it and its data. 0 or a
    // result code; kEndArchive when the volume has no more blocks.
    virtual int Next(const RandomReader& r, int64_t& pos, BlockKind& kind, FileBlock& fb) = 0;

    virtual uint32_t ArcFlags() const = 0;      // kArc... bits of the engine
    virtual bool NewNaming() const = 0;         // name.partN.rar rather than name.rNN
    virtual bool EndSaysMore() const = 0;       // the last end block said another volume follows

    // Encrypted headers need a password (keys are cached by the engine).
    virtual void SetPassword(const std::string& pw, KeyCache* keys) = 0;
};

// The marker at off: 4 for the layout of RAR 1.5 to 4.x, 5 for RAR 5, 0
// for none.
int MarkerVersion(const RandomReader& r, int64_t off);

// The header parser of a marker version, or null when the engine reads no
// archive of that version.
std::unique_ptr<FormatReader> MakeFormatReader(int version);

}  // namespace vorpex::rar
