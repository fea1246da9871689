// Archive type detection: what kind of archive a file is and where its data
// begin, by signature (plain files), string resources, the image end and the
// ZIP end record (executables), and the tar header checksum (.tar names).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "library/base/awkmain.h"
#include "library/detect/reader.h"

namespace vorpex {

struct DetectResult {
    TArcType type = atNA;
    int64_t archiveStart = 1;  // 1-based
    int64_t archiveSize = 0;
    uint32_t archiveDate = 29221;  // DOS stamp of the file
    // Set when the executable passes ran: the library-wide SfxZipOffset then
    // takes sfxZipOffset (0 unless a string resource located a ZIP).
    bool sfxZipOffsetSet = false;
    int64_t sfxZipOffset = 0;
    bool opened = false;       // the file could be opened (the fields below the type are valid)
    bool closeFailed = false;  // the file could not be closed again
};

// Detection over an open file. path only serves the tar extension rule.
// archiveDate is left at 29221; DetectArcTypeFile fills it.
DetectResult DetectArcType(const RandomReader& r, std::string_view path, int zipCmntBufSize);

// Detection of the file at path: empty path atNA, unreadable atFileError.
DetectResult DetectArcTypeFile(const std::string& path, int zipCmntBufSize);

// The detector installed into the components: runs DetectArcTypeFile on
// ArchiveFile and stores the results (raising 25115 when closing fails).
void DetectComponent(TZipCommon& component);

// Installs DetectComponent as the components' type detection. Linking the
// lister's directory read installs it as well.
void InstallArcTypeDetection();

// Helpers shared with the walks.
// True when the ARC entry chain from start ends in a PAK extension block.
bool ArcChainEndsAsPak(const RandomReader& r, int64_t start);
// The tar header checksum test of the 512 bytes at off.
bool TarChecksumOk(const RandomReader& r, int64_t off);

}  // namespace vorpex
