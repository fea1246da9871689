#include "library/zip/unzip.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/base/passwords.h"
#include "library/base/runstate.h"
#include "library/zip/methods.h"
#include "library/zip/splitset.h"
#include "platform/codepage.h"

namespace vorpex {
namespace zip {
namespace {

// Up to n bytes of the run's archive at pos.
size_t ArchiveReadAt(int64_t pos, void* buf, size_t n) {
    RawFile& f = RunCtx().Archive;
    if (n == 0 || pos < 0 || !f.Seek(pos)) return 0;
    return f.Read(buf, n);
}

// A volume-label attribute alone makes no directory: the lister counts such
// an entry as a file, so it is tested and extracted as one.
// Takes back what an entry wrote: a stream starts again; a file goes
// (remove) or is made anew by the next attempt. False when a stream cannot
// take back what it gave.
bool DropOutput(bool remove) {
    RunState& r = RunCtx();
    if (r.OutputMode == OutputModeKind::Files) {
        if (remove) DiscardOutputFile();
    } else if (r.OutputMode == OutputModeKind::Stream1 && r.OutStream1) {
        return r.OutStream1->Restart();
    }
    return true;
}

bool StoredAsDirectory(const EntryInfo& e, std::string_view slashed) {
    const uint32_t unixMode = e.ExternalAttr >> 16;
    return (e.ExternalAttr & faDirectory) || (!slashed.empty() && slashed.back() == '/') ||
           ((e.VersionMadeBy >> 8) == 3 && (unixMode & 0170000) == 0040000);
}

}  // namespace

std::string ZipNameToUtf8(std::string_view raw, uint16_t flags) {
    // A NUL would cut the name short at the file system.
    std::string out = (flags & 0x0800) ? platform::RepairUtf8(raw) : platform::OemNameToUtf8(raw);
    std::replace(out.begin(), out.end(), '\0', '_');
    return out;
}

namespace {

// Position of the first central record whose file is stored under exactly
// spec, letter case counting; -1 when there is none.
int64_t FindExactName(const ReadAtFn& read, const CentralDirectory& cd, const std::string& spec) {
    CentralWalk w(read, cd);
    EntryInfo e;
    while (w.Next() == CentralWalk::Step::Record) {
        e.Load(w.Header());
        const std::string slashed = BackslashToSlash(ZipNameToUtf8(w.Name(), e.Flags));
        if (slashed == spec && !StoredAsDirectory(e, slashed)) return w.Pos();
    }
    return -1;
}

// An entry given up without decoding further: its output could not be
// created (no OnEnd) or refused a write (ends failed). Reported already.
struct EntryAbandoned {
    bool ends;
};

}  // namespace

}  // namespace zip

using namespace zip;

TUnZIP::TUnZIP(TObject* owner) : TUnBase(owner) {}
TUnZIP::~TUnZIP() = default;

void TUnZIP::DoExtract() {
    RunState& r = RunCtx();
    RecNum = 0;
    SetEntryName("");
    bool nothingDecoded = true;
    decodedAny_ = reachedEnd_ = false;
    long candidate = 0;
    currentPassword_.clear();
    BeginProgress();

    const std::string archive = ArchiveFileRaw();
    std::vector<int64_t> diskStarts;
    try {
        if (archive.empty()) RaiseError(archive, err::InvalidFileName);
        const TArcType t = ArcType();
        if (t != atZIP && t != atZipExe && t != atZip250 && t != atZip250Exe) RaiseError(archive, err::InvalidArcType);
        // A split archive is read as its parts joined.
        const SplitSet set = FindSplitSet(archive);
        if (set.error) RaiseError(set.badPart, set.error);
        if (set.parts.empty() ? !OpenArchive(archive) : !r.Archive.OpenParts(set.parts))
            RaiseError(archive, err::OpenError);
        if (set.diskNumbered) diskStarts = r.Archive.PartStarts();
    } catch (const E_RAISE&) {
        return;
    }

    // From here the closing step runs whatever happens.
    auto closing = [&] {
        CloseOutputFile();
        CloseArchive();
        if (OnDeactivate) OnDeactivate(this);
    };
    try {
        const int64_t fileSize = std::max<int64_t>(r.Archive.Size(), 0);
        ArchiveSize = fileSize;
        const ReadAtFn read = ArchiveReadAt;
        // Offsets are relative to the ZIP data when detection found them by
        // a self-extractor's resource; else absolute (or shifted, see there).
        const int64_t sfxBase = r.SfxZipOffset > 0 && ArchiveStart - 1 == r.SfxZipOffset ? r.SfxZipOffset : 0;
        CentralDirectory cd;
        if (const int code = LocateCentralDirectory(read, fileSize, sfxBase, cd, diskStarts)) RaiseError(archive, code);

        if (OnActivate) OnActivate(this);
        SetCancel(false);
        const bool wildcard = IsWildcard(FileSpec());
        // Without wildcards one entry is taken: on a case-sensitive file
        // system the one of exactly that name, when the archive holds it.
        const int64_t exactAt = wildcard ? -1 : FindExactName(read, cd, FileSpec());
        if (!decoder_) decoder_ = std::make_unique<DecoderContext>();
        CentralWalk walk(read, cd);

        for (;;) {
            if (Between) Between();
            const CentralWalk::Step step = walk.Next();
            if (step == CentralWalk::Step::End) {
                reachedEnd_ = true;
                break;
            }
            // The entries before the damage have had their turn; the run fails.
            if (step == CentralWalk::Step::Damaged) RaiseError(archive, err::BadFileHeader);
            if (Cancel()) break;
            EntryInfo& e = r.Entry;
            e.Load(walk.Header());
            const std::string stored = ZipNameToUtf8(walk.Name(), e.Flags);
            SetEntryName(stored);

            const std::string slashed = BackslashToSlash(stored);
            const bool unixHost = (e.VersionMadeBy >> 8) == 3;
            const uint32_t unixMode = e.ExternalAttr >> 16;
            // Directory entries are passed over; names that leave no file once
            // cleaned ("", "..") are reported below.
            const bool isDir = StoredAsDirectory(e, slashed);
            if (isDir) continue;
            const bool nameless = NamesNoFile(FileName);
            const bool hasData = e.CompressedSize != 0 || e.UncompressedSize != 0;
            if (!MatchSpec(slashed, FileSpec(), false) || (exactAt >= 0 && walk.Pos() != exactAt)) continue;

            if (!walk.HasLocal()) RaiseError(FileName, err::InconsistentLocalHeader);
            // The walk's sizes, ZIP64 fields applied, are what the decoders take.
            e.WideCompressed = walk.CompressedSize();
            e.WideUncompressed = walk.UncompressedSize();
            uint8_t local[kLocalHeaderSize];
            std::memcpy(local, walk.Local(), sizeof local);
            if (Claim && !Claim(candidate++, (GetLE16(local + 6) & 1) || e.Method == kAesMethod)) continue;

            ++RecNum;
            bool extract = true;
            const bool toFiles = r.OutputMode == OutputModeKind::Files;
            if (toFiles && FileExists(FileName) && OnFileExists)
                OnFileExists(this, FileName, StoredDateToDateTime(GetLE32(local + 10)), extract);
            if (extract && OnBegin) OnBegin(this, FileName, RecNum, extract);

            bool decoded = false, decodedOk = true;
            if (extract && nameless && toFiles) {
                // Nothing to create: reported, not decoded (test mode tests its data).
                nothingDecoded = false;
                r.Crc32 = ~e.Crc32;
            } else if (extract) {
                if (toFiles) {
                    const std::string dir = ExtractFileDir(FileName);
                    if (!dir.empty()) ForceDirectories(dir);
                }
                const int64_t dataPos = walk.LocalPos() + static_cast<int64_t>(kLocalHeaderSize) +
                                        GetLE16(local + 26) + GetLE16(local + 28);
                try {
                    decodedOk = DecodeWithPasswords(dataPos, local, nothingDecoded);
                } catch (const EntryAbandoned& a) {
                    // Reported; the entries after it still have their turn.
                    nothingDecoded = false;
                    if (a.ends && OnEnd) OnEnd(this, FileName, false);
                    if (!wildcard) break;
                    continue;
                }
                nothingDecoded = false;
                decoded = true;
                if (toFiles) {
                    const int fd = r.Output.Fd();
                    if (SetDateTo() == TSetDate::OrigDate) SetFileDosDate(fd, e.DosDateTime);
                    if (unixHost && (unixMode & 0777))
                        FileSetUnixMode(fd, unixMode & 0777);
                    else
                        FileSetAttr(fd, e.ExternalAttr & 0xFF);
                    CloseOutputFile();
                }
            } else {
                r.Crc32 = ~e.Crc32;  // a declined entry passes its check
            }

            bool crcPass = decodedOk && ~r.Crc32 == e.Crc32;
            if (extract && nameless && hasData) {
                // Data that no file can take: the archive does not pass.
                ReportError(FileName, "0", err::InvalidFileName);
                crcPass = false;
                decoded = false;
            }
            if (OnEnd)
                OnEnd(this, FileName, crcPass);
            else if (decoded && !crcPass)
                ReportError(FileName, "0", err::CrcError);
            if (!wildcard) break;
        }
        decodedAny_ = !nothingDecoded;
        if (nothingDecoded && !Claim) RaiseError(archive, err::NothingToDo);
    } catch (const E_RAISE&) {
        closing();
        return;
    } catch (...) {
        closing();
        throw;
    }
    closing();
}

zip::DecodeOutcome TUnZIP::Attempt(int64_t at, ZipKeys* keys, const AesEntry* aes, bool& nothingDecoded) {
    RunState& r = RunCtx();
    const bool toFiles = r.OutputMode == OutputModeKind::Files;
    // A file that cannot be created is named in OnError; the run goes on.
    if (toFiles && !CreateOutputFile(FileName)) {
        ReportError(FileName, "0", err::OpenError);
        throw EntryAbandoned{false};
    }
    r.Archive.Seek(at);
    DecodeOutcome out;
    try {
        out = DecodeAttempt(*decoder_, keys, aes);
    } catch (const E_RAISE& ex) {
        // The output refused the data: the partial file goes and the
        // entry fails, saying why.
        nothingDecoded = false;
        if (toFiles) DiscardOutputFile();
        ReportError(FileName, "0", ex.Code() ? ex.Code() : err::WriteError);
        throw EntryAbandoned{true};
    } catch (...) {
        // Whatever ends the run mid-entry, no partial file stays.
        nothingDecoded = false;
        if (toFiles) DiscardOutputFile();
        throw;
    }
    // Exactly the declared size, no byte more or less.
    if (out.written != r.Entry.Unpacked()) out.ok = false;
    return out;
}

// Decodes the current entry from dataPos into its output. An encrypted
// entry goes through the password candidates; one that passes the header
// check but then fails the stream or the CRC makes way for the next.
bool TUnZIP::DecodeWithPasswords(int64_t dataPos, const uint8_t* local, bool& nothingDecoded) {
    RunState& r = RunCtx();
    const EntryInfo& e = r.Entry;
    if (e.Method == kAesMethod) return DecodeAes(dataPos, local, nothingDecoded);
    // No password is asked for data no decoder here can read (strong
    // encryption, unknown methods): the decoder reports them.
    const bool encrypted = (GetLE16(local + 6) & 1) && CanDecodeMethod(e.Method);
    ZipKeys keys;
    // The header as read, kept untouched in the second half for every try.
    uint8_t head[2 * kCryptHeaderSize] = {};
    const uint16_t localFlags = GetLE16(local + 6);
    const uint32_t localTime = GetLE32(local + 10), localCrc = GetLE32(local + 14);
    PasswordCandidates candidates(*this, currentPassword_, FileName);
    const PasswordCandidates::Check check = [&](const std::string& pw, bool isCurrent) {
        return isCurrent ? keys.CheckHeader(head, kCryptHeaderSize, e.Flags, pw, e.DosDateTime, e.Crc32)
                         : keys.CheckHeader(head, kCryptHeaderSize, localFlags, pw, localTime, localCrc);
    };
    if (encrypted) {
        ArchiveReadAt(dataPos, head + kCryptHeaderSize, kCryptHeaderSize);
        if (!candidates.Next(check)) RaiseError(FileName, err::PasswordFailed);
    }
    DecodeOutcome out;
    for (bool first = true;; first = false) {
        // A password that passed the one-byte check but decoded the wrong
        // data: a stream must not keep what it gave (one that cannot, fails).
        if (!first && !DropOutput(false)) break;
        out = Attempt(dataPos + (encrypted ? static_cast<int64_t>(kCryptHeaderSize) : 0), encrypted ? &keys : nullptr,
                      nullptr, nothingDecoded);
        const bool good = out.ok && !out.message && ~r.Crc32 == e.Crc32;
        if (good && encrypted) candidates.Confirm();
        if (good || !encrypted || !candidates.Next(check)) break;
    }
    // A method or window refused before decoding leaves no empty file.
    if (out.message == err::UnsupportedMethod || out.message == err::OutOfMemory) DropOutput(true);
    if (out.message) ShowDecoderError(FileName, out.message);
    return out.ok && !out.message;
}

// An AES entry: the field in the local header names strength and method.
// What fails its authentication code is no output: the file goes, a stream
// is told to start again.
bool TUnZIP::DecodeAes(int64_t dataPos, const uint8_t* local, bool& nothingDecoded) {
    RunState& r = RunCtx();
    const EntryInfo& e = r.Entry;
    const uint16_t extraLen = GetLE16(local + 28);
    std::vector<uint8_t> extra(extraLen);
    AesEntry aes;
    const bool found = ArchiveReadAt(dataPos - extraLen, extra.data(), extraLen) == extraLen &&
                       FindAesField(extra.data(), extra.size(), aes.field);
    if (!found || aes.field.method == kAesMethod || !CanDecodeMethod(aes.field.method)) {
        ShowDecoderError(FileName, err::UnsupportedMethod);
        return false;
    }
    uint8_t head[16 + kAesVerifierSize] = {};
    const size_t saltSize = aes.field.SaltSize();
    ArchiveReadAt(dataPos, head, saltSize + kAesVerifierSize);
    if (!aes_) aes_ = std::make_unique<AesDecrypter>();
    aes.decrypter = aes_.get();
    PasswordCandidates candidates(*this, currentPassword_, FileName);
    const PasswordCandidates::Check check = [&](const std::string& pw, bool) {
        return aes_->Init(aes.field, pw, head, head + saltSize);
    };
    if (!candidates.Next(check)) RaiseError(FileName, err::PasswordFailed);
    const int64_t at = dataPos + static_cast<int64_t>(saltSize + kAesVerifierSize);
    DecodeOutcome out;
    bool good = false;
    for (bool first = true;; first = false) {
        if (!first && !DropOutput(false)) break;
        out = Attempt(at, nullptr, &aes, nothingDecoded);
        good = out.ok && !out.message && ~r.Crc32 == e.Crc32;
        if (good) candidates.Confirm();
        if (good || !candidates.Next(check)) break;
    }
    if (!good) DropOutput(true);
    if (out.message) ShowDecoderError(FileName, out.message);
    return good;
}

}  // namespace vorpex
