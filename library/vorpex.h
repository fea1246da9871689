/* The five exports of libvorpex.so. Texts are zero-terminated UTF-8 strings
   that the library copies at once; flags are 32-bit integers of which only the
   low 16 bits are tested (any non-zero value there is true). Owner is the
   caller's top-level QWidget* or NULL. Jobs block until done; not reentrant. */
#ifndef VORPEX_VORPEX_H
#define VORPEX_VORPEX_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void _Extract(void* Owner, const char* Caption, const char* ArchivePath, const char* TargetDir,
              const char* FileMask, int32_t UseStoredDirs, int32_t OverwriteWithoutAsking);
/* 0xFFFF for true, 0 for false; test the low 16 bits only. */
int32_t _Verify(void* Owner, const char* Caption, const char* ArchivePath);
/* Files: NULL-terminated array of paths. Reserved is not read. */
void _Zip(void* Owner, const char* Caption, const char* ArchivePath, const char* const* Files,
          int32_t StoreDirs, int32_t Reserved);
/* The same pointer to "1.22" on every call; do not free. */
const char* GetVer(void);
void _About(int32_t Unused);

typedef void (*VorpexExtractFn)(void*, const char*, const char*, const char*, const char*, int32_t, int32_t);
typedef int32_t (*VorpexVerifyFn)(void*, const char*, const char*);
typedef void (*VorpexZipFn)(void*, const char*, const char*, const char* const*, int32_t, int32_t);
typedef const char* (*VorpexGetVerFn)(void);
typedef void (*VorpexAboutFn)(int32_t);

#ifdef __cplusplus
}
#endif
#endif
