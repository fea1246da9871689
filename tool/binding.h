// Run-time binding of libvorpex.so: loaded for one extraction, unloaded after.
#pragma once
#include <QString>
#include <QStringList>

namespace kavelin {

inline constexpr const char* kLibraryName = "libvorpex.so";

// Where the library is looked for, in order: beside the program, then the
// bare name for the standard search path.
QStringList LibraryCandidates();

// Loads the first candidate that loads, calls its _Extract with owner (the
// caller's top-level QWidget* or null), the texts as UTF-8 and the flags as
// -1/0, and unloads it again. Silent when no library loads or the export is
// missing.
void ExtractFromArchive(void* owner, const QString& caption, const QString& archive, const QString& target,
                        const QString& mask, bool useStoredDirs, bool overwrite,
                        const QStringList& candidates = LibraryCandidates());

}  // namespace kavelin
