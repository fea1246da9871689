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
    decoded_ = offered_ = 0;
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
        if (rules_.nothingToDo && decoded_ == 0) RaiseError(archive, err::NothingToDo);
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
    CloseOutputFile();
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
        if (e.isDir) {
            // Only the directory itself: nothing is counted or announced.
            if (r.OutputMode == OutputModeKind::Files && !FileName.empty() && !DirectoryExists(FileName)) ForceDirectories(FileName);
            continue;
        }
        // A name that leaves no file name once cleaned ("dir/", "..").
        if (FileName.empty() || FileName.back() == '/') continue;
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
    switch (rules_.createFail) {
        case RunRules::CreateFail::RaiseEntry: RaiseError(FileName, err::OpenError);
        case RunRules::CreateFail::RaiseRun: RaiseError(ArchiveFileRaw(), err::OpenError);
        case RunRules::CreateFail::ReportSkip: ReportError(FileName, "0", rules_.createFailCode); break;
        case RunRules::CreateFail::Silent: break;
    }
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
    if (OnEnd)
        OnEnd(this, FileName, crcPass);
    else if (!crcPass && rules_.crcErrorWithoutOnEnd && !e.refusalShown)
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
    try {
        if (!OpenOutput()) return false;
    } catch (const E_RAISE&) {
        // The entry is abandoned; the rule decides whether the run goes on.
        if (rules_.createFail == RunRules::CreateFail::RaiseRun) throw;
        return false;
    }

    ResetCrc();
    OutputSink out(rules_.crc);
    bool ok = false;
    bool raised = false;
    try {
        ok = DecodeEntry(e, out);
    } catch (const E_RAISE&) {
        raised = true;
        if (rules_.entryFailure == RunRules::EntryFailure::EndRun) {
            FinishEntry(e, false);
            throw;
        }
    } catch (...) {
        // Whatever ends the run, the output file is closed.
        CloseOutputFile();
        throw;
    }
    if (!raised) ++decoded_;
    FinishEntry(e, ok && !raised && CrcPassed(e));
    if (raised && rules_.entryFailure == RunRules::EntryFailure::Report26900)
        ReportError(FileName, "0", err::SkippedFile);
    return !raised;
}

}  // namespace vorpex
