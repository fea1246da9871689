#include "library/readers/unbh.h"

#include <cstring>

#include "library/base/errors.h"
#include "library/readers/lzh.h"
#include "library/zip/crypt.h"
#include "platform/codepage.h"

namespace vorpex {
namespace {

RunRules BhRules() {
    RunRules r;
    r.types = TypeBits({atBH, atBHExe});
    r.crc = CrcKind::Crc32;
    r.activateFirst = true;
    r.reportSkipped = true;
    r.entryFailure = RunRules::EntryFailure::Report26900;
    r.ioErrorsLeave = false;
    return r;
}

constexpr unsigned kMaxAsked = 3;  // answers of OnGetPassword per entry

}  // namespace

TUnBH::TUnBH(TObject* owner) : TReaderBase(owner, BhRules()) {}
TUnBH::~TUnBH() = default;

void TUnBH::Begin() {
    pos_ = StartOffset();
    lastPassword_.clear();
}

void TUnBH::End() { lastPassword_.clear(); }

bool TUnBH::NextEntry(ReaderEntry& e) {
    for (;;) {
        switch (bh::ReadHeader(ArchiveReader(), pos_, cur_)) {
            case bh::Parse::NoSignature: return false;  // the archive ends
            case bh::Parse::Truncated: ReportError(ArchiveFileRaw(), "0", err::ReadError); return false;
            case bh::Parse::Bad: ReportError(ArchiveFileRaw(), "0", err::BadFileHeader); return false;
            // An empty record: its 37 bytes are passed over, so the walk never
            // stands still.
            case bh::Parse::Empty: pos_ += static_cast<int64_t>(bh::kFixedSize); continue;
            case bh::Parse::Ok: break;
        }
        break;
    }
    pos_ = cur_.NextPos();
    e.name = platform::OemNameToUtf8(cur_.name);
    e.storedDate = e.dosDate = cur_.dosDate;
    e.packedSize = cur_.packedSize;
    e.unpackedSize = cur_.unpackedSize;
    e.crc = cur_.crc;
    e.dataPos = cur_.dataPos;
    e.nextPos = cur_.NextPos();
    RunCtx().Entry.Method = cur_.method;
    RunCtx().Entry.DosDateTime = e.dosDate;
    return true;
}

bool TUnBH::FindPassword(const uint8_t* header) {
    // The cipher header's last byte is the top byte of the data's standard
    // (complemented) CRC-32.
    auto opens = [&](const std::string& pw) {
        uint8_t buf[2 * zip::kCryptHeaderSize];
        std::memcpy(buf + zip::kCryptHeaderSize, header, zip::kCryptHeaderSize);
        zip::ZipKeys keys;
        return keys.CheckHeader(buf, zip::kCryptHeaderSize, 0, pw, cur_.dosDate, ~cur_.crc);
    };
    if (opens(lastPassword_)) return true;
    for (const std::string& pw : Passwords()) {
        if (opens(pw)) {
            lastPassword_ = pw;
            return true;
        }
    }
    if (!OnGetPassword) {
        ReportError(FileName, "0", err::EventNotAssigned);
        return false;
    }
    for (unsigned i = 0; i < kMaxAsked; ++i) {
        std::string pw;
        bool again = true;
        OnGetPassword(this, FileName, pw, again);
        if (!again) break;
        if (opens(pw)) {
            PasswordsList().insert(PasswordsList().begin(), pw);
            lastPassword_ = pw;
            return true;
        }
        ReportError(FileName, "0", err::InvalidPassword);
    }
    return false;
}

bool TUnBH::Prepare(ReaderEntry& e) {
    if (cur_.method > 1) {
        ReportError(FileName, "0", err::UnsupportedMethod);
        ReportError(FileName, "0", err::SkippedFile);
        return false;
    }
    if (!cur_.Encrypted()) return true;
    uint8_t header[zip::kCryptHeaderSize];
    if (cur_.packedSize < sizeof header || !ArchiveReader().ReadExact(e.dataPos, header, sizeof header)) {
        ReportError(FileName, "0", err::ReadError);
        return false;
    }
    if (FindPassword(header)) return true;
    // No password: the entry ends failed and so does the run.
    StopRun();
    if (OnEnd) OnEnd(this, FileName, false);
    if (OnGetPassword) RaiseError(FileName, err::PasswordFailed);
    return false;
}

bool TUnBH::DecodeEntry(ReaderEntry& e, OutputSink& out) {
    int64_t packed = e.packedSize;
    int64_t data = e.dataPos;
    zip::ZipKeys keys;
    if (cur_.Encrypted()) {
        // The keys start afresh at the first byte behind the cipher header.
        keys.InitKeys(lastPassword_);
        packed -= zip::kCryptHeaderSize;
        data += zip::kCryptHeaderSize;
    }
    RunCtx().Archive.Seek(data);
    ArchiveSource file(static_cast<uint64_t>(packed));
    zip::DecryptingSource decrypted(file, keys);
    ByteSource& in = cur_.Encrypted() ? static_cast<ByteSource&>(decrypted) : file;
    if (cur_.method == 0) {
        file.SetProgress(true, true);
        if (!CopyAll(in, out)) throw E_RAISE(err::WriteError);
        return true;
    }
    file.SetProgress(true, false);
    if (!lzh_) lzh_ = std::make_unique<LzhDecoder>();
    const DecodeResult r = lzh_->Decode(in, out, LzhParams("bh", static_cast<uint64_t>(e.unpackedSize)));
    if (r == DecodeResult::WriteFailed) throw E_RAISE(err::WriteError);
    return r == DecodeResult::Ok;
}

bool TUnBH::CrcPassed(const ReaderEntry& e) const { return RunCtx().Crc32 == e.crc; }

}  // namespace vorpex
