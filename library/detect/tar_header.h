// Tar headers, read alike by the lister's walk and the reader: 512-byte
// blocks, each entry's data rounded up to whole blocks. The long-name and
// long-link records, the pax extended headers and the sparse maps (GNU type
// 'S' with its extension blocks, pax GNU.sparse 0.0, 0.1 and 1.0) are folded
// into the entry they describe, so callers only ever see real entries.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "library/detect/reader.h"
#include "library/detect/walk.h"

namespace vorpex::tar {

inline constexpr int64_t kBlock = 512;

// Field offsets within a header block.
inline constexpr size_t kName = 0, kNameLen = 100;
inline constexpr size_t kMode = 100;
inline constexpr size_t kSize = 124, kMtime = 136, kNumberLen = 12;
inline constexpr size_t kChecksum = 148, kChecksumLen = 8;
inline constexpr size_t kType = 156;
inline constexpr size_t kLinkName = 157;
inline constexpr size_t kMagic = 257;
inline constexpr size_t kPrefix = 345, kPrefixLen = 155;

// Long-name records and the pax records we keep are at most this large;
// a bigger long name is damage, a bigger pax record of a key we do not use
// is passed over.
inline constexpr int64_t kMaxMetaRecord = 1 << 20;

// A stretch of a sparse file that holds data; the rest are holes.
struct Region {
    int64_t offset = 0;
    int64_t length = 0;
};

struct Entry {
    std::string name;      // "/" separated as stored (prefix, long name or pax path applied)
    std::string linkName;  // target of a link entry
    char type = '0';       // type flag ('\0' reads as '0')
    int64_t size = 0;      // the file's size (a sparse file's expanded size)
    int64_t packed = 0;    // data bytes stored from dataPos on
    bool sparse = false;   // regions say where the packed bytes go
    std::vector<Region> regions;  // in order, never overlapping, within size
    int64_t mtime = 0;     // Unix seconds
    uint32_t mode = 0;     // permission bits as stored
    uint32_t checksum = 0; // the header's own checksum (the lister shows it as the CRC)
    int64_t headerPos = 0; // the entry's own header block
    int64_t dataPos = 0;
    int64_t nextPos = 0;   // the next header block

    // 'D' is a GNU incremental dump's directory (its data list the names).
    bool IsDir() const { return type == '5' || type == 'D'; }
    bool IsLabel() const { return type == 'V'; }
    // Volume labels and continuations of a file from another volume.
    bool HoldsNoFile() const { return IsLabel() || type == 'M' || type == 'N'; }
};

// The entry as the lister shows it and the reader takes it (FromListed).
WalkEntry Listed(const Entry& t);

enum class Step {
    Entry,      // out holds the next entry
    End,        // an empty name: the end of the archive
    Bad,        // a header whose checksum, numbers or sparse map are wrong
    Truncated,  // the data end inside a header or a metadata record
};

// Walks the headers from a position, one real entry per call.
class Walker {
public:
    Walker(const RandomReader& r, int64_t start) : r_(r), pos_(start) {}
    Step Next(Entry& out);
    // Where the walk stands (the header it would read next).
    int64_t Position() const { return pos_; }

private:
    const RandomReader& r_;
    int64_t pos_;
    // pax 'g' records: defaults for every later entry (never its name,
    // link or size, which belong to one file).
    std::map<std::string, std::string> global_;
};

}  // namespace vorpex::tar
