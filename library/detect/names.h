// Stored entry names as shown: UTF-8 kept (repaired), other 8-bit names read as the DOS
// code page 437, and "\\" turned into "/".
#pragma once
#include <string>
#include <string_view>

namespace vorpex {

// The name shown and matched for a stored name; utf8 is the archive's own
// statement that the name is UTF-8 (the ZIP flag bit 11), and what breaks
// that statement becomes U+FFFD.
std::string ShownEntryName(std::string_view stored, bool utf8);

}  // namespace vorpex
