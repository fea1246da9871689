#include "library/code.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QWidget>

#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/base/osfile.h"
#include "library/detect/arctype.h"
#include "library/detect/detect.h"
#include "library/dispatch.h"
#include "library/engine/vorpex_engine.h"
#include "library/progrss_form.h"
#include "library/zip/zipper.h"
#include "platform/message.h"

namespace vorpex {

JobParams& Job() {
    static JobParams params;
    return params;
}

// ---- boxes ----

namespace {
BoxHook& Hook() {
    static BoxHook hook;
    return hook;
}
bool g_forceWindow = false;

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

void SetBoxHook(BoxHook hook) { Hook() = std::move(hook); }
void SetForceWindow(bool on) { g_forceWindow = on; }

bool UseWindow() {
    const QCoreApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Widgets live on the application's thread only; other threads run headless.
    if (app == nullptr || QThread::currentThread() != app->thread()) return false;
    return g_forceWindow || platform::GuiRunning();
}

BoxAnswer ShowBox(void* owner, const std::string& caption, const std::string& text, BoxIcon icon,
                  BoxButtons buttons) {
    if (Hook()) return Hook()(caption, text, buttons);
    if (UseWindow()) {
        QMessageBox box(static_cast<QWidget*>(owner));
        box.setWindowTitle(Q(caption));
        box.setText(Q(text));
        switch (icon) {
            case BoxIcon::Information: box.setIcon(QMessageBox::Information); break;
            case BoxIcon::Warning: box.setIcon(QMessageBox::Warning); break;
            case BoxIcon::Error: box.setIcon(QMessageBox::Critical); break;
            case BoxIcon::Question: box.setIcon(QMessageBox::Question); break;
        }
        if (buttons == BoxButtons::Ok) {
            box.setStandardButtons(QMessageBox::Ok);
            box.exec();
            return BoxAnswer::Ok;
        }
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::No);
        switch (box.exec()) {
            case QMessageBox::Yes: return BoxAnswer::Yes;
            case QMessageBox::Cancel: return BoxAnswer::Cancel;
            default: return BoxAnswer::No;
        }
    }
    std::string line;
    line.reserve(caption.size() + text.size() + 3);
    line.append(caption).append(": ").append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    // Nobody can answer: nothing gets overwritten.
    return buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::No;
}

std::string ApplicationTitleOf(std::string_view exePath) {
    std::string name = ExtractFileName(exePath);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    for (size_t i = 1; i < name.size(); ++i)
        if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    return name;
}

std::string ApplicationTitle() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return ApplicationTitleOf(n > 0 ? std::string_view(buf, static_cast<size_t>(n)) : std::string_view());
}

// ---- TProgrss ----

TProgrss* TProgrss::active_ = nullptr;

TProgrss::TProgrss(void* owner, const std::string& caption) : Morvane1(this), owner_(owner) {
    InstallArcTypeDetection();
    Morvane1.SetFileSpec("*.*");
    Morvane1.SetZipCmntBufSize(2000);
    Morvane1.ShowBlankDirs = true;
    view_.Caption = caption;
    if (UseWindow()) {
        form_ = new ProgressForm(static_cast<QWidget*>(owner));
        Refresh();
    }
}

TProgrss::~TProgrss() {
    zip_.reset();
    delete form_;
}

void* TProgrss::BoxOwner() const { return form_ ? static_cast<void*>(form_) : owner_; }

void TProgrss::ProcessEvents() { QCoreApplication::processEvents(); }

void TProgrss::Refresh() {
    if (!form_) return;
    form_->Show(view_.Caption, view_.EllipsisPanel1, view_.EllipsisPanel2, view_.EllipsisPanel3, view_.Panel1,
                view_.Panel7, view_.Panel13, view_.Position, view_.Busy, view_.Compact, view_.ZipLayout);
}

void TProgrss::SetBar(int pos) { view_.Position = pos < 0 ? 0 : pos > 100 ? 100 : pos; }

void TProgrss::Close() {
    closed_ = true;
    if (form_) form_->CloseForm();
}

// Decoder boxes (information boxes of the decoders) go through the window so
// that they belong to it; during a test they also count as a failure.
void TProgrss::DecoderBox(MsgKind kind, const std::string& caption, const std::string& text) {
    TProgrss* self = active_;
    if (self && self->counting_) ++self->testFailures_;
    const BoxIcon icon = kind == MsgKind::Error ? BoxIcon::Error
                         : kind == MsgKind::Warning ? BoxIcon::Warning
                                                    : BoxIcon::Information;
    ShowBox(self ? self->BoxOwner() : nullptr, caption, text, icon, BoxButtons::Ok);
}

void TProgrss::Run(JobKind kind) {
    TProgrss* const previous = active_;
    active_ = this;
    SetMessageBoxHandler(&TProgrss::DecoderBox);
    if (form_) SetProcessMessagesHook(&TProgrss::ProcessEvents);
    struct Restore {
        TProgrss* previous;
        ~Restore() {
            SetProcessMessagesHook(nullptr);
            SetMessageBoxHandler(nullptr);
            active_ = previous;
        }
    } restore{previous};

    closed_ = false;
    auto job = [this, kind] {
        // A failure of the file system that a component lets pass ends the
        // job with its message, as the application's default handler would
        // show it; nothing may escape into the event loop or the caller.
        std::string failure;
        try {
            switch (kind) {
                case JobKind::Extract: Timer3Timer(); break;
                case JobKind::Verify: Timer1Timer(); break;
                case JobKind::Zip: Timer4Timer(); break;
            }
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "Unexpected failure";
        }
        if (closed_ && failure.empty()) return;
        if (!failure.empty()) {
            counting_ = false;
            ++testFailures_;
            view_.Busy = false;
            Refresh();
            ShowBox(BoxOwner(), ApplicationTitle(), failure, BoxIcon::Error, BoxButtons::Ok);
        }
        Close();
    };
    if (form_)
        form_->ExecWith(kind == JobKind::Zip ? 10 : 1, job);
    else
        job();
}

void TProgrss::Refuse() {
    view_.Busy = false;
    Refresh();
    ShowBox(BoxOwner(), "Decompress error", "Extract not supported for this filetype.", BoxIcon::Error,
            BoxButtons::Ok);
    Close();
}

// The engine's events in the shape the handlers had with the components.
struct TProgrss::Events {
    static TProgrss& Of(void* user) { return *static_cast<TProgrss*>(user); }
    static void Begin(void* user, const char* name) { Of(user).entry_ = name; }
    static void Failure(void* user, int kind, const char*, int code, const char* text) {
        TProgrss& w = Of(user);
        if (kind == VXE_FAIL_MESSAGE) {
            // A decoder's box, captioned with its entry's file name.
            DecoderBox(MsgKind::Information, ExtractFileName(w.entry_), text);
        } else if (!w.Extracting) {
            // The test shows no errors, but every one of them counts against the
            // archive: a damaged entry must not verify.
            if (code != err::NothingToDo) ++w.testFailures_;
        } else {
            w.UnZIP1Error(nullptr, std::string(), std::string(), code);
        }
    }
    static int Replace(void* user, const char* name) {
        TProgrss& w = Of(user);
        bool accept = true;
        w.UnZIP1FileExists(nullptr, w.targetRoot_ + name, TDateTime{}, accept);
        return accept ? 1 : 0;
    }
    static void Progress(void* user, const char* name, int percent) {
        Of(user).UnZIP1Progress(nullptr, name, static_cast<uint8_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent));
    }
    static int Password(void* user, const char* name, char* buf, size_t size) {
        if (size == 0) return 0;
        std::string password(buf, ::strnlen(buf, size));
        bool again = true;
        Of(user).UnZIP1GetPassword(nullptr, name, password, again);
        const size_t n = std::min(password.size(), size - 1);
        std::memcpy(buf, password.data(), n);
        buf[n] = '\0';
        return again ? 1 : 0;
    }
};

namespace {
bool IsZipType(int type) { return type == atZIP || type == atZipExe || type == atZip250 || type == atZip250Exe; }
}  // namespace

bool TProgrss::RunThroughEngine(bool verify) {
    const std::string& given = Job().JobArchive;
    std::error_code ec;
    archivePath_ = given.empty() ? std::string() : std::filesystem::absolute(given, ec).string();
    shownArchive_ = given;
    // As the components did: the archive's directory becomes the current
    // one, where an empty or relative target directory is found.
    const std::string dir = ExtractFileDir(given);
    if (!dir.empty() && DirectoryExists(dir)) SetCurrentDir(dir);

    vxe_archive* opened = nullptr;
    const int rc = archivePath_.empty() ? VXE_E_ARG : vxe_open_file(archivePath_.c_str(), &opened);
    const std::unique_ptr<vxe_archive, void (*)(vxe_archive*)> archive(opened, &vxe_close);
    const int type = archive ? vxe_type(archive.get()) : atNA;
    if (rc != VXE_OK || !(verify ? CanTest(type) : CanExtract(type))) {
        Refuse();
        return false;
    }
    // Only the ZIP reader took the passwords of the setting.
    if (IsZipType(type))
        for (const std::string& pw : PasswordsSetting()) vxe_add_password(archive.get(), pw.c_str());
    vxe_on_password(archive.get(), &Events::Password, this);

    std::string target;
    unsigned flags = 0;
    std::string mask = "*.*";
    if (!verify) {
        target = Job().JobTargetDir.empty() ? GetCurrentDir() : BackslashToSlash(Job().JobTargetDir);
        // One level only; a failure shows later as failures to write.
        if (!DirectoryExists(AppendSlash(target))) ::mkdir(AppendSlash(target).c_str(), 0777);
        targetRoot_ = AppendSlash(std::filesystem::absolute(target, ec).string());
        if (Job().JobDirFlag == 0) flags |= VXE_X_FLAT;
        mask = Job().JobFileMask;
        if (mask.empty()) {
            // An empty mask took no entry: nothing to do.
            UnZIP1Error(nullptr, std::string(), std::string(), err::NothingToDo);
            if (IsZipType(type)) Close();
            return true;
        }
    }
    vxe_events ev{};
    ev.user = this;
    ev.begin = &Events::Begin;
    ev.failure = &Events::Failure;
    ev.progress = &Events::Progress;
    // No end event: a failed check then comes as an error, as it always has here.
    if (!verify) ev.replace = &Events::Replace;

    // The handle the Cancel of the overwrite question ends, while the run lasts.
    run_ = archive.get();
    struct Running {
        vxe_archive*& run;
        ~Running() { run = nullptr; }
    } running{run_};
    entry_.clear();
    const int ran = vxe_run(archive.get(), verify ? VXE_RUN_TEST : VXE_RUN_EXTRACT,
                            verify ? nullptr : target.c_str(), mask.c_str(), flags, &ev);
    // The ZIP reader's closing event closed the window.
    if (IsZipType(type)) Close();
    // A failure that ended the run ends the job with its message.
    if (ran != VXE_OK && ran != VXE_E_CANCELLED) throw std::runtime_error(vxe_error(archive.get()));
    return true;
}

void TProgrss::Timer3Timer() {
    Extracting = true;
    view_.Busy = true;
    Refresh();
    if (!RunThroughEngine(false)) return;
    SetBar(0);
    view_.Panel1.clear();
    view_.Panel7.clear();
    view_.Busy = false;
    Refresh();
    Close();
}

void TProgrss::Timer1Timer() {
    Extracting = false;
    view_.Busy = true;
    view_.Compact = true;
    Refresh();
    testRan_ = false;
    testFailures_ = 0;
    counting_ = true;
    struct Counting {
        bool& on;
        ~Counting() { on = false; }
    } counting{counting_};
    if (!RunThroughEngine(true)) return;
    testRan_ = true;
    counting_ = false;
    SetBar(0);
    view_.Panel1 = "Done..";
    view_.Panel7.clear();
    view_.Busy = false;
    Refresh();
    Close();
}

void TProgrss::Timer4Timer() {
    Extracting = false;
    view_.Busy = true;
    view_.ZipLayout = true;
    Refresh();
    auto owned = std::make_unique<TZip>(this);
    TZip* z = owned.get();
    zip_ = std::move(owned);
    CurrentZip = z;
    z->OnError = [this](TObject* s, const std::string& fn, const std::string& vol, int code) {
        UnZIP1Error(s, fn, vol, code);
    };
    z->FileAttribute->SetftHidden(true);
    z->FileAttribute->SetftSysFile(true);
    z->FileAttribute->SetftDirectory(false);
    z->ProgressNotify = TProgressNotify::Five;
    z->RecurseDirs = true;
    z->SetDefaultExt("ZIP");
    z->DeflateType = dtDeflateX;
    z->SetCompressMethod(mtDeflate);
    z->OnDeactivate = [this](TObject* s) { Zip1Deactivate(s); };
    z->OnProgress = [this](TObject* s, const std::string& fn, uint8_t p) { Zip1Progress(s, fn, p); };

    z->ClearFileSpec();
    Morvane1.SetArchiveFile(Job().JobArchive);
    z->StoreDirs = Job().JobDirFlag != 0;
    z->SetArchiveFile(Morvane1.ArchiveFileRaw());
    z->Switch = Job().JobMoveSwitch == 1 ? swMove : swAdd;
    for (const std::string& item : Job().JobFiles) {
        // Relative names are found from the archive's directory, made current above.
        if (FileExists(item)) {
            Morvane1.SetFileSpec(item);
            z->AddFileSpec(Morvane1.FileSpec());
        } else {
            ShowBox(BoxOwner(), "File not found", "File not found : " + item, BoxIcon::Warning, BoxButtons::Ok);
        }
    }
    Morvane1.SetFileSpec("*.*");
    if (!z->FileSpec().empty()) z->Execute();
    Job().JobFiles.clear();
    view_.Busy = false;
    Refresh();
    Close();
}

// ---- handlers ----

void TProgrss::UnZIP1Progress(TObject*, const std::string& FN, uint8_t Progress) {
    SetBar(Progress);
    view_.EllipsisPanel1 = (Extracting ? "Extracting : " : "Verifying : ") + ExtractFileName(FN);
    view_.EllipsisPanel3 = "To : " + Job().JobTargetDir;
    view_.EllipsisPanel2 = "From : " + shownArchive_;
    view_.Panel13 = std::to_string(view_.Position) + " %";
    Refresh();
    if (form_) QCoreApplication::processEvents();
}

void TProgrss::Zip1Progress(TObject* Sender, const std::string& FN, uint8_t Progress) {
    SetBar(Progress);
    view_.EllipsisPanel1 = "Adding " + FN;
    const auto* zip = dynamic_cast<TZipCommon*>(Sender);
    view_.EllipsisPanel2 = "To : " + (zip ? zip->ArchiveFileRaw() : std::string());
    view_.Panel13 = std::to_string(view_.Position) + " %";
    Refresh();
    if (form_) QCoreApplication::processEvents();
}

void TProgrss::UnZIP1Error(TObject*, const std::string&, const std::string&, int ECode) {
    const std::string text = std::string(ErrorText(ECode)) + shownArchive_ + " . Now exit.";
    ShowBox(BoxOwner(), "Decompess error", text, BoxIcon::Error, BoxButtons::Ok);
}

void TProgrss::UnZIP1FileExists(TObject* Sender, const std::string& FN, TDateTime, bool& Accept) {
    if (OverwriteWithoutAsking) return;
    switch (ShowBox(BoxOwner(), "Overwrite file", FN + " already exists, overwrite?", BoxIcon::Question,
                    BoxButtons::YesNoCancel)) {
        case BoxAnswer::Yes: Accept = true; break;
        case BoxAnswer::Cancel:
            Accept = false;
            if (auto* c = dynamic_cast<TZipCommon*>(Sender)) c->SetCancel(true);
            if (run_) vxe_cancel(run_);
            Close();
            break;
        default: Accept = false; break;
    }
}

void TProgrss::UnZIP1GetPassword(TObject*, const std::string&, std::string&, bool&) {}

void TProgrss::UnZIP1Deactivate(TObject*) { Close(); }

void TProgrss::Zip1Deactivate(TObject*) {
    if (auto* z = dynamic_cast<TZip*>(CurrentZip)) z->ClearFileSpec();
}

// ---- the jobs as the exports run them ----

void RunExtractJob(void* owner, const std::string& caption, bool overwriteWithoutAsking) {
    TProgrss window(owner, caption);
    window.OverwriteWithoutAsking = overwriteWithoutAsking;
    window.Run(TProgrss::JobKind::Extract);
}

bool RunVerifyJob(void* owner, const std::string& caption) {
    TProgrss window(owner, caption);
    window.Run(TProgrss::JobKind::Verify);
    // The listing's walk must pass too.
    const std::string& path = window.ArchivePath();
    vxe_listing listing{};
    const bool walked = !path.empty() && vxe_list(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr, &listing) == 0;
    return walked && window.TestPassed();
}

void RunZipJob(void* owner, const std::string& caption) {
    TProgrss window(owner, caption);
    window.Run(TProgrss::JobKind::Zip);
}

}  // namespace vorpex
