#include "library/readers/unzoo.h"

#include "library/base/dates.h"
#include "library/base/errors.h"
#include "library/readers/lzh.h"
#include "library/readers/zoolzw.h"
#include "platform/codepage.h"

namespace vorpex {
namespace {

RunRules ZooRules() {
    RunRules r;
    r.types = TypeBits({atZOO});
    r.crc = CrcKind::Crc16;
    r.recNumPlusOne = false;  // RecNum: entries extracted so far
    r.entryFailure = RunRules::EntryFailure::Absorb;
    r.ioErrorsLeave = false;
    r.raisedErrorsLeave = true;
    return r;
}

}  // namespace

TUnZOO::TUnZOO(TObject* owner) : TReaderBase(owner, ZooRules()) {}
TUnZOO::~TUnZOO() = default;

TDateTime TUnZOO::StoredDateToDateTime(uint32_t stamp) { return DosDateToDateTime(SwapWords(stamp)); }

void TUnZOO::Begin() {
    zoo::ArchiveHeader a;
    if (zoo::ReadArchiveHeader(ArchiveReader(), StartOffset(), a) != zoo::Parse::Ok)
        RaiseError(ArchiveFileRaw(), err::ReadError);
    if (!a.offsetsAgree) RaiseError(ArchiveFileRaw(), err::BadFileHeader);
    pos_ = a.firstEntry;
    prev_ = -1;
}

bool TUnZOO::NextEntry(ReaderEntry& e) {
    if (pos_ <= prev_) {
        // A chain that points back would be walked for ever.
        ReportError(ArchiveFileRaw(), "0", err::BadFileHeader);
        return false;
    }
    switch (zoo::ReadEntry(ArchiveReader(), pos_, cur_)) {
        case zoo::Parse::Truncated: ReportError(ArchiveFileRaw(), "0", err::ReadError); return false;
        case zoo::Parse::Bad: RaiseError(ArchiveFileRaw(), err::BadFileHeader);
        case zoo::Parse::Ok: break;
    }
    if (cur_.next == 0) return false;
    prev_ = pos_;
    pos_ = cur_.next;
    // Deleted entries stay in the chain; extracting one could overwrite the
    // live entry of the same name with stale data.
    e = FromListed(zoo::Listed(cur_));
    e.passOver = cur_.deleted;
    e.name = platform::OemNameToUtf8(e.name);
    e.storedDate = cur_.stamp;
    e.dataPos = cur_.dataPos;
    e.nextPos = cur_.next;
    RunCtx().Entry.Method = cur_.method;
    RunCtx().Entry.DosDateTime = e.dosDate;
    return true;
}

bool TUnZOO::Prepare(ReaderEntry&) {
    if (cur_.method > 2) RaiseError(FileName, err::UnsupportedMethod);
    return true;
}

bool TUnZOO::DecodeEntry(ReaderEntry& e, OutputSink& out) {
    RunCtx().Archive.Seek(e.dataPos);
    ArchiveSource in(static_cast<uint64_t>(e.packedSize));
    DecodeParams p;
    p.unpacked_size = static_cast<uint64_t>(e.unpackedSize);
    DecodeResult r;
    int why = 0;
    switch (cur_.method) {
        case 0:
            in.SetProgress(true, true);
            if (!CopyAll(in, out)) throw E_RAISE(err::WriteError);
            return out.Written() == p.unpacked_size;
        case 1:
            out.SetProgress(e.unpackedSize, false);
            r = DecodeZooLzw(in, out, p, &why);
            break;
        default:
            in.SetProgress(true, false);
            p = LzhParams("zoo", p.unpacked_size);
            if (!lzh_) lzh_ = std::make_unique<LzhDecoder>();
            r = lzh_->Decode(in, out, p);
            break;
    }
    if (r == DecodeResult::WriteFailed) throw E_RAISE(err::WriteError);
    return r == DecodeResult::Ok;
}

}  // namespace vorpex
