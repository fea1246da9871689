// The .jar association through the desktop's XDG files: our desktop entry
// kavelin.desktop in $XDG_DATA_HOME/applications and the default application
// for the two JAR MIME types in $XDG_CONFIG_HOME/mimeapps.list.
//
// An installed kavelin ships a kavelin.desktop of the same name in
// $XDG_DATA_DIRS/applications. The per-user entry is that file with Exec
// naming the running program, and it takes the installed one's place while it
// exists (the user's directory comes first); the default in mimeapps.list
// names the one desktop-file id either way.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::string_view kDesktopFileName = "kavelin.desktop";

// $XDG_DATA_HOME or ~/.local/share; $XDG_CONFIG_HOME or ~/.config. A value
// that is not an absolute path is ignored, as the base directory rules say.
std::string XdgDataHome();
std::string XdgConfigHome();
std::string DesktopFilePath();
std::string MimeAppsPath();
// $XDG_DATA_DIRS (or /usr/local/share and /usr/share), absolute entries only,
// without trailing slashes; the first installed kavelin.desktop there, or "".
std::vector<std::string> XdgDataDirs();
std::string InstalledDesktopFilePath();

// One Exec argument quoted as the desktop entry rules want it: in double
// quotes when it holds a reserved character, with the string escapes on top.
std::string QuoteExecArgument(std::string_view arg);

// The per-user entry for program: the installed desktop file's lines with
// Exec = program and "%f", and TryExec = program.
std::string DesktopEntry(std::string_view program);

// True when a kavelin.desktop exists (ours or the installed one) and
// mimeapps.list names it as the default for both application/java-archive
// and application/x-java-archive.
bool IsAssociated();

// Writes the per-user desktop entry and makes it the default for both MIME
// types: our name first on their lines, the earlier defaults kept after it,
// every other line left alone. On failure returns false with a
// sentence naming the file in error.
bool Associate(std::string_view program, std::string& error);

// Removes the per-user desktop entry and our name from the two default lines
// (the line goes when nothing else is left on it); an installed entry stays.
// Failures are silent.
void Dissociate();

}  // namespace platform
