// The gzip family's member header, read alike by the lister's walk and the
// reader: gzip (1F 8B, RFC 1952), its older variant (1F 9E), and the
// compress (1F 9D), pack (1F 1E) and LZH (1F A0) files that share the lead
// byte.
#pragma once
#include <cstdint>
#include <string>

#include "library/detect/reader.h"

namespace vorpex::gzip {

inline constexpr uint8_t kLead = 0x1F;
inline constexpr uint8_t kGzip = 0x8B, kGzipOld = 0x9E, kCompress = 0x9D, kPack = 0x1E, kLzh = 0xA0;

// Header flags of the gzip kinds.
inline constexpr uint8_t kFlagHeaderCrc = 0x02;  // 1F 8B: FHCRC; 1F 9E: a continued part
inline constexpr uint8_t kFlagExtra = 0x04;
inline constexpr uint8_t kFlagName = 0x08;
inline constexpr uint8_t kFlagComment = 0x10;
inline constexpr uint8_t kFlagEncrypted = 0x20;

inline constexpr size_t kFixedSize = 10;
inline constexpr size_t kTrailerSize = 8;  // CRC-32 and size of the member's data
// Stored names longer than this are cut (the header is still passed over whole).
inline constexpr size_t kMaxName = 1024;

struct Header {
    uint8_t id = 0;  // second signature byte
    uint8_t method = 0;
    uint8_t flags = 0;
    uint32_t mtime = 0;
    bool hasName = false;
    std::string name;     // stored bytes, as they are
    int64_t dataPos = 0;  // first byte of the compressed data

    bool GzipKind() const { return id == kGzip || id == kGzipOld; }
    // The method number the decoder sees: the header's for gzip kinds, else
    // 1 (compress), 2 (pack) or 3 (LZH).
    int Method() const { return GzipKind() ? method : id == kCompress ? 1 : id == kPack ? 2 : 3; }
};

enum class Parse {
    Ok,
    NoSignature,
    Truncated,
    BadHeaderCrc,  // FHCRC does not match the header (the rest of h is filled)
};

// Reads the member header at pos.
Parse ReadHeader(const RandomReader& r, int64_t pos, Header& h);

// The archive's own file name without its directory and its last extension.
std::string NameFromArchive(const std::string& path);

}  // namespace vorpex::gzip
