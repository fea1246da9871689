#include "platform/names.h"

namespace platform {

std::string_view FileExtension(std::string_view path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    const size_t sep = path.rfind('/');
    if (sep != std::string_view::npos && sep > dot) return {};
    return path.substr(dot);
}

bool IsJarName(std::string_view path) {
    const std::string_view ext = FileExtension(path);
    if (ext.size() != 4) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return ext[0] == '.' && lower(ext[1]) == 'j' && lower(ext[2]) == 'a' && lower(ext[3]) == 'r';
}

std::string CapDroppedName(std::string_view name) {
    if (name.size() <= kMaxDroppedName) return std::string(name);
    size_t n = kMaxDroppedName;
    // Back off over continuation bytes so the cut lands on a character start.
    size_t back = 0;
    while (back < 3 && n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) {
        --n;
        ++back;
    }
    if ((static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) n = kMaxDroppedName;
    return std::string(name.substr(0, n));
}

}  // namespace platform
