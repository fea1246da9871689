// Thin wrappers over the POSIX file facilities the components need: an
// untyped file of record size 1, file streams, temporary files, dates,
// attributes, directory helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorpex {

// DOS attribute bits.
inline constexpr uint32_t faReadOnly = 0x01;
inline constexpr uint32_t faHidden = 0x02;
inline constexpr uint32_t faSysFile = 0x04;
inline constexpr uint32_t faVolumeID = 0x08;
inline constexpr uint32_t faDirectory = 0x10;
inline constexpr uint32_t faArchive = 0x20;

// An untyped file (record size 1). Open/Create/Close/Seek report failure by
// their result; Read/Write throw EInOutError when the system fails (a short
// read at the end of the file is not a failure).
class RawFile {
public:
    RawFile() = default;
    ~RawFile();
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    bool OpenRead(const std::string& path);
    // Several regular files read as one, in order (a split archive); never
    // waits on a FIFO. Path() is the last of them.
    bool OpenParts(const std::vector<std::string>& paths);
    // Where each part begins in the joined bytes; one 0 for a single file.
    std::vector<int64_t> PartStarts() const;
    // Write-only, created or truncated. Nothing below root (by default the
    // file's own directory) is followed as a symbolic link: missing
    // directories below root are made, and whatever is not a plain file at
    // the final name is replaced rather than written through.
    bool Create(const std::string& path, const std::string& root = {});
    bool Close();                          // false when not open or close fails
    // Closes a file made by Create and removes it: an output that failed or
    // was cut short must not stay under its name. Only the file this object
    // made is removed, found again without following links.
    bool Discard();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    size_t Read(void* buf, size_t n);         // up to n bytes; 0 at the end
    size_t Write(const void* buf, size_t n);  // n, or 0 when the disk is full
    bool Seek(int64_t pos);
    int64_t Position() const { return pos_; }
    int64_t Size() const;  // -1 on failure
    int Fd() const { return fd_; }

private:
    struct Part {
        int fd;
        int64_t start, size;
    };
    size_t ReadParts(uint8_t* buf, size_t n);

    int fd_ = -1;
    int64_t pos_ = 0;
    std::string path_;
    int slot_ = -1;  // in the table of outputs a signal removes (Create only)
    std::vector<Part> parts_;  // OpenParts: all of them, fd_ being the first's
};

// Outputs being written by Create, removed on a fatal signal:
// RemovePartialOutputs is async-signal-safe (system calls only), and
// RemovePartialOutputsOnSignals installs a handler for SIGINT, SIGTERM and
// SIGHUP (unless ignored) that removes them and the registered temporary
// files, then ends the process by the same signal.
void RemovePartialOutputs();
void RemovePartialOutputsOnSignals();

// Byte streams of the writer.
enum class SeekOrigin { Begin, Current, End };

class TStream {
public:
    virtual ~TStream() = default;
    virtual size_t Read(void* buf, size_t n) = 0;
    virtual size_t Write(const void* buf, size_t n) = 0;
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;  // new position, -1 on failure
    int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(int64_t p) { Seek(p, SeekOrigin::Begin); }
    int64_t Size();
    // Exactly n bytes or EStreamError.
    void ReadBuffer(void* buf, size_t n);
    void WriteBuffer(const void* buf, size_t n);
    // Copies n bytes (all when n == 0) from src; returns the count.
    int64_t CopyFrom(TStream& src, int64_t n);
};

enum class FileMode { Create, OpenRead, OpenWrite, OpenReadWrite };

class TFileStream : public TStream {
public:
    // Throws EFOpenError when the file cannot be opened or created.
    TFileStream(const std::string& path, FileMode mode);
    // Takes over a descriptor opened elsewhere; closes it at the end.
    TFileStream(int fd, const std::string& path) : fd_(fd), path_(path) {}
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;
    ~TFileStream() override;
    size_t Read(void* buf, size_t n) override;
    size_t Write(const void* buf, size_t n) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    const std::string& FileName() const { return path_; }
    int Fd() const { return fd_; }

protected:
    TFileStream() = default;
    void Open(const std::string& path, FileMode mode);
    void CloseHandle();
    int fd_ = -1;
    std::string path_;
};

// Temporary directory: $TMPDIR or /tmp, with a trailing "/".
std::string TempDirectory();
// A new, unique, empty file "BHxxxxxx" in the temporary directory. Throws
// EFOpenError("Error opening file") when it cannot be created.
std::string MakeTempFileName();

// Files and directories.
// Anything but a directory; a symbolic link counts, whatever it names.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool FileFound(const std::string& pathOrMask);  // wildcards allowed; directories count
// With every missing parent. During a run, directories below the run's
// output root (RunState::OutputRoot) are made and entered without following
// symbolic links: a link on the way fails the call.
bool ForceDirectories(const std::string& dir);
// A file an archive names for us to find (next volume, next cabinet): the
// path itself when it exists, else a name in the same directory that differs
// only in ASCII letter case, else the path unchanged.
std::string ResolveNameNoCase(const std::string& path);
bool DeleteFile(const std::string& path);  // also forgets it as a temporary
std::string GetCurrentDir();                    // without a trailing "/"
bool SetCurrentDir(const std::string& dir);
int64_t FileSize(const std::string& path);      // -1 when missing

// Dates: DOS stamp of the last modification, local time. False when missing.
// Setting a date by path never follows a symbolic link.
bool GetFileDosDate(const std::string& path, uint32_t& stamp);
bool SetFileDosDate(const std::string& path, uint32_t stamp);
bool SetFileDosDate(int fd, uint32_t stamp);

// Attributes. Read: 0x01 when not writable, 0x10 for directories, 0x20
// always; -1 when missing. Apply: read-only clears the write bits; hidden,
// system and the rest are ignored. Applying by path leaves a symbolic link
// (and what it names) alone; the descriptor forms suit a file still open.
int FileGetAttr(const std::string& path);
bool FileSetAttr(const std::string& path, uint32_t dosAttr);
bool FileSetAttr(int fd, uint32_t dosAttr);
// Unix permission bits from an archive made on a Unix host: 0777 only.
// Both apply this thread's mask (0777 unless a job narrowed it).
bool FileSetUnixMode(const std::string& path, uint32_t mode);
bool FileSetUnixMode(int fd, uint32_t mode);
void SetUnixModeMask(uint32_t mask);  // for the calling thread
uint32_t UnixModeMask();
// No read-only, system, hidden, directory or volume bit.
bool IsPlainFile(const std::string& path);

// Memory the process can still take without pushing the machine into swap:
// the system's available memory, within the process's address-space limit.
uint64_t AvailableMemory();

}  // namespace vorpex
