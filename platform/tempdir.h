// Private scratch directories: somewhere to let an extraction write without
// touching anything the user owns, and the means to clear it again.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// Creates a new directory only this user can enter, named prefix + six random
// characters, in $TMPDIR (default /tmp). Returns its path, or "" on failure.
std::string MakePrivateTempDir(std::string_view prefix);

// Deletes a directory with everything in it. Symbolic links are removed, never
// followed; directories without write or search permission are opened up
// first. Failures are skipped: whatever cannot go stays. Nothing happens when
// the path is not a directory.
void DeleteTree(const std::string& dir);

// The path below dir whose components match relative ("/"-separated) without
// regard to letter case, preferring the exact spelling. Only a regular file is
// returned (symbolic links are not followed); "" when there is none.
std::string FindFileNoCase(const std::string& dir, std::string_view relative);

}  // namespace platform
