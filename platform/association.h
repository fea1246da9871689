// The .jar association through the desktop's XDG files: our desktop entry
// kavelin.desktop in $XDG_DATA_HOME/applications and the default application
// for the two JAR MIME types in $XDG_CONFIG_HOME/mimeapps.list.
#pragma once
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kDesktopFileName = "kavelin.desktop";

// $XDG_DATA_HOME or ~/.local/share; $XDG_CONFIG_HOME or ~/.config. A value
// that is not an absolute path is ignored, as the base directory rules say.
std::string XdgDataHome();
std::string XdgConfigHome();
std::string DesktopFilePath();
std::string MimeAppsPath();

// One Exec argument quoted as the desktop entry rules want it: in double
// quotes when it holds a reserved character, with the string escapes on top.
std::string QuoteExecArgument(std::string_view arg);

// True when our desktop entry exists and mimeapps.list names it as the
// default for both application/java-archive and application/x-java-archive.
bool IsAssociated();

// Writes the desktop entry (Exec = program and "%f") and makes it the default
// for both MIME types, leaving every other line alone. On failure returns
// false with a sentence naming the file in error.
bool Associate(std::string_view program, std::string& error);

// Removes our desktop entry and our name from the two default lines (the line
// goes when nothing else is left on it). Failures are silent.
void Dissociate();

}  // namespace platform
