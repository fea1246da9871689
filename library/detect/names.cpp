#include "library/detect/names.h"

#include "platform/codepage.h"

namespace vorpex {

std::string ShownEntryName(std::string_view stored, bool utf8) {
    std::string name = utf8 ? platform::RepairUtf8(stored) : platform::OemNameToUtf8(stored);
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

}  // namespace vorpex
