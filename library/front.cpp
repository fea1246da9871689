#include "library/front.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "library/base/osfile.h"
#include "library/code.h"

namespace vorpex {

namespace {
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// The job parameters are shared: a call made while a job runs (from a handler
// of the caller's window, or another thread) returns at once.
std::atomic<bool> g_busy{false};
class Entry {
public:
    Entry() : owns_(!g_busy.exchange(true)) {}
    ~Entry() {
        if (owns_) g_busy.store(false);
    }
    explicit operator bool() const { return owns_; }

private:
    bool owns_;
};

void NoSuchFile(const std::string& text) {
    ShowBox(nullptr, ApplicationTitle(), text, BoxIcon::Error, BoxButtons::Ok);
}
}  // namespace

void FrontExtract(void* owner, const char* caption, const char* archivePath, const char* targetDir,
                  const char* fileMask, int32_t useStoredDirs, int32_t overwriteWithoutAsking) {
    Entry entry;
    if (!entry) return;
    JobParams& job = Job();
    job.JobArchive = Text(archivePath);
    job.JobTargetDir = Text(targetDir);
    job.JobDirFlag = static_cast<uint16_t>(useStoredDirs);
    job.JobFileMask = Text(fileMask);
    if (!FileExists(job.JobArchive)) {
        NoSuchFile("File no exists : " + job.JobArchive);
        return;
    }
    try {
        RunExtractJob(owner, Text(caption), FlagOf(overwriteWithoutAsking));
    } catch (...) {
        // Nothing crosses the library boundary (out of memory, say).
    }
}

int32_t FrontVerify(void* owner, const char* caption, const char* archivePath) {
    Entry entry;
    if (!entry) return 0;
    JobParams& job = Job();
    job.JobArchive = Text(archivePath);
    if (!FileExists(job.JobArchive)) {
        NoSuchFile("File no exists: " + job.JobArchive);
        return 0;
    }
    try {
        return RunVerifyJob(owner, Text(caption)) ? 0xFFFF : 0;
    } catch (...) {
        return 0;
    }
}

void FrontZip(void* owner, const char* caption, const char* archivePath, const char* const* files,
              int32_t storeDirs) {
    Entry entry;
    if (!entry) return;
    JobParams& job = Job();
    job.JobArchive = Text(archivePath);
    if (!FileExists(job.JobArchive) && !job.JobArchive.empty()) {
        const int fd = ::open(job.JobArchive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) ::close(fd);
    }
    job.JobDirFlag = static_cast<uint16_t>(storeDirs);
    job.JobFiles.clear();
    for (const char* const* p = files; p && *p; ++p) job.JobFiles.emplace_back(*p);
    try {
        RunZipJob(owner, Text(caption));
    } catch (...) {
    }
}

const char* FrontVersion() {
    static const char kVersion[] = "1.22";
    return kVersion;
}

}  // namespace vorpex
