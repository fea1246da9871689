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
        // Directories, volume labels and multi-volume continuations are no files.
        if (!t.IsDir() && !t.IsLabel() && t.type != 'M' && t.type != 'N') {
            WalkEntry e;
            e.name = t.name;
            // Links store no data: the reader makes them empty files or copies.
            const bool link = t.type == '1' || t.type == '2';
            e.compressedSize = link ? 0 : t.packed;
            e.uncompressedSize = link ? 0 : t.size;
            e.dateKind = DateKind::Unix;
            e.unixTime = t.mtime;
            e.crc = t.checksum;
            e.offset = t.headerPos;
            e.headerPos = t.headerPos + 1;
            sink.Entry(e);
        }
        if (t.nextPos > r.Size()) return WalkResult::Fail(err::ReadError, ctx.archivePath);
    }
}

}  // namespace vorpex
