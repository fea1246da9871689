// vorpex a / vorpex d: adding files to a ZIP archive and deleting entries,
// through the ZIP writer.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/cli.h"
#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/base/osfile.h"
#include "library/zip/zipper.h"
#include "platform/fileio.h"

namespace vorpex::cli {

namespace {

// Interrupted: whatever temporary file has a name goes, then the signal
// does what it does by default. Files without names go by themselves.
void OnFatalSignal(int sig) {
    platform::RemoveRegisteredTemps();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

int AddOrDelete(const Options& o, const std::vector<std::string>& items) {
    const bool del = o.command == "d";
    std::error_code ec;
    const std::string cwd = GetCurrentDir();
    const std::string path = std::filesystem::absolute(o.archive, ec).string();
    if (ec) {
        ErrorLine(o.archive, ErrorText(err::InvalidFileName), err::InvalidFileName);
        return kArchiveFailed;
    }
    if (del && !FileExists(path)) {
        ErrorLine(o.archive, ErrorText(err::FileNotFound), err::FileNotFound);
        return kArchiveFailed;
    }
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction sa {};
        sa.sa_handler = OnFatalSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
    TZip z;
    bool failed = false;
    z.OnError = [&](TObject*, const std::string& fn, const std::string&, int code) {
        failed = true;
        std::string text = ErrorText(code);
        // What kept the archive from being read for an update.
        if (code == err::StreamError && !z.Refusal().empty()) text += ": " + z.Refusal();
        ErrorLine(fn.empty() ? o.archive : fn, text, code);
    };
    ProgressBar bar;
    z.OnProgress = [&](TObject*, const std::string& fn, uint8_t p) { bar.Update(fn, p); };
    z.StoreDirs = !o.junkDirs;
    z.RecurseDirs = o.recurse;
    z.SetCompressMethod(o.level == 0 ? mtStore : mtDeflate);
    z.DeflateType = o.level <= 3 ? dtDeflateF : o.level <= 7 ? dtDeflateN : dtDeflateX;
    z.Threads = o.threads;
    // Stored paths are relative to where the command was given.
    z.BaseDir = cwd;
    z.SetArchiveFile(path);
    z.Switch = del ? swDelete : o.move ? swMove : swAdd;
    for (const std::string& item : items) {
        if (del) {
            z.AddFileSpec(item);
        } else {
            const std::string abs = std::filesystem::absolute(std::filesystem::path(cwd) / item, ec).string();
            z.AddFileSpec(ec ? item : abs);
        }
    }
    const bool ok = z.Execute();
    bar.Clear();
    return ok && !failed ? kOk : kEntryFailed;
}

}  // namespace vorpex::cli
