// The central directory rules on arbitrary bytes held in memory: the end
// record, the ZIP64 locator and end record, the shift of data in front, and
// every record's ZIP64 fields, central and local. The first byte picks a
// self-extractor base, or reads the bytes as a split archive's disks of
// 2^(10+k) bytes each; the walk must end, never read outside the bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "library/zip/centraldir.h"
#include "library/zip/splitset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorpex::zip;
    if (size == 0) return 0;
    const int64_t sfxBase = data[0] % 4 == 0 ? data[0] : 0;
    const uint8_t* file = data + 1;
    const int64_t fileSize = static_cast<int64_t>(size - 1);
    const ReadAtFn read = [&](int64_t off, void* dst, size_t n) -> size_t {
        if (off < 0 || off >= fileSize) return 0;
        const size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), fileSize - off));
        std::memcpy(dst, file + off, k);
        return k;
    };
    std::vector<int64_t> disks;
    if (data[0] % 4 == 1)
        for (int64_t at = 0; at < fileSize || disks.empty(); at += int64_t{1} << (10 + (data[0] >> 2) % 8))
            disks.push_back(at);
    LastDiskNumber(read, fileSize);
    CentralDirectory cd;
    if (LocateCentralDirectory(read, fileSize, sfxBase, cd, disks) != 0) return 0;
    CentralWalk walk(read, cd);
    while (walk.Next() == CentralWalk::Step::Record) {
        // Every size and position the walk hands on is one a reader may use.
        if (walk.CompressedSize() < 0 || walk.UncompressedSize() < 0 || walk.Disk() < 0) __builtin_trap();
        if (walk.HasLocal() && (walk.LocalPos() < 0 || walk.LocalPos() + walk.CompressedSize() > fileSize))
            __builtin_trap();
    }
    Zip64Fields f;
    f.usize = f.csize = f.local = 0xFFFFFFFF;
    f.disk = 0xFFFF;
    ApplyZip64Extra(file, size - 1, f);
    int64_t u = 0, c = 0;
    LocalZip64Sizes(file, size - 1, u, c);
    return 0;
}
