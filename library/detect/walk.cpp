#include "library/detect/walk.h"

#include "library/base/errors.h"
#include "library/detect/formats.h"

namespace vorpex {

int WalkHeaderSize(TArcType type) {
    const FormatRow* f = FormatOf(type);
    return f ? f->headerSize : 0;
}

WalkResult WalkArchive(const WalkContext& ctx, WalkSink& sink) {
    const FormatRow* f = FormatOf(ctx.type);
    if (!f || !f->walk) return WalkResult::Fail(err::UnknownFileType, ctx.archivePath);
    return f->walk(ctx, sink);
}

}  // namespace vorpex
