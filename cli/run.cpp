// vorpex t / vorpex x: one line per entry, "OK" or what went wrong.
// Through the engine's interface: vxe_run gives the run's events, this file
// turns them into the lines and the exit status.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/cli.h"
#include "vorpex_engine.h"

namespace vorpex::cli {

namespace {

// Codes of the component table that the lines depend on.
constexpr int kCrcError = 25118;
constexpr int kWriteError = 25114;
constexpr int kFileNotFound = 25132;
constexpr int kInvalidDirectory = 25120;
constexpr int kInvalidArcType = 25139;
constexpr int kUnknownFileType = 25202;
constexpr int kNothingToDo = 26999;

std::string Text(int code) { return vxe_strerror(code); }

class Session {
public:
    explicit Session(const Options& o) : o_(o) {}

    // Names come relative to the target directory.
    void Begin(const std::string& name) {
        FinishPending();
        ++seen_;
        current_ = name;
        active_ = true;
        error_.clear();
        bar.Update(current_, 0);  // the entry's second starts now
    }

    void End(const std::string& name, bool crcPass) {
        if (skipping_) {
            skipping_ = false;
            return;
        }
        if (!active_) current_ = name;
        if (!crcPass && error_.empty()) {
            error_ = Text(kCrcError);
            Error(error_, kCrcError);
        }
        active_ = true;
        FinishPending();
    }

    // name: the entry's, or "" for the archive's own failure.
    void OnError(const std::string& name, int code, const std::string& text) {
        // Entries skipped on request leave nothing to do; that is no failure.
        if (code == kNothingToDo && skipped_ > 0) return;
        Error(text, code);
        if (code == kNothingToDo) {
            nothingToDo_ = true;
        } else if (active_) {
            if (error_.empty()) error_ = text;
        } else if (name.empty()) {
            // Damage found after some entries had their turn fails the run;
            // before any, the archive could not be read at all.
            if (seen_ > 0)
                ++failures_;
            else
                archiveFailed_ = true;
        } else {
            // An entry that failed before it began (its local header, say).
            Line(name, text);
            ++failures_;
            ++tested_;
            ++failedEntries_;
        }
    }

    void DecoderMessage(int code, const std::string& text) {
        Error(text, code);
        if (active_ && error_.empty()) error_ = text;
        else if (!active_) ++failures_;
    }

    bool AskOverwrite(const std::string& name) {
        switch (o_.overwrite) {
            case Overwrite::Always: return true;
            case Overwrite::Never: return Skip(name);
            case Overwrite::Ask: break;
        }
        if (answerAll_ != 0) return answerAll_ > 0 ? true : Skip(name);
        if (!isatty(STDIN_FILENO)) return Skip(name);
        bar.Clear();
        for (;;) {
            std::fflush(stdout);
            std::fprintf(stderr, "replace %s? [y]es, [n]o, [A]ll, [N]one: ", Printable(name).c_str());
            std::fflush(stderr);
            char buf[64];
            if (!std::fgets(buf, sizeof buf, stdin)) return Skip(name);
            switch (buf[0]) {
                case 'y': return true;
                case 'n': return Skip(name);
                case 'A': answerAll_ = 1; return true;
                case 'N': answerAll_ = -1; return Skip(name);
                default: break;
            }
        }
    }

    void Finish() {
        FinishPending();
        bar.Clear();
        std::fflush(stdout);
    }

    // "t" ends with the count of entries tested and of those that failed.
    void Summary() const {
        std::printf("entries tested: %d, failed: %d\n", tested_, failedEntries_);
    }

    int Status() const {
        if (archiveFailed_) return kArchiveFailed;
        return failures_ || nothingToDo_ ? kEntryFailed : kOk;
    }

    ProgressBar bar;

private:
    bool Skip(const std::string& name) {
        ++seen_;
        Line(name, "skipped");
        skipping_ = true;
        ++skipped_;
        return false;
    }

    void FinishPending() {
        if (!active_) return;
        active_ = false;
        ++tested_;
        if (error_.empty()) {
            // With -O standard output carries the data alone.
            if (!o_.toStdout) Line(current_, "OK");
        } else {
            Line(current_, error_);
            ++failures_;
            ++failedEntries_;
        }
        error_.clear();
    }

    void Line(const std::string& name, const std::string& what) {
        bar.Clear();
        std::string line = Printable(name);
        line.append(": ").append(what).push_back('\n');
        std::fwrite(line.data(), 1, line.size(), o_.toStdout ? stderr : stdout);
    }

    void Error(const std::string& text, int code) {
        bar.Clear();
        ErrorLine(o_.archive, text, code);
    }

    const Options& o_;
    std::string current_, error_;
    bool active_ = false;
    bool skipping_ = false;
    bool archiveFailed_ = false;
    bool nothingToDo_ = false;
    int failures_ = 0;
    int skipped_ = 0;
    int seen_ = 0;  // entries begun or skipped
    int tested_ = 0, failedEntries_ = 0;  // entry lines, for the summary
    int answerAll_ = 0;
};

// The engine's events, one Session behind them.
void OnBegin(void* u, const char* name) { static_cast<Session*>(u)->Begin(name); }
void OnEnd(void* u, const char* name, int passed) { static_cast<Session*>(u)->End(name, passed != 0); }
void OnFailure(void* u, int kind, const char* name, int code, const char* text) {
    auto* s = static_cast<Session*>(u);
    if (kind == VXE_FAIL_MESSAGE)
        s->DecoderMessage(code, text);
    else
        s->OnError(name, code, text);
}
int OnReplace(void* u, const char* name) { return static_cast<Session*>(u)->AskOverwrite(name) ? 1 : 0; }
void OnProgress(void* u, const char* name, int percent) { static_cast<Session*>(u)->bar.Update(name, percent); }
// x -O: every entry's data goes to standard output.
int OnData(void*, const void* data, size_t n) { return std::fwrite(data, 1, n, stdout) == n; }

// The passwords of VORPEX_PASSWORDS: one a line, empty lines skipped.
std::vector<std::string> PasswordsSetting() {
    std::vector<std::string> out;
    const char* env = std::getenv("VORPEX_PASSWORDS");
    std::string rest = env ? env : "";
    size_t at = 0;
    while (at < rest.size()) {
        size_t nl = rest.find('\n', at);
        if (nl == std::string::npos) nl = rest.size();
        std::string line = rest.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(std::move(line));
        at = nl + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> AllPasswords(const Options& o) {
    std::vector<std::string> pw = o.passwords;
    for (std::string& p : PasswordsSetting()) pw.push_back(std::move(p));
    return pw;
}

int TestOrExtract(const Options& o) {
    const bool extract = o.command == "x";
    std::error_code ec;
    const std::string path = std::filesystem::absolute(o.archive, ec).string();
    if (ec || !std::filesystem::exists(path, ec)) {
        ErrorLine(o.archive, Text(kFileNotFound), kFileNotFound);
        return kArchiveFailed;
    }
    std::string dir = o.dir.empty() ? std::filesystem::current_path(ec).string()
                                    : std::filesystem::absolute(o.dir, ec).string();
    if (ec) {
        ErrorLine(o.dir, Text(kInvalidDirectory), kInvalidDirectory);
        return kArchiveFailed;
    }

    vxe_archive* a = nullptr;
    int rc = vxe_open_file(path.c_str(), &a);
    if (rc != VXE_OK) {
        // A file that is no archive has no type these commands handle.
        const int code = rc == kUnknownFileType ? kInvalidArcType : rc == VXE_E_OPEN ? kFileNotFound : rc;
        ErrorLine(o.archive, Text(code), code);
        return kArchiveFailed;
    }
    for (const std::string& p : AllPasswords(o)) vxe_add_password(a, p.c_str());
    vxe_set_threads(a, static_cast<int>(o.threads));

    Session s(o);
    vxe_events ev{};
    ev.user = &s;
    ev.begin = OnBegin;
    ev.end = OnEnd;
    ev.failure = OnFailure;
    ev.replace = OnReplace;
    ev.progress = OnProgress;
    ev.data = OnData;
    const int mode = o.toStdout ? VXE_RUN_DATA : extract ? VXE_RUN_EXTRACT : VXE_RUN_TEST;
    const unsigned flags = o.junkDirs ? VXE_X_FLAT : 0u;
    // Interrupted, the entry being written goes: no file looks whole that is not.
    if (mode == VXE_RUN_EXTRACT) vxe_remove_partial_on_signals();
    rc = vxe_run(a, mode, dir.c_str(), o.mask.empty() ? nullptr : o.mask.c_str(), flags, &ev);
    if (rc == kInvalidArcType || rc == VXE_E_ARG || rc == kInvalidDirectory) {
        // Refused before the run began.
        ErrorLine(o.archive, Text(rc), rc);
        vxe_close(a);
        return kArchiveFailed;
    }
    s.Finish();
    int status = kArchiveFailed;
    if (rc == VXE_OK) {
        status = s.Status();
    } else if (rc != VXE_E_STOPPED) {
        // Failures the run raised were given through the events already.
        ErrorLine(o.archive, vxe_error(a), 0);
    }
    vxe_close(a);
    if (!extract) s.Summary();
    // Data held back in the buffer can still fail to arrive (a full disk).
    if (o.toStdout && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
        ErrorLine(o.archive, Text(kWriteError), kWriteError);
        if (status == kOk) status = kEntryFailed;
    }
    return status;
}

}  // namespace vorpex::cli
