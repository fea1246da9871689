// Stored names and masks come straight from archives: no name may leave
// ExtractDir, and matching must stay fast whatever the stars.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "library/base/awkmain.h"
#include "library/base/helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool storedDirs = data[0] & 1;
    const bool namesOnly = data[0] & 2;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = rest.find('\0');
    const std::string_view a = rest.substr(0, cut);
    const std::string_view b = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

    (void)vorpex::MatchSpec(a, b, namesOnly);

    static vorpex::TUnBase c;
    static bool init = false;
    if (!init) {
        c.SetExtractDir("/out/x");
        init = true;
    }
    c.UseStoredDirs = storedDirs;
    const std::string name(a);
    c.SetEntryName(name);
    if (name.empty()) return 0;
    const std::string& f = c.FileName;
    if (f.rfind("/out/x/", 0) != 0) abort();
    const std::string tail = "/" + f.substr(7);
    if (tail.find("/../") != std::string::npos || tail.find("/./") != std::string::npos) abort();
    if (tail.size() >= 3 && tail.compare(tail.size() - 3, 3, "/..") == 0) abort();
    return 0;
}
