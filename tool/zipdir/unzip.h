// kavelin's own ZIP central directory reader: listing without decompressing.
#pragma once
#include <cstdint>

#include "tool/zipdir/ziptypes.h"

namespace kavelin {

// Opens the archive, loads its central directory and parses the first record.
// On anything but zrOk the handle is closed.
int32_t ZipFirstEntry(const char* path, TZipDirHandle& handle);
// Parses the next record; on anything but zrOk the handle is closed.
int32_t ZipNextEntry(TZipDirHandle& handle);
// Closes the file and frees the directory; safe to call more than once.
void ZipCloseDir(TZipDirHandle& handle);

// Percentage saved: 100 - packed * 100 / unpacked, 0 for an empty entry.
int32_t CompressionRatio(int32_t packed, int32_t unpacked);
// The same in 64 bits, for totals past 2 GiB: no scaling, no wrap.
int64_t CompressionRatio64(int64_t packed, int64_t unpacked);
// Turns every "\" into "/", in place.
void BackslashNames(char* text);
// Linux paths are byte strings already: the OEM conversion is the identity.
const char* OemToAnsiPath(const char* path);

// True for a file starting with a local header, or with one in its first
// 196608 bytes (a self-extracting stub); offset gets the header's offset or -1.
bool IsZipArchive(const char* path, int32_t* offset = nullptr);
// Offset of the first local header in the first three quarters of at most
// 262143 bytes, or -1. size gets the file size (0 for a header at offset 0,
// -1 when none was found).
int32_t FindLocalHeader(const char* path, int32_t* size = nullptr);
// Case-insensitive wildcard match: "?" one character, "*" any run; "*.*" and
// an empty mask match everything.
bool MatchMask(const char* mask, const char* name);
// Reports every entry matching mask, then the totals; returns the number of
// reported entries or a negative result code.
int32_t ListZipEntries(const char* path, const char* mask, const TZipReportProc& report);
// Sum of the entries' uncompressed sizes; packedTotal gets the packed sum.
// A file that is not a ZIP archive gives its own size for both.
int32_t ZipArchiveTotals(const char* path, int32_t& packedTotal);
// The same sums in 64 bits: what the window shows, a 3 GB archive included.
int64_t ZipArchiveTotals64(const char* path, int64_t& packedTotal);

}  // namespace kavelin
