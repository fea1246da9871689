#include "library/base/osfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "library/base/dates.h"
#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/base/runstate.h"
#include "platform/fileio.h"

namespace vorpex {

// ---- outputs a signal removes ----

namespace {

// An output being written: the directory that holds it (found again without
// links), its name there and its identity, so that only that file goes.
struct OutputSlot {
    std::atomic<int> state{0};  // 0 free, 2 being filled or emptied, 1 in use
    int dir = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    char name[NAME_MAX + 1] = {};
};
constexpr int kOutputSlots = 32;
OutputSlot g_outputs[kOutputSlots];

// Async-signal-safe: removes the slot's file while it is still the one made.
void RemoveOutputAt(const OutputSlot& s) {
    struct stat at {};
    if (::fstatat(s.dir, s.name, &at, AT_SYMLINK_NOFOLLOW) == 0 && at.st_dev == s.dev && at.st_ino == s.ino)
        ::unlinkat(s.dir, s.name, 0);
}

// The slot of the file open as fd at top + relative, or -1 when it cannot be
// found again (then only its descriptor knows it).
int RegisterOutput(int fd, const std::string& top, std::string_view relative) {
    const size_t slash = relative.find_last_of('/');
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    struct stat st {};
    if (name.empty() || name.size() > NAME_MAX || ::fstat(fd, &st) != 0) return -1;
    const int topFd = ::open(top.empty() ? "." : top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (topFd < 0) return -1;
    const int dir = platform::OpenDirBelow(topFd, slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash), false);
    ::close(topFd);
    if (dir < 0) return -1;
    struct stat at {};
    if (::fstatat(dir, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && at.st_dev == st.st_dev && at.st_ino == st.st_ino)
        for (int i = 0; i < kOutputSlots; ++i) {
            OutputSlot& s = g_outputs[i];
            int expected = 0;
            if (!s.state.compare_exchange_strong(expected, 2)) continue;
            s.dir = dir;
            s.dev = st.st_dev;
            s.ino = st.st_ino;
            std::memcpy(s.name, name.c_str(), name.size() + 1);
            s.state.store(1);
            return i;
        }
    ::close(dir);
    return -1;
}

void ReleaseOutput(int slot, bool remove) {
    if (slot < 0 || slot >= kOutputSlots) return;
    OutputSlot& s = g_outputs[slot];
    int expected = 1;
    if (!s.state.compare_exchange_strong(expected, 2)) return;
    if (remove) RemoveOutputAt(s);
    ::close(s.dir);
    s.dir = -1;
    s.state.store(0);
}

// Holds off the signals that remove outputs while a file is made and not yet
// known to them: one arriving then is taken once the file can be found.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
};

void OnFatalSignal(int sig) {
    const int saved = errno;
    RemovePartialOutputs();
    platform::RemoveRegisteredTemps();
    // Ended by the signal as it would have been without us: the parent sees which.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = saved;
}

}  // namespace

void RemovePartialOutputs() {
    for (const OutputSlot& s : g_outputs)
        if (s.state.load() == 1) RemoveOutputAt(s);
}

void RemovePartialOutputsOnSignals() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // nohup stays nohup
        struct sigaction sa {};
        sa.sa_handler = OnFatalSignal;
        sigemptyset(&sa.sa_mask);
        for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, other);
        ::sigaction(sig, &sa, nullptr);
    }
}

// ---- RawFile ----

RawFile::~RawFile() { Close(); }

bool RawFile::OpenRead(const std::string& path) {
    Close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    pos_ = 0;
    path_ = path;
    return true;
}

bool RawFile::OpenParts(const std::vector<std::string>& paths) {
    Close();
    int64_t start = 0;
    for (const std::string& p : paths) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            parts_.push_back({fd, start, static_cast<int64_t>(st.st_size)});
            start += st.st_size;
            continue;
        }
        if (fd >= 0) ::close(fd);
        for (const Part& q : parts_) ::close(q.fd);
        parts_.clear();
        return false;
    }
    if (parts_.empty()) return false;
    fd_ = parts_[0].fd;
    pos_ = 0;
    path_ = paths.back();
    return true;
}

std::vector<int64_t> RawFile::PartStarts() const {
    std::vector<int64_t> starts;
    for (const Part& p : parts_) starts.push_back(p.start);
    if (starts.empty()) starts.push_back(0);
    return starts;
}

size_t RawFile::ReadParts(uint8_t* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        // The part holding pos_: the last whose start is not past it.
        auto it = std::upper_bound(parts_.begin(), parts_.end(), pos_,
                                   [](int64_t pos, const Part& p) { return pos < p.start; });
        if (it == parts_.begin()) break;
        const Part& part = *std::prev(it);
        const int64_t within = pos_ - part.start;
        if (within >= part.size) break;  // past the last part
        const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n - got), part.size - within));
        const ssize_t r = ::pread(part.fd, buf + got, want, within);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw EInOutError(std::strerror(errno), errno);
        }
        if (r == 0) break;  // the part shrank since it was opened
        got += static_cast<size_t>(r);
        pos_ += r;
    }
    return got;
}

bool RawFile::Create(const std::string& path, const std::string& root) {
    Close();
    const bool below = !root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0;
    const std::string top = below ? root : ExtractFilePath(path);
    const std::string_view relative = std::string_view(path).substr(top.size());
    const SignalsHeld held;
    const int fd = platform::CreateFileBelow(top, relative);
    if (fd < 0) return false;
    fd_ = fd;
    pos_ = 0;
    path_ = path;
    slot_ = RegisterOutput(fd, top, relative);
    return true;
}

bool RawFile::Close() {
    ReleaseOutput(slot_, false);
    slot_ = -1;
    if (fd_ < 0) return false;
    int r = ::close(fd_);
    for (size_t i = 1; i < parts_.size(); ++i)
        if (::close(parts_[i].fd) != 0) r = -1;
    parts_.clear();
    fd_ = -1;
    pos_ = 0;
    return r == 0;
}

bool RawFile::Discard() {
    if (fd_ < 0) return false;
    bool gone = false;
    if (slot_ >= 0) {
        ReleaseOutput(slot_, true);
        slot_ = -1;
        gone = true;
    } else {
        // Not found again at creation: the name goes only while it is still this file.
        struct stat mine {}, named {};
        gone = ::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
               mine.st_ino == named.st_ino && ::unlink(path_.c_str()) == 0;
        if (!gone) (void)::ftruncate(fd_, 0);  // at least nothing of it looks whole
    }
    Close();
    return gone;
}

size_t RawFile::Read(void* buf, size_t n) {
    if (fd_ < 0) throw EInOutError("File not open", EBADF);
    if (!parts_.empty()) return ReadParts(static_cast<uint8_t*>(buf), n);
    size_t got = 0;
    auto* p = static_cast<uint8_t*>(buf);
    while (got < n) {
        const ssize_t r = ::pread(fd_, p + got, n - got, pos_);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw EInOutError(std::strerror(errno), errno);
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
        pos_ += r;
    }
    return got;
}

size_t RawFile::Write(const void* buf, size_t n) {
    if (fd_ < 0) throw EInOutError("File not open", EBADF);
    if (platform::WriteAllAt(fd_, buf, n, pos_)) {
        pos_ += static_cast<int64_t>(n);
        return n;
    }
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return 0;  // the disk took no more
    throw EInOutError(std::strerror(errno), errno);
}

bool RawFile::Seek(int64_t pos) {
    if (fd_ < 0 || pos < 0) return false;
    pos_ = pos;
    return true;
}

int64_t RawFile::Size() const {
    if (fd_ < 0) return -1;
    if (!parts_.empty()) return parts_.back().start + parts_.back().size;
    struct stat st {};
    if (fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

// ---- streams ----

int64_t TStream::Size() {
    const int64_t here = Seek(0, SeekOrigin::Current);
    const int64_t end = Seek(0, SeekOrigin::End);
    Seek(here, SeekOrigin::Begin);
    return end;
}

void TStream::ReadBuffer(void* buf, size_t n) {
    if (n && Read(buf, n) != n) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buf, size_t n) {
    if (n && Write(buf, n) != n) throw EStreamError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& src, int64_t n) {
    if (n == 0) {
        src.Seek(0, SeekOrigin::Begin);
        n = src.Size();
    }
    std::vector<uint8_t> buf(0x8000);
    int64_t left = n;
    while (left > 0) {
        const size_t k = static_cast<size_t>(left < 0x8000 ? left : 0x8000);
        src.ReadBuffer(buf.data(), k);
        WriteBuffer(buf.data(), k);
        left -= static_cast<int64_t>(k);
    }
    return n;
}

TFileStream::TFileStream(const std::string& path, FileMode mode) { Open(path, mode); }

TFileStream::~TFileStream() { CloseHandle(); }

void TFileStream::Open(const std::string& path, FileMode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case FileMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case FileMode::OpenRead: flags |= O_RDONLY; break;
        case FileMode::OpenWrite: flags |= O_WRONLY; break;
        case FileMode::OpenReadWrite: flags |= O_RDWR; break;
    }
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ < 0) throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    path_ = path;
}

void TFileStream::CloseHandle() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

size_t TFileStream::Read(void* buf, size_t n) {
    size_t got = 0;
    auto* p = static_cast<uint8_t*>(buf);
    while (got < n) {
        const ssize_t r = ::read(fd_, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

size_t TFileStream::Write(const void* buf, size_t n) {
    size_t put = 0;
    const auto* p = static_cast<const uint8_t*>(buf);
    while (put < n) {
        const ssize_t r = ::write(fd_, p + put, n - put);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        put += static_cast<size_t>(r);
    }
    return put;
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
    const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    const off_t r = ::lseek(fd_, offset, whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

// ---- temporary files ----

std::string TempDirectory() {
    const char* t = std::getenv("TMPDIR");
    std::string d = (t && *t) ? t : "/tmp";
    if (d.size() > 255) d = "/tmp";
    return AppendSlash(d);
}

std::string MakeTempFileName() {
    std::string name;
    const int fd = platform::CreateNamedTemp(TempDirectory(), "BH", name);
    if (fd < 0) throw EFOpenError(ErrorText(err::OpenError));
    ::close(fd);
    // An interrupted run may still take it away (see DeleteFile).
    platform::RegisterTemp(name);
    return name;
}

// ---- files and directories ----

bool FileExists(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    return S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileFound(const std::string& pathOrMask) {
    if (pathOrMask.empty()) return false;
    const std::string p = BackslashToSlash(pathOrMask);
    const std::string name = p.substr(ExtractFilePath(p).size());
    if (!IsWildcard(name)) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0;
    }
    const std::string dir = ExtractFilePath(p);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (MatchSpec(e->d_name, name, true)) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

namespace {

// Every missing directory of the path, following links as the path does.
bool ForceDirectoriesPlain(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return false;
    if (DirectoryExists(dir)) return true;
    const std::string parent = ExtractFileDir(dir);
    if (!parent.empty() && parent != dir && !DirectoryExists(parent) && !ForceDirectoriesPlain(parent)) return false;
    return platform::MkdirAt(AT_FDCWD, dir.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(dir));
}

}  // namespace

bool ForceDirectories(const std::string& dir) {
    const RunState& r = RunCtx();
    const std::string& root = r.OutputRoot;
    const std::string slashed = AppendSlash(dir);
    if (!r.Active() || root.empty() || slashed.compare(0, root.size(), root) != 0) return ForceDirectoriesPlain(dir);
    // The root is the user's choice and may be a link; below it nothing is.
    if (!ForceDirectoriesPlain(root)) return false;
    const int top = platform::Open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return false;
    const int made = platform::OpenDirBelow(top, std::string_view(slashed).substr(root.size()), true);
    ::close(top);
    if (made < 0) return false;
    ::close(made);
    return true;
}

std::string ResolveNameNoCase(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) == 0) return path;
    const std::string dir = ExtractFilePath(path);
    const std::string name = path.substr(dir.size());
    if (name.empty()) return path;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return path;
    std::string found = path;
    while (const dirent* e = ::readdir(d))
        if (SameText(e->d_name, name)) {
            found = dir + e->d_name;
            break;
        }
    ::closedir(d);
    return found;
}

bool DeleteFile(const std::string& path) {
    platform::UnregisterTemp(path);
    return ::unlink(path.c_str()) == 0;
}

std::string GetCurrentDir() {
    std::vector<char> buf(4096);
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return ".";
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

bool SetCurrentDir(const std::string& dir) { return !dir.empty() && ::chdir(dir.c_str()) == 0; }

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_size;
}

bool GetFileDosDate(const std::string& path, uint32_t& stamp) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    stamp = TimeToDosDate(st.st_mtime);
    return true;
}

static bool StampToTimes(uint32_t stamp, struct timespec (&ts)[2]) {
    time_t t;
    if (!DosDateToTime(stamp, t)) return false;
    ts[0].tv_sec = t;
    ts[0].tv_nsec = 0;
    ts[1] = ts[0];
    return true;
}

bool SetFileDosDate(const std::string& path, uint32_t stamp) {
    struct timespec ts[2];
    return StampToTimes(stamp, ts) && ::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetFileDosDate(int fd, uint32_t stamp) {
    struct timespec ts[2];
    return fd >= 0 && StampToTimes(stamp, ts) && ::futimens(fd, ts) == 0;
}

int FileGetAttr(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    int a = static_cast<int>(faArchive);
    if (S_ISDIR(st.st_mode)) a |= static_cast<int>(faDirectory);
    // The owner's write bit, not access(): root may write anything.
    if (!(st.st_mode & S_IWUSR)) a |= static_cast<int>(faReadOnly);
    return a;
}

namespace {
// A path that is not a symbolic link; its attributes may be changed.
bool NotALink(const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
}
}  // namespace

bool FileSetAttr(const std::string& path, uint32_t dosAttr) {
    struct stat st {};
    if (!NotALink(path, st)) return false;
    if (!(dosAttr & faReadOnly)) return true;
    return ::chmod(path.c_str(), st.st_mode & 0555) == 0;
}

bool FileSetAttr(int fd, uint32_t dosAttr) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    if (!(dosAttr & faReadOnly)) return true;
    return ::fchmod(fd, st.st_mode & 0555) == 0;
}

namespace {
thread_local uint32_t t_modeMask = 0777;
}

void SetUnixModeMask(uint32_t mask) { t_modeMask = mask & 0777; }
uint32_t UnixModeMask() { return t_modeMask; }

bool FileSetUnixMode(const std::string& path, uint32_t mode) {
    struct stat st {};
    return NotALink(path, st) && ::chmod(path.c_str(), static_cast<mode_t>(mode & t_modeMask)) == 0;
}

bool FileSetUnixMode(int fd, uint32_t mode) {
    return fd >= 0 && ::fchmod(fd, static_cast<mode_t>(mode & t_modeMask)) == 0;
}

bool IsPlainFile(const std::string& path) {
    const int a = FileGetAttr(path);
    return a >= 0 && (a & (faReadOnly | faSysFile | faHidden | faDirectory | faVolumeID)) == 0;
}

uint64_t AvailableMemory() {
    uint64_t avail = 0;
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                avail = static_cast<uint64_t>(kib) * 1024;
                break;
            }
        std::fclose(f);
    }
    if (avail == 0) avail = static_cast<uint64_t>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < avail) avail = lim.rlim_cur;
    return avail;
}

}  // namespace vorpex
