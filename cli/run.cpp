// vorpex t / vorpex x: one line per entry, "OK" or what went wrong.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/base/morvane.h"
#include "library/base/osfile.h"
#include "library/detect/arctype.h"
#include "library/detect/detect.h"
#include "library/dispatch.h"

namespace vorpex::cli {

namespace {

// The code whose text a decoder's box carries (0 when none matches).
int CodeOfText(const std::string& text) {
    size_t n = 0;
    const ErrorEntry* table = ErrorTable(n);
    for (size_t i = 0; i < n; ++i)
        if (text == table[i].text) return table[i].code;
    return 0;
}

class Session {
public:
    Session(const Options& o, std::string extractDir) : o_(o), dir_(std::move(extractDir)) {}

    // Entry name as stored (the output path without the target directory).
    std::string Rel(const std::string& path) const {
        if (path.compare(0, dir_.size(), dir_) == 0) return path.substr(dir_.size());
        return path;
    }

    void Begin(const std::string& fn) {
        FinishPending();
        ++seen_;
        current_ = Rel(fn);
        active_ = true;
        error_.clear();
        bar.Update(current_, 0);  // the entry's second starts now
    }

    void End(const std::string& fn, bool crcPass) {
        if (skipping_) {
            skipping_ = false;
            return;
        }
        if (!active_) current_ = Rel(fn);
        if (!crcPass && error_.empty()) {
            error_ = ErrorText(err::CrcError);
            Error(error_, err::CrcError);
        }
        active_ = true;
        FinishPending();
    }

    void OnError(TZipCommon* sender, const std::string& fn, int code) {
        const std::string text = ErrorText(code);
        // Entries skipped on request leave nothing to do; that is no failure.
        if (code == err::NothingToDo && skipped_ > 0) return;
        Error(text, code);
        if (code == err::NothingToDo) {
            nothingToDo_ = true;
        } else if (active_) {
            if (error_.empty()) error_ = text;
        } else if (fn == ExtractFileName(sender->ArchiveFileRaw()) || sender->FileName.empty()) {
            // Damage found after some entries had their turn fails the run;
            // before any, the archive could not be read at all.
            if (seen_ > 0)
                ++failures_;
            else
                archiveFailed_ = true;
        } else {
            // An entry that failed before it began (its local header, say).
            Line(Rel(sender->FileName), text);
            ++failures_;
            ++tested_;
            ++failedEntries_;
        }
    }

    void DecoderMessage(const std::string& text) {
        Error(text, CodeOfText(text));
        if (active_ && error_.empty()) error_ = text;
        else if (!active_) ++failures_;
    }

    bool AskOverwrite(const std::string& fn) {
        switch (o_.overwrite) {
            case Overwrite::Always: return true;
            case Overwrite::Never: return Skip(fn);
            case Overwrite::Ask: break;
        }
        if (answerAll_ != 0) return answerAll_ > 0 ? true : Skip(fn);
        if (!isatty(STDIN_FILENO)) return Skip(fn);
        bar.Clear();
        for (;;) {
            std::fflush(stdout);
            std::fprintf(stderr, "replace %s? [y]es, [n]o, [A]ll, [N]one: ", Printable(Rel(fn)).c_str());
            std::fflush(stderr);
            char buf[64];
            if (!std::fgets(buf, sizeof buf, stdin)) return Skip(fn);
            switch (buf[0]) {
                case 'y': return true;
                case 'n': return Skip(fn);
                case 'A': answerAll_ = 1; return true;
                case 'N': answerAll_ = -1; return Skip(fn);
                default: break;
            }
        }
    }

    // An entry (or encrypted headers) that no known password can open.
    void Refused(const std::string& fn, int code) {
        Line(Rel(fn), ErrorText(code));
        ++failures_;
        ++tested_;
        ++failedEntries_;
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
    bool Skip(const std::string& fn) {
        ++seen_;
        Line(Rel(fn), "skipped");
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
    std::string dir_;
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

Session* g_session = nullptr;

// x -O: every entry's data goes to standard output.
class StdoutSink final : public ByteSink {
public:
    bool Put(const uint8_t* data, size_t n) override { return std::fwrite(data, 1, n, stdout) == n; }
};

void DecoderBox(MsgKind, const std::string&, const std::string& text) {
    if (g_session) g_session->DecoderMessage(text);
}

}  // namespace

int TestOrExtract(const Options& o) {
    const bool extract = o.command == "x";
    std::error_code ec;
    const std::string path = std::filesystem::absolute(o.archive, ec).string();
    if (ec || !FileExists(path)) {
        ErrorLine(o.archive, ErrorText(err::FileNotFound), err::FileNotFound);
        return kArchiveFailed;
    }
    // Assigning an archive makes its directory current, so the target is
    // fixed first.
    std::string dir = o.dir.empty() ? GetCurrentDir() : std::filesystem::absolute(o.dir, ec).string();
    if (ec) {
        ErrorLine(o.dir, ErrorText(err::InvalidDirectory), err::InvalidDirectory);
        return kArchiveFailed;
    }
    dir = AppendSlash(dir);

    InstallArcTypeDetection();
    TMorvane m;
    TArcType type = atNA;
    try {
        m.SetZipCmntBufSize(32767);
        m.SetArchiveFile(path);
        type = m.ArcType();
    } catch (const std::exception&) {
        type = atFileError;
    }
    std::unique_ptr<TUnBase> x;
    // The progress window refuses to extract RAR archives; the command line
    // extracts them through the component's extract path.
    const bool rar = type == atRAR || type == atRarExe;
    if ((extract ? CanExtract(type) || rar : CanTest(type)) || ReadByCommandOnly(type))
        x = CreateExtractor(type, nullptr);
    if (!x) {
        const int code = type == atFileError ? err::ReadError : err::InvalidArcType;
        ErrorLine(o.archive, ErrorText(code), code);
        return kArchiveFailed;
    }

    Session s(o, dir);
    g_session = &s;
    SetMessageBoxHandler(&DecoderBox);
    std::vector<std::string> pw = o.passwords;
    for (std::string& p : PasswordsSetting()) pw.push_back(std::move(p));
    x->SetPasswords(pw);
    x->SetZipCmntBufSize(32767);
    x->OnBegin = [&](TObject*, const std::string& fn, int, bool&) { s.Begin(fn); };
    x->OnEnd = [&](TObject*, const std::string& fn, bool pass) { s.End(fn, pass); };
    x->OnError = [&](TObject* sender, const std::string& fn, const std::string&, int code) {
        s.OnError(static_cast<TZipCommon*>(sender), fn, code);
    };
    x->OnFileExists = [&](TObject*, const std::string& fn, TDateTime, bool& accept) {
        accept = s.AskOverwrite(fn);
    };
    // No one to ask: the known passwords are all there is.
    x->OnGetPassword = [](TObject*, const std::string&, std::string&, bool& again) { again = false; };
    x->OnProgress = [&](TObject*, const std::string& fn, uint8_t p) { s.bar.Update(s.Rel(fn), p); };
    StdoutSink toStdout;

    // Interrupted, the entry being written goes: no file looks whole that is not.
    if (extract && !o.toStdout) RemovePartialOutputsOnSignals();
    x->SetArchiveFile(path);
    x->SetFileSpec(o.mask.empty() ? "*" : o.mask);
    x->SetExtractDir(dir);
    x->UseStoredDirs = !o.junkDirs;
    int status = kOk;
    try {
        if (o.toStdout)
            x->ExtractTo(toStdout);
        else if (extract)
            x->Extract();
        else
            x->Test();
        s.Finish();
        status = s.Status();
    } catch (const E_RAISE&) {
        // Raised errors were reported through OnError already.
        s.Finish();
        status = kArchiveFailed;
    } catch (const std::exception& e) {
        s.Finish();
        ErrorLine(o.archive, e.what(), 0);
        status = kArchiveFailed;
    }
    if (!extract) s.Summary();
    // Data held back in the buffer can still fail to arrive (a full disk).
    if (o.toStdout && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
        ErrorLine(o.archive, ErrorText(err::WriteError), err::WriteError);
        if (status == kOk) status = kEntryFailed;
    }
    SetMessageBoxHandler(nullptr);
    g_session = nullptr;
    return status;
}

}  // namespace vorpex::cli
