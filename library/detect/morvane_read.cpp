// The lister's directory read and verification; also installs type detection
// for every component once this part of the library is linked.
#include <filesystem>

#include "library/base/helpers.h"
#include "library/base/morvane.h"
#include "library/base/runstate.h"
#include "library/detect/arctype.h"
#include "library/detect/detect.h"
#include "library/detect/names.h"
#include "library/detect/walk.h"

namespace vorpex {

std::string FindFileAnyCase(const std::string& path) {
    if (FileExists(path)) return path;
    const std::string dir = ExtractFilePath(path);
    const std::string name = ExtractFileName(path);
    std::error_code ec;
    std::filesystem::directory_iterator it(dir.empty() ? std::string(".") : dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string cand = it->path().filename().string();
        if (SameText(cand, name) && it->is_regular_file(ec)) return dir + cand;
    }
    return {};
}

namespace {

const bool g_installed = (InstallArcTypeDetection(), true);


// A spec that takes every name ("*", "*.*"): it takes a name of separators
// only too, which has no file-name part for MatchSpec to compare.
bool TakesEveryName(const std::string& spec) {
    if (spec.find_first_of("/\\") != std::string::npos) return false;
    return spec == "*.*" || (!spec.empty() && spec.find_first_not_of('*') == std::string::npos);
}

bool HasNoNamePart(const std::string& name) { return name.empty() || name.back() == '/'; }

class ListerSink final : public WalkSink {
public:
    explicit ListerSink(TMorvane& m) : m_(m) {}

    void Entry(const WalkEntry& e) override {
        const std::string name = ShownEntryName(e.name, e.utf8);
        const bool report = e.alwaysReport || (e.isDir && e.honoursShowBlankDirs && m_.ShowBlankDirs) ||
                            MatchSpec(m_.FileSpec(), name, true) ||
                            (!e.isDir && HasNoNamePart(name) && TakesEveryName(m_.FileSpec()));
        if (!report) return;
        m_.FileName = name;
        m_.CompressedSize = e.compressedSize;
        m_.UncompressedSize = e.uncompressedSize;
        m_.Ratio = CalcRatio(e.compressedSize, e.uncompressedSize);
        m_.CRC = e.crc;
        m_.MethodNum = e.method;
        m_.Method = MethodName(m_.ArcType(), e.method, e.zipFlags, e.aesStrength);
        switch (e.dateKind) {
            case DateKind::Dos: m_.DateTime = DosDateToDateTime(e.dosDate); break;
            case DateKind::Unix: m_.DateTime = UnixToDateTime(e.unixTime); break;
            case DateKind::None: m_.DateTime = kDosEpoch; break;
        }
        m_.IsEncrypted = e.encrypted;
        m_.VersionMadeBy = e.versionMadeBy;
        m_.VersionNeeded = e.versionNeeded;
        if (!e.keepAttrs) {
            m_.InternalAttr = e.internalAttr;
            m_.ExternalAttr = e.externalAttr;
        }
        if (IsZip(m_.ArcType())) {
            const bool b1 = e.zipFlags & 2, b2 = e.zipFlags & 4;
            if (b1 && b2) m_.DeflateOption = 6;
            else if (b2) m_.DeflateOption = 4;
            else if (b1) m_.DeflateOption = 2;
        }
        m_.FileComment = e.comment;
        m_.HeaderPos = e.headerPos;
        m_.CurPos = e.headerPos - 1 + m_.HeaderSize;
        if (e.counted) {
            ++RunCtx().FileCount;
            // Sizes an archive declares (ZIP64 ones up to 2^56) add up without overflow.
            const auto add = [](int64_t& total, int64_t v) {
                total = v > 0 && total > INT64_MAX - v ? INT64_MAX : total + v;
            };
            add(m_.TotalCompressed, e.totalCompressed >= 0 ? e.totalCompressed : e.compressedSize);
            add(m_.TotalUncompressed, e.totalUncompressed >= 0 ? e.totalUncompressed : e.uncompressedSize);
        }
        m_.FireRead(e.offset, RunCtx().FileCount);
        m_.FileComment.clear();
    }
    void ArchiveComment(const std::string& text) override { m_.ArchiveComment = text; }
    void Report(int code, const std::string& path, const std::string& volume) override {
        m_.ReportError(path, volume, code);
    }
    std::string FindVolume(const std::string& path) override { return FindFileAnyCase(path); }
    std::unique_ptr<RandomReader> OpenVolume(const std::string& path) override { return FileReader::Open(path); }

private:
    static bool IsZip(TArcType t) { return t == atZIP || t == atZipExe || t == atZip250 || t == atZip250Exe; }
    TMorvane& m_;
};

// VerifyArchive's stand-ins for the six read events.
class TZipEventHandlers {
public:
    void Read(TObject*, int64_t, int) {}
    void Totals(TObject*, int) {}
    void Notify(TObject*) {}
};

void ClearEntry(TZipCommon& c) {
    c.FileName.clear();
    c.CompressedSize = c.UncompressedSize = 0;
    c.Ratio = 0;
    c.CRC = 0;
    c.Method.clear();
    c.MethodNum = 0;
    c.DateTime = 0;
    c.IsEncrypted = false;
    c.VersionMadeBy = c.VersionNeeded = 0;
    c.InternalAttr = 0;
    c.ExternalAttr = 0;
    c.DeflateOption = 0;
    c.FileComment.clear();
}

}  // namespace

void InstallArcTypeDetection() { SetArcTypeDetector(&DetectComponent); }

void DetectComponent(TZipCommon& c) {
    const DetectResult d = DetectArcTypeFile(c.ArchiveFileRaw(), c.ZipCmntBufSize());
    c.SetDetectedType(d.type);
    if (d.opened) {
        c.ArchiveStart = d.archiveStart;
        c.ArchiveSize = d.archiveSize;
        c.ArchiveDate = d.archiveDate;
    }
    if (d.sfxZipOffsetSet) RunCtx().SfxZipOffset = d.sfxZipOffset;
    if (d.closeFailed) c.RaiseError(c.ArchiveFileRaw(), err::CloseError, "0");
}

bool TMorvane::ReadDirectory() {
    (void)g_installed;
    if (archiveFile_.empty()) return true;
    try {
        if (!OnRead) RaiseError(archiveFile_, err::EventNotAssigned);
        if (arcType_ == atNA || arcType_ == atUnknown) RaiseError(archiveFile_, err::UnknownFileType);
        if (arcType_ == atFileError) RaiseError(archiveFile_, err::HeaderIdError);
    } catch (...) {
        return false;
    }
    if (Loading) return true;
    RunGuard guard;
    if (!guard) return false;
    std::unique_ptr<FileReader> file;
    bool ok = true;
    try {
        file = FileReader::Open(archiveFile_);
        if (!file) RaiseError(archiveFile_, err::ReadError);
        ArchiveSize = file->Size();
        if (OnActivate) OnActivate(this);
        RunCtx().FileCount = 0;
        ArchiveComment.clear();
        TotalCompressed = TotalUncompressed = 0;
        ClearEntry(*this);
        HeaderSize = WalkHeaderSize(arcType_);
        HeaderPos = ArchiveStart;
        EndPos = ArchiveSize;
        CurPos = HeaderPos - 1;
        WalkContext ctx;
        ctx.reader = file.get();
        ctx.archivePath = archiveFile_;
        ctx.type = arcType_;
        ctx.archiveStart = ArchiveStart;
        ctx.sfxZipOffset = RunCtx().SfxZipOffset;
        ctx.archiveDate = ArchiveDate;
        const int attr = FileGetAttr(archiveFile_);
        ctx.archiveAttr = attr < 0 ? 0x20u : static_cast<uint32_t>(attr);
        ListerSink sink(*this);
        const WalkResult res = WalkArchive(ctx, sink);
        if (res.error) RaiseError(res.path, res.error, res.volume);
        if (OnTotals) {
            TotalRatio = CalcRatio(TotalCompressed, TotalUncompressed);
            OnTotals(this, RunCtx().FileCount);
        }
    } catch (...) {
        ok = false;
    }
    ArchiveComment.clear();
    CurPos = HeaderPos = EndPos = 0;
    HeaderSize = 0;
    try {
        if (OnDeactivate) OnDeactivate(this);
    } catch (...) {
        ok = false;
    }
    if (file) file->Close();
    return ok;
}

bool TMorvane::VerifyArchive(const std::string& Spec) {
    if (archiveFile_.empty() || Spec.empty()) return false;
    const std::string oldSpec = fileSpec_;
    const TNotifyEvent oldBegin = OnReadBegin, oldEnd = OnReadEnd, oldAct = OnActivate, oldDeact = OnDeactivate;
    const TOnRead oldRead = OnRead;
    const TOnTotals oldTotals = OnTotals;
    bool answer = false;
    {
        TZipEventHandlers h;
        using namespace std::placeholders;
        OnReadBegin = std::bind(&TZipEventHandlers::Notify, &h, _1);
        OnReadEnd = std::bind(&TZipEventHandlers::Notify, &h, _1);
        OnActivate = std::bind(&TZipEventHandlers::Notify, &h, _1);
        OnDeactivate = std::bind(&TZipEventHandlers::Notify, &h, _1);
        OnRead = std::bind(&TZipEventHandlers::Read, &h, _1, _2, _3);
        OnTotals = std::bind(&TZipEventHandlers::Totals, &h, _1, _2);
        try {
            SetFileSpec(Spec);
            answer = ReadDirectory();
        } catch (...) {
            answer = false;
        }
        OnReadBegin = oldBegin;
        OnReadEnd = oldEnd;
        OnActivate = oldAct;
        OnDeactivate = oldDeact;
        OnRead = oldRead;
        OnTotals = oldTotals;
    }
    try {
        SetFileSpec(oldSpec);
    } catch (...) {
        answer = false;
    }
    return answer;
}

}  // namespace vorpex
