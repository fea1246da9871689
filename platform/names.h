// File-name rules of the desktop tool: the extension test and the cap on
// names handed over by a drop.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The extension as the file-name functions define it: from the last "." that
// stands after the last "/" to the end, dot included; empty without such a dot.
std::string_view FileExtension(std::string_view path);

// True when the extension is ".jar" in any letter case, and nothing else.
bool IsJarName(std::string_view path);

// A dropped name is read into a buffer of 2049 characters, so at most 2048
// of it arrive.
constexpr size_t kMaxDroppedName = 2048;

// The name cut to kMaxDroppedName bytes, without splitting a UTF-8 sequence.
std::string CapDroppedName(std::string_view name);

}  // namespace platform
