#include "library/base/errors.h"
#include "library/detect/walk.h"
#include "library/zip/aes.h"
#include "library/zip/centraldir.h"
#include "library/zip/splitset.h"

namespace vorpex {

WalkResult WalkZip(const WalkContext& ctx, WalkSink& sink) {
    // A split archive is walked as its parts joined.
    const zip::SplitSet set = zip::FindSplitSet(ctx.archivePath);
    if (set.error) return WalkResult::Fail(set.error, set.badPart);
    std::unique_ptr<JoinedReader> joined;
    if (!set.parts.empty()) {
        std::vector<std::unique_ptr<RandomReader>> parts;
        for (const std::string& p : set.parts) {
            parts.push_back(sink.OpenVolume(p));
            if (!parts.back()) return WalkResult::Fail(err::OpenError, p);
        }
        joined = std::make_unique<JoinedReader>(std::move(parts));
    }
    const RandomReader& r = joined ? *joined : *ctx.reader;
    const zip::ReadAtFn read = [&r](int64_t off, void* dst, size_t n) { return r.ReadAt(off, dst, n); };
    const int64_t sfxBase = ctx.sfxZipOffset > 0 && ctx.archiveStart == ctx.sfxZipOffset + 1 ? ctx.sfxZipOffset : 0;
    zip::CentralDirectory cd;
    const int located = zip::LocateCentralDirectory(read, r.Size(), sfxBase, cd,
                                                    set.diskNumbered ? joined->Starts() : std::vector<int64_t>{});
    if (cd.endPos < 0) return WalkResult::Fail(err::HeaderIdError, ctx.archivePath);
    if (const unsigned clen = Le16(cd.end + 20)) {
        std::string c(clen, '\0');
        c.resize(r.ReadAt(cd.endPos + 22, c.data(), clen));
        sink.ArchiveComment(c.substr(0, c.find('\0')));
    }
    if (located) return WalkResult::Fail(err::HeaderIdError, ctx.archivePath);

    zip::CentralWalk walk(read, cd);
    for (;;) {
        switch (walk.Next()) {
            case zip::CentralWalk::Step::End: return {};
            case zip::CentralWalk::Step::Damaged: return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
            case zip::CentralWalk::Step::Record: break;
        }
        const uint8_t* h = walk.Header();
        WalkEntry e;
        e.name = walk.Name();
        e.zipFlags = Le16(h + 8);
        e.method = Le16(h + 10);
        zip::AesField aes;
        if (e.method == zip::kAesMethod &&
            zip::FindAesField(reinterpret_cast<const uint8_t*>(walk.Extra().data()), walk.Extra().size(), aes)) {
            e.method = aes.method;
            e.aesStrength = aes.strength;
        }
        e.versionMadeBy = Le16(h + 4);
        e.versionNeeded = Le16(h + 6);
        e.dateKind = DateKind::Dos;
        e.dosDate = Le32(h + 12);
        e.crc = Le32(h + 16);
        e.compressedSize = walk.CompressedSize();
        e.uncompressedSize = walk.UncompressedSize();
        e.internalAttr = Le16(h + 36);
        e.externalAttr = Le32(h + 38);
        e.offset = walk.LocalPos();
        e.headerPos = walk.Pos() + 1;
        e.encrypted = e.zipFlags & 1;
        e.utf8 = e.zipFlags & 0x800;
        e.isDir = (e.externalAttr & 0x10) || (!e.name.empty() && e.name.back() == '/');
        e.honoursShowBlankDirs = true;
        e.counted = !e.isDir;
        e.comment = walk.Comment().substr(0, walk.Comment().find('\0'));
        sink.Entry(e);
    }
}

}  // namespace vorpex
