// Small stored-only ZIP archives made in the test, for manifests the corpus
// does not have (zero bytes, lone CRs, other spellings).
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kavelintest {

inline uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void Put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Writes name/data pairs as stored entries. claimed, when given, replaces
// the uncompressed sizes the central directory states (the data stays small).
inline void WriteStoredZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                           const std::vector<uint32_t>& claimed = {}) {
    std::string out, central;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, data] = entries[i];
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = Crc32(data);
        const uint32_t size = static_cast<uint32_t>(data.size());
        Put32(out, 0x04034b50);
        Put16(out, 10); Put16(out, 0); Put16(out, 0);  // version, flags, method
        Put16(out, 0); Put16(out, 0x21);               // time, date (1980-01-01)
        Put32(out, crc); Put32(out, size); Put32(out, size);
        Put16(out, static_cast<uint32_t>(name.size())); Put16(out, 0);
        out += name;
        out += data;
        Put32(central, 0x02014b50);
        Put16(central, 20); Put16(central, 10); Put16(central, 0); Put16(central, 0);
        Put16(central, 0); Put16(central, 0x21);
        Put32(central, crc); Put32(central, size); Put32(central, i < claimed.size() ? claimed[i] : size);
        Put16(central, static_cast<uint32_t>(name.size()));
        Put16(central, 0); Put16(central, 0); Put16(central, 0); Put16(central, 0);
        Put32(central, 0); Put32(central, offset);
        central += name;
    }
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0); Put16(out, 0);
    Put16(out, static_cast<uint32_t>(entries.size())); Put16(out, static_cast<uint32_t>(entries.size()));
    Put32(out, static_cast<uint32_t>(central.size())); Put32(out, centralOffset);
    Put16(out, 0);
    std::ofstream(path, std::ios::binary) << out;
}

}  // namespace kavelintest
