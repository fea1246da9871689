// The exports' work: parameter copies, the "File no exists" checks and the
// job runs. exports.cpp only turns C arguments into these calls.
#pragma once
#include <cstdint>

namespace vorpex {

// Flag arguments: only the low 16 bits count.
inline bool FlagOf(int32_t v) { return (static_cast<uint32_t>(v) & 0xFFFFu) != 0; }

void FrontExtract(void* owner, const char* caption, const char* archivePath, const char* targetDir,
                  const char* fileMask, int32_t useStoredDirs, int32_t overwriteWithoutAsking);
// 0xFFFF for true, 0 for false.
int32_t FrontVerify(void* owner, const char* caption, const char* archivePath);
void FrontZip(void* owner, const char* caption, const char* archivePath, const char* const* files,
              int32_t storeDirs);
const char* FrontVersion();

}  // namespace vorpex
