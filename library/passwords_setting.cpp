// The password setting, apart from the reader table so that a program
// that needs only the setting does not link every reader.
#include <cstdlib>
#include <string_view>

#include "library/dispatch.h"

namespace vorpex {

std::vector<std::string> PasswordsSetting() {
    std::vector<std::string> out;
    const char* env = std::getenv("VORPEX_PASSWORDS");
    if (!env) return out;
    std::string_view rest(env);
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) out.emplace_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return out;
}

}  // namespace vorpex
