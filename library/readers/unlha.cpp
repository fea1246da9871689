#include "library/readers/unlha.h"

#include <algorithm>

#include "library/base/errors.h"
#include "library/readers/lh1.h"
#include "library/readers/lzh.h"
#include "platform/codepage.h"

namespace vorpex {
namespace {

RunRules LhaRules() {
    RunRules r;
    r.types = TypeBits({atLHA, atLhaExe, atLZH, atLzhExe});
    r.crc = CrcKind::Crc16;
    r.entryFailure = RunRules::EntryFailure::Absorb;
    r.raisedErrorsLeave = true;
    return r;
}

}  // namespace

TUnLHA::TUnLHA(TObject* owner) : TReaderBase(owner, LhaRules()) {}
TUnLHA::~TUnLHA() = default;

void TUnLHA::Begin() {
    walk_ = std::make_unique<lha::Walker>(ArchiveReader(), StartOffset());
}

void TUnLHA::End() { walk_.reset(); }

bool TUnLHA::NextEntry(ReaderEntry& e) {
    // Damage ends the archive with a report naming it, as the lister fails on it.
    switch (walk_->Next(cur_)) {
        case lha::Step::End: return false;
        case lha::Step::Bad: ReportError(ArchiveFileRaw(), "0", err::BadFileHeader); return false;
        case lha::Step::Truncated: ReportError(ArchiveFileRaw(), "0", err::ReadError); return false;
        case lha::Step::Unsupported: ReportError(ArchiveFileRaw(), "0", err::UnsupportedVersion); return false;
        case lha::Step::Entry: break;
    }
    e.name = platform::OemNameToUtf8(cur_.name);
    // A directory entry creates nothing and fires no events.
    e.passOver = cur_.IsDir();
    e.dosDate = e.storedDate = cur_.dosDate;
    e.packedSize = cur_.packedSize;
    e.unpackedSize = cur_.originalSize;
    e.crc = cur_.crc;
    e.unixMode = cur_.unixMode & 0777;
    e.dataPos = cur_.dataPos;
    e.nextPos = cur_.nextPos;
    return true;
}

bool TUnLHA::DecodeEntry(ReaderEntry& e, OutputSink& out) {
    RunState& r = RunCtx();
    const char digit = cur_.LhDigit();
    const std::string lh = {'l', 'h', digit};
    if (digit != '0' && digit != '1' && !FindLzhMethod(lh)) RaiseError(FileName, err::UnsupportedMethod);
    const DecodeParams p = LzhParams(lh, static_cast<uint64_t>(e.unpackedSize));
    if (!r.Archive.Seek(e.dataPos)) RaiseError(FileName, err::SeekError);
    DecodeResult res;
    if (digit == '0') {
        ArchiveSource in(static_cast<uint64_t>(std::min(e.packedSize, e.unpackedSize)));
        in.SetProgress(true, true);
        if (!CopyAll(in, out)) RaiseError(FileName, err::WriteError);
        return out.Written() == p.unpacked_size;
    }
    ArchiveSource in(static_cast<uint64_t>(e.packedSize));
    if (digit == '1') {
        // Progress over the output, as the packed size says little here.
        out.SetProgress(e.unpackedSize, false);
        if (!lh1_) lh1_ = std::make_unique<Lh1Decoder>();
        res = lh1_->Decode(in, out, p);
    } else {
        in.SetProgress(true, false);
        if (!lzh_) lzh_ = std::make_unique<LzhDecoder>();
        res = lzh_->Decode(in, out, p);
    }
    if (res == DecodeResult::WriteFailed) RaiseError(FileName, err::WriteError);
    return res == DecodeResult::Ok;
}

}  // namespace vorpex
