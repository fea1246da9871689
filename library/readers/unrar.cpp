#include "library/readers/unrar.h"

#include <algorithm>

#include "library/base/helpers.h"
#include "library/base/osfile.h"
#include "library/base/runstate.h"
#include "library/readers/rar/archive.h"

namespace vorpex {

int RarErrorCode(int engineResult) {
    switch (engineResult) {
        case rar::kNoMemory: return err::OutOfMemory;
        // A filter, method or dictionary beyond this reader.
        case rar::kUnsupported: return err::UnsupportedMethod;
        case rar::kBadData: return err::BadFileHeader;
        case rar::kBadArchive:
        case rar::kUnknownFormat: return err::InvalidArcType;
        case rar::kEOpen: return err::OpenError;
        case rar::kECreate: return err::OpenError;
        case rar::kEWrite: return err::WriteError;
        case rar::kEClose: return err::CloseError;
        case rar::kERead: return err::ReadError;
        default: return 0;
    }
}

namespace {

RunRules RarRules() {
    RunRules r;
    r.types = TypeBits({atRAR, atRarExe});
    // The walk checks every entry (CRC-32 or BLAKE2sp, keyed or not).
    r.crc = CrcKind::None;
    r.activateFirst = true;
    r.clearNameFirst = true;
    r.recNumOffered = true;
    r.raisedErrorsLeave = false;
    r.deactivateAlways = true;
    // A failed entry was reported with the walk's reason.
    r.crcErrorWithoutOnEnd = false;
    return r;
}

// The stored name without leading and trailing blanks and control characters.
std::string TrimName(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
    return s.substr(a, b - a);
}

// The run's output, with progress by the bytes an entry has given so far.
class ProgressSink final : public ByteSink {
public:
    ProgressSink(ByteSink& out, int64_t total) : out_(out), total_(total) {}
    bool Put(const uint8_t* data, size_t n) override {
        done_ += static_cast<int64_t>(n);
        ProgressTick(false, total_, done_);
        return out_.Put(data, n);
    }
    void StartAgain() { done_ = 0; }

private:
    ByteSink& out_;
    int64_t total_;
    int64_t done_ = 0;
};

}  // namespace

TUnRAR::TUnRAR(TObject* owner) : TReaderBase(owner, RarRules()) {}
TUnRAR::~TUnRAR() = default;

int TUnRAR::VolumeAsked(const std::string& volume, int mode) {
    if (mode != rar::kVolumeAsk) return 1;
    if (OnNextVol) {
        OnNextVol(this, volume, true);
        return 0;
    }
    return 1;
}

void TUnRAR::StartPasswords() {
    tried_.clear();
    listAt_ = 0;
    handlerDone_ = false;
    declined_ = false;
}

bool TUnRAR::NextPassword(const std::string& name) {
    const auto untried = [this](const std::string& pw) {
        return !pw.empty() && std::find(tried_.begin(), tried_.end(), pw) == tried_.end();
    };
    const std::vector<std::string>& list = Passwords();
    while (listAt_ <= list.size()) {
        const size_t i = listAt_++;
        const std::string& pw = i == 0 ? Password : list[i - 1];
        if (!untried(pw)) continue;
        tried_.push_back(pw);
        Password = tried_.back();
        return true;
    }
    if (handlerDone_ || !OnGetPassword) return false;
    // A handler that keeps answering what was tried is asked a few times.
    for (int k = 0; k < 64; ++k) {
        std::string pw;
        bool again = true;
        OnGetPassword(this, name, pw, again);
        if (!again) {
            declined_ = true;
            break;
        }
        if (pw.empty()) break;
        if (untried(pw)) {
            tried_.push_back(pw);
            Password = pw;
            return true;
        }
    }
    handlerDone_ = true;
    return false;
}

void TUnRAR::Begin() {
    const std::string archive = ArchiveFileRaw();
    walk_ = std::make_unique<rar::ArchiveWalk>();
    walk_->volumeCb = [this](const std::string& v, int m) { return VolumeAsked(v, m); };
    rar::OpenData od;
    od.ArcName = archive;
    od.ArchiveStart = StartOffset();
    int rc = walk_->Open(od, nullptr);
    if (rc == rar::kOk && (od.Flags & rar::kArcLaterVolume)) {
        // A later volume opened alone: the set is read from its first
        // volume, or not at all.
        const std::string first = rar::ArchiveWalk::FirstVolumeName(archive, walk_->NewNaming());
        const std::string found = ResolveNameNoCase(first);
        if (first == archive || !FileExists(found)) RaiseError(first, err::FileNotFound);
        walk_ = std::make_unique<rar::ArchiveWalk>();
        walk_->volumeCb = [this](const std::string& v, int m) { return VolumeAsked(v, m); };
        od.ArcName = found;
        od.ArchiveStart = 0;
        rc = walk_->Open(od, nullptr);
    }
    if (rc != rar::kOk) {
        const int code = RarErrorCode(rc);
        RaiseError(archive, code ? code : err::OpenError);
    }
    headersEncrypted_ = (od.Flags & rar::kArcEncryptedHeaders) != 0;
    firstHeader_ = true;
    if (headersEncrypted_) {
        // Nothing of the archive can be read without the password.
        StartPasswords();
        if (!NextPassword(ExtractFileName(archive))) {
            // Refused when the handler says so; else the run ends quietly.
            if (declined_) RaiseError(archive, err::PasswordProtected);
            throw E_RAISE(0);
        }
        walk_->password = Password;
    }
}

void TUnRAR::End() { walk_.reset(); }

bool TUnRAR::NextEntry(ReaderEntry& e) {
    rar::Header h;
    int rc = walk_->ReadHeader(h);
    // The first header of encrypted headers tells a wrong password.
    while (rc == rar::kBadData && headersEncrypted_ && firstHeader_ && NextPassword(ExtractFileName(ArchiveFileRaw()))) {
        walk_->password = Password;
        rc = walk_->ReadHeader(h);
    }
    // Encrypted headers that no password opens: the password is wrong (the
    // check value of RAR 5, the header CRC of RAR 3 tell).
    if (rc == rar::kBadData && headersEncrypted_ && firstHeader_) RaiseError(ArchiveFileRaw(), err::PasswordFailed);
    firstHeader_ = false;
    if (rc == rar::kBadData) RaiseError(FileName.empty() ? ArchiveFileRaw() : FileName, err::BadFileHeader);
    if (rc != rar::kOk) return false;
    e.name = TrimName(h.FileName);
    // Directories are passed over; their files make the folders they need.
    e.passOver = (h.FileAttr & faDirectory) != 0;
    e.dosDate = e.storedDate = h.FileTime;
    e.packedSize = static_cast<int64_t>(h.PackSize);
    e.unpackedSize = static_cast<int64_t>(h.UnpSize);
    if (h.HostOS == 3) {
        e.unixMode = h.UnixMode & 0777;
    } else {
        e.hasDosAttr = true;
        e.dosAttr = h.FileAttr;
    }
    encrypted_ = (h.Flags & rar::kFlagEncrypted) != 0;
    return true;
}

void TUnRAR::CheckEntry(const ReaderEntry&) {
    if (!encrypted_) return;
    StartPasswords();
    if (!NextPassword(FileName)) {
        // No password to try ends the run: with 25190 when the handler
        // declined, quietly when there was no one to ask.
        if (declined_) RaiseError(FileName, err::PasswordProtected);
        throw E_RAISE(0);
    }
    walk_->password = Password;
}

bool TUnRAR::Prepare(ReaderEntry&) {
    confirmed_ = false;
    if (!encrypted_) return true;
    // Where the header tells a wrong password, the entry fails before its
    // output exists.
    for (;;) {
        const int fits = walk_->PasswordFits(Password);
        if (fits != 0) {
            confirmed_ = fits == 1;
            walk_->password = Password;
            return true;
        }
        if (!NextPassword(FileName)) break;
    }
    ReportError(FileName, "0", err::PasswordFailed);
    return false;
}

void TUnRAR::DropOutput() {
    RunState& r = RunCtx();
    if (r.OutputMode != OutputModeKind::Files) {
        RestartOutput();
        return;
    }
    if (!r.Output.IsOpen()) return;
    CloseOutputFile();
    DeleteFile(FileName);
}

bool TUnRAR::DecodeEntry(ReaderEntry& e, OutputSink& out) {
    ProgressSink sink(out, e.unpackedSize);
    int result = walk_->Process(rar::kTest, &sink);
    // Another password after a failure, while there is one and the header
    // did not confirm this one; the output starts again.
    while (result != rar::kOk && result != rar::kEWrite && encrypted_ && !confirmed_ && NextPassword(FileName) &&
           walk_->Rewind()) {
        walk_->password = Password;
        if (!RestartOutput()) {
            walk_->Process(rar::kSkip);
            result = rar::kECreate;
            break;
        }
        sink.StartAgain();
        result = walk_->Process(rar::kTest, &sink);
    }
    if (result == rar::kOk) return true;
    // An encrypted entry that no password decodes, its header unable to
    // confirm one: what a wrong password made is not kept.
    if (encrypted_ && !confirmed_ && result == rar::kBadData) DropOutput();
    if (const int code = RarErrorCode(result)) ReportError(FileName, "0", code);
    return false;
}

}  // namespace vorpex
