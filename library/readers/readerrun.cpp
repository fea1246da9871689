#include "library/readers/readerrun.h"

#include <exception>
#include <new>

#include "library/base/dates.h"
#include "library/base/helpers.h"
#include "library/base/osfile.h"

namespace vorpex {

ReaderEntry FromListed(const WalkEntry& w) {
    ReaderEntry e;
    e.name = w.name;
    e.isDir = w.isDir;
    e.dosDate = w.dateKind == DateKind::Unix ? TimeToDosDate(static_cast<time_t>(w.unixTime)) : w.dosDate;
    e.packedSize = w.compressedSize;
    e.unpackedSize = w.uncompressedSize;
    e.crc = w.crc;
    return e;
}

void TReaderBase::DoExtract() {
    RecNum = 0;
    decoded_ = offered_ = failed_ = 0;
    stop_ = false;
    if (rules_.clearNameFirst) SetEntryName("");
    BeginProgress();

    const std::string archive = ArchiveFileRaw();
    try {
        if (archive.empty()) RaiseError(archive, err::InvalidFileName);
        if (!((rules_.types >> ArcType()) & 1u)) RaiseError(archive, err::InvalidArcType);
        if (!OpenArchive(archive)) RaiseError(archive, err::OpenError);
    } catch (const E_RAISE&) {
        if (rules_.deactivateAlways && OnDeactivate) OnDeactivate(this);
        if (rules_.raisedErrorsLeave) throw;
        return;
    }

    // From here the closing step runs whatever happens.
    std::exception_ptr leave;
    try {
        ArchiveChanged();
        if (rules_.activateFirst && OnActivate) OnActivate(this);
        Begin();
        if (!rules_.activateFirst && OnActivate) OnActivate(this);
        SetCancel(false);
        wildcard_ = IsWildcard(FileSpec());
        Entries();
        // An entry that failed its output said what went wrong already.
        if (rules_.nothingToDo && decoded_ == 0 && failed_ == 0) RaiseError(archive, err::NothingToDo);
    } catch (const E_RAISE&) {
        if (rules_.raisedErrorsLeave) leave = std::current_exception();
    } catch (const EInOutError&) {
        // Leaving or not, a failure to read the archive is never silent.
        if (rules_.ioErrorsLeave)
            leave = std::current_exception();
        else
            ReportError(archive, "0", err::ReadError);
    } catch (const std::bad_alloc&) {
        ReportError(FileName, "0", err::OutOfMemory);
    } catch (...) {
        leave = std::current_exception();
    }
    // An output still open here was cut short.
    DiscardOutputFile();
    End();
    reader_.reset();
    CloseArchive();
    if (OnDeactivate) OnDeactivate(this);
    if (leave) std::rethrow_exception(leave);
}

void TReaderBase::ArchiveChanged() {
    RawFile& f = RunCtx().Archive;
    reader_.reset();
    if (!f.IsOpen()) return;
    ArchiveSize = f.Size();
    reader_ = std::make_unique<FdReader>(f.Fd(), ArchiveSize);
}

void TReaderBase::Entries() {
    RunState& r = RunCtx();
    while (!stop_ && !Cancel()) {
        ReaderEntry e;
        if (!NextEntry(e)) break;
        if (e.passOver) continue;
        SetEntryName(e.name);
        // A name ending in a separator without data is a directory by the old
        // convention; other names that leave no file go on to be reported.
        const std::string stored = BackslashToSlash(e.name);
        if (e.isDir || (!stored.empty() && stored.back() == '/' && !HasData(e))) {
            // Only the directory itself: nothing is counted or announced.
            if (r.OutputMode == OutputModeKind::Files && !FileName.empty() && !DirectoryExists(FileName)) ForceDirectories(FileName);
            continue;
        }
        if (!Matches(e)) {
            if (rules_.reportSkipped) ReportError(FileName, "0", err::SkippedFile);
            continue;
        }
        const bool decoded = ProcessEntry(e);
        if (!wildcard_ && (decoded || !rules_.endAfterDecodedOnly)) break;
    }
}

bool TReaderBase::Matches(const ReaderEntry& e) const {
    if (rules_.ignoreFileSpec) return true;
    const std::string name = BackslashToSlash(e.matchName.empty() ? e.name : e.matchName);
    return MatchSpec(StripDrive(name), StripDrive(FileSpec()), rules_.matchNamesOnly);
}

bool TReaderBase::Offer(const ReaderEntry& e, int recNum) {
    bool accept = true;
    auto exists = [&] {
        if (accept && RunCtx().OutputMode == OutputModeKind::Files && OnFileExists && FileExists(FileName))
            OnFileExists(this, FileName, StoredDateToDateTime(e.storedDate), accept);
    };
    auto begin = [&] {
        if (accept && OnBegin) OnBegin(this, FileName, recNum, accept);
    };
    if (rules_.beginBeforeExists) {
        begin();
        exists();
    } else {
        exists();
        begin();
    }
    return accept;
}

bool TReaderBase::OpenOutput() {
    if (RunCtx().OutputMode != OutputModeKind::Files) return true;
    const std::string dir = ExtractFileDir(FileName);
    if (!dir.empty() && !DirectoryExists(dir)) ForceDirectories(dir);
    if (CreateOutputFile(FileName)) return true;
    ReportError(FileName, "0", err::OpenError);
    return false;
}

bool TReaderBase::RestartOutput() {
    RunState& r = RunCtx();
    switch (r.OutputMode) {
        case OutputModeKind::Files: return CreateOutputFile(FileName);
        case OutputModeKind::Stream1: return !r.OutStream1 || r.OutStream1->Restart();
        default: return true;
    }
}

void TReaderBase::ResetCrc() {
    RunState& r = RunCtx();
    r.Crc32 = 0xFFFFFFFFu;
    r.Crc16 = 0;
}

bool TReaderBase::CrcPassed(const ReaderEntry& e) const {
    const RunState& r = RunCtx();
    switch (rules_.crc) {
        case CrcKind::Crc32: return ~r.Crc32 == e.crc;
        case CrcKind::Crc16: return r.Crc16 == (e.crc & 0xFFFFu);
        case CrcKind::None: break;
    }
    return true;
}

void TReaderBase::FinishEntry(const ReaderEntry& e, bool crcPass) {
    RunState& r = RunCtx();
    if (r.OutputMode == OutputModeKind::Files && r.Output.IsOpen()) {
        // Through the open file: the name could have been swapped meanwhile.
        const int fd = r.Output.Fd();
        if (SetDateTo() == TSetDate::OrigDate) SetFileDosDate(fd, e.dosDate);
        if (e.unixMode & 0777)
            FileSetUnixMode(fd, e.unixMode & 0777);
        else if (e.hasDosAttr)
            FileSetAttr(fd, e.dosAttr & 0xFF);
        CloseOutputFile();
    }
    bool shown = e.refusalShown;
    if (NamesNoFile(FileName) && HasData(e)) {
        // Data that no file can take: the archive does not pass.
        ReportError(FileName, "0", err::InvalidFileName);
        crcPass = false;
        shown = true;
    }
    if (OnEnd)
        OnEnd(this, FileName, crcPass);
    else if (!crcPass && rules_.crcErrorWithoutOnEnd && !shown)
        ReportError(FileName, "0", err::CrcError);
}


bool TReaderBase::ProcessEntry(ReaderEntry& e) {
    ++offered_;
    CheckEntry(e);
    RecNum = rules_.recNumOffered ? offered_ : decoded_ + (rules_.recNumPlusOne ? 1 : 0);
    if (!Offer(e, RecNum)) {
        if (rules_.reportSkipped) ReportError(FileName, "0", err::SkippedFile);
        return false;
    }
    try {
        if (!Prepare(e)) return false;
    } catch (const E_RAISE&) {
        return false;
    }
    if (NamesNoFile(FileName) && RunCtx().OutputMode == OutputModeKind::Files) {
        // Nothing to create: reported, not decoded (test mode tests its data).
        FinishEntry(e, true);
        return false;
    }
    try {
        if (!OpenOutput()) {
            ++failed_;
            return false;
        }
    } catch (const E_RAISE&) {
        ++failed_;
        return false;
    }

    ResetCrc();
    OutputSink out(rules_.crc);
    bool ok = false;
    bool raised = false;
    int code = 0;
    LastReported = 0;
    try {
        ok = DecodeEntry(e, out);
    } catch (const E_RAISE& x) {
        raised = true;
        code = x.Code();
        if (code != err::WriteError && !out.WriteFailed() &&
            rules_.entryFailure == RunRules::EntryFailure::EndRun) {
            FinishEntry(e, false);
            throw;
        }
    } catch (...) {
        // Whatever ends the run mid-entry, no partial file stays.
        DiscardOutputFile();
        throw;
    }
    if (code == err::WriteError || out.WriteFailed()) {
        // The output refused bytes: not the data's fault, and the file is
        // not whole, so it goes. The entries after it still have their turn.
        ++failed_;
        DiscardOutputFile();
        if (!e.refusalShown && LastReported != err::WriteError) ReportError(FileName, "0", err::WriteError);
        if (OnEnd) OnEnd(this, FileName, false);
        return false;
    }
    if (!raised) ++decoded_;
    FinishEntry(e, ok && !raised && CrcPassed(e));
    if (raised && rules_.entryFailure == RunRules::EntryFailure::Report26900)
        ReportError(FileName, "0", err::SkippedFile);
    return !raised;
}

}  // namespace vorpex
