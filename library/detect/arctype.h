// The archive type table: display names, the sets of types that can be
// extracted and tested, the signature classifier and the method names.
#pragma once
#include <cstdint>
#include <string>

#include "library/base/awkmain.h"

namespace vorpex {

inline constexpr int kArcTypeCount = 27;

// One display name per value, blank-padded to 10 characters (the LZH SFX
// entry is 7 characters and a tab). Nothing reads it; it is kept for callers
// that show a type.
extern const char* const ArcTypeNames[kArcTypeCount];

// Bit n set when value n is in the set.
inline constexpr uint32_t ExtractTypes = 0x07E1EFF0u;
inline constexpr uint32_t TestTypes = 0x07F9EFF0u;

inline bool CanExtract(int type) { return type >= 0 && type <= 31 && ((ExtractTypes >> type) & 1u); }
inline bool CanTest(int type) { return type >= 0 && type <= 31 && ((TestTypes >> type) & 1u); }

// Where the four signature bytes were found.
enum class SigContext { Plain, InsideExe };

// Classifies four bytes (little-endian value, byte 0 lowest). archiveStart is
// set to 7717 for the header-less ARC self-extractors and left alone otherwise.
TArcType ClassifySignature(SigContext context, uint32_t signature, int64_t& archiveStart);

// The method name shown for an entry; "Unknown" for anything not listed.
// zipFlags are the general-purpose flags (ZIP Deflate gets a letter from them).
std::string MethodName(TArcType type, int methodNum, unsigned zipFlags = 0);

}  // namespace vorpex
