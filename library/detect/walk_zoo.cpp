#include "library/base/errors.h"
#include "library/detect/walk.h"
#include "library/detect/zoo_header.h"

namespace vorpex {

// ZOO: the archive header names the first directory entry; entries chain by
// their next-entry offsets (zoo_header.h); the entry whose next offset is 0
// closes the chain. The archive header is not counted as an entry.
WalkResult WalkZoo(const WalkContext& ctx, WalkSink& sink) {
    const RandomReader& r = *ctx.reader;
    const int64_t size = r.Size();
    zoo::ArchiveHeader a;
    if (zoo::ReadArchiveHeader(r, ctx.archiveStart - 1, a) != zoo::Parse::Ok)
        return WalkResult::Fail(err::ReadError, ctx.archivePath);
    if (a.tag != zoo::kTag || !a.offsetsAgree) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
    if (a.commentLen) sink.ArchiveComment(zoo::ReadText(r, a.commentPos, a.commentLen));
    int64_t pos = a.firstEntry;
    for (;;) {
        zoo::Entry z;
        const zoo::Parse p = zoo::ReadEntry(r, pos, z);
        if (p == zoo::Parse::Truncated) return WalkResult::Fail(err::ReadError, ctx.archivePath);
        if (p == zoo::Parse::Bad) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
        if (z.next == 0) break;
        if (!z.deleted) {  // entries marked deleted stay in the chain but are gone
            WalkEntry e = zoo::Listed(z);
            if (z.commentLen) e.comment = zoo::ReadText(r, z.commentPos, z.commentLen);
            sink.Entry(e);
        }
        if (z.next <= pos || z.next >= size) return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
        pos = z.next;
    }
    return {};
}

}  // namespace vorpex
