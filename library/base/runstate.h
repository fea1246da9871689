// The run state: one context object per job, one run at a time per context.
//
// RunCtx() is the state a JobScope bound to the calling thread, or else the
// process's own (the exports and the command line use that one). Every
// component run (extract, test, list, write) holds a RunGuard for its whole
// length. A second run on the same state while one is active - from a handler
// of the first or from another thread - gets a guard that is not Active() and
// must do nothing. Decoders reach the open archive and the output only
// through ArchiveSource and OutputSink (stream.h interfaces).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "library/base/osfile.h"
#include "library/base/stream.h"

namespace vorpex {

// The current entry, laid out like the ZIP central file header (46 bytes).
struct EntryInfo {
    uint32_t Signature = 0;         // 0: 0x02014B50
    uint16_t VersionMadeBy = 0;     // 4
    uint16_t VersionNeeded = 0;     // 6
    uint16_t Flags = 0;             // 8: general purpose flags
    uint16_t Method = 0;            // 10
    uint32_t DosDateTime = 0;       // 12: time low word, date high word
    uint32_t Crc32 = 0;             // 16
    uint32_t CompressedSize = 0;    // 20
    uint32_t UncompressedSize = 0;  // 24
    uint16_t NameLength = 0;        // 28
    uint16_t ExtraLength = 0;       // 30
    uint16_t CommentLength = 0;     // 32
    uint16_t DiskStart = 0;         // 34
    uint16_t InternalAttr = 0;      // 36
    uint32_t ExternalAttr = 0;      // 38
    uint32_t LocalHeaderOffset = 0; // 42

    // Sizes a ZIP64 field gave (the 32-bit fields then hold all ones); -1
    // when the 32-bit fields are the sizes.
    int64_t WideCompressed = -1, WideUncompressed = -1;

    static constexpr size_t kSize = 46;
    // Fills the fields from the 46 bytes of a central header (little-endian);
    // no wide sizes.
    void Load(const uint8_t* rec);
    uint64_t Packed() const { return WideCompressed >= 0 ? uint64_t(WideCompressed) : CompressedSize; }
    // The declared size; ~0 (not declared) for a 32-bit 0xFFFFFFFF.
    uint64_t Unpacked() const {
        if (WideUncompressed >= 0) return uint64_t(WideUncompressed);
        return UncompressedSize == 0xFFFFFFFFu ? ~uint64_t{0} : UncompressedSize;
    }
    void Store(uint8_t* rec) const;
};

// Where the decoders' output goes: files, a stream (TUnBase::ExtractTo), a
// memory block, or nowhere (testing).
enum class OutputModeKind : uint8_t { Files = 1, Stream1 = 2, Memory = 4, Nowhere = 7 };

struct RunState {
    // Files: the archive (read-only) and the current output file.
    RawFile Archive;
    RawFile Output;

    EntryInfo Entry;  // the current entry (ZIP central header layout)

    uint32_t Crc32 = 0xFFFFFFFFu;  // running values; the run sets the start
    uint16_t Crc16 = 0;

    OutputModeKind OutputMode = OutputModeKind::Nowhere;
    ByteSink* OutStream1 = nullptr;  // the target of Stream1
    uint8_t* OutMemory = nullptr;  // Memory: advances; OutMemoryLeft bounds it
    size_t OutMemoryLeft = 0;

    // Progress: step in percent, last percentage, and what fires OnProgress.
    uint8_t ProgressStep = 10;
    uint8_t LastPercent = 0;
    std::function<void(uint8_t percent)> Progress;

    int64_t SfxZipOffset = 0;  // set by detection for self-extracting ZIPs
    int FileCount = 0;
    uint8_t SetDateMirror = 0;  // TSetDate of the component that touched it last

    std::string TempArchiveName;  // the writer's temporary files
    std::string TempWorkName;

    // The target directory of the extraction (with a trailing "/"), as
    // SetEntryName last built an output path from it. Output files and
    // directories below it are created without following symbolic links.
    std::string OutputRoot;

    uint32_t ZipKeys[3] = {0, 0, 0};  // traditional ZIP cipher keys

    bool Active() const { return active_.load(); }

private:
    friend class RunGuard;
    std::atomic<bool> active_{false};
};

// The context of the job bound to this thread, else the process's own.
RunState& RunCtx();  // (not "Run": that name is taken inside gtest fixtures)

// Binds state to the calling thread for the scope's length, so that two jobs
// on two threads never share entry, output, CRC, keys or progress. While
// bound, the run also leaves the current directory alone, lets no window
// messages run, sends decoder messages nowhere but to the job, and keeps
// execute bits off output files unless the job widens SetUnixModeMask.
class JobScope {
public:
    explicit JobScope(RunState& state);
    ~JobScope();
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;

private:
    RunState* previous_;
    uint32_t previousMask_;
};

// Whether a JobScope is bound on this thread.
bool JobBound();

class RunGuard {
public:
    RunGuard();
    ~RunGuard();
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    // False when another run was already going; this guard then owns nothing.
    bool Active() const { return owns_; }
    explicit operator bool() const { return owns_; }

private:
    bool owns_;
};

// The shared archive file.
bool OpenArchive(const std::string& path);
bool CloseArchive();
// Mode 1 only: creates (truncates) the output file; other modes: true.
// Below OutputRoot it makes the missing directories and never writes
// through a symbolic link (a link at the file's name is replaced, a link on
// the way fails the call); see RawFile::Create.
bool CreateOutputFile(const std::string& path);
bool CloseOutputFile();
// Closes and removes the output file (mode 1) of an entry whose output
// failed or was cut short, so that no partial file stays under its name.
bool DiscardOutputFile();
// Whether an entry's output path (as SetEntryName builds it) leaves no file
// to create: its stored name was empty or reduced to nothing ("", ".", "..",
// "/"), so that no file can take its data.
inline bool NamesNoFile(const std::string& fileName) { return fileName.empty() || fileName.back() == '/'; }

// The write target of every decoder, by OutputMode. False when the target
// did not take all count bytes (a full disk or any other write failure).
bool WriteOutput(const uint8_t* buffer, size_t count);

// Advances the progress rule and fires the progress callback when due.
void ProgressTick(bool force, int64_t total, int64_t done);

enum class CrcKind { None = 0, Crc16 = 16, Crc32 = 32 };

// Copies count stored bytes from the archive's position to the output,
// updating the chosen running CRC and the progress (forced). Stops early at
// the end of the archive; a refused write raises E_RAISE 25114.
void CopyStored(int64_t count, CrcKind kind);
inline void CopyStored(int64_t count, int crcKind) { CopyStored(count, static_cast<CrcKind>(crcKind)); }

// Decoder output: WriteOutput + running CRC (+ optional progress by output
// bytes). Put returns false when WriteOutput refuses the bytes, or when they
// would go past the limit (the entry's declared size): the bytes up to the
// limit are taken and the rest refused, so that no entry can write more
// than it declares. The two cases are told apart afterwards.
class OutputSink final : public ByteSink {
public:
    explicit OutputSink(CrcKind kind = CrcKind::Crc32) : kind_(kind) {}
    // Report progress as output grows towards total (0: no progress here).
    void SetProgress(int64_t total, bool force) {
        total_ = total;
        force_ = force;
    }
    void SetLimit(uint64_t limit) { limit_ = limit; }
    bool Put(const uint8_t* data, size_t n) override;
    uint64_t Written() const { return written_; }
    bool WriteFailed() const { return writeFailed_; }  // the output refused bytes
    bool Overflowed() const { return overflowed_; }    // more than the limit came

private:
    CrcKind kind_;
    int64_t total_ = 0;
    bool force_ = false;
    uint64_t limit_ = UINT64_MAX;
    uint64_t written_ = 0;
    bool writeFailed_ = false;
    bool overflowed_ = false;
};

// Decoder input: the open archive from its current position, at most limit
// bytes. Progress is reported by bytes taken against limit when enabled.
// A read error of the file system throws EInOutError.
class ArchiveSource final : public ByteSource {
public:
    explicit ArchiveSource(uint64_t limit) : left_(limit), limit_(limit) {}
    void SetProgress(bool enabled, bool force) {
        progress_ = enabled;
        force_ = force;
    }
    size_t Pull(uint8_t* dst, size_t max) override;
    uint64_t Remaining() const { return left_; }
    uint64_t Taken() const { return limit_ - left_; }

private:
    uint64_t left_;
    uint64_t limit_;
    bool progress_ = false;
    bool force_ = false;
};

}  // namespace vorpex
