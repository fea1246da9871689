#include "library/zip/centraldir.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/base/view.h"

namespace vorpex::zip {

namespace {

uint64_t GetLE64(const uint8_t* p) { return GetLE32(p) | (static_cast<uint64_t>(GetLE32(p + 4)) << 32); }

bool SignatureAt(const ReadAtFn& read, int64_t pos, uint32_t sig) {
    uint8_t b[4];
    return pos >= 0 && read(pos, b, 4) == 4 && GetLE32(b) == sig;
}

// Reads exactly n bytes at pos into out.
bool ReadString(const ReadAtFn& read, int64_t pos, size_t n, std::string& out) {
    out.assign(n, '\0');
    return n == 0 || read(pos, out.data(), n) == n;
}

}  // namespace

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

namespace {

// Sizes and offsets past this are damage: no file is that long, and sums of
// many of them stay inside 64 bits.
constexpr uint64_t kMaxWide = uint64_t{1} << 56;

// The ZIP64 end record of the locator at locPos: where the locator says
// (behind sfxBase), or right before the locator when data in front of the
// archive moved everything. Fills cd and answers true when one is sound.
bool ReadEnd64(const ReadAtFn& read, int64_t fileSize, int64_t sfxBase, int64_t locPos, const uint8_t* loc,
               CentralDirectory& cd, int64_t& cdSize, int64_t& cdOffset, uint32_t& cdDisk) {
    const uint64_t stored = GetLE64(loc + 8);
    int64_t base = sfxBase;
    if (!cd.diskStarts.empty()) {
        const uint32_t disk = GetLE32(loc + 4);
        base = disk < cd.diskStarts.size() ? cd.diskStarts[disk] : -static_cast<int64_t>(fileSize) - 1;
    }
    const int64_t said = stored < static_cast<uint64_t>(fileSize) ? static_cast<int64_t>(stored) + base : -1;
    for (const int64_t pos : {said, locPos - static_cast<int64_t>(kEnd64RecordSize)}) {
        uint8_t rec[kEnd64RecordSize];
        if (pos < 0 || pos > locPos - static_cast<int64_t>(kEnd64RecordSize) ||
            read(pos, rec, sizeof rec) != sizeof rec)
            continue;
        const ByteView v(rec, sizeof rec);
        const uint64_t recSize = v.Le64(4);
        const uint64_t entries = v.Le64(32), size = v.Le64(40), offset = v.Le64(48);
        // The record, with any extensible data, ends before the locator.
        if (v.Le32(0) != kEnd64Sig || recSize < kEnd64RecordSize - 12 ||
            recSize > static_cast<uint64_t>(locPos - pos - 12) || size > static_cast<uint64_t>(pos) ||
            offset > static_cast<uint64_t>(pos))
            continue;
        // Every record takes 46 bytes at least; more cannot be there.
        cd.entries = static_cast<int64_t>(std::min<uint64_t>(entries, size / kCentralHeaderSize + 1));
        cd.countIs16Bit = false;
        cd.end64Pos = pos;
        cd.limit = pos;
        cdSize = static_cast<int64_t>(size);
        cdOffset = static_cast<int64_t>(offset);
        cdDisk = v.Le32(20);
        return true;
    }
    return false;
}

}  // namespace

int LocateCentralDirectory(const ReadAtFn& read, int64_t fileSize, int64_t sfxBase, CentralDirectory& cd,
                           const std::vector<int64_t>& diskStarts) {
    cd = CentralDirectory{};
    cd.diskStarts = diskStarts;
    if (!diskStarts.empty()) sfxBase = 0;
    const size_t window = static_cast<size_t>(std::clamp<int64_t>(fileSize, 0, static_cast<int64_t>(kEndSearchSize)));
    std::vector<uint8_t> tail(window, 0);
    const int64_t tailStart = fileSize - static_cast<int64_t>(window);
    if (window) read(tailStart, tail.data(), window);
    const long at = FindEndRecord(tail.data(), window);
    if (at < 0) return err::UnknownFileType;
    cd.endPos = tailStart + at;
    std::memcpy(cd.end, tail.data() + at, kEndRecordSize);
    int64_t cdSize = GetLE32(cd.end + 12), cdOffset = GetLE32(cd.end + 16);
    cd.entries = GetLE16(cd.end + 10);
    cd.limit = cd.endPos;
    uint32_t cdDisk = GetLE16(cd.end + 6);

    // A ZIP64 end record, found through its locator, has the wider values;
    // without a sound one the classic values stand.
    uint8_t loc[kLocator64Size];
    const int64_t locPos = cd.endPos - static_cast<int64_t>(kLocator64Size);
    if (locPos >= 0 && read(locPos, loc, sizeof loc) == sizeof loc && GetLE32(loc) == kLocator64Sig)
        ReadEnd64(read, fileSize, sfxBase, locPos, loc, cd, cdSize, cdOffset, cdDisk);

    if (!cd.diskStarts.empty()) {
        // Each offset counts on its own disk; a set has nothing in front.
        if (cdDisk >= cd.diskStarts.size()) return err::HeaderIdError;
        cd.start = cd.diskStarts[cdDisk] + cdOffset;
        return SignatureAt(read, cd.start, kCentralSig) ? 0 : err::HeaderIdError;
    }
    cd.shift = sfxBase;
    cd.start = sfxBase + cdOffset;
    if (!SignatureAt(read, cd.start, kCentralSig)) {
        const int64_t actual = cd.limit - cdSize;
        if (actual < cdOffset || actual == cd.start || !SignatureAt(read, actual, kCentralSig))
            return err::HeaderIdError;
        cd.shift = actual - cdOffset;
        cd.start = actual;
    }
    return 0;
}

bool ApplyZip64Extra(const uint8_t* x, size_t len, Zip64Fields& f) {
    const bool wantU = f.usize == 0xFFFFFFFFll, wantC = f.csize == 0xFFFFFFFFll, wantL = f.local == 0xFFFFFFFFll,
               wantD = f.disk == 0xFFFF;
    const ByteView all(x, len);
    for (size_t p = 0; all.Has(p, 4);) {
        const size_t id = all.Le16(p), size = all.Le16(p + 2);
        if (!all.Has(p + 4, size)) break;
        if (id == 1) {
            ByteCursor c(all.Sub(p + 4, size));
            bool ok = true;
            auto take = [&](bool want, int64_t& field, bool wide) {
                if (!want) return;
                const uint64_t v = wide ? c.Le64() : c.Le32();
                if (!c.ok() || v >= kMaxWide) {
                    ok = false;
                    return;
                }
                field = static_cast<int64_t>(v);
            };
            take(wantU, f.usize, true);
            take(wantC, f.csize, true);
            take(wantL, f.local, true);
            take(wantD, f.disk, false);
            return ok;
        }
        p += 4 + size;
    }
    return !(wantU || wantC || wantL || wantD);
}

bool LocalZip64Sizes(const uint8_t* x, size_t len, int64_t& usize, int64_t& csize) {
    const ByteView all(x, len);
    for (size_t p = 0; all.Has(p, 4);) {
        const size_t id = all.Le16(p), size = all.Le16(p + 2);
        if (!all.Has(p + 4, size)) return false;
        if (id == 1) {
            if (size < 16) return false;
            const uint64_t u = all.Le64(p + 4), c = all.Le64(p + 12);
            if (u >= kMaxWide || c >= kMaxWide) return false;
            usize = static_cast<int64_t>(u);
            csize = static_cast<int64_t>(c);
            return true;
        }
        p += 4 + size;
    }
    return false;
}

CentralWalk::CentralWalk(ReadAtFn read, const CentralDirectory& cd)
    : read_(std::move(read)), cd_(cd), next_(cd.start) {}

CentralWalk::Step CentralWalk::Finish() {
    done_ = true;
    const bool counted = cd_.entries < 0 || (cd_.countIs16Bit ? (count_ & 0xFFFF) == cd_.entries : count_ == cd_.entries);
    final_ = counted ? Step::End : Step::Damaged;
    return final_;
}

CentralWalk::Step CentralWalk::Next() {
    if (done_) return final_;
    hasLocal_ = false;
    const int64_t pos = next_;
    const int64_t room = cd_.limit - pos;
    const size_t want = room <= 0 ? 0 : static_cast<size_t>(std::min<int64_t>(room, kCentralHeaderSize));
    std::memset(header_, 0, sizeof header_);
    const size_t got = want ? read_(pos, header_, want) : 0;
    const uint32_t sig = got >= 4 ? GetLE32(header_) : 0;
    // The records end here; whether that is where they should is the count's to say.
    if (sig != kCentralSig) return Finish();
    const int64_t nameLen = GetLE16(header_ + 28), extraLen = GetLE16(header_ + 30), cmtLen = GetLE16(header_ + 32);
    const int64_t next = pos + static_cast<int64_t>(kCentralHeaderSize) + nameLen + extraLen + cmtLen;
    const int64_t at = pos + static_cast<int64_t>(kCentralHeaderSize);
    if (got < kCentralHeaderSize || next > cd_.limit || !ReadString(read_, at, nameLen, name_) ||
        !ReadString(read_, at + nameLen, extraLen, extra_) ||
        !ReadString(read_, at + nameLen + extraLen, cmtLen, comment_) || !CheckEntry()) {
        done_ = true;
        return final_ = Step::Damaged;
    }
    pos_ = pos;
    next_ = next;
    ++count_;
    return Step::Record;
}

bool CentralWalk::CheckEntry() {
    const uint16_t flags = GetLE16(header_ + 8), method = GetLE16(header_ + 10);
    Zip64Fields f;
    f.csize = GetLE32(header_ + 20);
    f.usize = GetLE32(header_ + 24);
    f.local = GetLE32(header_ + 42);
    f.disk = GetLE16(header_ + 34);
    // A field that says "see the ZIP64 field" without one is damage.
    if (!ApplyZip64Extra(reinterpret_cast<const uint8_t*>(extra_.data()), extra_.size(), f)) return false;
    csize_ = f.csize;
    usize_ = f.usize;
    disk_ = f.disk;
    local_ = f.local + cd_.shift;
    if (!cd_.diskStarts.empty()) {
        // The local header lies on the disk the record names, inside it.
        const size_t disk = static_cast<size_t>(disk_);
        if (disk >= cd_.diskStarts.size()) return false;
        const int64_t diskEnd = disk + 1 < cd_.diskStarts.size() ? cd_.diskStarts[disk + 1] : cd_.limit;
        if (f.local >= diskEnd - cd_.diskStarts[disk]) return false;
        local_ = cd_.diskStarts[disk] + f.local;
    }
    // Stored data are exactly as long as the entry (plus the 12-byte header
    // of traditional encryption).
    if (method == 0 && !(flags & 0x40) && csize_ - usize_ != ((flags & 1) ? 12 : 0)) return false;

    if (read_(local_, localHeader_, kLocalHeaderSize) != kLocalHeaderSize) return true;
    const uint32_t sig = GetLE32(localHeader_);
    if (!IsLocalSignature(sig)) return true;  // the extractor refuses the entry itself
    hasLocal_ = true;
    const uint16_t localFlags = GetLE16(localHeader_ + 6);
    const size_t nameLen = GetLE16(localHeader_ + 26), extraLen = GetLE16(localHeader_ + 28);
    // Without a data descriptor the local sizes are the entry's sizes; all
    // ones there point to the local ZIP64 field.
    if (sig == kLocalSig && !(localFlags & 8)) {
        int64_t localC = GetLE32(localHeader_ + 18), localU = GetLE32(localHeader_ + 22);
        if (localC == 0xFFFFFFFFll || localU == 0xFFFFFFFFll) {
            std::string extra;
            int64_t wideU = -1, wideC = -1;
            if (ReadString(read_, local_ + static_cast<int64_t>(kLocalHeaderSize + nameLen), extraLen, extra) &&
                LocalZip64Sizes(reinterpret_cast<const uint8_t*>(extra.data()), extra.size(), wideU, wideC)) {
                if (localC == 0xFFFFFFFFll) localC = wideC;
                if (localU == 0xFFFFFFFFll) localU = wideU;
            }
        }
        const auto differs = [](int64_t local, int64_t central) { return local != 0xFFFFFFFFll && local != central; };
        if (differs(localC, csize_) || differs(localU, usize_)) return false;
    }
    // Every entry's record and data lie before the directory, apart from all others.
    const int64_t begin = local_;
    if (csize_ > cd_.start) return false;
    const int64_t end = begin + static_cast<int64_t>(kLocalHeaderSize + nameLen + extraLen) + csize_;
    if (end > cd_.start) return false;
    auto after = spans_.upper_bound(begin);
    if (after != spans_.end() && after->first < end) return false;
    if (after != spans_.begin() && std::prev(after)->second > begin) return false;
    spans_.emplace(begin, end);
    return true;
}

}  // namespace vorpex::zip
