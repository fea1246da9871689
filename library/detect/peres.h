// Our own reader of a Windows executable's headers: the string resources
// (RT_STRING) and the end of the section data, where self-extractors keep
// their archive. Only bytes are read; no code of the file ever runs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "library/detect/reader.h"

namespace vorpex {

// The string resource `id` (first language found), as 8-bit text (characters
// above 0x7F become "?"), cut to maxChars characters. Nothing when the file
// is not a PE image, has no such string, or any structure is out of bounds.
std::optional<std::string> PeStringResource(const RandomReader& r, unsigned id, size_t maxChars);

// File offset just past the last section's raw data (where appended data
// begin), or -1 when the file is not a well-formed PE image.
int64_t PeOverlayOffset(const RandomReader& r);

// File offset just past everything an ELF image's headers account for (its
// header, program and section tables, segments and sections): where a Linux
// self-extractor keeps its archive. -1 when the file is not a well-formed
// ELF image.
int64_t ElfImageEnd(const RandomReader& r);

}  // namespace vorpex
