#include "library/readers/unarc.h"

#include <cstring>

#include "library/base/dates.h"
#include "library/base/errors.h"
#include "library/readers/arcdecode.h"
#include "platform/codepage.h"

namespace vorpex {
namespace {

// How far from the expected place a header's marker may stand.
constexpr size_t kMarkerSearch = 11;

RunRules ArcRules() {
    RunRules r;
    r.types = TypeBits({atARC, atArcExe, atPAK, atPakExe});
    r.crc = CrcKind::Crc16;
    r.activateFirst = true;
    r.matchNamesOnly = true;
    r.reportSkipped = true;
    r.recNumPlusOne = false;  // RecNum: entries extracted so far
    r.entryFailure = RunRules::EntryFailure::Report26900;
    return r;
}

// A stored name keeps no directory: whatever precedes the last separator is
// dropped, so that every entry lands in ExtractDir.
std::string FileNamePart(const std::string& stored) {
    const size_t cut = stored.find_last_of("/\\:");
    return cut == std::string::npos ? stored : stored.substr(cut + 1);
}

}  // namespace

TUnARC::TUnARC(TObject* owner) : TReaderBase(owner, ArcRules()) {}
TUnARC::~TUnARC() = default;

TDateTime TUnARC::StoredDateToDateTime(uint32_t stamp) { return DosDateToDateTime(SwapWords(stamp)); }

void TUnARC::Begin() { pos_ = StartOffset(); }

bool TUnARC::NextEntry(ReaderEntry& e) {
    if (pos_ > ArchiveSize) {
        // The last entry's data ran past the end of the file.
        ReportError(ArchiveFileRaw(), "0", err::ReadError);
        return false;
    }
    uint8_t look[kMarkerSearch];
    const size_t got = ArchiveReader().ReadAt(pos_, look, sizeof look);
    if (got == 0) return false;  // the file ends where an end marker belongs
    const void* m = std::memchr(look, arc::kMarker, got);
    if (!m) {
        ReportError(ArchiveFileRaw(), "0", err::InvalidArcType);
        return false;
    }
    switch (arc::ReadHeader(ArchiveReader(), pos_ + (static_cast<const uint8_t*>(m) - look), cur_)) {
        case arc::Parse::End:
        case arc::Parse::NoMarker: return false;
        case arc::Parse::Truncated: ReportError(ArchiveFileRaw(), "0", err::ReadError); return false;
        case arc::Parse::Ok: break;
    }
    e.name = platform::OemNameToUtf8(FileNamePart(cur_.name));
    e.storedDate = cur_.stamp;
    e.dosDate = SwapWords(cur_.stamp);
    e.packedSize = cur_.packedSize;
    e.unpackedSize = cur_.unpackedSize;
    e.crc = cur_.crc;
    e.dataPos = cur_.dataPos;
    e.nextPos = cur_.NextPos();
    pos_ = cur_.NextPos();
    RunCtx().Entry.Method = cur_.method;
    RunCtx().Entry.DosDateTime = e.dosDate;
    return true;
}

bool TUnARC::Prepare(ReaderEntry&) {
    if (cur_.method <= 9) return true;
    ReportError(FileName, "0", err::UnsupportedMethod);
    ReportError(FileName, "0", err::SkippedFile);
    return false;
}

bool TUnARC::DecodeEntry(ReaderEntry& e, OutputSink& out) {
    RunCtx().Archive.Seek(e.dataPos);
    ArchiveSource in(static_cast<uint64_t>(e.packedSize));
    in.SetProgress(true, false);
    DecodeParams p;
    p.method = cur_.method;
    p.unpacked_size = static_cast<uint64_t>(e.unpackedSize);
    int why = 0;
    switch (DecodeArc(in, out, p, &why)) {
        case DecodeResult::Ok: return true;
        case DecodeResult::Truncated: return false;
        // The decoders' own failures skip the entry without an OnError of their own.
        case DecodeResult::BadData: throw E_RAISE(why);
        case DecodeResult::WriteFailed: throw E_RAISE(err::WriteError);
        case DecodeResult::Unsupported: break;
    }
    RaiseError(FileName, err::UnsupportedMethod);
}

}  // namespace vorpex
