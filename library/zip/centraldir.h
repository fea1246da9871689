// How the lister and the extractor read a ZIP central directory. Both walk
// it through CentralWalk, so that listing, testing and extracting agree on
// what is damaged: a record that runs out of the directory, fewer or more
// records than the end record counts, entries whose local header and data
// overlap another entry or run into the directory (the overlap bomb), and
// local or stored sizes that contradict the central record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vorpex::zip {

// ZIP record signatures.
inline constexpr uint32_t kLocalSig = 0x04034B50u;
inline constexpr uint32_t kCentralSig = 0x02014B50u;
inline constexpr uint32_t kEndSig = 0x06054B50u;
inline constexpr uint32_t kEnd64Sig = 0x06064B50u;
inline constexpr uint32_t kLocator64Sig = 0x07064B50u;
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndRecordSize = 22;
inline constexpr size_t kEnd64RecordSize = 56;  // without its extensible data
inline constexpr size_t kLocator64Size = 20;
// An end record lies in the last 22 + 65535 bytes (longest comment).
inline constexpr size_t kEndSearchSize = kEndRecordSize + 0xFFFF;

// The local signatures an extractor accepts (the second is an old writer's).
inline bool IsLocalSignature(uint32_t sig) { return sig == kLocalSig || sig == 0x50000000u; }

// Offset of the end record within buf (the last bytes of a file), nearest
// the end first; a record whose comment reaches exactly to the end wins over
// an earlier-found look-alike. -1 when there is none.
long FindEndRecord(const uint8_t* buf, size_t len);

// Reads up to n bytes at off; answers the count read (short at the end).
using ReadAtFn = std::function<size_t(int64_t off, void* dst, size_t n)>;

struct CentralDirectory {
    int64_t endPos = -1;            // the end record
    uint8_t end[kEndRecordSize]{};  // its bytes
    int64_t start = 0;              // the first central record
    int64_t limit = 0;              // the records end here at the latest
    int64_t shift = 0;              // added to every stored offset
    int64_t entries = -1;           // records the end record counts (-1: unknown)
    bool countIs16Bit = true;       // entries counts modulo 65536
    int64_t end64Pos = -1;          // the ZIP64 end record, when one gave the values
    // A set of disks read as one (name.z01 ... name.zip): where each disk
    // begins; stored offsets count from the start of their disk. Empty for
    // one file.
    std::vector<int64_t> diskStarts;
};

// Finds the end record and the first central record. sfxBase is the offset
// of the ZIP data when detection found it by a self-extractor's resource,
// else 0. A ZIP64 end record, found through the locator right before the
// end record, gives the count, size and offset of the directory instead.
// When the directory is not where the record says but right before the
// record, the data were prefixed without adjusting the offsets: every
// offset is shifted by the prefix (never backwards). Answers 0, 25202 when
// there is no end record, 25137 when no central record is where it should be.
// With diskStarts (a set of disks), offsets are taken on the disk each
// record names and nothing is shifted.
int LocateCentralDirectory(const ReadAtFn& read, int64_t fileSize, int64_t sfxBase, CentralDirectory& cd,
                           const std::vector<int64_t>& diskStarts = {});

// The ZIP64 extra field (id 1) in an extra block: uncompressed size,
// compressed size, local header offset (8 bytes each) and disk (4 bytes), in
// that order, holding only the fields whose classic value is all ones
// (0xFFFFFFFF, 0xFFFF for the disk). Fields it replaces are taken from it;
// false when such a field is missing or the block is malformed.
struct Zip64Fields {
    int64_t usize = 0, csize = 0, local = 0;
    int64_t disk = 0;
};
bool ApplyZip64Extra(const uint8_t* extra, size_t len, Zip64Fields& f);

// The local header's ZIP64 sizes: both, in one field, whenever the local
// header's sizes hold 0xFFFFFFFF. False when there is no such field.
bool LocalZip64Sizes(const uint8_t* extra, size_t len, int64_t& usize, int64_t& csize);

class CentralWalk {
public:
    enum class Step { Record, End, Damaged };

    CentralWalk(ReadAtFn read, const CentralDirectory& cd);

    // The next record; End when the directory ended where it should,
    // Damaged (error 25108) when it did not. Both are final.
    Step Next();

    // The record Next answered last.
    const uint8_t* Header() const { return header_; }  // 46 bytes, central layout
    int64_t Pos() const { return pos_; }               // its file position
    const std::string& Name() const { return name_; }  // stored bytes
    const std::string& Extra() const { return extra_; }
    const std::string& Comment() const { return comment_; }
    int64_t CompressedSize() const { return csize_; }  // with ZIP64 sizes
    int64_t UncompressedSize() const { return usize_; }
    int64_t LocalPos() const { return local_; }  // file position, shifted
    int64_t Disk() const { return disk_; }       // the disk its local header is on
    // The local header, when one with a known signature lies there.
    bool HasLocal() const { return hasLocal_; }
    const uint8_t* Local() const { return localHeader_; }  // 30 bytes
    int64_t Records() const { return count_; }

private:
    Step Finish();
    bool CheckEntry();

    ReadAtFn read_;
    CentralDirectory cd_;
    int64_t next_;
    int64_t count_ = 0;
    bool done_ = false;
    Step final_ = Step::End;
    std::map<int64_t, int64_t> spans_;  // begin -> end of every entry's local record and data

    uint8_t header_[kCentralHeaderSize]{};
    uint8_t localHeader_[kLocalHeaderSize]{};
    int64_t pos_ = 0, csize_ = 0, usize_ = 0, local_ = 0, disk_ = 0;
    bool hasLocal_ = false;
    std::string name_, extra_, comment_;
};

}  // namespace vorpex::zip
