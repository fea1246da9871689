// A ZIP archive split over several files, read as one byte space:
// name.z01, name.z02, ..., name.zip (the ZIP disk numbers index the parts),
// or name.001, name.002, ... (pieces of one archive cut at fixed sizes).
// Part names are built from the given file's name, never from archive
// bytes; only regular files are taken.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "library/zip/centraldir.h"

namespace vorpex::zip {

// More parts than this are refused (err::MaxVolumes).
inline constexpr size_t kMaxParts = 999;

struct SplitSet {
    std::vector<std::string> parts;  // in order, the given file last or first; empty: not a set
    bool diskNumbered = false;       // name.z01 ... name.zip
    int error = 0;                   // 0, or why the set cannot be read
    std::string badPart;             // the part the error names
};

// The set whose last part (name.zip, whose end record says it is not the
// first disk) or first part (name.001) is path. A part that is missing is
// err::FileNotFound, one that is not a regular file err::OpenError, and a
// part shorter than the others before the last err::ReadError; each names
// the part.
SplitSet FindSplitSet(const std::string& path);

// The number of the disk the end record of a file says it is on (the ZIP64
// locator's count when the record holds all ones): 0 for an archive of one
// file, -1 when the file has no end record.
int64_t LastDiskNumber(const ReadAtFn& read, int64_t fileSize);

}  // namespace vorpex::zip
