#include "library/readers/untar.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "library/base/dates.h"
#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "platform/codepage.h"

namespace vorpex {
namespace {

RunRules TarRules() {
    RunRules r;
    r.types = TypeBits({atTAR});
    r.crc = CrcKind::None;
    r.activateFirst = true;
    r.entryFailure = RunRules::EntryFailure::Absorb;
    r.raisedErrorsLeave = true;
    return r;
}

// How a hard link names an earlier entry: separators unified, "./" and
// leading "/" dropped.
std::string LinkKey(const std::string& name) {
    std::string n = BackslashToSlash(name);
    for (;;) {
        if (n.compare(0, 2, "./") == 0)
            n.erase(0, 2);
        else if (!n.empty() && n[0] == '/')
            n.erase(0, 1);
        else
            return n;
    }
}

// A file of our own output, read from its start.
class FileSource final : public ByteSource {
public:
    explicit FileSource(RawFile& f) : f_(f) {}
    size_t Pull(uint8_t* dst, size_t max) override { return f_.Read(dst, max); }

private:
    RawFile& f_;
};

}  // namespace

TUnTAR::TUnTAR(TObject* owner) : TReaderBase(owner, TarRules()) {}
TUnTAR::~TUnTAR() = default;

TDateTime TUnTAR::StoredDateToDateTime(uint32_t stamp) { return UnixToDateTime(stamp); }

void TUnTAR::Begin() {
    walk_ = std::make_unique<tar::Walker>(ArchiveReader(), StartOffset());
    done_.clear();
    cutReported_ = false;
}

void TUnTAR::End() { walk_.reset(); }

bool TUnTAR::NextEntry(ReaderEntry& e) {
    // An entry that failed for its cut data has said why the archive ends.
    const bool cutReported = cutReported_;
    cutReported_ = false;
    switch (walk_->Next(cur_)) {
        case tar::Step::End: return false;
        // A damaged header ends the archive, as in the other readers.
        case tar::Step::Bad: ReportError(ArchiveFileRaw(), "0", err::BadFileHeader); return false;
        case tar::Step::Truncated:
            if (!cutReported) ReportError(ArchiveFileRaw(), "0", err::ReadError);
            return false;
        case tar::Step::Entry: break;
    }
    e = FromListed(tar::Listed(cur_));
    e.name = platform::OemNameToUtf8(e.name);
    e.passOver = cur_.HoldsNoFile();
    e.storedDate = static_cast<uint32_t>(cur_.mtime);
    // A symbolic link's mode (0777) says nothing of the empty file it becomes.
    e.unixMode = cur_.type == '2' ? 0 : cur_.mode & 0777;
    e.dataPos = cur_.dataPos;
    e.nextPos = cur_.nextPos;
    return true;
}

bool TUnTAR::Prepare(ReaderEntry&) {
    linkSource_.clear();
    if (cur_.type != '1') return true;
    const auto it = done_.find(LinkKey(cur_.linkName));
    if (it == done_.end()) {
        // Its target was not extracted in this run: nothing to copy from.
        ReportError(FileName, "0", err::SkippedFile);
        return false;
    }
    linkSource_ = it->second;
    return true;
}

// A sparse file: each region's bytes go to its offset; the holes between
// stay holes in a file (the output only moves on, and its length is set at
// the end) and become zeros in a stream. The walk checked the map against
// the sizes.
void TUnTAR::DecodeSparse(OutputSink& out) {
    RunState& r = RunCtx();
    const bool file = r.OutputMode == OutputModeKind::Files && r.Output.IsOpen();
    const bool nowhere = r.OutputMode == OutputModeKind::Nowhere;
    std::vector<uint8_t> zeros;
    int64_t at = 0;  // the output's length so far
    auto hole = [&](int64_t n) {
        if (n <= 0 || nowhere) return;
        if (file) {
            if (!r.Output.Seek(at + n)) RaiseError(FileName, err::WriteError);
            return;
        }
        zeros.resize(32768);
        for (int64_t left = n; left > 0;) {
            const size_t k = static_cast<size_t>(std::min<int64_t>(left, 32768));
            if (!out.Put(zeros.data(), k)) RaiseError(FileName, err::WriteError);
            left -= k;
        }
    };
    r.Archive.Seek(cur_.dataPos);
    for (const tar::Region& g : cur_.regions) {
        hole(g.offset - at);
        at = g.offset;
        ArchiveSource in(static_cast<uint64_t>(g.length));
        in.SetProgress(false, false);
        const uint64_t before = out.Written();
        if (!CopyAll(in, out)) RaiseError(FileName, err::WriteError);
        if (out.Written() - before != static_cast<uint64_t>(g.length)) {
            cutReported_ = true;
            RaiseError(FileName, err::ReadError);
        }
        at += g.length;
        ProgressTick(true, cur_.size, at);
    }
    if (file) {
        // The trailing hole: the file takes its full length without a byte written.
        if (::ftruncate(r.Output.Fd(), cur_.size) != 0) RaiseError(FileName, err::WriteError);
    } else {
        hole(cur_.size - at);
    }
}

bool TUnTAR::DecodeEntry(ReaderEntry& e, OutputSink& out) {
    RunState& r = RunCtx();
    if (cur_.type == '1') {
        if (r.OutputMode == OutputModeKind::Files && !linkSource_.empty()) {
            RawFile src;
            if (!src.OpenRead(linkSource_)) RaiseError(FileName, err::ReadError);
            FileSource in(src);
            if (!CopyAll(in, out)) RaiseError(FileName, err::WriteError);
        }
    } else if (cur_.sparse) {
        DecodeSparse(out);
    } else {
        r.Archive.Seek(e.dataPos);
        ArchiveSource in(static_cast<uint64_t>(e.unpackedSize));
        in.SetProgress(true, true);
        if (!CopyAll(in, out)) RaiseError(FileName, err::WriteError);
        if (out.Written() != static_cast<uint64_t>(e.unpackedSize)) {
            cutReported_ = true;
            RaiseError(FileName, err::ReadError);
        }
    }
    done_[LinkKey(cur_.name)] = r.OutputMode == OutputModeKind::Files ? FileName : std::string();
    return true;
}

}  // namespace vorpex
