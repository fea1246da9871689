#include "library/zip/zipper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "library/base/crc.h"
#include "library/base/dates.h"
#include "library/base/helpers.h"
#include "library/zip/centraldir.h"
#include "library/zip/deflat.h"
#include "library/zip/deflatejobs.h"
#include "platform/fileio.h"

namespace vorpex {

namespace {

constexpr uint32_t kLocalSig = 0x04034B50u;
constexpr uint32_t kCentralSig = 0x02014B50u;
constexpr uint32_t kEndSig = 0x06054B50u;
constexpr uint32_t kDescriptorSig = 0x08074B50u;
constexpr uint16_t kZip64Version = 45;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr int64_t kEndSearch = static_cast<int64_t>(kEndSize) + 0xFFFF;
constexpr size_t kChunk = 0x10000;
constexpr int64_t kMax32 = 0xFFFFFFFFll;
// Files from this size on get ZIP64 sizes: Deflate may grow data a little,
// and the local header is written before the sizes are known.
constexpr int64_t kWideFrom = 0xFF000000ll;
// Deeper trees than this are not searched (error 25163).
constexpr int kMaxDepth = 256;
constexpr const char* kZip64Refusal = "ZIP64 archives cannot be updated";

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// An absolute, lexically normal directory with a trailing "/".
std::string AbsoluteDir(const std::string& dir, const std::string& cwd) {
    std::filesystem::path p(dir);
    if (p.is_relative()) p = std::filesystem::path(cwd) / p;
    return AppendSlash(p.lexically_normal().string());
}

bool ValidUtf8(const std::string& s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<uint8_t>(s[i]);
        size_t len;
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if ((c & 0xF0) == 0xE0)
            len = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4;
        else
            return false;
        if (len > n - i) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

bool HasHighBytes(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
}

[[noreturn]] void ThrowIo(const std::string& what, int e) { throw EInOutError(what + ": " + std::strerror(e), e); }

// A file of ours written front to back through a buffer; a failed or short
// write (full disk, size limit) throws EInOutError.
class OutFile {
public:
    OutFile() : buf_(kChunk) {}
    ~OutFile() { Close(); }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    void Attach(int fd) { fd_ = fd; }
    int Fd() const { return fd_; }
    int64_t Pos() const { return pos_ + static_cast<int64_t>(used_); }

    void Write(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (n) {
            if (used_ == buf_.size()) Flush();
            const size_t k = std::min(n, buf_.size() - used_);
            std::memcpy(buf_.data() + used_, p, k);
            used_ += k;
            p += k;
            n -= k;
        }
    }
    void Flush() {
        if (used_ && !platform::WriteAllAt(fd_, buf_.data(), used_, pos_)) ThrowIo("write", errno);
        pos_ += static_cast<int64_t>(used_);
        used_ = 0;
    }
    // Overwrites bytes already written (a header whose sizes are now known).
    void Patch(int64_t at, const void* data, size_t n) {
        Flush();
        if (!platform::WriteAllAt(fd_, data, n, at)) ThrowIo("write", errno);
    }
    // Forgets everything from at on: the next write goes there.
    void Rewind(int64_t at) {
        Flush();
        pos_ = at;
    }
    void Sync() {
        Flush();
        if (platform::Fsync(fd_) != 0) ThrowIo("fsync", errno);
    }
    bool Close() {
        if (fd_ < 0) return true;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_ = -1;
    int64_t pos_ = 0;
    std::vector<uint8_t> buf_;
    size_t used_ = 0;
};

// Reads exactly n bytes at an offset of a file of ours.
void ReadAt(int fd, int64_t at, void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, p + done, n - done, at + static_cast<int64_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) throw EStreamError("Stream read error");
        done += static_cast<size_t>(r);
    }
}

void PutHeaderCommon(uint8_t* p, const EntryInfo& e) {
    // version needed, flags, method, time/date, crc, sizes, name length, extra length
    PutLE16(p + 0, e.VersionNeeded);
    PutLE16(p + 2, e.Flags);
    PutLE16(p + 4, e.Method);
    PutLE32(p + 6, e.DosDateTime);
    PutLE32(p + 10, e.Crc32);
    PutLE32(p + 14, e.CompressedSize);
    PutLE32(p + 18, e.UncompressedSize);
    PutLE16(p + 22, e.NameLength);
    PutLE16(p + 24, e.ExtraLength);
}

void MakeLocalHeader(uint8_t (&rec)[kLocalSize], const EntryInfo& e) {
    PutLE32(rec, kLocalSig);
    PutHeaderCommon(rec + 4, e);
}

void PutLE64(uint8_t* p, uint64_t v) {
    PutLE32(p, static_cast<uint32_t>(v));
    PutLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t GetLE64(const uint8_t* p) { return GetLE32(p) | (static_cast<uint64_t>(GetLE32(p + 4)) << 32); }

}  // namespace

int DeflateLevelOf(TDeflateType t) {
    switch (t) {
        case dtDeflateF: return zip::kDeflateFast;
        case dtDeflateX: return zip::kDeflateMax;
        default: return zip::kDeflateNormal;
    }
}

// ---- TZip: properties ----

TZip::TZip(TObject* owner) : TCompBase(owner) {
    TZip::SetArcType(atZIP);
}

TZip::~TZip() = default;

void TZip::Loaded() {
    TCompBase::Loaded();
    compressMethod_ = mtDeflate;
}

void TZip::SetArcType(TArcType) { arcType_ = atZIP; }

void TZip::SetArchiveFile(const std::string& Value) {
    const std::string v = BackslashToSlash(Trim(Value));
    absArchive_.clear();
    if (!v.empty()) {
        std::filesystem::path p(v);
        if (p.is_relative()) p = std::filesystem::path(GetCurrentDir()) / p;
        absArchive_ = p.lexically_normal().string();
    }
    TCompBase::SetArchiveFile(Value);
}

void TZip::SetCompressMethod(int v) {
    if (v == mtStore || v == mtDeflate) compressMethod_ = static_cast<TCompressMethod>(v);
}

const std::string& TZip::DefaultExt() const {
    static const std::string zipExt = "ZIP";
    return Trim(defaultExt_).empty() ? zipExt : defaultExt_;
}

void TZip::SetDefaultExt(const std::string& v) {
    std::string t = Trim(v);
    const size_t dot = t.find('.');
    if (dot != std::string::npos) t = t.substr(dot + 1);
    if (t.size() > 3) t.resize(3);
    defaultExt_ = t.empty() ? "ZIP" : t;
}

void TZip::SetFileSpec(std::vector<std::string> list) {
    TCompBase::SetFileSpec(std::move(list));
    specs_ = TCompBase::FileSpec();
}

void TZip::AddFileSpec(const std::string& item) {
    if (!item.empty()) specs_.push_back(BackslashToSlash(item));
}

// ---- header walk ----

bool TZip::FindCentralDirectory(TStream* s) {
    cdStart_ = cdEnd_ = endPos_ = 0;
    cdEntries_ = 0;
    zip64_ = false;
    archiveComment_.clear();
    refusal_ = "not a ZIP archive";
    const int64_t size = s->Size();
    if (size < static_cast<int64_t>(kEndSize)) return false;
    const int64_t win = std::min(size, kEndSearch);
    std::vector<uint8_t> buf(static_cast<size_t>(win));
    if (s->Seek(size - win, SeekOrigin::Begin) < 0) return false;
    if (s->Read(buf.data(), buf.size()) != buf.size()) return false;
    // A look-alike inside a comment fails these checks; the real record is
    // the nearest to the end whose comment reaches exactly to the end, else
    // the nearest whose comment fits.
    auto usable = [&](int64_t i, bool exact) {
        const uint8_t* e = &buf[static_cast<size_t>(i)];
        if (GetLE32(e) != kEndSig) return false;
        const uint16_t clen = GetLE16(e + 20);
        const int64_t end = i + static_cast<int64_t>(kEndSize) + clen;
        if (exact ? end != win : end > win) return false;
        const uint16_t disk = GetLE16(e + 4), cdDisk = GetLE16(e + 6);
        const uint16_t onDisk = GetLE16(e + 8), total = GetLE16(e + 10);
        const uint32_t cdSize = GetLE32(e + 12), cdOffset = GetLE32(e + 16);
        const int64_t at = size - win + i;
        int64_t entries = total, dirSize = cdSize, dirOffset = cdOffset;
        // A ZIP64 end record (one disk, offsets as written) gives the wide values.
        bool wide = false;
        if (i >= 20 && GetLE32(e - 20) == zip::kLocator64Sig) {
            uint8_t r[zip::kEnd64RecordSize];
            const uint64_t recAt = GetLE64(e - 20 + 8);
            wide = recAt + zip::kEnd64RecordSize <= static_cast<uint64_t>(at - 20) &&
                   s->Seek(static_cast<int64_t>(recAt), SeekOrigin::Begin) == static_cast<int64_t>(recAt) &&
                   s->Read(r, sizeof r) == sizeof r && GetLE32(r) == zip::kEnd64Sig && GetLE32(r + 16) == 0 &&
                   GetLE32(r + 20) == 0 && GetLE64(r + 24) == GetLE64(r + 32) &&
                   GetLE64(r + 32) <= static_cast<uint64_t>(size) && GetLE64(r + 40) <= static_cast<uint64_t>(size) &&
                   GetLE64(r + 48) <= static_cast<uint64_t>(size);
            if (!wide) {
                refusal_ = kZip64Refusal;
                return false;
            }
            entries = static_cast<int64_t>(GetLE64(r + 32));
            dirSize = static_cast<int64_t>(GetLE64(r + 40));
            dirOffset = static_cast<int64_t>(GetLE64(r + 48));
        } else if (total == 0xFFFF || cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu) {
            refusal_ = kZip64Refusal;
            return false;
        } else if (disk != 0 || cdDisk != 0 || onDisk != total) {
            if (refusal_ != kZip64Refusal) refusal_ = "archives on several disks cannot be updated";
            return false;
        }
        if (refusal_ != kZip64Refusal) refusal_ = "its central directory is damaged";
        const int64_t limit = wide ? static_cast<int64_t>(GetLE64(e - 20 + 8)) : at;
        if (dirOffset + dirSize > limit) return false;
        if (dirSize < entries * static_cast<int64_t>(kCentralSize)) return false;
        endPos_ = at;
        cdStart_ = dirOffset;
        cdEnd_ = dirOffset + dirSize;
        cdEntries_ = entries;
        zip64_ = wide;
        archiveComment_.assign(reinterpret_cast<const char*>(e + kEndSize), clen);
        refusal_.clear();
        return true;
    };
    for (bool exact : {true, false})
        for (int64_t i = win - static_cast<int64_t>(kEndSize); i >= 0; --i)
            if (usable(i, exact)) return true;
    return false;
}

bool TZip::ReadFirstHeader(std::string& Name, TStream* Stream, bool Central) {
    NextHeaderPos = 0;
    if (!Stream || !FindCentralDirectory(Stream)) return false;
    if (cdStart_ == cdEnd_) return false;
    NextHeaderPos = cdStart_;
    if (Central) return ReadNextHeader(Name, Stream, true);
    if (!ReadNextHeader(Name, Stream, true)) return false;
    NextHeaderPos = curLocal_;
    return ReadNextHeader(Name, Stream, false);
}

bool TZip::ReadNextHeader(std::string& Name, TStream* Stream, bool Central) {
    if (!Stream) return false;
    const int64_t pos = NextHeaderPos;
    uint8_t rec[kCentralSize];
    if (Central) {
        if (pos < cdStart_ || pos + static_cast<int64_t>(kCentralSize) > cdEnd_) return false;
        if (Stream->Seek(pos, SeekOrigin::Begin) != pos) return false;
        if (Stream->Read(rec, kCentralSize) != kCentralSize || GetLE32(rec) != kCentralSig) return false;
        EntryInfo e;
        e.Load(rec);
        const int64_t nameEnd = pos + static_cast<int64_t>(kCentralSize) + e.NameLength;
        if (nameEnd > cdEnd_) return false;
        std::string raw(e.NameLength, '\0');
        if (Stream->Read(raw.data(), raw.size()) != raw.size()) return false;
        int64_t local = e.LocalHeaderOffset;
        if (e.CompressedSize == 0xFFFFFFFFu || e.UncompressedSize == 0xFFFFFFFFu || local == kMax32) {
            // The sizes and the offset a ZIP64 field holds.
            if (nameEnd + e.ExtraLength > cdEnd_) return false;
            std::string extra(e.ExtraLength, '\0');
            if (Stream->Read(extra.data(), extra.size()) != extra.size()) return false;
            zip::Zip64Fields f;
            f.csize = e.CompressedSize;
            f.usize = e.UncompressedSize;
            f.local = local;
            if (!zip::ApplyZip64Extra(reinterpret_cast<const uint8_t*>(extra.data()), extra.size(), f)) return false;
            e.WideCompressed = f.csize;
            e.WideUncompressed = f.usize;
            local = f.local;
        }
        cur_ = e;
        curLocal_ = local;
        curName_ = std::move(raw);
        NextHeaderPos = nameEnd + e.ExtraLength + e.CommentLength;
    } else {
        const int64_t size = Stream->Size();
        if (pos < 0 || pos + static_cast<int64_t>(kLocalSize) > size) return false;
        if (Stream->Seek(pos, SeekOrigin::Begin) != pos) return false;
        if (Stream->Read(rec, kLocalSize) != kLocalSize || GetLE32(rec) != kLocalSig) return false;
        EntryInfo e;
        e.Signature = kLocalSig;
        e.VersionNeeded = GetLE16(rec + 4);
        e.Flags = GetLE16(rec + 6);
        e.Method = GetLE16(rec + 8);
        e.DosDateTime = GetLE32(rec + 10);
        e.Crc32 = GetLE32(rec + 14);
        e.CompressedSize = GetLE32(rec + 18);
        e.UncompressedSize = GetLE32(rec + 22);
        e.NameLength = GetLE16(rec + 26);
        e.ExtraLength = GetLE16(rec + 28);
        e.LocalHeaderOffset = static_cast<uint32_t>(std::min<int64_t>(pos, kMax32));
        const int64_t nameEnd = pos + static_cast<int64_t>(kLocalSize) + e.NameLength;
        if (nameEnd > size) return false;
        std::string raw(e.NameLength, '\0');
        if (Stream->Read(raw.data(), raw.size()) != raw.size()) return false;
        cur_ = e;
        curLocal_ = pos;
        curName_ = std::move(raw);
        NextHeaderPos = nameEnd + e.ExtraLength + e.CompressedSize;
    }
    HeaderPos = pos + 1;
    Name = BackslashToSlash(curName_);
    return true;
}

void TZip::LoadEntry(const std::string& Name) {
    FileName = BackslashToSlash(Name);
    VersionMadeBy = cur_.VersionMadeBy;
    VersionNeeded = cur_.VersionNeeded;
    if (static_cast<int32_t>(cur_.DosDateTime) > 0) DateTime = StoredDateToDateTime(cur_.DosDateTime);
    CompressedSize = cur_.WideCompressed >= 0 ? cur_.WideCompressed : cur_.CompressedSize;
    UncompressedSize = cur_.WideUncompressed >= 0 ? cur_.WideUncompressed : cur_.UncompressedSize;
    CRC = cur_.Crc32;
    IsEncrypted = (cur_.Flags & 1) != 0;
    MethodNum = cur_.Method;
    if (cur_.Method == 0)
        Method = "Stored";
    else
        Method = DeflateType == dtDeflateF ? "DeflateF" : DeflateType == dtDeflateX ? "DeflateX" : "DeflateN";
    InternalAttr = 32;
    ExternalAttr = 32;
    Ratio = CalcRatio(CompressedSize, UncompressedSize);
}

// ---- the job ----

namespace zip {

// One entry of the archive being built, and where it came from.
struct NewEntry {
    EntryInfo info;       // central record values (offset: in the output)
    int64_t offset = 0;   // of the local header, whole
    bool wide = false;    // ZIP64 sizes, in the local header too
    std::string name;     // as stored
    std::string extra;    // kept entries only: the central extra field
    std::string comment;  // kept entries only
    bool kept = false;
};

// One entry of the old archive.
struct OldEntry {
    EntryInfo info;
    std::string name;  // as stored
    std::string norm;  // "/" separators, for comparison
    std::string extra;  // the central extra field, kept byte for byte
    std::string comment;
};

// A source that went into the archive (moved files are deleted after the
// archive is in place, only when unchanged since).
struct Archived {
    std::string path;
    std::string stored;
    int64_t size;
    int64_t mtimeNs;
};

struct ZipJob {
    TZip& z;
    explicit ZipJob(TZip& zip) : z(zip) {}
    ~ZipJob() { Cleanup(); }

    std::string archive;  // absolute path of the file replaced in the end
    std::string cwd;      // current directory when the run began
    std::string baseDir;  // normalised BaseDir ("" = none)
    bool existed = false;
    struct stat archiveStat {};
    int level = zip::kDeflateNormal;

    std::unique_ptr<TFileStream> oldStream;  // the old archive, read-only
    std::vector<OldEntry> old;
    std::vector<ExistingEntry> existing;  // for CheckReplace
    int64_t prefixLen = 0;                // bytes before the first entry (self-extractor stub)

    OutFile out;   // the new archive
    OutFile work;  // records of the files added in this run
    std::vector<NewEntry> added;   // offsets within the work file
    std::vector<NewEntry> output;  // entries of the new archive in order
    std::vector<Archived> sources;
    std::vector<std::pair<dev_t, ino_t>> ownFiles;  // never added to the archive
    int counter = 0;
    int matchedDeletes = 0;
    std::unique_ptr<Deflater> deflater;
    std::vector<uint8_t> pieceBuf;  // the input of a piece compressed on this thread
    std::unique_ptr<PieceWorkers> workers;  // compressing ahead; last, so that it stops first

    std::string StoredName(const std::string& fileName) const {
        if (!z.StoreDirs) return fileName;
        const std::string p = BackslashToSlash(fileName);
        if (!baseDir.empty() && p.size() > baseDir.size() && p.compare(0, baseDir.size(), baseDir) == 0)
            return p.substr(baseDir.size());
        std::string s = p;
        while (!s.empty() && s.front() == '/') s.erase(0, 1);
        return s;
    }

    // A temporary file in dir: one without a name where the file system has
    // them, so that nothing is left behind whatever ends the process; else a
    // named one that a fatal signal removes. Answers the name ("" for none).
    static std::string MakeTemp(const std::string& dir, OutFile& f, std::vector<std::pair<dev_t, ino_t>>& own) {
        std::string name;
        int fd = platform::OpenUnnamed(dir);
        if (fd < 0) {
            fd = platform::CreateNamedTemp(dir, "BH", name);
            if (fd < 0) throw EFOpenError(ErrorText(err::OpenError));
            platform::RegisterTemp(name);
        }
        f.Attach(fd);
        struct stat st {};
        if (::fstat(fd, &st) == 0) own.emplace_back(st.st_dev, st.st_ino);
        return name;
    }

    static void RemoveTemp(std::string& name) {
        if (name.empty()) return;
        ::unlink(name.c_str());
        platform::UnregisterTemp(name);
        name.clear();
    }

    void Cleanup() {
        RunState& r = RunCtx();
        out.Close();
        work.Close();
        RemoveTemp(r.TempArchiveName);
        RemoveTemp(r.TempWorkName);
    }

    // The new archive under a name beside the old one, ready to be renamed
    // over it: the unnamed file linked, or (where links to it cannot be
    // made) copied into a named one.
    std::string NameOutput(const std::string& dir, mode_t mode) {
        std::string name;
        if (platform::NameUnnamed(out.Fd(), dir, "BH", name)) return name;
        const int fd = platform::CreateNamedTemp(dir, "BH", name);
        if (fd < 0) ThrowIo("create", errno);
        platform::RegisterTemp(name);
        RunCtx().TempArchiveName = name;
        OutFile copy;
        copy.Attach(fd);
        std::vector<uint8_t> buf(kChunk);
        const int64_t total = out.Pos();
        for (int64_t at = 0; at < total;) {
            const size_t k = static_cast<size_t>(std::min<int64_t>(total - at, kChunk));
            ReadAt(out.Fd(), at, buf.data(), k);
            copy.Write(buf.data(), k);
            at += static_cast<int64_t>(k);
        }
        if (::fchmod(fd, mode) != 0) ThrowIo("chmod", errno);
        copy.Sync();
        if (!copy.Close()) ThrowIo("close", errno);
        return name;
    }

    // Reads the old central directory; false when it is not a ZIP archive
    // this writer can rebuild without losing an entry.
    bool LoadOld() {
        TStream* in = oldStream.get();
        if (!z.FindCentralDirectory(in)) return false;
        // ZIP64 archives are not ours to rewrite.
        if (z.zip64_) {
            z.refusal_ = kZip64Refusal;
            return false;
        }
        z.refusal_ = "its central directory is damaged";
        std::string name;
        z.NextHeaderPos = z.cdStart_;
        int64_t firstLocal = z.cdStart_;
        while (z.NextHeaderPos < z.cdEnd_) {
            if (!z.ReadNextHeader(name, in, true) || z.NextHeaderPos > z.cdEnd_) return false;
            OldEntry e;
            e.info = z.cur_;
            e.name = z.curName_;
            e.norm = BackslashToSlash(e.name);
            const EntryInfo& i = e.info;
            if (i.CompressedSize == 0xFFFFFFFFu || i.UncompressedSize == 0xFFFFFFFFu ||
                i.LocalHeaderOffset == 0xFFFFFFFFu) {
                z.refusal_ = kZip64Refusal;
                return false;
            }
            // Every entry's data lies before the central directory.
            if (static_cast<int64_t>(i.LocalHeaderOffset) + static_cast<int64_t>(kLocalSize) + i.CompressedSize >
                z.cdStart_)
                return false;
            // The extra field and the comment follow the name.
            const int64_t at = z.NextHeaderPos - i.CommentLength - i.ExtraLength;
            e.extra.resize(i.ExtraLength);
            e.comment.resize(i.CommentLength);
            if (in->Seek(at, SeekOrigin::Begin) != at) return false;
            in->ReadBuffer(e.extra.data(), e.extra.size());
            in->ReadBuffer(e.comment.data(), e.comment.size());
            firstLocal = std::min<int64_t>(firstLocal, i.LocalHeaderOffset);
            existing.push_back({e.norm, i.DosDateTime, static_cast<int64_t>(i.UncompressedSize), i.ExternalAttr});
            old.push_back(std::move(e));
        }
        // Every record the end record counts, and no more.
        if (static_cast<int64_t>(old.size() & 0xFFFF) != z.cdEntries_) return false;
        z.refusal_.clear();
        prefixLen = old.empty() ? 0 : firstLocal;
        return true;
    }

    // Copies bytes of the old archive to the output.
    void CopyOld(int64_t at, int64_t n) {
        std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(n, 1), kChunk)));
        while (n > 0) {
            const size_t k = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(buf.size())));
            ReadAt(oldStream->Fd(), at, buf.data(), k);
            out.Write(buf.data(), k);
            at += static_cast<int64_t>(k);
            n -= static_cast<int64_t>(k);
        }
    }

    // Copies one old entry as it is: local record and data; a trailing data
    // descriptor is written afresh from the central record.
    void CopyOldEntry(const OldEntry& e) {
        const int64_t at = e.info.LocalHeaderOffset;
        uint8_t rec[kLocalSize];
        ReadAt(oldStream->Fd(), at, rec, kLocalSize);
        if (GetLE32(rec) != kLocalSig) throw EStreamError("bad local header");
        const int64_t len =
            static_cast<int64_t>(kLocalSize) + GetLE16(rec + 26) + GetLE16(rec + 28) + e.info.CompressedSize;
        if (at + len > z.cdStart_) throw EStreamError("entry beyond the directory");
        NewEntry n;
        n.info = e.info;
        n.offset = out.Pos();
        n.info.LocalHeaderOffset = static_cast<uint32_t>(std::min(n.offset, kMax32));
        n.name = e.name;
        n.extra = e.extra;
        n.comment = e.comment;
        n.kept = true;
        CopyOld(at, len);
        if (e.info.Flags & 0x08) {
            uint8_t d[16];
            PutLE32(d, kDescriptorSig);
            PutLE32(d + 4, e.info.Crc32);
            PutLE32(d + 8, e.info.CompressedSize);
            PutLE32(d + 12, e.info.UncompressedSize);
            out.Write(d, sizeof d);
        }
        output.push_back(std::move(n));
    }

    bool IsOwnFile(const struct stat& st) const {
        for (const auto& f : ownFiles)
            if (f.first == st.st_dev && f.second == st.st_ino) return true;
        return false;
    }

    std::unordered_set<std::string> addedNames;  // upper case, "/" separators

    // ---- add and move ----

    void AddJob() {
        if (z.compressMethod_ == mtDeflate) StartWorkers();
        Walk(nullptr);
        workers.reset();
    }

    // With more than one thread: the files the walk is going to find, to be
    // compressed ahead of it. The walk itself still decides what goes in.
    void StartWorkers() {
        const unsigned n = z.Threads ? z.Threads : std::thread::hardware_concurrency();
        if (n < 2) return;
        std::vector<PlannedFile> plan;
        Walk(&plan);
        if (plan.empty()) return;
        try {
            workers = std::make_unique<PieceWorkers>(std::move(plan), level, n);
        } catch (const std::system_error&) {
            // No thread to be had: everything on this one.
        }
    }

    // Every item of the list; a plan only lists the files, without events.
    void Walk(std::vector<PlannedFile>* plan) {
        for (const std::string& spec : z.specs_) {
            if (!plan) {
                ProcessMessages();
                if (z.cancel_) break;
            }
            const std::string item = BackslashToSlash(spec);
            const std::string mask = ExtractFileName(item);
            std::string dir = ExtractFilePath(item);
            if (mask.empty()) continue;
            if (dir.empty()) dir = z.DefaultDir();
            matches = 0;
            if (DirectoryExists(dir)) Search(AbsoluteDir(dir, cwd), mask, 0, plan);
            // An item that names no file is worth a word, not silence.
            if (!plan && matches == 0 && !z.cancel_) z.ReportError(item, "0", err::FileNotFound);
        }
    }

    int matches = 0;  // files the current item matched

    void Search(const std::string& dir, const std::string& mask, int depth, std::vector<PlannedFile>* plan) {
        // What the directory holds now; a file that goes before its turn is
        // an error of the run, not a silent gap.
        struct Found {
            std::string name;
            bool file, dir;
            FileId id;
        };
        std::vector<Found> found;
        const bool wild = IsWildcard(mask);
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* de = ::readdir(d)) {
                const std::string n = de->d_name;
                if (n == "." || n == "..") continue;
                const std::string path = dir + n;
                struct stat st {};
                const bool matches = wild ? MatchSpec(n, mask, false) : n == mask;
                const bool file = matches && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !IsOwnFile(st);
                const FileId id = file ? IdOf(st) : FileId{};
                // Linked directories are not followed: no loops, no trees outside.
                const bool isDir = z.RecurseDirs && n[0] != '.' && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                if (file || isDir) found.push_back({n, file, isDir, id});
            }
            ::closedir(d);
        }
        std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
        for (const Found& f : found) {
            if (!f.file) continue;
            if (plan) {
                if (f.id.size > 0) plan->push_back({dir + f.name, f.id});
                continue;
            }
            ++matches;
            ProcessMessages();
            if (z.cancel_) return;
            z.ScanDir = dir;
            z.SetEntryName(f.name);
            AddFile(dir + f.name);
        }
        if (!z.RecurseDirs || z.cancel_) return;
        for (const Found& f : found) {
            if (!f.dir) continue;
            const std::string sub = dir + f.name;
            if (depth + 1 >= kMaxDepth) {
                if (!plan) z.ReportError(sub, "0", err::TooManyNestedDirs);
                continue;
            }
            if (!plan && z.OnRecurseDir) z.OnRecurseDir(&z, sub);
            Search(AppendSlash(sub), mask, depth + 1, plan);
            if (z.cancel_) return;
        }
    }

    void AddFile(const std::string& path) {
        const int fd = platform::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) z.RaiseError(path, errno == ENOENT ? err::FileNotFound : err::OpenError);
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) z.RaiseError(path, err::OpenError);
        const uint32_t attr = faArchive | ((st.st_mode & S_IWUSR) ? 0 : faReadOnly);
        if (attr == faArchive && !z.FileAttribute->ftArchive()) return;
        uint32_t dos = TimeToDosDate(st.st_mtime);
        if (dos == 0) dos = 0x00210000u;  // before 1980: 1 January 1980
        const int64_t size = st.st_size;
        const std::string stored = StoredName(z.FileName);
        if (stored.empty() || stored.size() > 0xFFFF) z.RaiseError(path, err::InvalidFileName);
        // One entry per name: a second file that would be stored under a name
        // this run has already written is left out.
        const std::string key = UpperCase(BackslashToSlash(stored));
        if (addedNames.count(key)) return;
        if (!z.CheckReplace(!existed, existing, attr, dos, size, stored)) {
            // Kept: when the archive holds this very file, a move may delete it.
            for (const ExistingEntry& x : existing)
                if (SameText(x.Name, stored) && x.DosDate == dos && x.Size == size && x.Attr == attr) {
                    sources.push_back({path, stored, size, MtimeNs(st)});
                    break;
                }
            return;
        }
        bool extract = true;
        if (z.OnBegin) z.OnBegin(&z, z.FileName, counter + 1, extract);
        if (!extract) return;
        z.FileName = stored;

        NewEntry n;
        n.name = stored;
        EntryInfo& e = n.info;
        n.wide = size >= kWideFrom;
        e.VersionMadeBy = 2;
        e.VersionNeeded = n.wide ? kZip64Version : 2;
        // The local ZIP64 field, filled in with the sizes.
        e.ExtraLength = n.wide ? 20 : 0;
        e.DosDateTime = dos;
        e.NameLength = static_cast<uint16_t>(stored.size());
        e.InternalAttr = static_cast<uint16_t>(attr & 0xFFFF);
        e.ExternalAttr = attr;
        const uint16_t utf8 = HasHighBytes(stored) && ValidUtf8(stored) ? 0x0800 : 0;
        e.Flags = utf8;
        const int64_t at = work.Pos();
        n.offset = at;
        e.LocalHeaderOffset = static_cast<uint32_t>(std::min<int64_t>(at, kMax32));
        bool pass = false;
        RunCtx().LastPercent = 0;
        try {
            uint8_t rec[kLocalSize];
            uint8_t field[20] = {};
            MakeLocalHeader(rec, e);
            work.Write(rec, sizeof rec);
            work.Write(stored.data(), stored.size());
            if (n.wide) work.Write(field, sizeof field);
            int64_t taken = 0, written = 0;
            WriteData(fd, size, path, st, e, n.wide, taken, written);
            if (taken < size) {
                // The file shrank while it was read: what came is not the
                // file. The entry is dropped (an older one stays) and named.
                work.Rewind(at);
                if (z.OnEnd) z.OnEnd(&z, z.FileName, false);
                z.ReportError(path, "0", err::ReadError);
                return;
            }
            if (n.wide) {
                e.WideCompressed = written;
                e.WideUncompressed = taken;
                e.CompressedSize = e.UncompressedSize = 0xFFFFFFFFu;
                PutLE16(field, 1);
                PutLE16(field + 2, 16);
                PutLE64(field + 4, static_cast<uint64_t>(taken));
                PutLE64(field + 12, static_cast<uint64_t>(written));
                work.Patch(at + static_cast<int64_t>(kLocalSize + stored.size()), field, sizeof field);
            }
            MakeLocalHeader(rec, e);
            work.Patch(at, rec, sizeof rec);
            pass = true;
        } catch (const EInOutError&) {
            if (z.OnEnd) z.OnEnd(&z, z.FileName, false);
            z.RaiseError(z.FileName, err::WriteError);
        } catch (...) {
            if (z.OnEnd) z.OnEnd(&z, z.FileName, false);
            throw;
        }
        added.push_back(std::move(n));
        addedNames.insert(key);
        sources.push_back({path, stored, size, MtimeNs(st)});
        ++counter;
        if (z.OnEnd) z.OnEnd(&z, z.FileName, pass);
    }

    static int64_t MtimeNs(const struct stat& st) {
        return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }

    // Writes the file's data; taken and written are its sizes. Past 32 bits
    // only for a wide entry.
    void WriteData(int fd, int64_t size, const std::string& path, const struct stat& st, EntryInfo& e, bool wide,
                   int64_t& taken, int64_t& written) {
        if (size == 0) {  // method 0, CRC 0, sizes 0
            e.Method = 0;
            return;
        }
        RunState& r = RunCtx();
        uint32_t crc = 0;
        if (z.compressMethod_ == mtStore) {
            if (r.Progress) r.Progress(0);
            std::vector<uint8_t> buf(kChunk);
            uint32_t running = 0xFFFFFFFFu;
            for (;;) {
                const ssize_t got = ::read(fd, buf.data(), buf.size());
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) z.RaiseError(z.FileName, err::ReadError);
                if (got == 0) break;
                Crc32Update(buf.data(), static_cast<size_t>(got), running);
                work.Write(buf.data(), static_cast<size_t>(got));
                taken += got;
                if (!wide && taken > kMax32) z.RaiseError(z.FileName, err::WriteError);
                ProgressTick(false, size, std::min(taken, size));
            }
            if (r.Progress && r.LastPercent != 100) r.Progress(100);
            crc = ~running;
            written = taken;
            e.Method = 0;
        } else {
            DeflateInPieces(fd, size, path, st, e, taken, written, crc);
        }
        if (!wide && (taken > kMax32 || written > kMax32)) z.RaiseError(z.FileName, err::WriteError);
        e.Crc32 = taken ? crc : 0;
        e.CompressedSize = static_cast<uint32_t>(written);
        e.UncompressedSize = static_cast<uint32_t>(taken);
    }

    // The file's data compressed piece by piece (by the workers when they
    // planned it), in order. A file that shrank or changed while it was read
    // comes back with taken short of size.
    void DeflateInPieces(int fd, int64_t size, const std::string& path, const struct stat& st, EntryInfo& e,
                         int64_t& taken, int64_t& written, uint32_t& crc) {
        const long f = workers ? workers->Claim(path, IdOf(st)) : -1;
        if (f < 0 && !deflater) deflater = std::make_unique<Deflater>();
        const int64_t pieces = PieceCount(size);
        DeflateOutcome o;
        // Progress where a reader taking 64 KiB, then 32 KiB at a time, reports it.
        int64_t tick = 0x10000;
        for (int64_t k = 0; k < pieces; ++k) {
            PieceResult r;
            if (f >= 0)
                r = workers->Take(f, k);
            else
                CompressPiece(fd, size, k, level, *deflater, pieceBuf, r);
            if (r.fail) std::rethrow_exception(r.fail);
            if (r.readError) z.RaiseError(z.FileName, err::ReadError);
            if (r.shortRead || r.changed) return;
            work.Write(r.data.data(), r.data.size());
            o = r.outcome;
            crc = k ? Crc32Combine(crc, o.crc32, o.uncompressed_size) : o.crc32;
            taken += static_cast<int64_t>(o.uncompressed_size);
            written += static_cast<int64_t>(r.data.size());
            for (; tick < taken; tick += 0x8000) ProgressTick(false, size, tick);
        }
        if (taken == size) ProgressTick(false, size, size);
        // Shrunk while the pieces were read ahead: not the file any more.
        struct stat now {};
        if (::fstat(fd, &now) == 0 && now.st_size < taken) taken = now.st_size;
        e.Method = o.stored ? 0 : 8;
        e.Flags = static_cast<uint16_t>(e.Flags | (o.stored ? 0 : o.flags));
    }

    // The old entries that stay, then this run's records.
    void AssembleAdd() {
        if (!old.empty()) {
            CopyOld(0, prefixLen);
            for (const OldEntry& e : old) {
                if (!addedNames.count(UpperCase(e.norm))) CopyOldEntry(e);
            }
        }
        work.Flush();
        const int64_t base = out.Pos();
        const int64_t total = work.Pos();
        std::vector<uint8_t> buf(kChunk);
        for (int64_t at = 0; at < total;) {
            const size_t k = static_cast<size_t>(std::min<int64_t>(total - at, kChunk));
            ReadAt(work.Fd(), at, buf.data(), k);
            out.Write(buf.data(), k);
            at += static_cast<int64_t>(k);
        }
        for (NewEntry& a : added) {
            a.offset += base;
            a.info.LocalHeaderOffset = static_cast<uint32_t>(std::min(a.offset, kMax32));
            output.push_back(a);
        }
    }

    // ---- delete ----

    // False when the run was cancelled: a partial walk would drop entries.
    bool DeleteJob() {
        CopyOld(0, prefixLen);
        for (const OldEntry& e : old) {
            ProcessMessages();
            if (z.cancel_) return false;
            bool matched = false;
            for (size_t i = 0; i < z.specs_.size(); ++i) {
                if (!MatchSpec(e.norm, z.specs_[i], true)) continue;
                matched = true;
                bool extract = true;
                if (z.OnBegin) z.OnBegin(&z, z.specs_[i], static_cast<int>(i), extract);
                if (z.OnEnd) z.OnEnd(&z, z.specs_[i], true);
            }
            if (matched) {
                ++matchedDeletes;
                continue;
            }
            CopyOldEntry(e);
            ++counter;
        }
        return true;
    }

    // ---- finishing ----

    void WriteDirectory() {
        const int64_t cdOffset = out.Pos();
        int64_t cdSize = 0;
        for (const NewEntry& n : output) {
            uint8_t rec[kCentralSize];
            EntryInfo e = n.info;
            e.Signature = kCentralSig;
            if (!n.kept) e.VersionMadeBy = 2;
            // Sizes and an offset past 32 bits go to a ZIP64 field in front
            // of the others.
            uint8_t field[28];
            size_t fieldLen = 0;
            const auto wideValue = [&](int64_t v) {
                PutLE64(field + 4 + fieldLen, static_cast<uint64_t>(v));
                fieldLen += 8;
            };
            if (n.wide) {
                wideValue(e.WideUncompressed);
                wideValue(e.WideCompressed);
                e.CompressedSize = e.UncompressedSize = 0xFFFFFFFFu;
            }
            if (n.offset >= kMax32) {
                wideValue(n.offset);
                e.LocalHeaderOffset = 0xFFFFFFFFu;
            }
            if (fieldLen) {
                PutLE16(field, 1);
                PutLE16(field + 2, static_cast<uint16_t>(fieldLen));
                fieldLen += 4;
                e.VersionNeeded = kZip64Version;
            }
            const size_t extraLen = fieldLen + n.extra.size();
            if (extraLen > 0xFFFF) z.RaiseError(n.name, err::WriteError);
            // Kept entries keep their extra fields (Unix times, AES, ...) and comments.
            e.ExtraLength = static_cast<uint16_t>(extraLen);
            e.CommentLength = static_cast<uint16_t>(n.comment.size());
            e.NameLength = static_cast<uint16_t>(n.name.size());
            e.DiskStart = 0;
            e.Store(rec);
            out.Write(rec, sizeof rec);
            out.Write(n.name.data(), n.name.size());
            out.Write(field, fieldLen);
            out.Write(n.extra.data(), n.extra.size());
            out.Write(n.comment.data(), n.comment.size());
            cdSize += static_cast<int64_t>(kCentralSize + n.name.size() + extraLen + n.comment.size());
        }
        const int64_t count = static_cast<int64_t>(output.size());
        // A count, size or offset past the classic fields: a ZIP64 end
        // record and its locator, the classic fields all ones.
        if (count >= 0xFFFF || cdSize >= kMax32 || cdOffset >= kMax32) {
            const int64_t at = out.Pos();
            uint8_t r[zip::kEnd64RecordSize + zip::kLocator64Size];
            PutLE32(r, zip::kEnd64Sig);
            PutLE64(r + 4, zip::kEnd64RecordSize - 12);
            PutLE16(r + 12, kZip64Version);
            PutLE16(r + 14, kZip64Version);
            PutLE32(r + 16, 0);
            PutLE32(r + 20, 0);
            PutLE64(r + 24, static_cast<uint64_t>(count));
            PutLE64(r + 32, static_cast<uint64_t>(count));
            PutLE64(r + 40, static_cast<uint64_t>(cdSize));
            PutLE64(r + 48, static_cast<uint64_t>(cdOffset));
            uint8_t* l = r + zip::kEnd64RecordSize;
            PutLE32(l, zip::kLocator64Sig);
            PutLE32(l + 4, 0);
            PutLE64(l + 8, static_cast<uint64_t>(at));
            PutLE32(l + 16, 1);
            out.Write(r, sizeof r);
        }
        uint8_t end[kEndSize];
        PutLE32(end, kEndSig);
        PutLE16(end + 4, 0);
        PutLE16(end + 6, 0);
        PutLE16(end + 8, static_cast<uint16_t>(std::min<int64_t>(count, 0xFFFF)));
        PutLE16(end + 10, static_cast<uint16_t>(std::min<int64_t>(count, 0xFFFF)));
        PutLE32(end + 12, static_cast<uint32_t>(std::min(cdSize, kMax32)));
        PutLE32(end + 16, static_cast<uint32_t>(std::min(cdOffset, kMax32)));
        PutLE16(end + 20, static_cast<uint16_t>(z.archiveComment_.size()));
        out.Write(end, sizeof end);
        out.Write(z.archiveComment_.data(), z.archiveComment_.size());
    }

    // Puts the new archive in place: on disk first, then one rename.
    bool Commit() {
        RunState& r = RunCtx();
        // The new file takes the old one's permissions (and owner, where we may).
        mode_t mode;
        if (existed) {
            mode = archiveStat.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(out.Fd(), mode) != 0) ThrowIo("chmod", errno);
        if (existed && (archiveStat.st_uid != ::geteuid() || archiveStat.st_gid != ::getegid())) {
            if (::fchown(out.Fd(), archiveStat.st_uid, archiveStat.st_gid) != 0) {
                // Not allowed to give it away: keep ours.
            }
        }
        out.Sync();
        const std::string dir = ExtractFileDir(archive);
        if (r.TempArchiveName.empty()) r.TempArchiveName = NameOutput(AppendSlash(dir.empty() ? "/" : dir), mode);
        if (!out.Close()) ThrowIo("close", errno);
        if (platform::Rename(r.TempArchiveName.c_str(), archive.c_str()) != 0) return false;
        platform::UnregisterTemp(r.TempArchiveName);
        r.TempArchiveName.clear();
        const int dfd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        return true;
    }

    // OnRead for each entry added in this run, from the archive as written.
    void AfterAdd() {
        TFileStream s(archive, FileMode::OpenRead);
        std::string name;
        struct Read {
            std::string name;
            EntryInfo info;
            int64_t local;
        };
        std::vector<Read> central;
        bool ok = z.ReadFirstHeader(name, &s, true);
        while (ok) {
            central.push_back({BackslashToSlash(z.curName_), z.cur_, z.curLocal_});
            ok = z.NextHeaderPos < z.cdEnd_ && z.ReadNextHeader(name, &s, true);
        }
        if (z.OnRead) {
            for (const NewEntry& a : added) {
                for (size_t i = 0; i < central.size(); ++i) {
                    if (central[i].name != BackslashToSlash(a.name)) continue;
                    z.cur_ = central[i].info;
                    z.LoadEntry(central[i].name);
                    z.InternalAttr = static_cast<int>(a.info.ExternalAttr & 0xFFFF);
                    z.ExternalAttr = a.info.ExternalAttr;
                    z.OnRead(&z, central[i].local, static_cast<int>(i) + 1);
                    break;
                }
            }
        }
        if (z.Switch != swMove) return;
        for (const Archived& a : sources) {
            bool inArchive = false;
            for (const auto& c : central)
                if (SameText(c.name, BackslashToSlash(a.stored))) {
                    inArchive = true;
                    break;
                }
            if (!inArchive) continue;
            // Only the file that was archived: not one changed since.
            struct stat st {};
            if (::stat(a.path.c_str(), &st) != 0 || st.st_size != a.size || MtimeNs(st) != a.mtimeNs) continue;
            if (!DeleteFile(a.path)) z.ReportError(a.path, "0", err::DeleteError);
        }
    }

    bool Run();
};

bool ZipJob::Run() {
    RunState& r = RunCtx();
    r.TempArchiveName.clear();
    r.TempWorkName.clear();
    cwd = GetCurrentDir();
    archive = z.absArchive_;
    if (!Trim(z.BaseDir).empty()) baseDir = AbsoluteDir(BackslashToSlash(Trim(z.BaseDir)), cwd);
    level = DeflateLevelOf(z.DeflateType);

    // 1. The archive as it is.
    if (::lstat(archive.c_str(), &archiveStat) == 0) {
        existed = true;
        if (S_ISLNK(archiveStat.st_mode)) {  // replace the file the link names, not the link
            std::error_code ec;
            const auto real = std::filesystem::canonical(archive, ec);
            if (!ec) archive = real.string();
            if (::stat(archive.c_str(), &archiveStat) != 0) existed = false;
        }
    }
    if (existed && (!S_ISREG(archiveStat.st_mode) || !TCompBase::IsPlainFile(archive))) {
        z.ReportError(archive, "0", err::WriteError);
        return false;
    }
    if (!existed && z.Switch == swDelete) {
        z.ReportError(archive, "0", err::NothingToDo);
        return false;
    }
    ownFiles.emplace_back(archiveStat.st_dev, archiveStat.st_ino);

    bool result = false;
    try {
        // 2. The output beside the archive; the old central directory.
        try {
            r.TempArchiveName = MakeTemp(ExtractFilePath(archive), out, ownFiles);
        } catch (const EFOpenError&) {
            z.ReportError(archive, "0", err::OpenError);
            throw;
        }
        if (existed && archiveStat.st_size > 0) {
            bool ok = false;
            const int fd = platform::Open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0) {
                oldStream = std::make_unique<TFileStream>(fd, std::string());
                try {
                    ok = LoadOld();
                } catch (const Exception&) {
                    ok = false;
                }
            }
            if (!ok) {
                z.ReportError(archive, "0", err::StreamError);
                throw E_RAISE(err::StreamError);
            }
        }
        if (z.Switch == swDelete && old.empty()) {
            z.ReportError(archive, "0", err::NothingToDo);
            throw E_RAISE(err::NothingToDo);
        }
        // 3.
        z.BeginProgress();
        counter = 0;
        z.cancel_ = false;
        if (z.OnActivate) z.OnActivate(&z);
        // 4. / 5.
        if (z.Switch == swDelete) {
            if (!DeleteJob()) throw E_RAISE(err::UserAborted);
        } else {
            r.TempWorkName = MakeTemp(TempDirectory(), work, ownFiles);
            AddJob();
            if (counter > 0) AssembleAdd();
        }
        // 6.
        if (counter > 0 && (z.Switch != swDelete || matchedDeletes > 0)) {
            WriteDirectory();
            oldStream.reset();
            if (!Commit()) {
                z.ReportError(archive, "0", err::WriteError);
            } else {
                if (z.Switch != swDelete) AfterAdd();
                result = true;
            }
        } else if (z.Switch == swDelete && matchedDeletes > 0) {
            // Every entry went: no archive is left.
            oldStream.reset();
            if (::unlink(archive.c_str()) == 0) {
                z.SetArchiveFile("");
                result = true;
            } else {
                z.ReportError(archive, "0", err::DeleteError);
            }
        } else {
            z.ReportError(archive, "0", err::NothingToDo);
        }
    } catch (const EInOutError&) {
        z.ReportError(archive, "0", err::WriteError);
    } catch (const EStreamError&) {
        z.ReportError(archive, "0", err::StreamError);
    } catch (const std::bad_alloc&) {
        z.ReportError(archive, "0", err::OutOfMemory);
    } catch (const std::exception&) {
        // Already reported where it was raised.
    }
    oldStream.reset();
    Cleanup();
    return result;
}

}  // namespace zip

bool TZip::Execute() {
    RunGuard guard;
    if (!guard) return false;
    refusal_.clear();
    if (Trim(ArchiveFileRaw()).empty()) return false;
    if (Switch == swRead) {
        // The list reads the file named when ArchiveFile was set.
        const std::string named = archiveFile_;
        archiveFile_ = absArchive_;
        ListArchive();
        archiveFile_ = named;
        return true;
    }
    if (specs_.empty()) return false;
    bool result = false;
    {
        zip::ZipJob job(*this);
        result = job.Run();
    }
    if (OnDeactivate) OnDeactivate(this);
    return result;
}

}  // namespace vorpex
