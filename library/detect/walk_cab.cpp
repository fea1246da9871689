#include <set>
#include <vector>

#include "library/base/dates.h"
#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/detect/walk.h"

namespace vorpex {
namespace {

constexpr int kMaxCabinets = 1000;

struct Cabinet {
    int64_t base = 0;  // file offset of "MSCF"
    unsigned versionMinor = 0, versionMajor = 0, folders = 0, files = 0, flags = 0;
    uint32_t coffFiles = 0;
    unsigned folderReserve = 0;
    int64_t folderTable = 0;
    std::string nextCabinet, nextDisk = "0";
};

// The fixed header, its optional reserve and name fields. 0 or an error code.
int ReadCabinetHeader(const RandomReader& r, int64_t base, Cabinet& c) {
    uint8_t h[36];
    if (!r.ReadExact(base, h, sizeof h) || Le32(h) != 0x4643534Du) return err::BadFileHeader;
    c.base = base;
    c.coffFiles = Le32(h + 16);
    c.versionMinor = h[24];
    c.versionMajor = h[25];
    c.folders = Le16(h + 26);
    c.files = Le16(h + 28);
    c.flags = Le16(h + 30);
    int64_t p = base + 36;
    if (c.flags & 0x0004) {
        uint8_t rs[4];
        if (!r.ReadExact(p, rs, 4)) return err::BadFileHeader;
        c.folderReserve = rs[2];
        p += 4 + Le16(rs);
    }
    auto name = [&](std::string& out) {
        size_t used = 0;
        const bool ok = ReadZText(r, p, 256, out, &used);
        p += static_cast<int64_t>(used);
        return ok;
    };
    std::string ignore;
    if ((c.flags & 0x0001) && !(name(ignore) && name(ignore))) return err::BadFileHeader;
    if ((c.flags & 0x0002) && !(name(c.nextCabinet) && name(c.nextDisk))) return err::BadFileHeader;
    if (!(c.flags & 0x0002)) c.nextDisk.assign(1, '0');  // assign(): g++ 12 warns falsely on = "0" here
    c.folderTable = p;
    // A cabinet holds at least one folder and one file, and all its bytes.
    if (c.folders == 0 || c.files == 0) return err::BadFileHeader;
    if (Le32(h + 8) > r.Size() - base) return err::ReadError;
    for (unsigned i = 0; i < c.folders; ++i) {
        uint8_t f[8];
        if (!r.ReadExact(p + i * (8 + static_cast<int64_t>(c.folderReserve)), f, 8)) return err::ReadError;
        if ((Le16(f + 6) & 0x0F) > 3 || Le32(f) > r.Size() - base) return err::BadFileHeader;
    }
    return 0;
}

// Lists one cabinet's files. Files continued from the previous cabinet are
// skipped when that cabinet was listed already.
int ListCabinet(const RandomReader& r, const Cabinet& c, bool skipContinued, WalkSink& sink) {
    const int64_t folderSize = 8 + c.folderReserve;
    uint8_t f0[8];
    if (!r.ReadExact(c.folderTable, f0, 8)) return err::ReadError;
    uint8_t block[8];
    if (Le16(f0 + 4) > 0 && !r.ReadExact(c.base + Le32(f0), block, 8)) return err::ReadError;
    int64_t p = c.base + c.coffFiles;
    for (unsigned i = 0; i < c.files; ++i) {
        uint8_t fe[16];
        if (!r.ReadExact(p, fe, 16)) return err::BadFileHeader;
        WalkEntry e;
        size_t used = 0;
        if (!ReadZText(r, p + 16, 256, e.name, &used) || e.name.empty()) return err::BadFileHeader;
        const unsigned folder = Le16(fe + 8);
        const bool continued = folder == 0xFFFD || folder == 0xFFFF;
        const bool ownFolder = folder < c.folders;
        if (!ownFolder && folder != 0xFFFD && folder != 0xFFFE && folder != 0xFFFF) return err::BadFileHeader;
        unsigned method = Le16(f0 + 6);
        if (ownFolder && folder > 0) {
            uint8_t f[8];
            if (!r.ReadExact(c.folderTable + folder * folderSize, f, 8)) return err::BadFileHeader;
            method = Le16(f + 6);
        }
        e.compressedSize = e.uncompressedSize = Le32(fe);
        e.dateKind = DateKind::Dos;
        e.dosDate = SwapWords(Le32(fe + 10));
        e.versionMadeBy = c.versionMinor;
        e.versionNeeded = c.versionMajor;
        e.method = static_cast<int>(method);
        e.internalAttr = e.externalAttr = Le16(fe + 14);
        e.utf8 = Le16(fe + 14) & 0x80;
        e.offset = p;
        e.headerPos = p + 1;
        if (!(skipContinued && continued)) sink.Entry(e);
        p += 16 + static_cast<int64_t>(used);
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
    Cabinet c;
    int rc = ReadCabinetHeader(*r, ctx.archiveStart - 1, c);
    if (rc) return WalkResult::Fail(rc, path);
    for (int n = 0;; ++n) {
        rc = ListCabinet(*r, c, n > 0, sink);
        if (rc) return WalkResult::Fail(rc, path, c.nextDisk);
        if (!(c.flags & 0x0002)) break;
        if (n + 1 >= kMaxCabinets) return WalkResult::Fail(err::BadFileHeader, path, c.nextDisk);
        const std::string want = ExtractFilePath(ctx.archivePath) + c.nextCabinet;
        std::string found = sink.FindVolume(want);
        if (found.empty()) {
            sink.Report(err::NextVolume, c.nextCabinet, c.nextDisk);
            found = sink.FindVolume(want);
        }
        if (found.empty()) return WalkResult::Fail(err::FileNotFound, ctx.archivePath, c.nextDisk);
        if (!seen.insert(found).second) break;  // a set that loops back on itself
        std::unique_ptr<RandomReader> v = sink.OpenVolume(found);
        if (!v) return WalkResult::Fail(err::ReadError, found, c.nextDisk);
        Cabinet next;
        rc = ReadCabinetHeader(*v, 0, next);
        if (rc) return WalkResult::Fail(rc, found, c.nextDisk);
        owned = std::move(v);
        r = owned.get();
        path = found;
        c = next;
    }
    return {};
}

}  // namespace vorpex
