// Types shared by kavelin's ZIP directory reader and its main window.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/files.h"

namespace kavelin {

// Result codes of the directory reader.
constexpr int32_t zrOk = 0;
constexpr int32_t zrBadDirectory = -9;
constexpr int32_t zrNoMoreEntries = -10;
constexpr int32_t zrFileError = -11;
constexpr int32_t zrNotZip = -12;
constexpr int32_t zrMissingParameter = -500;

// Status of a listing report.
constexpr int32_t rsEntry = -1001;
constexpr int32_t rsTotals = -1005;

// Names keep at most kZipNameSize - 1 characters and a terminating zero.
constexpr int kZipNameSize = 260;

// One open central directory. Buffer is null while no directory is open; the
// fields of the last parsed entry stay readable after the handle is closed.
struct TZipDirHandle {
    TZipDirHandle() = default;
    ~TZipDirHandle();
    TZipDirHandle(const TZipDirHandle&) = delete;
    TZipDirHandle& operator=(const TZipDirHandle&) = delete;

    std::unique_ptr<uint8_t[]> Buffer;  // the directory, one byte larger than BufferSize
    int32_t BufferSize = 0;
    int32_t Position = 0;    // offset of the next central record in Buffer
    uint32_t DateTime = 0;   // DOS time in the low 16 bits, DOS date in the high 16 bits
    int32_t Size = 0;
    int32_t PackedSize = 0;
    int32_t HeaderOffset = 0;
    int64_t WideSize = 0;    // the sizes with the ZIP64 field applied
    int64_t WidePacked = 0;
    char Name[kZipNameSize] = {};  // "/"-separated, zero-terminated
    uint16_t Method = 0;
    uint8_t Attributes = 0;  // DOS attribute byte; 0 for entries made on other hosts
    platform::File Archive;
};

// The record handed to the listing callback, once per entry and once for the totals.
struct TZipEntryReport {
    char Name[kZipNameSize];
    uint32_t DateTime;
    int32_t Size;
    int32_t PackedSize;
    int32_t Attributes;
    uint16_t Method;
    uint8_t Ratio;
    int32_t Status;
};

// count is 0 for every entry record and the number of reported entries for the
// totals record. The record is reused: copy what you keep.
using TZipReportProc = std::function<void(int32_t count, TZipEntryReport* report)>;

}  // namespace kavelin
