#include "library/readers/unarj.h"

#include <algorithm>

#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/base/osfile.h"
#include "library/readers/arjm4.h"
#include "library/readers/lzh.h"
#include "platform/codepage.h"

namespace vorpex {
namespace {

RunRules ArjRules() {
    RunRules r;
    r.types = TypeBits({atARJ, atArjExe});
    r.crc = CrcKind::Crc32;
    r.activateFirst = true;
    r.beginBeforeExists = true;
    r.reportSkipped = true;
    r.endAfterDecodedOnly = true;
    r.entryFailure = RunRules::EntryFailure::EndRun;
    r.ioErrorsLeave = false;
    r.raisedErrorsLeave = false;
    return r;
}

constexpr unsigned kMaxMinVersion = 3;
constexpr uint8_t kMaxMethod = 4;

}  // namespace

TUnARJ::TUnARJ(TObject* owner) : TReaderBase(owner, ArjRules()) {}
TUnARJ::~TUnARJ() = default;

void TUnARJ::Begin() {
    const int64_t start = StartOffset();
    const int64_t main = arj::FindMain(ArchiveReader(), start, arj::SearchLimit(start, ArchiveSize, ArcType() == atArjExe));
    if (main < 0) RaiseError(ArchiveFileRaw(), err::InvalidArcType);
    arj::Header h;
    arj::ReadHeader(ArchiveReader(), main, h);
    SetEntryName(platform::OemNameToUtf8(h.name));
    pos_ = h.dataPos;
    volume_.assign(1, '0');  // not = "0": g++ 12 warns falsely on that
    curHandled_ = true;
    cur_ = arj::Header();
}


bool TUnARJ::ReadAt(arj::Header& h) {
    switch (arj::ReadHeader(ArchiveReader(), pos_, h)) {
        case arj::Parse::Ok: break;
        case arj::Parse::End: return false;
        case arj::Parse::BadCrc: RaiseError(ArchiveFileRaw(), err::HeaderCrcError, volume_);
        case arj::Parse::Truncated: RaiseError(ArchiveFileRaw(), err::ReadError, volume_);
        case arj::Parse::BadId:
        case arj::Parse::Bad: RaiseError(ArchiveFileRaw(), err::BadFileHeader, volume_);
    }
    pos_ = h.dataPos + h.Packed();
    return true;
}

void TUnARJ::NextVolume() {
    const std::string archive = ArchiveFileRaw();
    const std::string next = NextVolumeName(archive, volume_);
    if (next.empty()) RaiseError(archive, err::MaxVolumes, volume_);
    const bool closed = CloseArchive();
    ArchiveChanged();
    if (!closed) RaiseError(archive, err::CloseError, volume_);
    // DOS tools wrote the names in any case.
    std::string found = ResolveNameNoCase(next);
    if (!FileExists(found)) {
        // The handler may supply the volume; nobody is waited for.
        ReportError(next, volume_, err::NextVolume);
        found = ResolveNameNoCase(next);
    }
    const auto reopen = [&](int code) {
        OpenArchive(archive);
        ArchiveChanged();
        RaiseError(next, code, volume_);
    };
    if (!FileExists(found)) reopen(err::FileNotFound);
    if (!OpenArchive(found)) reopen(err::ReadError);
    ArchiveChanged();
    arj::Header main;
    pos_ = 0;
    const arj::Parse p = arj::ReadHeader(ArchiveReader(), 0, main);
    if (p != arj::Parse::Ok) RaiseError(next, p == arj::Parse::BadCrc ? err::HeaderCrcError : err::BadFileHeader, volume_);
    pos_ = main.dataPos;
}

bool TUnARJ::NextEntry(ReaderEntry& e) {
    // An entry passed over that goes on in the next volume: its remaining
    // parts open the volumes that follow.
    while (!curHandled_ && (cur_.Flags() & arj::kVolume)) {
        NextVolume();
        if (!ReadAt(cur_)) return false;
        if (!(cur_.Flags() & arj::kExtFile)) {
            curHandled_ = true;  // not a continuation after all: an entry of its own
            pos_ = cur_.pos;
        }
    }
    arj::Header& h = cur_;
    if (!ReadAt(h)) return false;
    curHandled_ = false;
    e.name = platform::OemNameToUtf8(h.name);
    e.passOver = h.FileType() == arj::kDirectory;
    e.dosDate = e.storedDate = h.DosDate();
    e.packedSize = h.Packed();
    e.unpackedSize = h.Original();
    e.crc = h.Crc();
    e.dataPos = h.dataPos;
    return true;
}

void TUnARJ::CheckEntry(const ReaderEntry&) {
    const arj::Header& h = cur_;
    if (h.At(arj::kMinVersion) > kMaxMinVersion) RaiseError(FileName, err::VersionError, volume_);
    if (h.Flags() & arj::kGarbled) RaiseError(FileName, err::PasswordProtected, volume_);
    if (h.Method() > kMaxMethod || (h.Method() == 4 && h.At(arj::kVersion) == 1))
        RaiseError(FileName, err::UnsupportedMethod, volume_);
    if (h.FileType() != arj::kBinary && h.FileType() != arj::kText) RaiseError(FileName, err::UnknownFileType, volume_);
}

bool TUnARJ::DecodePart(const arj::Header& h, OutputSink& out, bool& decoded) {
    RunState& r = RunCtx();
    // Each part's header holds the CRC-32 of that part alone.
    r.Crc32 = 0xFFFFFFFFu;
    if (!r.Archive.Seek(h.dataPos)) RaiseError(FileName, err::SeekError, volume_);
    const uint64_t original = static_cast<uint64_t>(h.Original());
    const uint64_t before = out.Written();
    DecodeResult res = DecodeResult::Ok;
    if (h.Method() == 0) {
        ArchiveSource in(std::min<uint64_t>(static_cast<uint64_t>(h.Packed()), original));
        in.SetProgress(true, true);
        if (!CopyAll(in, out)) res = DecodeResult::WriteFailed;
        else if (out.Written() - before != original) res = DecodeResult::Truncated;
    } else {
        ArchiveSource in(static_cast<uint64_t>(h.Packed()));
        in.SetProgress(true, false);
        DecodeParams p;
        p.unpacked_size = original;
        if (h.Method() == 4) {
            if (!m4_) m4_ = std::make_unique<ArjM4Decoder>();
            res = m4_->Decode(in, out, p);
        } else {
            p = LzhParams("arj", p.unpacked_size);
            if (!lzh_) lzh_ = std::make_unique<LzhDecoder>();
            res = lzh_->Decode(in, out, p);
        }
    }
    if (res == DecodeResult::WriteFailed) RaiseError(FileName, err::WriteError, volume_);
    decoded = decoded && res == DecodeResult::Ok;
    return res == DecodeResult::Ok && ~r.Crc32 == h.Crc();
}

bool TUnARJ::DecodeEntry(ReaderEntry&, OutputSink& out) {
    curHandled_ = true;
    bool decoded = true;
    bool passed = DecodePart(cur_, out, decoded);
    while (cur_.Flags() & arj::kVolume) {
        NextVolume();
        arj::Header part;
        if (!ReadAt(part)) RaiseError(FileName, err::BadFileHeader, volume_);
        passed = DecodePart(part, out, decoded) && passed;
        cur_ = std::move(part);
    }
    partsPassed_ = passed;
    return decoded;
}

}  // namespace vorpex
