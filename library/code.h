// The job side of the library: the job parameters left by the exports, the
// progress window's logic (TProgrss) with its three jobs and its event
// handlers, and the message boxes it shows.
//
// TProgrss holds no widgets itself: with a GUI it drives a ProgressForm
// (progrss_form.h) and runs each job inside that window's modal loop;
// without one (no QApplication, or an offscreen platform) the same job runs
// directly, boxes go to standard error and questions take their safe answer.
// Extraction and verification run through libvorpex-engine (vxe_run and its
// events); the zip job runs the writer here.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/base/awkmain.h"
#include "library/base/errors.h"
#include "library/base/morvane.h"

struct vxe_archive;

namespace vorpex {

// ---- job parameters (kept between calls while the library is loaded) ----

struct JobParams {
    std::string JobArchive;
    std::string JobTargetDir;
    std::string JobFileMask;
    uint16_t JobDirFlag = 0;
    std::vector<std::string> JobFiles;
    uint8_t JobMoveSwitch = 0;
};
JobParams& Job();

// ---- message boxes ----

enum class BoxIcon { Information, Warning, Error, Question };
enum class BoxButtons { Ok, YesNoCancel };
enum class BoxAnswer { Ok, Yes, No, Cancel };

// Replaces every box of the front end (tests: a real modal box would wait
// for a click). Cleared with an empty function.
using BoxHook = std::function<BoxAnswer(const std::string& caption, const std::string& text, BoxButtons buttons)>;
void SetBoxHook(BoxHook hook);

// A box owned by owner (a QWidget* or null). With no GUI: "caption: text" on
// standard error, answer Ok for messages and No for questions.
BoxAnswer ShowBox(void* owner, const std::string& caption, const std::string& text, BoxIcon icon,
                  BoxButtons buttons);

// True when jobs show their window: a QApplication on a platform a person can
// see, or the test override below.
bool UseWindow();
// Tests: run the window on the offscreen platform anyway.
void SetForceWindow(bool on);

// The calling program's file name without directory and extension, every
// letter after the first in lower case.
std::string ApplicationTitle();
std::string ApplicationTitleOf(std::string_view exePath);

class ProgressForm;

class TProgrss : public TObject {
public:
    // owner: the caller's top-level QWidget* or null. The form exists only
    // when UseWindow() holds at construction.
    TProgrss(void* owner, const std::string& caption);
    ~TProgrss() override;

    enum class JobKind { Extract, Verify, Zip };
    // Runs one job: in the modal window (its one-shot timer starts it) or
    // directly. Returns when the window has closed.
    void Run(JobKind kind);

    bool OverwriteWithoutAsking = false;
    bool Extracting = false;

    // Handlers of the components' events.
    void UnZIP1Progress(TObject* Sender, const std::string& FN, uint8_t Progress);
    void Zip1Progress(TObject* Sender, const std::string& FN, uint8_t Progress);
    void UnZIP1Error(TObject* Sender, const std::string& FN, const std::string& VolumeID, int ECode);
    void UnZIP1FileExists(TObject* Sender, const std::string& FN, TDateTime FileDate, bool& Accept);
    void UnZIP1GetPassword(TObject* Sender, const std::string& FN, std::string& Password, bool& TryAgain);
    void UnZIP1Deactivate(TObject* Sender);
    void Zip1Deactivate(TObject* Sender);

    // The jobs (the timers' handlers).
    void Timer3Timer();  // extraction
    void Timer1Timer();  // verification
    void Timer4Timer();  // zip

    // Verification result: the test ran and found no failure.
    bool TestPassed() const { return testRan_ && testFailures_ == 0; }
    // The job's archive as an absolute path ("" before a job).
    const std::string& ArchivePath() const { return archivePath_; }

    void Close();
    bool Closed() const { return closed_; }

    // What the window shows (kept also without a form, for tests).
    struct Texts {
        std::string Caption, EllipsisPanel1, EllipsisPanel2, EllipsisPanel3, Panel1, Panel7, Panel13;
        int Position = 0;
        bool Compact = false;   // verification layout
        bool ZipLayout = false;  // zip layout
        bool Busy = false;
    };
    const Texts& View() const { return view_; }

    TMorvane Morvane1;
    TCompBase* CurrentZip = nullptr;

private:
    struct Events;  // the engine's events, turned into the handlers above
    void Refresh();
    void SetBar(int pos);
    // The extraction or the test through the engine; false after a refusal.
    bool RunThroughEngine(bool verify);
    void Refuse();
    void* BoxOwner() const;
    static void ProcessEvents();

    void* owner_;
    ProgressForm* form_ = nullptr;
    std::unique_ptr<TCompBase> zip_;
    vxe_archive* run_ = nullptr;  // the engine's archive while a job runs on it
    std::string archivePath_;     // the job's archive, made absolute
    std::string shownArchive_;    // as the caller gave it, for the window
    std::string targetRoot_;      // where the run's output names are below
    std::string entry_;           // the entry that began last
    Texts view_;
    bool closed_ = false;
    bool testRan_ = false;
    int testFailures_ = 0;
    bool counting_ = false;

    static void DecoderBox(MsgKind kind, const std::string& caption, const std::string& text);
    static TProgrss* active_;
};

// The three jobs as the exports run them (parameters already in Job()).
void RunExtractJob(void* owner, const std::string& caption, bool overwriteWithoutAsking);
bool RunVerifyJob(void* owner, const std::string& caption);
void RunZipJob(void* owner, const std::string& caption);

}  // namespace vorpex
