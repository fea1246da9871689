#include "library/readers/unha.h"

#include "library/base/dates.h"
#include "library/base/errors.h"
#include "library/readers/haasc.h"
#include "library/readers/hahsc.h"
#include "platform/codepage.h"

namespace vorpex {
namespace {

RunRules HaRules() {
    RunRules r;
    r.types = TypeBits({atHA});
    r.crc = CrcKind::Crc32;
    r.entryFailure = RunRules::EntryFailure::Absorb;
    r.raisedErrorsLeave = true;
    return r;
}

// The newest format version this reader knows.
constexpr uint8_t kVersion = 2;

}  // namespace

TUnHA::TUnHA(TObject* owner) : TReaderBase(owner, HaRules()) {}
TUnHA::~TUnHA() = default;

TDateTime TUnHA::StoredDateToDateTime(uint32_t stamp) { return UnixToDateTime(stamp); }

void TUnHA::Begin() {
    RunState& r = RunCtx();
    ArchiveSize = r.Archive.Size();
    file_ = std::make_unique<FdReader>(r.Archive.Fd(), ArchiveSize);
    const int64_t start = StartOffset();
    switch (ha::ReadArchiveHeader(*file_, start, left_)) {
        case ha::Parse::Ok: break;
        case ha::Parse::Truncated: RaiseError(ArchiveFileRaw(), err::ReadError);
        case ha::Parse::Bad: RaiseError(ArchiveFileRaw(), err::HeaderIdError);
    }
    pos_ = start + 4;
}

void TUnHA::End() { file_.reset(); }

bool TUnHA::NextEntry(ReaderEntry& e) {
    if (left_ == 0 || pos_ >= ArchiveSize) return false;
    switch (ha::ReadHeader(*file_, pos_, cur_)) {
        case ha::Parse::Ok: break;
        case ha::Parse::Truncated: ReportError(ArchiveFileRaw(), "0", err::ReadError); return false;
        case ha::Parse::Bad: ReportError(ArchiveFileRaw(), "0", err::BadFileHeader); return false;
    }
    if (cur_.NextPos() > ArchiveSize) {
        // The entry's data run past the end of the file.
        ReportError(ArchiveFileRaw(), "0", err::ReadError);
        return false;
    }
    pos_ = cur_.NextPos();
    e.name = platform::OemNameToUtf8(cur_.name);
    // A deleted entry does not count among the live ones.
    if (cur_.deleted) {
        e.passOver = true;
        return true;
    }
    --left_;
    e.isDir = cur_.method == ha::kMethodDir;
    e.storedDate = cur_.time;
    e.dosDate = TimeToDosDate(static_cast<time_t>(cur_.time));
    e.packedSize = cur_.packedSize;
    e.unpackedSize = cur_.size;
    e.crc = cur_.crc;
    e.unixMode = cur_.unixMode ? cur_.mode & 0777u : 0;
    e.dataPos = cur_.dataPos;
    e.nextPos = cur_.NextPos();
    if (cur_.method == ha::kMethodSpecial) {
        // A device, link or pipe: nothing a file could hold.
        ReportError(e.name, "0", err::SkippedFile);
        e.passOver = true;
    }
    RunCtx().Entry.Method = cur_.method;
    RunCtx().Entry.DosDateTime = e.dosDate;
    return true;
}

bool TUnHA::Prepare(ReaderEntry&) {
    if (cur_.version > kVersion) RaiseError(FileName, err::UnsupportedVersion);
    if (cur_.method > ha::kMethodHsc) RaiseError(FileName, err::UnsupportedMethod);
    return true;
}

bool TUnHA::DecodeEntry(ReaderEntry& e, OutputSink& out) {
    if (!RunCtx().Archive.Seek(e.dataPos)) RaiseError(FileName, err::SeekError);
    ArchiveSource in(static_cast<uint64_t>(e.packedSize));
    DecodeParams p;
    p.method = cur_.method;
    p.unpacked_size = static_cast<uint64_t>(e.unpackedSize);
    DecodeResult r;
    int why = 0;
    switch (cur_.method) {
        case ha::kMethodCopy:
            in.SetProgress(true, true);
            if (!CopyAll(in, out)) RaiseError(FileName, err::WriteError);
            return out.Written() == p.unpacked_size;
        case ha::kMethodAsc:
            in.SetProgress(true, false);
            r = DecodeHaAsc(in, out, p, &why);
            break;
        default:
            in.SetProgress(true, false);
            r = DecodeHaHsc(in, out, p, &why);
            break;
    }
    if (r == DecodeResult::WriteFailed) RaiseError(FileName, err::WriteError);
    return r == DecodeResult::Ok;
}

}  // namespace vorpex
