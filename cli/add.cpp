// vorpex a / vorpex d: adding files to a ZIP archive (through the engine's
// vxe_zip_files) and deleting entries (through the ZIP writer).
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/cli.h"
#include "library/engine/vorpex_engine.h"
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

int Add(const Options& o, const std::string& path, const std::string& cwd, const std::vector<std::string>& items) {
    vxe_remove_partial_on_signals();
    struct Seen {
        const Options& o;
        ProgressBar bar;
        bool failed = false;
    } seen{o, {}, false};
    vxe_events ev{};
    ev.user = &seen;
    ev.failure = [](void* u, int, const char* name, int code, const char* text) {
        auto* s = static_cast<Seen*>(u);
        s->failed = true;
        ErrorLine(*name ? name : s->o.archive, text, code);
    };
    ev.progress = [](void* u, const char* name, int p) { static_cast<Seen*>(u)->bar.Update(name, p); };
    std::vector<std::string> files;
    std::vector<const char*> list;
    for (const std::string& item : items) {
        std::error_code ec;
        const std::string abs = std::filesystem::absolute(std::filesystem::path(cwd) / item, ec).string();
        files.push_back(ec ? item : abs);
    }
    for (const std::string& f : files) list.push_back(f.c_str());
    const unsigned flags =
        (o.recurse ? VXE_Z_RECURSE : 0u) | (o.junkDirs ? VXE_Z_FLAT : 0u) | (o.move ? VXE_Z_MOVE : 0u);
    // Stored paths are relative to where the command was given.
    const int rc = vxe_zip_files(path.c_str(), list.data(), list.size(), cwd.c_str(), o.level, o.threads, flags, &ev);
    seen.bar.Clear();
    return rc == VXE_OK && !seen.failed ? kOk : kEntryFailed;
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
    if (!del) return Add(o, path, cwd, items);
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
    z.SetArchiveFile(path);
    z.Switch = swDelete;
    for (const std::string& item : items) z.AddFileSpec(item);
    const bool ok = z.Execute();
    bar.Clear();
    return ok && !failed ? kOk : kEntryFailed;
}

}  // namespace vorpex::cli
