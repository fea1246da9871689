#include "library/base/errors.h"
#include "library/detect/tar_header.h"
#include "library/detect/walk.h"

namespace vorpex {

// Tar: an empty name (the zero blocks at the end) ends the archive; a damaged
// header or an entry whose data run past the end is an error, as it is for
// the reader.
WalkResult WalkTar(const WalkContext& ctx, WalkSink& sink) {
    const RandomReader& r = *ctx.reader;
    tar::Walker walk(r, ctx.archiveStart - 1);
    for (;;) {
        tar::Entry t;
        switch (walk.Next(t)) {
            case tar::Step::End: return {};
            case tar::Step::Bad: return WalkResult::Fail(err::BadFileHeader, ctx.archivePath);
            case tar::Step::Truncated: return WalkResult::Fail(err::ReadError, ctx.archivePath);
            case tar::Step::Entry: break;
        }
        if (!t.IsDir() && !t.HoldsNoFile()) sink.Entry(tar::Listed(t));
        if (t.nextPos > r.Size()) return WalkResult::Fail(err::ReadError, ctx.archivePath);
    }
}

}  // namespace vorpex
