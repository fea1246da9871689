#include "library/zip/unzip.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/base/runstate.h"

namespace vorpex {
namespace zip {
namespace {

const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool IsUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<uint8_t>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<uint8_t>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads exactly n bytes at pos, zero-filling whatever lies past the end of
// the file; false when nothing at all could be read.
bool ReadAt(int64_t pos, uint8_t* buf, size_t n) {
    if (n == 0) return true;
    RawFile& f = RunCtx().Archive;
    std::memset(buf, 0, n);
    if (pos < 0 || !f.Seek(pos)) return false;
    size_t got = 0;
    while (got < n) {
        size_t k = f.Read(buf + got, n - got);
        if (k == 0) break;
        got += k;
    }
    return got == n;
}

}  // namespace

std::string ZipNameToUtf8(std::string_view raw, uint16_t flags) {
    std::string out;
    out.reserve(raw.size());
    if ((flags & 0x0800) || IsUtf8(raw)) {
        for (char c : raw) out += c == '\0' ? '_' : c;
        return out;
    }
    for (char ch : raw) {
        const auto c = static_cast<uint8_t>(ch);
        if (c == 0)
            out += '_';
        else if (c < 0x80)
            out += static_cast<char>(c);
        else
            AppendUtf8(out, kCp437High[c - 0x80]);
    }
    return out;
}

long FindEndRecord(const uint8_t* buf, size_t len) {
    if (len < kEndRecordSize) return -1;
    long nearest = -1;
    for (size_t i = len - kEndRecordSize + 1; i-- > 0;) {
        if (GetLE32(buf + i) != kEndSig) continue;
        if (nearest < 0) nearest = static_cast<long>(i);
        if (i + kEndRecordSize + GetLE16(buf + i + 20) == len) return static_cast<long>(i);
    }
    return nearest;
}

}  // namespace zip

using namespace zip;

TUnZIP::TUnZIP(TObject* owner) : TUnBase(owner) {}
TUnZIP::~TUnZIP() = default;

// Tries the current password, then Passwords in order, then up to three
// answers of OnGetPassword. local is the entry's 30-byte local header.
bool TUnZIP::ResolvePassword(const uint8_t* local, ZipKeys& keys) {
    RunState& r = RunCtx();
    uint8_t buf[2 * kCryptHeaderSize];
    const int64_t at = r.Archive.Position();
    ReadAt(at, buf + kCryptHeaderSize, kCryptHeaderSize);
    r.Archive.Seek(at + static_cast<int64_t>(kCryptHeaderSize));

    const uint16_t localFlags = GetLE16(local + 6);
    const uint32_t localTime = GetLE32(local + 10);
    const uint32_t localCrc = GetLE32(local + 14);
    if (keys.CheckHeader(buf, kCryptHeaderSize, r.Entry.Flags, currentPassword_, r.Entry.DosDateTime,
                         r.Entry.Crc32))
        return true;
    for (const std::string& pw : Passwords()) {
        currentPassword_ = pw;
        if (keys.CheckHeader(buf, kCryptHeaderSize, localFlags, pw, localTime, localCrc)) return true;
    }
    if (!OnGetPassword) RaiseError(FileName, err::EventNotAssigned);
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string pw = currentPassword_;
        bool tryAgain = true;
        OnGetPassword(this, FileName, pw, tryAgain);
        if (!tryAgain) break;
        if (keys.CheckHeader(buf, kCryptHeaderSize, localFlags, pw, localTime, localCrc)) {
            currentPassword_ = pw;
            PasswordsList().insert(PasswordsList().begin(), pw);
            return true;
        }
        currentPassword_.clear();
        ReportError(FileName, "0", err::InvalidPassword);
    }
    return false;
}

void TUnZIP::DoExtract() {
    RunState& r = RunCtx();
    RecNum = 0;
    SetEntryName("");
    bool nothingDecoded = true;
    currentPassword_.clear();
    BeginProgress();

    const std::string archive = ArchiveFileRaw();
    try {
        if (archive.empty()) RaiseError(archive, err::InvalidFileName);
        const TArcType t = ArcType();
        if (t != atZIP && t != atZipExe && t != atZip250 && t != atZip250Exe) RaiseError(archive, err::InvalidArcType);
        if (!OpenArchive(archive)) RaiseError(archive, err::OpenError);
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

        // End record: nearest the end within the longest possible comment.
        const size_t window = static_cast<size_t>(std::min<int64_t>(fileSize, static_cast<int64_t>(kEndSearchSize)));
        std::vector<uint8_t> tail(window);
        const int64_t tailStart = fileSize - static_cast<int64_t>(window);
        if (window) ReadAt(tailStart, tail.data(), window);
        const long endAt = FindEndRecord(tail.data(), window);
        if (endAt < 0) RaiseError(archive, err::UnknownFileType);
        const uint8_t* end = tail.data() + endAt;
        const int64_t endPos = tailStart + endAt;
        const uint32_t cdSize = GetLE32(end + 12);
        const uint32_t cdOffset = GetLE32(end + 16);

        // Offsets are relative to the ZIP data when detection found them by
        // a self-extractor's resource; else absolute. When the directory is
        // not where the record says but right before the record, the data
        // were prefixed without adjusting the offsets: shift them all.
        int64_t base = 0;
        if (r.SfxZipOffset > 0 && ArchiveStart - 1 == r.SfxZipOffset) base = r.SfxZipOffset;
        uint8_t rec[EntryInfo::kSize];
        ReadAt(base + cdOffset, rec, sizeof rec);
        if (GetLE32(rec) != kCentralSig) {
            const int64_t actual = endPos - static_cast<int64_t>(cdSize);
            uint8_t probe[4];
            if (actual >= static_cast<int64_t>(cdOffset) && ReadAt(actual, probe, 4) && GetLE32(probe) == kCentralSig) {
                base = actual - cdOffset;
                ReadAt(actual, rec, sizeof rec);
            }
        }
        if (GetLE32(rec) != kCentralSig) RaiseError(archive, err::HeaderIdError);

        if (OnActivate) OnActivate(this);
        SetCancel(false);
        const bool wildcard = IsWildcard(FileSpec());
        int64_t pos = base + cdOffset;
        std::vector<uint8_t> rawName;
        if (!decoder_) decoder_ = std::make_unique<DecoderContext>();

        while (pos < ArchiveSize) {
            if (!ReadAt(pos, rec, sizeof rec) || GetLE32(rec) != kCentralSig) break;
            if (Cancel()) break;
            EntryInfo& e = r.Entry;
            e.Load(rec);
            rawName.resize(e.NameLength);
            ReadAt(pos + 46, rawName.data(), rawName.size());
            const std::string stored =
                ZipNameToUtf8(std::string_view(reinterpret_cast<const char*>(rawName.data()), rawName.size()), e.Flags);
            const int64_t next = pos + 46 + e.NameLength + e.ExtraLength + e.CommentLength;
            SetEntryName(stored);

            const std::string slashed = SlashToBackslash(stored);
            const bool unixHost = (e.VersionMadeBy >> 8) == 3;
            const uint32_t unixMode = e.ExternalAttr >> 16;
            // Directory entries, volume labels, and names that leave no file
            // name once cleaned ("dir/", "..") are passed over.
            const bool isDir = (e.ExternalAttr & (faDirectory | faVolumeID)) ||
                               (!slashed.empty() && slashed.back() == '/') ||
                               (unixHost && (unixMode & 0170000) == 0040000) ||
                               (!FileName.empty() && FileName.back() == '/');
            if (isDir) {
                pos = next;
                continue;
            }
            if (FileName.empty()) break;
            if (!MatchSpec(slashed, FileSpec(), false)) {
                pos = next;
                continue;
            }

            uint8_t local[kLocalHeaderSize];
            const int64_t localPos = base + e.LocalHeaderOffset;
            ReadAt(localPos, local, sizeof local);
            const uint32_t lsig = GetLE32(local);
            if (lsig != kLocalSig && lsig != 0x50000000u) RaiseError(FileName, err::InconsistentLocalHeader);

            ++RecNum;
            bool extract = true;
            const bool toFiles = r.OutputMode == 1;
            if (toFiles && FileExists(FileName) && OnFileExists)
                OnFileExists(this, FileName, StoredDateToDateTime(GetLE32(local + 10)), extract);
            if (extract && OnBegin) OnBegin(this, FileName, RecNum, extract);

            bool decoded = false, decodedOk = true;
            if (extract) {
                if (toFiles) {
                    const std::string dir = ExtractFileDir(FileName);
                    if (!dir.empty() && !DirectoryExists(dir)) ForceDirectories(dir);
                }
                r.Archive.Seek(localPos + static_cast<int64_t>(kLocalHeaderSize) + GetLE16(local + 26) +
                               GetLE16(local + 28));
                ZipKeys keys;
                // No password is asked for data no decoder here can read
                // (strong encryption, unknown methods): the decoder reports them.
                const bool encrypted = (GetLE16(local + 6) & 1) && CanDecodeMethod(e.Method);
                if (encrypted && !ResolvePassword(local, keys)) RaiseError(FileName, err::PasswordFailed);
                // A file that cannot be created ends the run, named in OnError.
                if (toFiles && !CreateOutputFile(FileName)) RaiseError(FileName, err::OpenError);
                try {
                    decodedOk = DecodeEntry(*decoder_, FileName, encrypted ? &keys : nullptr);
                } catch (const E_RAISE& ex) {
                    // The closing write of the entry failed: say so before the
                    // run ends, rather than end it without a word.
                    nothingDecoded = false;
                    if (toFiles) CloseOutputFile();
                    ReportError(FileName, "0", ex.Code() ? ex.Code() : err::WriteError);
                    throw;
                } catch (...) {
                    nothingDecoded = false;
                    if (toFiles) CloseOutputFile();
                    throw;
                }
                nothingDecoded = false;
                decoded = true;
                if (toFiles) {
                    if (SetDateTo() == TSetDate::OrigDate) SetFileDosDate(r.Output.Fd(), e.DosDateTime);
                    CloseOutputFile();
                    if (unixHost && (unixMode & 0777))
                        FileSetUnixMode(FileName, unixMode & 0777);
                    else
                        FileSetAttr(FileName, e.ExternalAttr & 0xFF);
                }
            } else {
                r.Crc32 = ~e.Crc32;  // a declined entry passes its check
            }

            const bool crcPass = decodedOk && ~r.Crc32 == e.Crc32;
            if (OnEnd)
                OnEnd(this, FileName, crcPass);
            else if (decoded && !crcPass)
                ReportError(FileName, "0", err::CrcError);
            if (!wildcard) break;
            pos = next;
        }
        if (nothingDecoded) RaiseError(archive, err::NothingToDo);
    } catch (const E_RAISE&) {
        closing();
        return;
    } catch (...) {
        closing();
        throw;
    }
    closing();
}

}  // namespace vorpex
