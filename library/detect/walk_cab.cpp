#include <set>
#include <vector>

#include "library/base/dates.h"
#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/detect/cab_header.h"
#include "library/detect/walk.h"

namespace vorpex {
namespace {

constexpr int kMaxCabinets = 1000;

// The shared records, and what the walk asks beyond them: known methods and
// data that begin inside the file.
int ReadCabinetHeader(const RandomReader& r, int64_t base, cab::Cabinet& c) {
    if (const int rc = cab::ReadCabinet(r, base, c)) return rc;
    for (const cab::Folder& f : c.folders)
        if (f.method() > cab::kLzx || f.firstBlock > r.Size() - base) return err::BadFileHeader;
    return 0;
}

// Lists one cabinet's files. Files continued from the previous cabinet are
// skipped when that cabinet was listed already.
int ListCabinet(const RandomReader& r, const cab::Cabinet& c, bool skipContinued, WalkSink& sink) {
    const cab::Folder& f0 = c.folders[0];
    uint8_t block[8];
    if (f0.blocks > 0 && !r.ReadExact(c.base + f0.firstBlock, block, 8)) return err::ReadError;
    int64_t p = c.base + c.header.filesOffset;
    for (const cab::File& fe : c.files) {
        if (fe.name.empty()) return err::BadFileHeader;
        WalkEntry e;
        e.name = fe.name;
        const unsigned folder = fe.folder;
        const bool continued = folder == cab::kFromPrev || folder == cab::kPrevAndNext;
        const bool ownFolder = folder < c.folders.size();
        if (!ownFolder && !continued && folder != cab::kToNext) return err::BadFileHeader;
        const unsigned method = ownFolder ? c.folders[folder].type : f0.type;
        e.compressedSize = e.uncompressedSize = fe.size;
        e.dateKind = DateKind::Dos;
        e.dosDate = fe.DosDateTime();
        e.versionMadeBy = c.header.versionMinor;
        e.versionNeeded = c.header.versionMajor;
        e.method = static_cast<int>(method);
        e.internalAttr = e.externalAttr = fe.attribs;
        e.utf8 = fe.attribs & cab::kNameIsUtf8;
        e.offset = p;
        e.headerPos = p + 1;
        if (!(skipContinued && continued)) sink.Entry(e);
        p += 16 + static_cast<int64_t>(fe.name.size()) + 1;
    }
    return 0;
}

}  // namespace

// Cabinets, following a set through its next-cabinet names.
WalkResult WalkCab(const WalkContext& ctx, WalkSink& sink) {
    std::unique_ptr<RandomReader> owned;
    const RandomReader* r = ctx.reader;
    std::string path = ctx.archivePath;
    std::set<std::string> seen{path};
    cab::Cabinet c;
    // A damaged header at the start may hide the real one a little further.
    int rc = cab::FindCabinet(*r, ctx.archiveStart - 1, c, &ReadCabinetHeader);
    if (rc) return WalkResult::Fail(rc, path);
    for (int n = 0;; ++n) {
        rc = ListCabinet(*r, c, n > 0, sink);
        if (rc) return WalkResult::Fail(rc, path, c.header.nextDisk);
        if (!(c.header.flags & cab::kHasNext)) break;
        if (n + 1 >= kMaxCabinets) return WalkResult::Fail(err::BadFileHeader, path, c.header.nextDisk);
        const std::string want = cab::NextCabinetPath(ctx.archivePath, c.header.nextName);
        std::string found = want.empty() ? std::string() : sink.FindVolume(want);
        if (found.empty() && !want.empty()) {
            sink.Report(err::NextVolume, c.header.nextName, c.header.nextDisk);
            found = sink.FindVolume(want);
        }
        if (found.empty()) return WalkResult::Fail(err::FileNotFound, ctx.archivePath, c.header.nextDisk);
        if (!seen.insert(found).second) break;  // a set that loops back on itself
        std::unique_ptr<RandomReader> v = sink.OpenVolume(found);
        if (!v) return WalkResult::Fail(err::ReadError, found, c.header.nextDisk);
        cab::Cabinet next;
        rc = ReadCabinetHeader(*v, 0, next);
        if (rc) return WalkResult::Fail(rc, found, c.header.nextDisk);
        owned = std::move(v);
        r = owned.get();
        path = found;
        c = next;
    }
    return {};
}

}  // namespace vorpex
