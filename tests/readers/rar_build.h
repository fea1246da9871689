// Crafted RAR archives of stored entries, made in the tests: the layout of
// RAR 1.5 to 4.x and that of RAR 5, each header with its CRC.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/detect/rar5_blocks.h"

namespace rarbuild {

namespace rar5 = vorpex::rar5;

// RAR 1.5 to 4.x.
inline std::string Block4(uint8_t type, uint16_t flags, const std::string& body) {
    std::string h(7, '\0');
    h[2] = static_cast<char>(type);
    h[3] = static_cast<char>(flags);
    h[4] = static_cast<char>(flags >> 8);
    const size_t size = 7 + body.size();
    h[5] = static_cast<char>(size);
    h[6] = static_cast<char>(size >> 8);
    h += body;
    const uint32_t crc = vorpex::Crc32Of(h.data() + 2, h.size() - 2);
    h[0] = static_cast<char>(crc);
    h[1] = static_cast<char>(crc >> 8);
    return h;
}

inline std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

struct Entry4 {
    std::string name, data;
    uint16_t flags = 0;
    uint32_t attr = 0100644;
    uint8_t host = 3;
};

inline std::string Archive4(const std::vector<Entry4>& entries) {
    std::string a = "Rar!\x1a\x07";
    a.push_back('\0');
    a += Block4(0x73, 0, std::string(6, '\0'));
    for (const Entry4& e : entries) {
        std::string body = Le32(static_cast<uint32_t>(e.data.size())) + Le32(static_cast<uint32_t>(e.data.size()));
        body.push_back(static_cast<char>(e.host));
        body += Le32(vorpex::Crc32Of(e.data.data(), e.data.size()));
        body += Le32(0x5A8E3100);  // 2025-04-14
        body.push_back(29);
        body.push_back(0x30);
        body.push_back(static_cast<char>(e.name.size()));
        body.push_back(static_cast<char>(e.name.size() >> 8));
        body += Le32(e.attr) + e.name;
        a += Block4(0x74, static_cast<uint16_t>(0x8000 | e.flags), body) + e.data;
    }
    return a + Block4(0x7B, 0, "");
}

// RAR 5.
inline std::string Vint(uint64_t v) {
    std::string s;
    do {
        s.push_back(static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
        v >>= 7;
    } while (v);
    return s;
}

inline std::string Header5(uint64_t type, const std::string& fields, const std::string& extra = {},
                           const std::string& data = {}, bool hasData = false, uint64_t moreFlags = 0) {
    const uint64_t flags = (extra.empty() ? 0 : 1) | (hasData ? 2 : 0) | moreFlags;
    std::string body = Vint(type) + Vint(flags);
    if (!extra.empty()) body += Vint(extra.size());
    if (hasData) body += Vint(data.size());
    body += fields + extra;
    const std::string sized = Vint(body.size()) + body;
    return Le32(vorpex::Crc32Of(sized.data(), sized.size())) + sized + data;
}

inline std::string Record5(uint64_t type, const std::string& data) {
    const std::string body = Vint(type) + data;
    return Vint(body.size()) + body;
}

struct Entry5 {
    std::string name, data;
    std::string extra;       // extra records
    bool unknownSize = false;
    bool withCrc = true;
    uint32_t crcDelta = 0;   // a damaged checksum
    bool noData = false;     // the size of data stored elsewhere (a copy)
    std::string packed;      // packed data of data (compInfo's method 1) instead of stored
    uint64_t compInfo = 0;   // dictionary and algorithm bits besides the method
    bool splitAfter = false; // continued in a next volume
};

inline std::string Archive5(const std::vector<Entry5>& entries) {
    std::string a(reinterpret_cast<const char*>(rar5::kMarker), sizeof rar5::kMarker);
    a += Header5(rar5::kMain, Vint(0));
    for (const Entry5& e : entries) {
        std::string fields = Vint((e.withCrc ? 0x04 : 0) | (e.unknownSize ? 0x08 : 0));
        fields += Vint(e.unknownSize ? 0 : e.data.size()) + Vint(0644);
        if (e.withCrc) fields += Le32(vorpex::Crc32Of(e.data.data(), e.data.size()) + e.crcDelta);
        fields += Vint(e.compInfo | (e.packed.empty() ? 0 : 1u << 7)) + Vint(1);  // Unix host
        fields += Vint(e.name.size()) + e.name;
        a += Header5(rar5::kFile, fields, e.extra, e.noData ? "" : e.packed.empty() ? e.data : e.packed, true,
                     e.splitAfter ? rar5::kSplitAfter : 0);
    }
    return a + Header5(rar5::kEnd, Vint(0));
}

}  // namespace rarbuild
