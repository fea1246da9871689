// Arbitrary bytes as a ZIP file for the directory reader: the walk, the
// sniffing, the listing and the totals must stay inside their buffers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "tool/zipdir/unzip.h"

namespace {

// One in-memory file for the whole run, reached through its /proc path.
int ArchiveFd() {
    static const int fd = memfd_create("fuzz_zipdir", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ArchiveFd();
    if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
    if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    using namespace kavelin;
    TZipDirHandle h;
    for (int32_t rc = ZipFirstEntry(path.c_str(), h); rc == zrOk; rc = ZipNextEntry(h)) {
        if (h.Name[kZipNameSize - 1] != '\0') __builtin_trap();
    }
    if (h.Buffer) __builtin_trap();
    ZipCloseDir(h);

    // The first bytes double as a mask, so masks meet real entry names.
    const std::string mask(reinterpret_cast<const char*>(data), size < 12 ? size : 12);
    int32_t entries = 0;
    ListZipEntries(path.c_str(), mask.c_str(), [&](int32_t count, TZipEntryReport* r) {
        if (r->Status == rsEntry) ++entries;
        else if (count != entries) __builtin_trap();
    });
    int32_t packed = 0;
    ZipArchiveTotals(path.c_str(), packed);
    return 0;
}
