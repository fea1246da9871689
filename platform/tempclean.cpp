#include "platform/tempclean.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// What getdents64 fills in; glibc has no public declaration of it.
struct Dirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

bool IsDotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Removes name below the directory dirFd, a whole tree when it is a directory,
// with system calls alone: this also runs inside the signal handler.
bool RemoveAt(int dirFd, const char* name, int depth) {
    if (::unlinkat(dirFd, name, 0) == 0) return true;
    if (errno != EISDIR && errno != EPERM) return errno == ENOENT;
    int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Archive entries may carry modes like 0555 or 0000: the tree is ours, open it up.
        ::fchmodat(dirFd, name, S_IRWXU, 0);
        fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
    }
    ::fchmod(fd, S_IRWXU);
    if (depth < 128) {
        alignas(8) char buf[1024];
        // Removing entries while reading may skip some: read again until a pass removes nothing.
        for (bool again = true; again;) {
            again = false;
            ::lseek(fd, 0, SEEK_SET);
            long n;
            while ((n = ::syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0)
                for (long at = 0; at < n;) {
                    const auto* e = reinterpret_cast<const Dirent64*>(buf + at);
                    at += e->reclen;
                    if (!IsDotOrDotDot(e->name) && RemoveAt(fd, e->name, depth + 1)) again = true;
                }
        }
    }
    ::close(fd);
    return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
}

// The pid in "<name>-<pid>-rest", or 0 when the name is not of that form.
pid_t OwnerOf(std::string_view entry, std::string_view name) {
    if (entry.size() <= name.size() + 1 || !entry.starts_with(name) || entry[name.size()] != '-') return 0;
    entry.remove_prefix(name.size() + 1);
    int64_t pid = 0;
    size_t i = 0;
    for (; i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && i < 10; ++i) pid = pid * 10 + (entry[i] - '0');
    if (i == 0 || i + 1 >= entry.size() || entry[i] != '-' || pid <= 0 || pid > INT32_MAX) return 0;
    return static_cast<pid_t>(pid);
}

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Filled once before the handler is installed; read only by the handler.
char g_base[4096];
char g_prefix[64];
size_t g_prefixLength = 0;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void RemoveOurs() {
    const int base = ::open(g_base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return;
    alignas(8) char buf[4096];
    for (bool again = true; again;) {
        again = false;
        ::lseek(base, 0, SEEK_SET);
        long n;
        while ((n = ::syscall(SYS_getdents64, base, buf, sizeof buf)) > 0)
            for (long at = 0; at < n;) {
                const auto* e = reinterpret_cast<const Dirent64*>(buf + at);
                at += e->reclen;
                if (std::strncmp(e->name, g_prefix, g_prefixLength) != 0) continue;
                struct stat st;
                if (::fstatat(base, e->name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
                    st.st_uid != ::geteuid())
                    continue;
                if (RemoveAt(base, e->name, 0)) again = true;
            }
    }
    ::close(base);
}

void OnSignal(int sig) {
    const int saved = errno;
    RemoveOurs();
    // Ended by the signal as it would have been without us: the parent sees which.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = saved;
}

}  // namespace

std::string ProcessTempPrefix(std::string_view name) {
    return std::string(name) + "-" + std::to_string(::getpid()) + "-";
}

std::string TempBase() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp != nullptr && *tmp == '/') ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

void RemoveStaleTempDirs(std::string_view name) {
    const std::string base = TempBase();
    DIR* d = ::opendir(base.c_str());
    if (d == nullptr) return;
    const int fd = ::dirfd(d);
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        const pid_t pid = OwnerOf(e->d_name, name);
        if (pid == 0 || pid == ::getpid()) continue;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (ProcessGone(pid)) stale.emplace_back(e->d_name);
    }
    for (const std::string& s : stale) RemoveAt(fd, s.c_str(), 0);
    ::closedir(d);
}

void RemoveTempDirsOnSignals(std::string_view name) {
    const std::string base = TempBase();
    const std::string prefix = ProcessTempPrefix(name);
    if (base.size() >= sizeof g_base || prefix.size() >= sizeof g_prefix) return;
    std::memcpy(g_base, base.c_str(), base.size() + 1);
    std::memcpy(g_prefix, prefix.c_str(), prefix.size() + 1);
    g_prefixLength = prefix.size();
    for (int sig : kSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // nohup stays nohup
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        for (int other : kSignals) sigaddset(&sa.sa_mask, other);
        ::sigaction(sig, &sa, nullptr);
    }
}

}  // namespace platform
