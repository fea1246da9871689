#include "library/base/awkmain.h"

#include <atomic>
#include <filesystem>

#include "library/base/helpers.h"

namespace vorpex {
namespace {
// Set once at start-up (detection) or by the exports' window; read by every job.
std::atomic<ArcTypeDetector> g_detector{nullptr};
std::atomic<void (*)()> g_processMessages{nullptr};

// Without detection installed: only tell a readable file from an unreadable one.
void FallbackDetect(TZipCommon& c) {
    c.SetDetectedType(atNA);
    RawFile f;
    if (!f.OpenRead(c.ArchiveFileRaw())) {
        c.SetDetectedType(atFileError);
        return;
    }
    c.ArchiveStart = 1;
    c.ArchiveSize = f.Size();
    uint32_t stamp = 0;
    c.ArchiveDate = GetFileDosDate(c.ArchiveFileRaw(), stamp) && stamp ? stamp : 29221;
    c.SetDetectedType(c.ArchiveSize < 6 ? atFileError : atUnknown);
}
}  // namespace

void SetArcTypeDetector(ArcTypeDetector fn) { g_detector = fn; }
ArcTypeDetector GetArcTypeDetector() { return g_detector; }
void SetProcessMessagesHook(void (*fn)()) { g_processMessages = fn; }
void ProcessMessages() {
    // A job bound to its own thread has no window whose messages could run.
    if (JobBound()) return;
    if (const auto fn = g_processMessages.load()) fn();
}

// ---- TmvnFileAttr ----

TmvnFileAttr::TmvnFileAttr() {
    AttrMask = 0x21;
    archive_ = AttrMask & faArchive;
    hidden_ = AttrMask & faHidden;
    readOnly_ = AttrMask & faReadOnly;
    sysFile_ = AttrMask & faSysFile;
    volumeID_ = AttrMask & faVolumeID;
    directory_ = false;
}

void TmvnFileAttr::SetBit(bool& flag, bool v, uint32_t bit) {
    flag = v;
    const int b = static_cast<int>(bit);
    if (v && !(AttrMask & b))
        AttrMask |= b;
    else if (!v && (AttrMask & b))
        AttrMask &= ~b;
}

void TmvnFileAttr::Assign(const TObject* source) {
    if (const auto* o = dynamic_cast<const TmvnFileAttr*>(source)) {
        archive_ = o->archive_;
        hidden_ = o->hidden_;
        readOnly_ = o->readOnly_;
        sysFile_ = o->sysFile_;
        volumeID_ = o->volumeID_;
        directory_ = o->directory_;
        AttrMask = o->AttrMask;
        return;
    }
    throw Exception("Cannot assign to a TmvnFileAttr");
}

// ---- reporting ----

void ReportError(TZipCommon* c, const std::string& path, const std::string& volumeID, int code) {
    if (c) c->LastReported = code;
    if (c && c->Designing) {
        ShowMessageBox(MsgKind::Warning, "", path + "\r" + ErrorText(code) + ".");
        return;
    }
    if (c && c->OnError) c->OnError(c, ExtractFileName(path), volumeID, code);
}

void RaiseError(TZipCommon* c, const std::string& path, int code, const std::string& volumeID) {
    ReportError(c, path, volumeID, code);
    throw E_RAISE(code);
}

// ---- TZipCommon ----

TZipCommon::TZipCommon(TObject* owner) : TAwkMain(owner) {
    UseStoredDirs = true;
    cancel_ = false;
    FileAttribute = new TmvnFileAttr();
}

TZipCommon::~TZipCommon() { delete FileAttribute; }

void TZipCommon::ReportError(const std::string& path, const std::string& volumeID, int code) {
    vorpex::ReportError(this, path, volumeID, code);
}

void TZipCommon::RaiseError(const std::string& path, int code, const std::string& volumeID) {
    vorpex::RaiseError(this, path, code, volumeID);
}

void TZipCommon::SetArchiveFile(const std::string& value) {
    std::string v = BackslashToSlash(value);
    // The setter changes the current directory, so a relative name would
    // point elsewhere the next time it is read: keep it absolute.
    if (!v.empty() && v.front() != '/') {
        std::error_code ec;
        const auto abs = std::filesystem::absolute(v, ec);
        if (!ec) v = abs.string();
    }
    if (!v.empty()) {
        HeaderPos = 1;
        RunCtx().FileCount = 0;
    }
    archiveFile_ = v;
    if (v.empty()) {
        arcType_ = atNA;
        return;
    }
    SetArcType(atUnknown);
    const std::string dir = ExtractFileDir(v);
    // The current directory belongs to the process: a bound job never moves it.
    if (!JobBound() && !dir.empty() && DirectoryExists(dir)) SetCurrentDir(dir);
}

const std::string& TZipCommon::ArchiveFile() {
    cancel_ = false;
    ProcessMessages();
    return archiveFile_;
}

void TZipCommon::SetArcType(TArcType) {
    if (archiveFile_.empty()) {
        arcType_ = atNA;
        return;
    }
    if (const ArcTypeDetector detect = g_detector.load())
        detect(*this);
    else
        FallbackDetect(*this);
}

void TZipCommon::SetCancel(bool v) {
    cancel_ = v;
    ProcessMessages();
}

void TZipCommon::SetFileSpec(const std::string& v) {
    fileSpec_ = BackslashToSlash(v);
    if (Designing && fileSpec_.empty()) fileSpec_ = "*.*";
}

void TZipCommon::SetZipCmntBufSize(int v) { zipCmntBufSize_ = v > 32767 ? 32767 : v < 2000 ? 2000 : v; }

void TZipCommon::SetExtractDir(const std::string& v) {
    if (!v.empty()) {
        extractDir_ = AppendSlash(BackslashToSlash(v));
    } else if (!archiveFile_.empty()) {
        const std::string dir = ExtractFilePath(archiveFile_);
        // A bare file name lives in the current directory, not in "/".
        extractDir_ = dir.empty() ? AppendSlash(GetCurrentDir()) : dir;
    } else {
        extractDir_.clear();
    }
}

void TZipCommon::SetEntryName(const std::string& name) {
    std::string n = BackslashToSlash(name);
    if (n.empty()) {
        FileName.clear();
        return;
    }
    FileName = n;
    if (extractDir_.empty()) SetExtractDir(GetCurrentDir());

    const size_t slash = n.find_last_of('/');
    std::string base = slash == std::string::npos ? n : n.substr(slash + 1);

    std::string target = AppendSlash(extractDir_);
    // A relative target directory is taken from the current directory.
    if (target.empty() || target[0] != '/') target = AppendSlash(GetCurrentDir()) + target;
    // What lies below this is ours to create; links there are never followed.
    RunCtx().OutputRoot = target;
    if (UseStoredDirs) {
        std::string dirPart = slash == std::string::npos ? std::string() : n.substr(0, slash + 1);
        // A drive prefix ("C:" or "C:/"); leading separators vanish below.
        if (dirPart.size() >= 2 && dirPart[1] == ':' &&
            ((dirPart[0] >= 'A' && dirPart[0] <= 'Z') || (dirPart[0] >= 'a' && dirPart[0] <= 'z')))
            dirPart.erase(0, 2);
        else if (dirPart.empty() && base.size() >= 2 && base[1] == ':' &&
                 ((base[0] >= 'A' && base[0] <= 'Z') || (base[0] >= 'a' && base[0] <= 'z')))
            base.erase(0, 2);
        // Keep only real components: nothing may climb out of ExtractDir.
        size_t p = 0;
        while (p < dirPart.size()) {
            size_t q = dirPart.find('/', p);
            if (q == std::string::npos) q = dirPart.size();
            const std::string comp = dirPart.substr(p, q - p);
            if (!comp.empty() && comp != "." && comp != "..") target += comp + "/";
            p = q + 1;
        }
    }
    // "." or ".." as the name itself would point at a directory above.
    if (base == "." || base == "..") base.clear();
    FileName = target + base;
}

TDateTime TZipCommon::StoredDateToDateTime(uint32_t stamp) { return DosDateToDateTime(stamp); }

void TZipCommon::BeginProgress() {
    RunState& r = RunCtx();
    r.ProgressStep = ProgressStepOf(ProgressNotify);
    r.LastPercent = 0;
    r.Progress = [this](uint8_t pct) {
        if (OnProgress) OnProgress(this, FileName, pct);
    };
}

// ---- TUnBase ----

TUnBase::TUnBase(TObject* owner) : TZipCommon(owner) {
    passwords_.clear();
    ProgressNotify = TProgressNotify::Ten;
    fileSpec_ = "*.*";
    SetSetDateTo(TSetDate::OrigDate);
}

TUnBase::~TUnBase() = default;

void TUnBase::Loaded() {
    TZipCommon::Loaded();
    if (fileSpec_.empty()) fileSpec_ = "*.*";
}

bool TUnBase::Extract() {
    RunGuard guard;
    if (!guard) return false;
    cancel_ = false;
    RunCtx().OutputMode = OutputModeKind::Files;
    DoExtract();
    return true;
}

bool TUnBase::Test() {
    RunGuard guard;
    if (!guard) return false;
    cancel_ = false;
    RunCtx().OutputMode = OutputModeKind::Nowhere;
    DoExtract();
    return true;
}

bool TUnBase::ExtractTo(ByteSink& sink) {
    RunGuard guard;
    if (!guard) return false;
    cancel_ = false;
    RunState& r = RunCtx();
    r.OutputMode = OutputModeKind::Stream1;
    r.OutStream1 = &sink;
    // The sink lives with the caller: never left behind for a later run.
    struct Forget {
        ~Forget() { RunCtx().OutStream1 = nullptr; }
    } forget;
    DoExtract();
    return true;
}

TSetDate TUnBase::SetDateTo() {
    RunCtx().SetDateMirror = static_cast<uint8_t>(setDateTo_);
    return setDateTo_;
}

void TUnBase::SetSetDateTo(TSetDate v) {
    setDateTo_ = v;
    RunCtx().SetDateMirror = static_cast<uint8_t>(v);
}

// ---- TCompBase ----

TCompBase::TCompBase(TObject* owner) : TZipCommon(owner) {
    passwords_.clear();
    fileSpecList_.clear();
    Switch = swAdd;
    ProgressNotify = TProgressNotify::Ten;
}

TCompBase::~TCompBase() = default;

void TCompBase::SetEntryName(const std::string& name) {
    if (StoreDirs && !name.empty())
        FileName = AppendSlash(ScanDir) + name;
    else
        FileName = name;
}

bool TCompBase::ReadNextHeader(std::string&, TStream*, bool) { return false; }

bool TCompBase::ReadFirstHeader(std::string& name, TStream* stream, bool central) {
    NextHeaderPos = HeaderPos - 1;
    return ReadNextHeader(name, stream, central);
}

void TCompBase::LoadEntry(const std::string&) {}

bool TCompBase::Execute() { return true; }

void TCompBase::SetFileSpec(std::vector<std::string> list) {
    std::vector<std::string> out;
    for (const std::string& line : list) {
        if (line.empty()) continue;
        out.push_back(ExtractFileName(BackslashToSlash(line)));
    }
    fileSpecList_ = std::move(out);
}

static std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

const std::string& TCompBase::DefaultDir() {
    if (Trim(defaultDir_).empty()) defaultDir_ = AppendSlash(GetCurrentDir());
    return defaultDir_;
}

void TCompBase::SetDefaultDir(const std::string& v) {
    const std::string t = BackslashToSlash(Trim(v));
    defaultDir_ = AppendSlash((t.empty() || !DirectoryExists(t)) ? GetCurrentDir() : BackslashToSlash(v));
}

void TCompBase::ListArchive() {
    if (!OnRead) return;
    try {
        TFileStream s(ArchiveFile(), FileMode::OpenRead);
        std::string name;
        RecordCount = 0;
        bool ok = ReadFirstHeader(name, &s, true);
        while (ok) {
            LoadEntry(name);
            ++RecordCount;
            OnRead(this, s.Position(), RecordCount);
            ok = NextHeaderPos != 0 && ReadNextHeader(name, &s, true);
        }
    } catch (const EStreamError&) {
        ReportError(archiveFile_, "0", err::ReadError);
    } catch (const EFOpenError&) {
        ReportError(archiveFile_, "0", err::ReadError);
    } catch (const EInOutError&) {
        ReportError(archiveFile_, "0", err::ReadError);
    }
}

bool TCompBase::CheckReplace(bool force, const std::vector<ExistingEntry>& existing, uint32_t attr,
                             uint32_t dosDate, int64_t size, const std::string& name) {
    if (force) return true;
    const ExistingEntry* e = nullptr;
    for (const auto& x : existing)
        if (SameText(x.Name, name)) {
            e = &x;
            break;
        }
    if (!e) return true;
    if (e->DosDate == dosDate && e->Size == size && e->Attr == attr) return false;
    bool replace = true;
    if (OnReplaceFile)
        OnReplaceFile(this, name, StoredDateToDateTime(e->DosDate), StoredDateToDateTime(dosDate), e->Size, size,
                      static_cast<int>(e->Attr), static_cast<int>(attr), replace);
    return replace;
}

// ---- TTempFileStream ----

TTempFileStream::TTempFileStream() {
    const std::string name = MakeTempFileName();
    RunState& r = RunCtx();
    if (r.TempArchiveName.empty())
        r.TempArchiveName = name;
    else
        r.TempWorkName = name;
    Open(name, FileMode::Create);
}

TTempFileStream::~TTempFileStream() {
    CloseHandle();
    RunState& r = RunCtx();
    if (r.TempArchiveName.empty() && !r.TempWorkName.empty()) DeleteFile(r.TempWorkName);
}

}  // namespace vorpex
