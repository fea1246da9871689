#include "library/dispatch.h"

#include <cstdlib>
#include <string_view>

#include "library/zip/unzip.h"

// The other readers join as they are built (one header per unit).
#if __has_include("library/readers/ungzip.h")
#include "library/readers/ungzip.h"
#define VORPEX_HAVE_UNGZIP 1
#endif
#if __has_include("library/readers/untar.h")
#include "library/readers/untar.h"
#define VORPEX_HAVE_UNTAR 1
#endif
#if __has_include("library/readers/unarj.h")
#include "library/readers/unarj.h"
#define VORPEX_HAVE_UNARJ 1
#endif
#if __has_include("library/readers/unlha.h")
#include "library/readers/unlha.h"
#define VORPEX_HAVE_UNLHA 1
#endif
#if __has_include("library/readers/unarc.h")
#include "library/readers/unarc.h"
#define VORPEX_HAVE_UNARC 1
#endif
#if __has_include("library/readers/unzoo.h")
#include "library/readers/unzoo.h"
#define VORPEX_HAVE_UNZOO 1
#endif
#if __has_include("library/readers/unbh.h")
#include "library/readers/unbh.h"
#define VORPEX_HAVE_UNBH 1
#endif
#if __has_include("library/readers/uncab.h")
#include "library/readers/uncab.h"
#define VORPEX_HAVE_UNCAB 1
#endif
#if __has_include("library/readers/unrar.h")
#include "library/readers/unrar.h"
#define VORPEX_HAVE_UNRAR 1
#endif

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

// Every reader that is built in; the others are refused like unsupported types.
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
#ifdef VORPEX_HAVE_UNARC
        case atARC:
        case atArcExe: return std::make_unique<TUnARC>(owner);
#endif
#ifdef VORPEX_HAVE_UNARJ
        case atARJ:
        case atArjExe: return std::make_unique<TUnARJ>(owner);
#endif
#ifdef VORPEX_HAVE_UNBH
        case atBH:
        case atBHExe: return std::make_unique<TUnBH>(owner);
#endif
#ifdef VORPEX_HAVE_UNCAB
        case atCAB: return std::make_unique<TUnCAB>(owner);
#endif
#ifdef VORPEX_HAVE_UNGZIP
        case atGZip: return std::make_unique<TUnGZIP>(owner);
#endif
#ifdef VORPEX_HAVE_UNLHA
        case atLHA:
        case atLhaExe:
        case atLZH:
        case atLzhExe: return std::make_unique<TUnLHA>(owner);
#endif
#ifdef VORPEX_HAVE_UNRAR
        case atRAR:
        case atRarExe: {
            auto r = std::make_unique<TUnRAR>(owner);
            r->ProgressNotify = TProgressNotify::Five;
            return r;
        }
#endif
#ifdef VORPEX_HAVE_UNTAR
        case atTAR: return std::make_unique<TUnTAR>(owner);
#endif
#ifdef VORPEX_HAVE_UNZOO
        case atZOO: return std::make_unique<TUnZOO>(owner);
#endif
        default:
            return nullptr;
    }
}

}  // namespace vorpex
