#include "library/detect/walk.h"

#include "library/base/errors.h"

namespace vorpex {

int WalkHeaderSize(TArcType type) {
    switch (type) {
        case atARC: case atArcExe: case atPAK: case atPakExe: return 29;
        case atARJ: case atArjExe: return 34;
        case atBH: case atBHExe: return 37;
        case atCAB: return 16;
        case atGZip: return 10;
        case atHA: return 18;
        case atLHA: case atLhaExe: case atLZH: case atLzhExe: return 22;
        case atRAR: case atRarExe: return 32;
        case atTAR: return 512;
        case atZIP: case atZipExe: case atZip250: case atZip250Exe: return 46;
        case atZOO: return 58;
        default: return 0;
    }
}

WalkResult WalkArchive(const WalkContext& ctx, WalkSink& sink) {
    switch (ctx.type) {
        case atARC: case atArcExe: case atPAK: case atPakExe: return WalkArc(ctx, sink);
        case atARJ: case atArjExe: return WalkArj(ctx, sink);
        case atBH: case atBHExe: return WalkBh(ctx, sink);
        case atCAB: return WalkCab(ctx, sink);
        case atGZip: return WalkGzip(ctx, sink);
        case atHA: return WalkHa(ctx, sink);
        case atLHA: case atLhaExe: case atLZH: case atLzhExe: return WalkLha(ctx, sink);
        case atRAR: case atRarExe: return WalkRar(ctx, sink);
        case atTAR: return WalkTar(ctx, sink);
        case atZIP: case atZipExe: case atZip250: case atZip250Exe: return WalkZip(ctx, sink);
        case atZOO: return WalkZoo(ctx, sink);
        default: return WalkResult::Fail(err::UnknownFileType, ctx.archivePath);
    }
}

}  // namespace vorpex
