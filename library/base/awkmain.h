// The archive component classes: TAwkMain -> TZipCommon -> TUnBase
// (extractors) / TCompBase (writer), plus TMorvane (lister, morvane.h),
// TmvnFileAttr and TTempFileStream. Properties with setter rules are pairs of
// X() / SetX(); plain properties are public fields. Events are std::function
// members; an empty one is "not assigned".
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "library/base/dates.h"
#include "library/base/errors.h"
#include "library/base/osfile.h"
#include "library/base/runstate.h"

namespace vorpex {

// ---- enumerations (values fixed) ----

enum TArcType : uint8_t {
    atNA = 0,
    atUnsupported = 1,
    atFileError = 2,
    atUnknown = 3,
    atARC = 4,
    atArcExe = 5,
    atARJ = 6,
    atArjExe = 7,
    atBH = 8,
    atBHExe = 9,
    atCAB = 10,
    atGZip = 11,
    atHA = 12,
    atLHA = 13,
    atLhaExe = 14,
    atLZH = 15,
    atLzhExe = 16,
    atPAK = 17,
    atPakExe = 18,
    atRAR = 19,
    atRarExe = 20,
    atTAR = 21,
    atZIP = 22,
    atZipExe = 23,
    atZip250 = 24,
    atZip250Exe = 25,
    atZOO = 26,
};

// A set of TArcType values as bits (bit n for value n).
constexpr uint32_t TypeBits(std::initializer_list<TArcType> types) {
    uint32_t bits = 0;
    for (TArcType t : types) bits |= 1u << t;
    return bits;
}
constexpr bool HasType(uint32_t bits, int type) { return type >= 0 && type < 32 && ((bits >> type) & 1u); }

enum class TProgressNotify : uint8_t { Five = 0, Ten = 1, Fifteen = 2, Twenty = 3, TwentyFive = 4 };
enum class TSetDate : uint8_t { OrigDate = 0, CurDate = 1 };
enum TSwitch : uint8_t { swAdd = 0, swMove = 1, swDelete = 2, swRead = 3 };

// Progress step in percent: (value + 1) * 5.
inline uint8_t ProgressStepOf(TProgressNotify p) { return static_cast<uint8_t>((static_cast<int>(p) + 1) * 5); }

// ---- objects and events ----

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TOnError = std::function<void(TObject* Sender, const std::string& FN, const std::string& VolumeID, int ECode)>;
using TOnBegin = std::function<void(TObject* Sender, const std::string& FN, int RecNum, bool& Extract)>;
using TOnEnd = std::function<void(TObject* Sender, const std::string& FN, bool CRC_PASS)>;
using TOnFileExists = std::function<void(TObject* Sender, const std::string& FN, TDateTime FileDate, bool& Accept)>;
using TOnGetPassword =
    std::function<void(TObject* Sender, const std::string& FN, std::string& Password, bool& TryAgain)>;
using TOnProgress = std::function<void(TObject* Sender, const std::string& FN, uint8_t Progress)>;
using TOnRead = std::function<void(TObject* Sender, int64_t Offset, int Filenum)>;
using TOnReplaceFile = std::function<void(TObject* Sender, const std::string& FN, TDateTime OldDate,
                                          TDateTime NewDate, int64_t OldFileSize, int64_t NewFileSize,
                                          int OldAttr, int NewAttr, bool& Replace)>;
using TOnNextCabinet =
    std::function<void(TObject* Sender, const std::string& FN, const std::string& VolumeID, bool& Cancel)>;
using TOnTotals = std::function<void(TObject* Sender, int NumFiles)>;
using TOnNextVol = std::function<void(TObject* Sender, const std::string& ArcName, bool Cancel)>;
using TOnRecurseDir = std::function<void(TObject* Sender, const std::string& Directory)>;

// ---- hooks the rest of the library installs ----

class TZipCommon;
// Type detection (library/detect installs it): sets ArcType, ArchiveStart,
// ArchiveSize, ArchiveDate and possibly RunCtx().SfxZipOffset. Without one, a
// readable file of 6 bytes or more is atUnknown, anything else atFileError.
using ArcTypeDetector = void (*)(TZipCommon& component);
void SetArcTypeDetector(ArcTypeDetector fn);
ArcTypeDetector GetArcTypeDetector();

// Lets pending window messages run (writing Cancel, reading ArchiveFile).
// The GUI installs QCoreApplication::processEvents; headless: nothing.
void SetProcessMessagesHook(void (*fn)());
void ProcessMessages();

// ---- TmvnFileAttr ----

class TmvnFileAttr : public TObject {
public:
    TmvnFileAttr();
    void Assign(const TObject* source);

    bool ftArchive() const { return archive_; }
    bool ftHidden() const { return hidden_; }
    bool ftReadOnly() const { return readOnly_; }
    bool ftSysFile() const { return sysFile_; }
    bool ftVolumeID() const { return volumeID_; }
    bool ftDirectory() const { return directory_; }
    void SetftArchive(bool v) { SetBit(archive_, v, faArchive); }
    void SetftHidden(bool v) { SetBit(hidden_, v, faHidden); }
    void SetftReadOnly(bool v) { SetBit(readOnly_, v, faReadOnly); }
    void SetftSysFile(bool v) { SetBit(sysFile_, v, faSysFile); }
    void SetftVolumeID(bool v) { SetBit(volumeID_, v, faVolumeID); }
    void SetftDirectory(bool v) { directory_ = v; }  // a plain flag: AttrMask unchanged

    int AttrMask = 0x21;

private:
    void SetBit(bool& flag, bool v, uint32_t bit);
    bool archive_ = true, hidden_ = false, readOnly_ = true, sysFile_ = false, volumeID_ = false,
         directory_ = false;
};

// ---- TAwkMain ----

class TAwkMain : public TObject {
public:
    explicit TAwkMain(TObject* owner = nullptr) : Owner(owner) {}
    ~TAwkMain() override = default;
    // Called after the stored properties were applied.
    virtual void Loaded() { Loading = false; }

    TObject* Owner;
    bool Designing = false;  // in a form designer: errors show in a box instead of OnError
    bool Loading = false;    // properties are being loaded
};

// ---- TZipCommon ----

class TZipCommon : public TAwkMain {
public:
    explicit TZipCommon(TObject* owner = nullptr);
    ~TZipCommon() override;

    // Virtual operations.
    virtual void SetEntryName(const std::string& Name);
    virtual TDateTime StoredDateToDateTime(uint32_t Stamp);
    virtual void SetArchiveFile(const std::string& Value);
    virtual void SetArcType(TArcType Value);

    // ArchiveFile: reading it withdraws a pending Cancel.
    const std::string& ArchiveFile();
    const std::string& ArchiveFileRaw() const { return archiveFile_; }  // no side effect
    TArcType ArcType() const { return arcType_; }

    bool Cancel() const { return cancel_; }
    void SetCancel(bool v);

    const std::string& FileSpec() const { return fileSpec_; }
    void SetFileSpec(const std::string& v);

    int ZipCmntBufSize() const { return zipCmntBufSize_; }
    void SetZipCmntBufSize(int v);

    const std::string& ExtractDir() const { return extractDir_; }
    void SetExtractDir(const std::string& v);

    const std::vector<std::string>& Passwords() const { return passwords_; }
    std::vector<std::string>& PasswordsList() { return passwords_; }
    void SetPasswords(const std::vector<std::string>& v) { passwords_ = v; }

    // Reporting (see ReportError / RaiseError below).
    void ReportError(const std::string& path, const std::string& volumeID, int code);
    [[noreturn]] void RaiseError(const std::string& path, int code, const std::string& volumeID = "0");
    // The code ReportError (or RaiseError) gave last; the reader run clears
    // it to tell whether an entry's failure was reported already.
    int LastReported = 0;

    // Run helpers: makes this component the progress target and sets the
    // step from ProgressNotify.
    void BeginProgress();

    // Published and public state.
    TProgressNotify ProgressNotify = TProgressNotify::Ten;
    bool UseStoredDirs = true;
    TmvnFileAttr* FileAttribute = nullptr;  // owned

    TNotifyEvent OnActivate, OnDeactivate;
    TOnError OnError;
    TOnBegin OnBegin;
    TOnEnd OnEnd;
    TOnFileExists OnFileExists;
    TOnProgress OnProgress;
    TOnGetPassword OnGetPassword;
    TOnRead OnRead;

    std::string FileName;     // output path (extractors) or stored name (writer)
    int64_t ArchiveStart = 1;  // 1-based start of the archive data
    int64_t ArchiveSize = 0;
    uint32_t ArchiveDate = 29221;  // DOS stamp

    // Entry properties (lister and writer).
    int64_t CompressedSize = 0, UncompressedSize = 0;
    uint8_t Ratio = 0;
    uint32_t CRC = 0;
    std::string Method;
    int MethodNum = 0;
    TDateTime DateTime = 0;
    bool IsEncrypted = false;
    int VersionMadeBy = 0, VersionNeeded = 0;
    int InternalAttr = 0;
    uint32_t ExternalAttr = 0;
    uint8_t DeflateOption = 0;
    std::string FileComment, ArchiveComment;

    // Listing totals and walk positions.
    int64_t TotalCompressed = 0, TotalUncompressed = 0;
    uint8_t TotalRatio = 0;
    int64_t HeaderPos = 0, CurPos = 0, EndPos = 0;
    int HeaderSize = 0;

    // For detection: the value it leaves.
    void SetDetectedType(TArcType t) { arcType_ = t; }

protected:
    std::string archiveFile_;
    TArcType arcType_ = atNA;
    bool cancel_ = false;
    std::string fileSpec_;
    int zipCmntBufSize_ = 0;
    std::string extractDir_;
    std::vector<std::string> passwords_;
};

// ReportError / RaiseError as free routines, for decoders and readers that
// hold a component pointer.
void ReportError(TZipCommon* component, const std::string& path, const std::string& volumeID, int code);
[[noreturn]] void RaiseError(TZipCommon* component, const std::string& path, int code,
                             const std::string& volumeID = "0");

// ---- TUnBase: base of extractors ----

class TUnBase : public TZipCommon {
public:
    explicit TUnBase(TObject* owner = nullptr);
    ~TUnBase() override;
    void Loaded() override;

    // OutputMode Files / Nowhere, then DoExtract, under a RunGuard. False (and nothing
    // done) when another run is active.
    bool Extract();
    bool Test();
    // Extraction into sink instead of files (OutputMode Stream1): nothing is
    // created on disk and no file-exists question comes up.
    bool ExtractTo(ByteSink& sink);
    // The per-format run; the base does nothing.
    virtual void DoExtract() {}

    TSetDate SetDateTo();  // reading also copies the value into the mirror
    void SetSetDateTo(TSetDate v);

    int RecNum = 0;

private:
    TSetDate setDateTo_ = TSetDate::OrigDate;
};

// ---- TCompBase: base of writers ----

// One entry of an existing archive, for CheckReplace.
struct ExistingEntry {
    std::string Name;
    uint32_t DosDate = 0;
    int64_t Size = 0;
    uint32_t Attr = 0;
};

class TCompBase : public TZipCommon {
public:
    explicit TCompBase(TObject* owner = nullptr);
    ~TCompBase() override;

    void SetEntryName(const std::string& Name) override;

    virtual bool ReadNextHeader(std::string& Name, TStream* Stream, bool Central);
    virtual bool ReadFirstHeader(std::string& Name, TStream* Stream, bool Central);
    virtual void LoadEntry(const std::string& Name);
    virtual bool Execute();

    // The writer's list of masks: empty lines dropped, each line reduced to
    // its file-name part.
    const std::vector<std::string>& FileSpec() const { return fileSpecList_; }
    void SetFileSpec(std::vector<std::string> list);

    // DefaultDir: blank or missing -> current directory; always ends in "/".
    const std::string& DefaultDir();
    void SetDefaultDir(const std::string& v);

    void ListArchive();
    bool CheckReplace(bool force, const std::vector<ExistingEntry>& existing, uint32_t attr, uint32_t dosDate,
                      int64_t size, const std::string& name);
    static bool IsPlainFile(const std::string& path) { return vorpex::IsPlainFile(path); }

    bool StoreDirs = false;
    bool RecurseDirs = false;
    TSwitch Switch = swAdd;
    TOnRecurseDir OnRecurseDir;
    TOnReplaceFile OnReplaceFile;

    std::string ScanDir;          // directory being scanned by the file search
    int64_t NextHeaderPos = 0;    // for ReadNextHeader
    int RecordCount = 0;          // ListArchive's counter

private:
    std::vector<std::string> fileSpecList_;
    std::string defaultDir_;
};

// ---- TTempFileStream ----

// A stream on a fresh temporary file; its name goes to TempArchiveName when
// that is empty, else to TempWorkName.
class TTempFileStream : public TFileStream {
public:
    TTempFileStream();
    ~TTempFileStream() override;
};

}  // namespace vorpex
