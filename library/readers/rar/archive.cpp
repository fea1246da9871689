#include "library/readers/rar/archive.h"

#include <algorithm>
#include <cstring>

#include "library/base/crc.h"
#include "library/base/helpers.h"
#include "library/base/osfile.h"
#include "library/detect/rar_names.h"
#include "library/readers/rar/blake2sp.h"
#include "library/readers/rar/format.h"

namespace vorpex::rar {

namespace {

constexpr int kMaxVolumes = 10000;
// A RAR 5 match is at most this long, and every match or literal takes at
// least one bit of the packed data.
constexpr uint64_t kMostPerBit = 0x1004;
// Memory a window leaves to the rest of the machine.
constexpr uint64_t kMemoryHeadroom = 256u << 20;

// Where decoded bytes go: the running CRC (or BLAKE2sp), then the caller's
// sink when there is one.
class EntrySink final : public ByteSink {
public:
    EntrySink(ByteSink* out, bool blake2) : out_(out) {
        if (blake2) blake2_ = std::make_unique<Blake2sp>();
    }
    bool Put(const uint8_t* data, size_t n) override {
        if (blake2_)
            blake2_->Update(data, n);
        else
            Crc32Update(data, n, crc_);
        written_ += n;
        if (out_ && !out_->Put(data, n)) {
            writeFailed_ = true;
            return false;
        }
        return true;
    }
    uint32_t Crc() const { return ~crc_; }
    void Blake2(uint8_t out[32]) { blake2_->Final(out); }
    uint64_t Written() const { return written_; }
    bool WriteFailed() const { return writeFailed_; }

private:
    ByteSink* out_;
    std::unique_ptr<Blake2sp> blake2_;
    uint32_t crc_ = 0xFFFFFFFFu;
    uint64_t written_ = 0;
    bool writeFailed_ = false;
};

// The key under which copies find their sources.
std::string SourceKey(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The first walk's archive in memory, lent to the walk of copies.
class LentReader final : public RandomReader {
public:
    explicit LentReader(const RandomReader& r) : r_(r) {}
    int64_t Size() const override { return r_.Size(); }
    size_t ReadAt(int64_t off, void* dst, size_t n) const override { return r_.ReadAt(off, dst, n); }

private:
    const RandomReader& r_;
};

}  // namespace

// The packed bytes of an entry, part after part across the volumes.
class PartSource final : public ByteSource {
public:
    PartSource(ArchiveWalk& w, const FileBlock& first) : w_(w), part_(first) {
        at_ = first.dataPos;
        left_ = first.packSize;
    }
    size_t Pull(uint8_t* dst, size_t max) override {
        while (left_ == 0) {
            if (!part_.splitAfter || error_) return 0;
            error_ = w_.Continue(part_);
            if (error_) return 0;
            at_ = part_.dataPos;
            left_ = part_.packSize;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(max, left_));
        const size_t got = w_.vol_->ReadAt(at_, dst, n);
        at_ += static_cast<int64_t>(got);
        left_ -= got;
        if (got < n) {
            left_ = 0;
            part_.splitAfter = false;
        }
        return got;
    }
    // Walks over the parts the decoder did not reach.
    int Finish() {
        while (part_.splitAfter && !error_) error_ = w_.Continue(part_);
        return error_;
    }
    const FileBlock& Last() const { return part_; }
    int Error() const { return error_; }

private:
    ArchiveWalk& w_;
    FileBlock part_;
    int64_t at_ = 0;
    uint64_t left_ = 0;
    int error_ = 0;
};

int ArchiveWalk::OpenVolumeAt(const std::string& path, int64_t base) {
    if (!inMemory_) {
        std::unique_ptr<FileReader> r = FileReader::Open(path);
        if (!r) return kEOpen;
        vol_ = std::move(r);
    }
    volPath_ = path;
    if (!isCopyWalk_) {
        const size_t k = static_cast<size_t>(volumes_);
        if (volumePaths_.size() <= k) volumePaths_.resize(k + 1);
        volumePaths_[k] = path;
    }
    if (!fmt_) {
        // Later volumes keep the parser of the first.
        const int version = MarkerVersion(*vol_, base);
        fmt_ = MakeFormatReader(version);
        if (!fmt_) return version ? kUnknownFormat : kBadArchive;
    }
    fmt_->SetPassword(password, &keys_);
    const int rc = fmt_->OpenVolume(*vol_, base, pos_);
    if (rc == kOk && volumes_ == 0) arcFlags_ = fmt_->ArcFlags();
    return rc;
}

int ArchiveWalk::Open(OpenData& d, std::unique_ptr<RandomReader> reader) {
    inMemory_ = reader != nullptr;
    vol_ = std::move(reader);
    firstPath_ = d.ArcName;
    firstBase_ = d.ArchiveStart;
    int rc = OpenVolumeAt(d.ArcName, d.ArchiveStart);
    if (rc != kOk) return rc;
    d.Flags = arcFlags_ & (kArcVolume | kArcSolid | kArcEncryptedHeaders);
    if ((arcFlags_ & kArcVolume) && !(arcFlags_ & kArcEncryptedHeaders) && StartsInside()) {
        d.Flags |= kArcLaterVolume;
        fmt_.reset();
        rc = OpenVolumeAt(d.ArcName, d.ArchiveStart);
        if (rc != kOk) return rc;
    }
    return kOk;
}

bool ArchiveWalk::StartsInside() {
    int64_t p = pos_;
    for (;;) {
        BlockKind kind = BlockKind::Other;
        FileBlock fb;
        const int64_t at = p;
        if (fmt_->Next(*vol_, p, kind, fb) != kOk || kind == BlockKind::End || p <= at) return false;
        if (kind == BlockKind::File) return fb.splitBefore;
    }
}

std::string ArchiveWalk::FirstVolumeName(const std::string& path, bool newNaming) {
    const size_t slash = path.find_last_of('/');
    const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameAt) dot = path.size();
    const std::string ext = path.substr(dot);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (newNaming) {
        // name.partN.rar: the number with its width kept, 1.
        size_t end = dot;
        while (end > nameAt && !digit(path[end - 1])) --end;
        size_t begin = end;
        while (begin > nameAt && digit(path[begin - 1])) --begin;
        if (begin == end) return path;
        return path.substr(0, begin) + std::string(end - begin - 1, '0') + "1" + path.substr(end);
    }
    // name.r00, name.s01 ...: name.rar.
    if (ext.size() == 4 && digit(ext[2]) && digit(ext[3]))
        return path.substr(0, dot) + (ext[1] >= 'A' && ext[1] <= 'Z' ? ".RAR" : ".rar");
    return path;
}

int ArchiveWalk::NextVolume() {
    if (inMemory_ || ++volumes_ >= kMaxVolumes) return kEOpen;
    const std::string want = NextRarVolumeName(volPath_, fmt_->NewNaming());
    std::string path = ResolveNameNoCase(want);
    if (!FileExists(path)) {
        // Asked once; a handler may place the file. Never waited for, and
        // never asked for again once missing.
        if (want == missing_) return kEOpen;
        missing_ = want;
        if (volumeCb && volumeCb(want, kVolumeAsk) == 0) return kEOpen;
        path = ResolveNameNoCase(want);
        if (!FileExists(path)) return kEOpen;
    }
    const int rc = OpenVolumeAt(path, 0);
    if (rc != kOk) return rc == kEOpen ? kEOpen : kBadData;
    if (volumeCb) volumeCb(path, kVolumeNotify);
    return kOk;
}

int ArchiveWalk::NextFile(FileBlock& fb) {
    for (;;) {
        BlockKind kind = BlockKind::Other;
        fileHeader_ = pos_;
        const int rc = fmt_->Next(*vol_, pos_, kind, fb);
        if (rc == kEndArchive || (rc == kOk && kind == BlockKind::End)) {
            const bool more = kind == BlockKind::End ? fmt_->EndSaysMore() : lastSplitAfter_;
            if (!(arcFlags_ & kArcVolume) || !more || inMemory_) return kEndArchive;
            lastSplitAfter_ = false;
            if (NextVolume() != kOk) return kEndArchive;
            continue;
        }
        if (rc != kOk) return rc;
        // Encrypted headers hide the archive's flags until they are read.
        if (volumes_ == 0) arcFlags_ = fmt_->ArcFlags();
        if (kind != BlockKind::File) continue;
        lastSplitAfter_ = fb.splitAfter;
        if (fb.splitBefore) continue;
        return kOk;
    }
}

int ArchiveWalk::Continue(FileBlock& part) {
    const std::string name = part.name;
    const int rc = NextVolume();
    if (rc != kOk) return rc;
    for (;;) {
        BlockKind kind = BlockKind::Other;
        FileBlock fb;
        const int r = fmt_->Next(*vol_, pos_, kind, fb);
        if (r != kOk) return r == kEndArchive ? kBadData : r;
        if (kind == BlockKind::End) return kBadData;
        if (kind != BlockKind::File) continue;
        if (!fb.splitBefore) return kBadData;
        lastSplitAfter_ = fb.splitAfter;
        part = fb;
        return kOk;
    }
}

int ArchiveWalk::ReadHeader(Header& h) {
    if (haveEntry_) Process(kSkip);
    fmt_->SetPassword(password, &keys_);
    FileBlock fb;
    const int rc = NextFile(fb);
    if (rc != kOk) return rc;
    cur_ = fb;
    haveEntry_ = true;
    ++ordinal_;
    entryVolume_ = volPath_;
    entryPos_ = pos_;
    entryVolumes_ = volumes_;
    if (!isCopyWalk_ && !fb.dir) {
        std::string key = SourceKey(fb.name);
        if (fb.copyOf) {
            const auto it = sources_.find(SourceKey(fb.target));
            if (it != sources_.end()) {
                const Place source = it->second;
                sources_[std::move(key)] = source;
            } else {
                sources_.erase(key);
            }
        } else if (fb.redirect) {
            sources_.erase(key);
        } else {
            sources_[std::move(key)] = Place{ordinal_, fileHeader_, volumes_};
        }
    }
    h = Header{};
    h.FileName = fb.name;
    h.Flags = (fb.splitBefore ? kFlagSplitBefore : 0) | (fb.splitAfter ? kFlagSplitAfter : 0) |
              (fb.encrypted ? kFlagEncrypted : 0) | (fb.solid ? kFlagSolid : 0) | (fb.dir ? kFlagDirectory : 0);
    h.PackSize = fb.packSize;
    h.UnpSize = fb.unpSize;
    h.HostOS = fb.hostOS;
    h.FileCRC = fb.crc;
    h.FileTime = fb.dosTime;
    h.UnpVer = fb.unpVer;
    h.Method = fb.method;
    if (fb.hostOS == 3) {
        // The attribute word of a Unix host is st_mode.
        h.UnixMode = fb.attr;
        h.FileAttr = faArchive | (fb.dir ? faDirectory : 0) | ((fb.attr & 0222) ? 0 : faReadOnly);
    } else {
        h.FileAttr = fb.attr | (fb.dir ? faDirectory : 0);
    }
    h.IsLink = fb.link && !fb.copyOf;
    return kOk;
}

namespace {

// The most bytes an entry's data can decode to (RAR 5): its size, and no
// more than its packed bits allow when they all lie in this volume.
uint64_t MostOutput(const FileBlock& e, bool wholeHere) {
    uint64_t most = e.sizeUnknown ? kUnknownSize : e.unpSize;
    if (wholeHere) {
        const uint64_t limit = (kUnknownSize - kMostPerBit) / (8 * kMostPerBit);
        most = std::min(most, e.packSize > limit ? kUnknownSize : e.packSize * 8 * kMostPerBit + kMostPerBit);
    }
    return most;
}

// Whether the decoded bytes match the checksum the entry's last part
// carries (keyed with the password for RAR 5 entries that ask for it).
bool DataIntact(const FileBlock& e, const FileBlock& last, EntrySink& sink, const Keys5* keyed) {
    if (last.check != e.check) return false;
    switch (e.check) {
        case DataCheck::Crc32: return (keyed ? KeyedCrc5(sink.Crc(), keyed->hashKey) : sink.Crc()) == last.crc;
        case DataCheck::Blake2sp: {
            uint8_t d[32];
            sink.Blake2(d);
            if (keyed) KeyedHash5(d, keyed->hashKey, d);
            return std::memcmp(d, last.blake2, sizeof d) == 0;
        }
        case DataCheck::None: break;
    }
    return true;
}

}  // namespace

int ArchiveWalk::DecodeCopy(const FileBlock& e, ByteSink& out) {
    // Only an entry read before this one can be the source.
    const auto it = sources_.find(SourceKey(e.target));
    if (isCopyWalk_ || it == sources_.end() || it->second.ordinal >= ordinal_) return kBadData;
    const Place source = it->second;
    const bool solid = arcFlags_ & kArcSolid;
    // A solid archive's source needs the entries before it decoded: that
    // walk only moves forward, and starts again for a source behind it.
    if (!copyWalk_ || (solid && copyWalk_->ordinal_ >= source.ordinal)) {
        copyWalk_ = std::make_unique<ArchiveWalk>();
        copyWalk_->isCopyWalk_ = true;
        copyWalk_->password = password;
        OpenData d;
        d.ArcName = firstPath_;
        d.ArchiveStart = firstBase_;
        const int rc = copyWalk_->Open(d, inMemory_ ? std::make_unique<LentReader>(*vol_) : nullptr);
        if (rc != kOk) {
            copyWalk_.reset();
            return rc;
        }
    }
    ArchiveWalk& w = *copyWalk_;
    w.password = password;
    int rc = kOk;
    if (!solid) {
        // Elsewhere the walk goes straight to the source's header.
        const std::string& vol = volumePaths_[static_cast<size_t>(source.volume)];
        w.haveEntry_ = false;
        if (w.volPath_ != vol) {
            w.fmt_.reset();
            w.volumes_ = source.volume;
            rc = w.OpenVolumeAt(vol, vol == firstPath_ ? firstBase_ : 0);
        }
        w.volumes_ = source.volume;
        w.pos_ = source.header;
        w.ordinal_ = source.ordinal - 1;
        w.lastSplitAfter_ = false;
    }
    Header h;
    while (rc == kOk && w.ordinal_ < source.ordinal) rc = w.ReadHeader(h);
    if (rc == kOk && (w.ordinal_ != source.ordinal || w.cur_.redirect || w.cur_.dir)) rc = kBadData;
    if (rc == kOk) rc = w.Process(kTest, &out);
    if (rc != kOk) {
        copyWalk_.reset();
        return rc == kEndArchive ? kBadData : rc;
    }
    // Outside a solid archive the next copy needs no window kept.
    if (!solid) w.unpacker_.reset();
    return kOk;
}

int ArchiveWalk::Decode(const FileBlock& e, ByteSink* out, const std::string& pw) {
    if (e.copyOf) {
        EntrySink sink(out, false);
        int rc = DecodeCopy(e, sink);
        const int finish = PartSource(*this, e).Finish();
        if (sink.WriteFailed()) rc = kEWrite;
        if (rc == kOk && finish) rc = finish;
        // The source passed its own check; the size the copy declares is
        // the one check of its own.
        if (rc == kOk && !e.sizeUnknown && sink.Written() != e.unpSize) rc = kBadData;
        return rc;
    }
    PartSource parts(*this, e);
    // Links and copies of other entries give no data: where they are
    // extracted, an empty file stands for them.
    EntrySink sink(e.link ? nullptr : out, e.check == DataCheck::Blake2sp);
    std::unique_ptr<Decryptor> dec;
    std::unique_ptr<DecryptSource> dsrc;
    ByteSource* src = &parts;
    int result = kOk;
    const bool rar5 = e.unpVer >= 50;
    Keys5 keys5{};
    bool keyed = false;
    if (e.encrypted && !e.redirect) {
        dec = pw.empty() ? nullptr : MakeDecryptor(e, pw, keys_);
        if (!dec) result = pw.empty() ? kBadData : kUnsupported;
        if (dec && rar5) {
            keys5 = keys_.Get5(pw, e.crypt5.salt, e.crypt5.kdfCount);
            keyed = e.crypt5.useMac;
            // The check value tells a wrong password before any data.
            if (e.crypt5.hasCheck && CheckValueIntact(e.crypt5.check) &&
                std::memcmp(keys5.check, e.crypt5.check, sizeof keys5.check) != 0)
                result = kBadData;
        }
        if (dec) {
            dsrc = std::make_unique<DecryptSource>(parts, *dec);
            src = dsrc.get();
        }
    }
    const MethodRow* row = e.method == 0x30 ? nullptr : FindMethod(e.unpVer);
    if (result == kOk && e.method != 0x30 && (!row || e.method < 0x31 || e.method > 0x35)) result = kUnsupported;
    const uint64_t size = e.sizeUnknown ? kUnknownSize : e.unpSize;

    if (result == kOk && !e.redirect) {
        if (!row) {
            // Stored: the packed bytes are the data.
            uint8_t buf[65536];
            uint64_t left = size;
            while (left > 0) {
                const size_t got = src->Pull(buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, left)));
                if (got == 0) break;
                left -= got;
                if (!sink.Put(buf, got)) break;
            }
            if (left > 0 && !e.sizeUnknown && !sink.WriteFailed())
                result = parts.Error() ? parts.Error() : kERead;
        } else {
            if (!unpacker_ || family_ != row->family) {
                unpacker_ = row->make();
                family_ = row->family;
                chainBroken_ = false;
                const uint64_t avail = AvailableMemory();
                unpacker_->SetMemoryLimit(avail > kMemoryHeadroom ? avail - kMemoryHeadroom : 0);
            }
            unpacker_->SetDictionary(e.dictSize, rar5 ? MostOutput(e, !e.splitAfter || inMemory_) : kUnknownSize);
            unpacker_->SetVersion(e.unpVer);
            DecodeParams p;
            p.unpacked_size = size;
            p.solid = e.solid && !chainBroken_;
            const DecodeResult r = unpacker_->Decode(*src, sink, p);
            const int why = unpacker_->Error();
            switch (r) {
                case DecodeResult::Ok: break;
                case DecodeResult::Truncated: result = parts.Error() ? parts.Error() : kERead; break;
                case DecodeResult::WriteFailed: result = kEWrite; break;
                case DecodeResult::Unsupported: result = why == err::OutOfMemory ? kNoMemory : kUnsupported; break;
                default: result = kBadData; break;
            }
            if (e.solid && chainBroken_ && result == kOk) result = kBadData;
            if (result != kOk) chainBroken_ = true;
        }
    }
    if (sink.WriteFailed()) result = kEWrite;
    const int finish = parts.Finish();
    if (result == kOk && finish) result = finish;
    if (result == kOk && !e.redirect &&
        ((!e.sizeUnknown && sink.Written() != e.unpSize) || !DataIntact(e, parts.Last(), sink, keyed ? &keys5 : nullptr)))
        result = kBadData;
    return result;
}

int ArchiveWalk::Process(int operation, ByteSink* out) {
    if (!haveEntry_) return kBadData;
    haveEntry_ = false;
    const FileBlock e = cur_;
    if (e.dir) {
        PartSource(*this, e).Finish();
        return kOk;
    }
    // A solid archive's entries depend on those before them: skipping one
    // still decodes it. Entries without data of their own take no part.
    const bool packed = e.method != 0x30 && !e.redirect;
    const bool decode = operation != kSkip || ((arcFlags_ & kArcSolid) && packed && !chainBroken_);
    if (!decode) {
        const int rc = PartSource(*this, e).Finish();
        if (packed) chainBroken_ = true;
        return rc;
    }
    const int rc = Decode(e, operation == kSkip ? nullptr : out, password);
    if (arcFlags_ & kArcSolid) {
        // Remember which password this entry took, for a replay.
        uint16_t slot = 0;
        if (e.encrypted) {
            auto it = std::find(passwordTable_.begin(), passwordTable_.end(), password);
            if (it == passwordTable_.end()) it = passwordTable_.insert(it, password);
            slot = static_cast<uint16_t>(it - passwordTable_.begin() + 1);
        }
        if (entryPassword_.size() < ordinal_) entryPassword_.resize(ordinal_);
        entryPassword_[ordinal_ - 1] = slot;
    }
    return rc;
}

int ArchiveWalk::PasswordFits(const std::string& pw) {
    const rar5::Crypt& c = cur_.crypt5;
    if (!haveEntry_ || !cur_.encrypted || cur_.redirect || cur_.unpVer < 50 || !c.hasCheck ||
        !CheckValueIntact(c.check) || c.version != 0 || c.kdfCount > kMaxKdfCount5)
        return -1;
    const Keys5 k = keys_.Get5(pw, c.salt, c.kdfCount);
    return std::memcmp(k.check, c.check, sizeof k.check) == 0 ? 1 : 0;
}

bool ArchiveWalk::Rewind() {
    if (haveEntry_) return true;
    if (!(arcFlags_ & kArcSolid) || !cur_.solid) {
        if (!inMemory_ && volPath_ != entryVolume_) {
            fmt_.reset();
            volumes_ = entryVolumes_;
            if (OpenVolumeAt(entryVolume_, entryVolume_ == firstPath_ ? firstBase_ : 0) != kOk) return false;
        }
        pos_ = entryPos_;
        haveEntry_ = true;
        chainBroken_ = false;
        if (unpacker_ && cur_.method != 0x30) unpacker_.reset();
        return true;
    }
    // A solid entry: decode everything before it again from the start.
    const size_t target = ordinal_;
    fmt_.reset();
    volumes_ = 0;
    if (OpenVolumeAt(firstPath_, firstBase_) != kOk) return false;
    unpacker_.reset();
    chainBroken_ = false;
    lastSplitAfter_ = false;
    const std::string keep = password;
    ordinal_ = 0;
    for (size_t i = 0; i + 1 < target; ++i) {
        FileBlock fb;
        if (NextFile(fb) != kOk) return false;
        ++ordinal_;
        cur_ = fb;
        haveEntry_ = true;
        const uint16_t slot = i < entryPassword_.size() ? entryPassword_[i] : 0;
        password = slot ? passwordTable_[slot - 1] : keep;
        haveEntry_ = false;
        if (!fb.dir) Decode(fb, nullptr, password);
    }
    password = keep;
    FileBlock fb;
    if (NextFile(fb) != kOk) return false;
    ++ordinal_;
    cur_ = fb;
    haveEntry_ = true;
    entryVolume_ = volPath_;
    entryPos_ = pos_;
    entryVolumes_ = volumes_;
    return true;
}

}  // namespace vorpex::rar
