// The archive type values: identifiers, the signature
// classifier, and what the formats' rows (formats.h) say of each value: the
// jobs offered and the method names.
#pragma once
#include <cstdint>
#include <string>

#include "library/base/awkmain.h"

namespace vorpex {

inline constexpr int kArcTypeCount = 27;

// The identifier of each value ("atNA" ... "atZOO"): what listings and the
// corpus manifests print; "atUnknown" for a value outside the enumeration.
const char* ArcTypeId(int type);

// Whether the library's jobs extract or test a type (the formats' rows say).
bool CanExtract(int type);
bool CanTest(int type);

// Where the four signature bytes were found.
enum class SigContext { Plain, InsideExe };

// Classifies four bytes (little-endian value, byte 0 lowest). archiveStart is
// set to 7717 for the header-less ARC self-extractors and left alone otherwise.
TArcType ClassifySignature(SigContext context, uint32_t signature, int64_t& archiveStart);

// The method name shown for an entry; "Unknown" for anything not listed.
// zipFlags are the general-purpose flags (ZIP Deflate gets a letter from them);
// aesStrength 1, 2 or 3 adds "+AES-128", "+AES-192" or "+AES-256".
std::string MethodName(TArcType type, int methodNum, unsigned zipFlags = 0, int aesStrength = 0);

}  // namespace vorpex
