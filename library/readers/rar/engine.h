// The RAR engine's vocabulary: result codes, operations, the open record and
// the header record that the archive walk (archive.h) fills in, and the
// volume callback. TUnRAR drives the walk from the reader run.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace vorpex::rar {

// Result codes of every operation (0: success).
enum Result : int {
    kOk = 0,
    kEndArchive = 10,     // no more headers
    kNoMemory = 11,       // an allocation failed
    kBadData = 12,        // a damaged header, damaged data, or a CRC that does not match
    kBadArchive = 13,     // not a RAR archive
    kUnknownFormat = 14,  // an archive format version the engine does not read
    kEOpen = 15,          // an archive or volume that cannot be opened
    kECreate = 16,        // an output file that cannot be created
    kEClose = 17,         // an output file that cannot be closed
    kERead = 18,          // a read error or an archive cut short
    kEWrite = 19,         // the output refused the data
    kUnsupported = 20,    // an entry's method, filter, cipher or dictionary that the engine does not take
};

// Operations of ArchiveWalk::Process: pass over, or decode and check.
enum Operation : int { kSkip = 0, kTest = 1 };

// Mode argument of the volume callback.
enum VolumeMode : int { kVolumeAsk = 0, kVolumeNotify = 1 };

// Header flags reported with each entry.
inline constexpr uint32_t kFlagSplitBefore = 0x01;
inline constexpr uint32_t kFlagSplitAfter = 0x02;
inline constexpr uint32_t kFlagEncrypted = 0x04;
inline constexpr uint32_t kFlagSolid = 0x10;
inline constexpr uint32_t kFlagDirectory = 0x20;

// Archive flags reported by Open.
inline constexpr uint32_t kArcVolume = 0x01;
inline constexpr uint32_t kArcSolid = 0x08;
inline constexpr uint32_t kArcEncryptedHeaders = 0x80;
// A later volume of a set: its first file goes on from an earlier volume.
inline constexpr uint32_t kArcLaterVolume = 0x100;

struct OpenData {
    std::string ArcName;
    int64_t ArchiveStart = 0;  // 0-based offset of the marker (self-extractors)
    int OpenResult = 0;        // written by Open
    uint32_t Flags = 0;        // kArc... bits
};

struct Header {
    std::string FileName;   // UTF-8, separators as stored ("\" and "/")
    uint32_t Flags = 0;     // kFlag... bits
    uint64_t PackSize = 0;
    uint64_t UnpSize = 0;
    int HostOS = 0;         // 0 MS-DOS, 1 OS/2, 2 Windows, 3 Unix, 4 Mac OS, 5 BeOS
    uint32_t FileCRC = 0;
    uint32_t FileTime = 0;  // DOS date-time
    int UnpVer = 0;
    int Method = 0;         // 0x30 stored .. 0x35 best
    uint32_t FileAttr = 0;  // DOS attributes (from the mode for Unix hosts): 0x10 directory, 0x01 read-only
    uint32_t UnixMode = 0;  // st_mode for HostOS 3, else 0
    bool IsLink = false;    // a link (RAR 5: also a copy of another entry): never created
};

// Answers 1 to go on, 0 to stop the operation (for kVolumeAsk: no volume).
using VolumeCallback = std::function<int(const std::string& volume, int mode)>;

}  // namespace vorpex::rar
