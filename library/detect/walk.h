// Header walks: one pure function per archive family that reads an archive's
// headers through a RandomReader and hands every entry to a WalkSink. They
// never match names or fire events themselves (the lister does), never read
// outside the data, always move forward, and stop with an error code when a
// header is damaged.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "library/base/awkmain.h"
#include "library/detect/reader.h"

namespace vorpex {

enum class DateKind : uint8_t { None, Dos, Unix };

struct WalkEntry {
    std::string name;  // stored bytes; "/" or "\" separate directories
    int64_t compressedSize = 0, uncompressedSize = 0;
    // What the totals add up, when it differs from the two sizes above.
    int64_t totalCompressed = -1, totalUncompressed = -1;
    uint32_t crc = 0;
    int method = 0;
    unsigned zipFlags = 0;  // ZIP general-purpose flags
    int aesStrength = 0;    // ZIP AES entries: 1, 2, 3 for 128, 192, 256-bit keys (method: the one inside)
    DateKind dateKind = DateKind::None;
    uint32_t dosDate = 0;  // DOS stamp, time in the low half
    int64_t unixTime = 0;
    int versionMadeBy = 0, versionNeeded = 0;
    int internalAttr = 0;
    uint32_t externalAttr = 0;
    bool keepAttrs = false;  // the format has no attributes: the previous values stay
    bool encrypted = false;
    bool isDir = false;
    bool honoursShowBlankDirs = false;  // ZIP, ARJ and RAR directories
    bool alwaysReport = false;          // the gzip member: no name test
    bool counted = true;                // ZIP directories are shown but not counted
    bool utf8 = false;                  // the name is UTF-8 by the archive's word
    int64_t offset = 0;      // Offset of OnRead
    int64_t headerPos = 0;   // 1-based position of the entry's header
    std::string comment;
};

// Where the walk reads and reports. Only Entry is required.
class WalkSink {
public:
    virtual ~WalkSink() = default;
    virtual void Entry(const WalkEntry& e) = 0;
    virtual void ArchiveComment(const std::string&) {}
    // A reported error: the walk goes on.
    virtual void Report(int /*code*/, const std::string& /*path*/, const std::string& /*volume*/) {}
    // An existing file for the volume an archive names next (exact name, or
    // the same name in another letter case); "" when there is none.
    virtual std::string FindVolume(const std::string& /*path*/) { return {}; }
    virtual std::unique_ptr<RandomReader> OpenVolume(const std::string& /*path*/) { return nullptr; }
};

struct WalkContext {
    const RandomReader* reader = nullptr;
    std::string archivePath;   // for names derived from it and for volume names
    TArcType type = atNA;
    int64_t archiveStart = 1;  // 1-based
    int64_t sfxZipOffset = 0;
    uint32_t archiveDate = 29221;
    uint32_t archiveAttr = 0x20;
};

struct WalkResult {
    int error = 0;  // 0: the walk ran to its end; otherwise the code to raise
    std::string path;
    std::string volume = "0";
    static WalkResult Fail(int code, const std::string& path, const std::string& volume = "0") {
        return WalkResult{code, path, volume};
    }
};

// Fixed header size of a type's walk (the lister's HeaderSize).
int WalkHeaderSize(TArcType type);

// Dispatches by ctx.type; types without a walk fail with 25202.
WalkResult WalkArchive(const WalkContext& ctx, WalkSink& sink);

WalkResult WalkArc(const WalkContext& ctx, WalkSink& sink);   // ARC and PAK
WalkResult WalkArj(const WalkContext& ctx, WalkSink& sink);
WalkResult WalkBh(const WalkContext& ctx, WalkSink& sink);
WalkResult WalkCab(const WalkContext& ctx, WalkSink& sink);
WalkResult WalkGzip(const WalkContext& ctx, WalkSink& sink);
WalkResult WalkHa(const WalkContext& ctx, WalkSink& sink);
WalkResult WalkLha(const WalkContext& ctx, WalkSink& sink);
WalkResult WalkRar(const WalkContext& ctx, WalkSink& sink);
WalkResult WalkTar(const WalkContext& ctx, WalkSink& sink);
WalkResult WalkZip(const WalkContext& ctx, WalkSink& sink);
WalkResult WalkZoo(const WalkContext& ctx, WalkSink& sink);

// Bytes up to the first zero.
inline std::string CText(const uint8_t* p, size_t n) {
    size_t k = 0;
    while (k < n && p[k]) ++k;
    return std::string(reinterpret_cast<const char*>(p), k);
}

// The file an archive names (a next volume), as it is or in another letter
// case; empty when neither is there.
std::string FindFileAnyCase(const std::string& path);

}  // namespace vorpex
