// The library's only visible symbols.
#include "library/vorpex.h"

#include "library/front.h"

#define VORPEX_EXPORT __attribute__((visibility("default")))

extern "C" {

VORPEX_EXPORT void _Extract(void* Owner, const char* Caption, const char* ArchivePath, const char* TargetDir,
                            const char* FileMask, int32_t UseStoredDirs, int32_t OverwriteWithoutAsking) {
    vorpex::FrontExtract(Owner, Caption, ArchivePath, TargetDir, FileMask, UseStoredDirs, OverwriteWithoutAsking);
}

VORPEX_EXPORT int32_t _Verify(void* Owner, const char* Caption, const char* ArchivePath) {
    return vorpex::FrontVerify(Owner, Caption, ArchivePath);
}

VORPEX_EXPORT void _Zip(void* Owner, const char* Caption, const char* ArchivePath, const char* const* Files,
                        int32_t StoreDirs, int32_t /*Reserved*/) {
    vorpex::FrontZip(Owner, Caption, ArchivePath, Files, StoreDirs);
}

VORPEX_EXPORT const char* GetVer(void) { return vorpex::FrontVersion(); }

VORPEX_EXPORT void _About(int32_t /*Unused*/) {}

}  // extern "C"
