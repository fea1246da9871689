#include "library/readers/uncab.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "library/base/dates.h"
#include "library/base/helpers.h"
#include "library/base/osfile.h"
#include "library/detect/cab_header.h"
#include "library/detect/reader.h"
#include "library/detect/walk.h"
#include "library/readers/lzx.h"
#include "library/readers/quantum.h"
#include "library/zip/inflate.h"
#include "platform/codepage.h"

namespace vorpex {
namespace {

RunRules CabRules() {
    RunRules r;
    r.types = TypeBits({atCAB});
    r.crc = CrcKind::None;
    r.activateFirst = true;
    r.clearNameFirst = true;
    r.recNumOffered = true;
    // A failure raised inside a file ends the run (a refused write does not).
    r.entryFailure = RunRules::EntryFailure::EndRun;
    r.ioErrorsLeave = false;
    return r;
}

constexpr size_t kMaxCabinets = 1000;
constexpr size_t kFrame = 32768;

// Files that share a folder's bytes (the overlap bomb): the bytes decoded
// again for later files of a folder may add up to at most kRepeatRatio
// times the bytes it decoded the first time, plus kRepeatSlack. A file past
// that is refused as damaged, as ZIP refuses entries that overlap.
constexpr uint64_t kRepeatRatio = 1;
constexpr uint64_t kRepeatSlack = uint64_t{1} << 20;

// A folder's data blocks within one cabinet.
struct Segment {
    std::shared_ptr<RandomReader> reader;
    int64_t firstBlock = 0;  // absolute offset in the reader
    unsigned blocks = 0;
    size_t reserve = 0;      // bytes of reserve in each block header
};

// Takes at most cap bytes; more is a failure of the block.
class BlockSink final : public ByteSink {
public:
    BlockSink(uint8_t* dst, size_t cap) : d_(dst), cap_(cap) {}
    bool Put(const uint8_t* p, size_t n) override {
        if (n > cap_ - n_) return false;
        std::memcpy(d_ + n_, p, n);
        n_ += n;
        return true;
    }
    size_t size() const { return n_; }

private:
    uint8_t* d_;
    size_t cap_;
    size_t n_ = 0;
};

// One cabinet of the set.
struct Cab {
    std::string path;
    std::shared_ptr<RandomReader> reader;
    cab::Cabinet c;
    bool carried = false;  // its first folder goes on with the stream of the cabinet before

    // Whether the last folder runs on into the next cabinet.
    bool LastFolderContinues() const {
        if (!(c.header.flags & cab::kHasNext)) return false;
        return std::any_of(c.files.begin(), c.files.end(),
                           [](const cab::File& f) { return f.folder == cab::kToNext || f.folder == cab::kPrevAndNext; });
    }
    // Whether the first folder is the rest of one begun in the previous cabinet.
    bool FirstFolderContinued() const {
        if (!(c.header.flags & cab::kHasPrev)) return false;
        return std::any_of(c.files.begin(), c.files.end(), [](const cab::File& f) {
            return f.folder == cab::kFromPrev || f.folder == cab::kPrevAndNext;
        });
    }
    Segment SegmentOf(size_t folder) const {
        const cab::Folder& f = c.folders[folder];
        return {reader, c.base + f.firstBlock, f.blocks, c.header.dataReserve};
    }
};

// The decoded data of one folder, block by block, as the files ask for them.
// openNext opens the next cabinet when the folder runs on into it (adding
// its part of the folder through AddSegment), false when there is none.
class FolderStream {
public:
    explicit FolderStream(std::function<bool()> openNext) : openNext_(std::move(openNext)) {}

    void Start(unsigned type, Segment first, bool continues, bool headless) {
        type_ = type;
        segs_.assign(1, std::move(first));
        continues_ = continues;
        headless_ = headless;
        high_ = repeated_ = 0;
        Rewind();
    }
    void AddSegment(Segment s, bool continues) {
        segs_.push_back(std::move(s));
        continues_ = continues;
    }
    unsigned method() const { return type_ & 0x0F; }
    bool continues() const { return continues_; }
    // Its data begin in a cabinet this run did not read.
    bool headless() const { return headless_; }
    uint64_t pos() const { return pos_; }
    int fail() const { return fail_; }
    uint64_t failPos() const { return failPos_; }
    bool failReported() const { return failReported_; }

    // Whether the folder may give out [offset, offset + size) by the repeat
    // rule; when it may, the bytes it decodes again are counted.
    bool TakeClaim(uint64_t offset, uint64_t size) {
        const uint64_t end = offset + size;  // both below 2^32
        // A claim behind the position decodes the folder again from its start.
        const uint64_t from = offset < pos_ ? 0 : pos_;
        const uint64_t again = std::min(end, high_) > from ? std::min(end, high_) - from : 0;
        if (repeated_ + again > high_ * kRepeatRatio + kRepeatSlack) return false;
        repeated_ += again;
        return true;
    }

    // Back to the folder's first byte.
    void Rewind() {
        seg_ = 0;
        block_ = 0;
        pos_ = 0;
        have_ = used_ = 0;
        partial_.clear();
        partialDamaged_ = false;
        first_ = true;
        fail_ = 0;
        failReported_ = false;
    }

    // Passes over n bytes. False when the data end or fail first.
    bool Skip(uint64_t n) {
        while (n > 0) {
            if (used_ == have_ && !NextBlock()) return false;
            const size_t k = static_cast<size_t>(std::min<uint64_t>(n, have_ - used_));
            used_ += k;
            pos_ += k;
            high_ = std::max(high_, pos_);
            n -= k;
        }
        return true;
    }
    // Hands n bytes to out; damaged is set when any of them came from a
    // block that failed its checksum. A refused write raises 25114.
    bool Emit(uint64_t n, ByteSink& out, bool& damaged) {
        while (n > 0) {
            if (used_ == have_ && !NextBlock()) return false;
            const size_t k = static_cast<size_t>(std::min<uint64_t>(n, have_ - used_));
            if (!out.Put(data_ + used_, k)) throw E_RAISE(err::WriteError);
            damaged |= blockDamaged_;
            used_ += k;
            pos_ += k;
            high_ = std::max(high_, pos_);
            n -= k;
        }
        return true;
    }

    // Fails the stream with a code the caller has reported already.
    void FailReported(int code) {
        Fail(code);
        failReported_ = true;
    }

private:
    bool Fail(int code) {
        if (!fail_) {
            fail_ = code;
            failPos_ = pos_;
        }
        return false;
    }
    bool NextBlock();
    bool Decode(const uint8_t* in, size_t n, size_t outSize);

    std::function<bool()> openNext_;
    unsigned type_ = 0;
    std::vector<Segment> segs_;
    bool continues_ = false;
    bool headless_ = false;
    size_t seg_ = 0;
    unsigned block_ = 0;
    int64_t blockPos_ = 0;
    uint64_t pos_ = 0;
    uint64_t high_ = 0;      // the folder's bytes decoded so far
    uint64_t repeated_ = 0;  // bytes decoded again for later files

    std::vector<uint8_t> in_ = std::vector<uint8_t>(65536 + 256);
    std::vector<uint8_t> out_ = std::vector<uint8_t>(65536);
    const uint8_t* data_ = nullptr;
    size_t have_ = 0, used_ = 0;
    bool blockDamaged_ = false;
    std::vector<uint8_t> partial_;  // the first part of a block split between cabinets
    bool partialDamaged_ = false;
    bool first_ = true;

    int fail_ = 0;
    uint64_t failPos_ = 0;
    bool failReported_ = false;

    zip::Inflater inflater_;
    std::unique_ptr<LzxDecoder> lzx_;
    std::unique_ptr<QuantumDecoder> quantum_;
};

bool FolderStream::NextBlock() {
    if (fail_) return false;
    for (;;) {
        if (seg_ >= segs_.size()) {
            if (!continues_) return Fail(err::ReadError);  // the folder ended before the file
            if (!openNext_()) {
                if (!fail_) FailReported(err::FileNotFound);
                return false;
            }
            if (seg_ >= segs_.size()) return Fail(err::ReadError);
            continue;
        }
        const Segment& s = segs_[seg_];
        if (block_ == 0) blockPos_ = s.firstBlock;
        if (block_ >= s.blocks) {
            ++seg_;
            block_ = 0;
            continue;
        }
        uint8_t head[8 + 255];
        const size_t headSize = 8 + s.reserve;
        if (!s.reader->ReadExact(blockPos_, head, headSize)) return Fail(err::ReadError);
        const size_t packed = GetLE16(head + 4);
        const size_t unpacked = GetLE16(head + 6);
        if (!s.reader->ReadExact(blockPos_ + static_cast<int64_t>(headSize), in_.data(), packed))
            return Fail(err::ReadError);
        const bool damaged = !cab::BlockChecksumOk(head, s.reserve, in_.data(), packed);
        blockPos_ += static_cast<int64_t>(headSize + packed);
        ++block_;
        const bool lastHere = block_ == s.blocks && seg_ + 1 == segs_.size();
        if (unpacked == 0 && lastHere && continues_) {
            // The block goes on at the start of the next cabinet's folder.
            if (partial_.size() + packed > 65536) return Fail(err::BadBlock);
            partial_.insert(partial_.end(), in_.begin(), in_.begin() + static_cast<ptrdiff_t>(packed));
            partialDamaged_ |= damaged;
            continue;
        }
        const uint8_t* in = in_.data();
        size_t n = packed;
        if (!partial_.empty()) {
            if (partial_.size() + packed > 65536) return Fail(err::BadBlock);
            partial_.insert(partial_.end(), in_.begin(), in_.begin() + static_cast<ptrdiff_t>(packed));
            in = partial_.data();
            n = partial_.size();
        }
        blockDamaged_ = damaged || partialDamaged_;
        const bool ok = Decode(in, n, unpacked);
        partial_.clear();
        partialDamaged_ = false;
        first_ = false;
        if (!ok) return false;
        if (have_ > 0) return true;
    }
}

// One block's data into data_/have_.
bool FolderStream::Decode(const uint8_t* in, size_t n, size_t outSize) {
    used_ = have_ = 0;
    const unsigned m = method();
    if (m == cab::kStored) {
        if (n != outSize) return Fail(err::BadBlock);
        if (in != in_.data()) {
            std::memcpy(out_.data(), in, n);
            in = out_.data();
        }
        data_ = in;
        have_ = n;
        return true;
    }
    if (outSize > kFrame) return Fail(err::BadBlock);
    BlockSink sink(out_.data(), outSize);
    int why = 0;
    DecodeResult r = DecodeResult::BadData;
    if (m == cab::kMsZip) {
        // "CK", then a deflate stream that may refer to the previous block.
        if (n < 2) return Fail(err::BadBlock);
        MemorySource src(in + 2, n - 2);
        r = inflater_.Run(src, sink, !first_);
        why = inflater_.Error();
    } else if (m == cab::kLzx || m == cab::kQuantum) {
        MemorySource src(in, n);
        const unsigned bits = (type_ >> 8) & 0x1F;
        if (m == cab::kLzx) {
            if (!lzx_) lzx_ = std::make_unique<LzxDecoder>();
            if (first_ && !lzx_->Reset(bits)) return Fail(err::UnsupportedMethod);
            r = lzx_->DecodeBlock(src, sink, outSize, &why);
        } else {
            if (!quantum_) quantum_ = std::make_unique<QuantumDecoder>();
            if (first_ && !quantum_->Reset(bits)) return Fail(err::UnsupportedMethod);
            r = quantum_->DecodeBlock(src, sink, outSize, &why);
        }
    } else {
        return Fail(err::UnsupportedMethod);
    }
    if (r != DecodeResult::Ok || sink.size() != outSize) return Fail(why ? why : err::BadBlock);
    data_ = out_.data();
    have_ = outSize;
    return true;
}

}  // namespace

struct TUnCAB::Set {
    explicit Set(TUnCAB& owner) : stream([&owner] { return owner.OpenNext(); }) { cabs.reserve(kMaxCabinets); }
    // The cabinets opened so far, in set order; reserved, so that the files
    // being walked stay where they are while later cabinets open.
    std::vector<Cab> cabs;
    std::set<std::string> seen;
    bool ended = false;  // the set ended where a cabinet was missing or refused
    FolderStream stream;
    const cab::File* file = nullptr;  // the file being decoded
};

TUnCAB::TUnCAB(TObject* owner) : TReaderBase(owner, CabRules()) {}
TUnCAB::~TUnCAB() = default;

TDateTime TUnCAB::StoredDateToDateTime(uint32_t Stamp) { return DosDateToDateTime(SwapWords(Stamp)); }

void TUnCAB::Begin() {
    RunState& r = RunCtx();
    ArchiveSize = r.Archive.Size();
    set_ = std::make_unique<Set>(*this);
    Cab first;
    first.path = ArchiveFileRaw();
    first.reader = std::make_shared<FdReader>(r.Archive.Fd(), ArchiveSize);
    if (const int rc = cab::FindCabinet(*first.reader, StartOffset(), first.c))
        RaiseError(first.path, rc);
    set_->seen.insert(first.path);
    set_->cabs.push_back(std::move(first));
}

void TUnCAB::End() { set_.reset(); }

bool TUnCAB::OpenNext() {
    Set& s = *set_;
    const Cab& last = s.cabs.back();
    if (s.ended || !(last.c.header.flags & cab::kHasNext) || s.cabs.size() >= kMaxCabinets) return false;
    s.ended = true;  // until the next cabinet is in
    const std::string& name = last.c.header.nextName;
    const std::string& disk = last.c.header.nextDisk;
    // Only beside this cabinet, whatever path the header gives.
    const std::string want = cab::NextCabinetPath(ArchiveFileRaw(), name);
    if (want.empty()) {
        ReportError(name, disk, err::FileNotFound);
        return false;
    }
    std::string path = FindFileAnyCase(want);
    if (path.empty()) {
        bool cancel = false;
        if (OnNextCabinet) OnNextCabinet(this, name, disk, cancel);
        if (cancel) return false;
        path = FindFileAnyCase(want);
        if (path.empty()) {
            ReportError(want, disk, err::FileNotFound);
            return false;
        }
    }
    if (!s.seen.insert(path).second) return false;  // a set that loops back on itself
    Cab next;
    next.path = path;
    next.reader = FileReader::Open(path);
    if (!next.reader) {
        ReportError(path, disk, err::ReadError);
        return false;
    }
    if (const int rc = cab::ReadCabinet(*next.reader, 0, next.c)) {
        ReportError(path, disk, rc);
        return false;
    }
    if (next.c.header.setId != s.cabs.front().c.header.setId) RaiseError(path, err::CabinetNotInSet, disk);
    if (s.stream.continues() && next.FirstFolderContinued()) {
        s.stream.AddSegment(next.SegmentOf(0), next.c.folders.size() == 1 && next.LastFolderContinues());
        next.carried = true;
    }
    s.cabs.push_back(std::move(next));
    s.ended = false;
    return true;
}

namespace {

// Names marked UTF-8 are taken as such; others are UTF-8 or code page 437.
std::string Name(const cab::File& f) {
    return (f.attribs & cab::kNameIsUtf8) ? platform::RepairUtf8(f.name) : platform::OemNameToUtf8(f.name);
}

}  // namespace

void TUnCAB::Entries() {
    Set& s = *set_;
    for (size_t ci = 0; ci < s.cabs.size(); ++ci) {
        const auto cab = [&s, ci]() -> const Cab& { return s.cabs[ci]; };
        const size_t nFolders = cab().c.folders.size();
        const bool firstContinued = cab().FirstFolderContinued();
        // Entries that name no file or no folder of the cabinet.
        for (const cab::File& f : cab().c.files) {
            if (f.name.empty()) {
                ReportError(ArchiveFileRaw(), "0", err::BadFileHeader);
            } else if (f.folder >= nFolders && f.folder < cab::kFromPrev) {
                SetEntryName(Name(f));
                ReportError(FileName, "0", err::BadFileHeader);
            }
        }
        for (size_t fi = 0; fi < nFolders; ++fi) {
            const bool last = fi + 1 == nFolders;
            const bool continues = last && cab().LastFolderContinues();
            // The first folder of a later cabinet goes on with the stream of
            // the one before; otherwise a continued folder begins in a
            // cabinet this run does not read.
            const bool carried = fi == 0 && cab().carried;
            if (!carried)
                s.stream.Start(cab().c.folders[fi].type, cab().SegmentOf(fi), continues, fi == 0 && firstContinued);

            // The folder's files in the order of their data. Files carried
            // over from the previous cabinet were taken there.
            std::vector<const cab::File*> files;
            for (const cab::File& f : cab().c.files) {
                const bool fromPrev = f.folder == cab::kFromPrev || f.folder == cab::kPrevAndNext;
                const bool mine = f.folder == fi || (last && f.folder == cab::kToNext) || (fi == 0 && fromPrev);
                if (mine && !(carried && fromPrev)) files.push_back(&f);
            }
            std::stable_sort(files.begin(), files.end(),
                             [](const cab::File* a, const cab::File* b) { return a->offset < b->offset; });

            for (const cab::File* f : files) {
                if (Cancel()) return;
                ReaderEntry e;
                e.name = Name(*f);
                e.storedDate = uint32_t{f->date} | uint32_t{f->time} << 16;
                e.dosDate = f->DosDateTime();
                e.packedSize = e.unpackedSize = f->size;
                e.hasDosAttr = true;
                e.dosAttr = f->attribs;
                SetEntryName(e.name);
                // Empty names were reported above; a name ending in a separator
                // without data is a directory. Other names that leave no file
                // are reported by the run.
                if (f->name.empty() || !Matches(e)) continue;
                if (const std::string n = BackslashToSlash(e.name); !n.empty() && n.back() == '/' && !HasData(e)) continue;
                // Files that cannot be had are refused before any event.
                const FolderStream& st = s.stream;
                int refuse = 0;
                if (st.headless())
                    refuse = err::NeedFirstDisk;
                else if (st.method() > cab::kLzx)
                    refuse = err::UnsupportedMethod;
                else if (st.fail() && f->offset >= st.failPos())
                    refuse = st.failReported() ? -1 : st.fail();
                else if (!s.stream.TakeClaim(f->offset, f->size))
                    refuse = err::BadFileHeader;
                if (refuse > 0) ReportError(FileName, "0", refuse);
                if (!refuse) {
                    s.file = f;
                    ProcessEntry(e);
                    s.file = nullptr;
                }
                if (!Wildcard()) return;
            }
        }
        if (ci + 1 == s.cabs.size() && !OpenNext()) break;
    }
}

bool TUnCAB::DecodeEntry(ReaderEntry&, OutputSink& out) {
    Set& s = *set_;
    FolderStream& st = s.stream;
    const cab::File& f = *s.file;
    damaged_ = false;
    // Data that lie behind the stream's position are decoded again.
    if (f.offset < st.pos()) st.Rewind();
    out.SetProgress(f.size, false);
    const bool ok = st.Skip(f.offset - st.pos()) && st.Emit(f.size, out, damaged_);
    if (!ok && !st.failReported()) ReportError(FileName, "0", st.fail());
    return ok;
}

}  // namespace vorpex
