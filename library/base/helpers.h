// Small shared routines: path and name handling, wildcard matching, octal
// fields, volume names, the progress rule and the ratio. "/" is the
// separator; "\" in stored names and masks is turned into "/".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vorpex {

// Every "\" becomes "/", the separator used everywhere.
std::string BackslashToSlash(std::string_view text);

// A non-empty path not ending in "/" gets one; "" stays "".
std::string AppendSlash(std::string_view path);

// Removes a leading "/" or a drive prefix ("C:" or "C:/").
std::string StripDrive(std::string_view path);

// Directory part including its trailing "/" ("" when there is none), and the
// name after the last "/".
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);
// Directory part without the trailing "/" ("/" stays "/").
std::string ExtractFileDir(std::string_view path);

// Octal digits read left to right; every other byte is skipped.
int64_t OctalToInt(std::string_view text);

// Next volume of a multi-volume archive: base.A01 .. base.A99, base.100 ..
// base.999, then "". Counter is decimal text and is written back; a counter
// that is not a number throws EConvertError.
std::string NextVolumeName(std::string_view archivePath, std::string& counter);

// Contains "*" or "?".
bool IsWildcard(std::string_view text);

// Symmetric wildcard comparison ("*" and "?" on either side, ASCII letters
// without regard to case). NamesOnly compares the name parts only. Runs in
// O(|a|*|b|) time whatever the stars.
bool MatchSpec(std::string_view a, std::string_view b, bool namesOnly);

// The progress rule: true when a progress event is due. LastPercent holds the
// last whole percentage computed.
bool PercentDue(bool force, uint8_t step, uint8_t& lastPercent, int64_t total, int64_t done);

// Space saved in percent.
uint8_t CalcRatio(int64_t compressed, int64_t uncompressed);

// ASCII case helpers.
bool SameText(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view s);

// Little-endian field readers for header records (callers check bounds).
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutLE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace vorpex
