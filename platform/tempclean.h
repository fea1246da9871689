// Private directories that outlive their process: removed when the process is
// ended by a signal, and by the next start when it died without a chance to.
// A process's directories are named <name>-<pid>-XXXXXX in $TMPDIR, so that
// anyone can tell whose they are.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// name + "-" + this process's id + "-": the prefix for MakePrivateTempDir.
std::string ProcessTempPrefix(std::string_view name);

// $TMPDIR when it is an absolute path, else /tmp; no trailing slash.
std::string TempBase();

// Deletes the directories <name>-<pid>-* in TempBase() that this user owns and
// whose process no longer exists. Links and other users' files stay.
void RemoveStaleTempDirs(std::string_view name);

// On SIGTERM, SIGINT and SIGHUP (those not ignored at the call) deletes this
// process's directories <name>-<pid>-* in TempBase(), then ends the process by
// the same signal. The handler uses only async-signal-safe calls.
void RemoveTempDirsOnSignals(std::string_view name);

}  // namespace platform
