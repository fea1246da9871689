#include "library/dispatch.h"

#include <cstdlib>
#include <string_view>

#include "library/readers/unarc.h"
#include "library/readers/unarj.h"
#include "library/readers/unbh.h"
#include "library/readers/unha.h"
#include "library/readers/uncab.h"
#include "library/readers/ungzip.h"
#include "library/readers/unlha.h"
#include "library/readers/unrar.h"
#include "library/readers/untar.h"
#include "library/readers/unzoo.h"
#include "library/zip/unzip.h"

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

// The extractor of each type; types without one are refused like unsupported types.
std::unique_ptr<TUnBase> CreateExtractor(TArcType type, TObject* owner) {
    switch (type) {
        case atZIP:
        case atZipExe:
        case atZip250:
        case atZip250Exe: {
            auto z = std::make_unique<TUnZIP>(owner);
            z->SetZipCmntBufSize(2000);
            z->SetPasswords(PasswordsSetting());
            z->ProgressNotify = TProgressNotify::Five;
            return z;
        }
        case atGZip: return std::make_unique<TUnGZIP>(owner);
        case atTAR: return std::make_unique<TUnTAR>(owner);
        case atARJ:
        case atArjExe: return std::make_unique<TUnARJ>(owner);
        case atLHA:
        case atLhaExe:
        case atLZH:
        case atLzhExe: return std::make_unique<TUnLHA>(owner);
        case atRAR:
        case atRarExe: {
            auto r = std::make_unique<TUnRAR>(owner);
            r->ProgressNotify = TProgressNotify::Five;
            return r;
        }
        case atCAB: return std::make_unique<TUnCAB>(owner);
        case atARC:
        case atArcExe:
        case atPAK:
        case atPakExe: return std::make_unique<TUnARC>(owner);
        case atZOO: return std::make_unique<TUnZOO>(owner);
        case atBH:
        case atBHExe: return std::make_unique<TUnBH>(owner);
        case atHA: return std::make_unique<TUnHA>(owner);
        default:
            return nullptr;
    }
}

bool ReadByCommandOnly(TArcType type) { return type == atHA || type == atPAK || type == atPakExe; }

}  // namespace vorpex
