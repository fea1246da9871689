#include "library/zip/inflat.h"

#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/base/runstate.h"
#include "library/zip/legacy.h"
#include "library/zip/methods.h"

namespace vorpex::zip {
// Failures that reach the decoder entry are shown to the user, who then sees
// the CRC check's verdict too.
void ShowDecoderError(const std::string& fileName, int code) {
    ShowMessageBox(MsgKind::Information, ExtractFileName(fileName), ErrorText(code));
}

DecoderContext::DecoderContext() : inflater_(std::make_unique<Inflater>()) {}
DecoderContext::~DecoderContext() = default;

bool CanDecodeMethod(uint16_t method) {
    if (method >= 1 && method <= 6) return true;
    return method == 0 || method == 8 || method == kMethodDeflate64 || IsLibraryMethod(method);
}

DecodeOutcome DecodeAttempt(DecoderContext& ctx, ZipKeys* keys, const AesEntry* aes) {
    RunState& r = RunCtx();
    r.Crc32 = 0xFFFFFFFFu;
    uint64_t size = r.Entry.Packed();
    if (keys) size = size > kCryptHeaderSize ? size - kCryptHeaderSize : 0;
    bool aesShort = false;
    if (aes) {
        aesShort = size < aes->field.Overhead();
        size = aesShort ? 0 : size - aes->field.Overhead();
    }
    const uint16_t method = aes ? aes->field.method : r.Entry.Method;

    ArchiveSource archive(size);
    // Stored data report every whole percent, compressed data every step.
    archive.SetProgress(true, method == 0);
    std::unique_ptr<DecryptingSource> decrypting;
    std::unique_ptr<AesSource> aesSource;
    if (keys) decrypting = std::make_unique<DecryptingSource>(archive, *keys);
    if (aes) aesSource = std::make_unique<AesSource>(archive, *aes->decrypter);
    ByteSource& src = keys ? static_cast<ByteSource&>(*decrypting)
                      : aes ? static_cast<ByteSource&>(*aesSource)
                            : archive;
    OutputSink sink(CrcKind::Crc32);
    sink.SetLimit(r.Entry.Unpacked());

    DecodeOutcome out;
    switch (method) {
        case 0:
            out.ok = CopyAll(src, sink);
            break;
        case 8:
            // Stream errors end the entry quietly; the CRC check reports them.
            out.ok = ctx.inflater().Run(src, sink) == DecodeResult::Ok;
            break;
        case kMethodDeflate64:
            out.ok = ctx.inflater().Run64(src, sink) == DecodeResult::Ok;
            break;
        case kMethodBzip2:
        case kMethodLzma:
        case kMethodXz:
        case kMethodZstd:
        case kMethodZstdOld: {
            DecodeParams p;
            p.method = method;
            p.flags = r.Entry.Flags;
            p.unpacked_size = r.Entry.UncompressedSize == 0xFFFFFFFFu ? kUnknownSize : r.Entry.UncompressedSize;
            int why = 0;
            const DecodeResult res = DecodeLibraryMethod(src, sink, p, &why);
            out.ok = res == DecodeResult::Ok;
            // A window past the bound or a failed allocation is said; damage
            // shows as the CRC failure.
            if (res == DecodeResult::BadData && (why == err::OutOfMemory || why == err::UnsupportedMethod))
                out.message = why;
            break;
        }
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6: {
            DecodeParams p;
            p.method = method;
            p.flags = r.Entry.Flags;
            p.unpacked_size = r.Entry.Unpacked();
            int why = 0;
            const DecodeResult res = DecodeLegacy(src, sink, p, &why);
            out.ok = res == DecodeResult::Ok;
            if (res == DecodeResult::BadData && why != 0)
                out.message = why;
            else if (res == DecodeResult::Unsupported)
                out.message = err::UnsupportedMethod;
            break;
        }
        default:
            out.ok = false;
            out.message = err::UnsupportedMethod;
            break;
    }
    // A full disk is no fault of the data: the run ends, saying so.
    if (sink.WriteFailed()) throw E_RAISE(err::WriteError);
    if (sink.Overflowed()) out.ok = false;
    if (aes) {
        // The code covers all the data, also what the method left unread.
        uint8_t rest[0x4000];
        while (aesSource->Pull(rest, sizeof rest) != 0) {
        }
        uint8_t code[kAesCodeSize];
        const bool verified = !aesShort && r.Archive.Read(code, sizeof code) == sizeof code &&
                              aes->decrypter->Verify(code);
        if (!verified) out.ok = false;
        if (verified && out.ok && aes->field.version == 2) r.Crc32 = ~r.Entry.Crc32;
    }
    out.written = sink.Written();
    return out;
}

bool DecodeEntry(DecoderContext& ctx, const std::string& FileName, ZipKeys* keys) {
    const DecodeOutcome out = DecodeAttempt(ctx, keys);
    if (out.message) ShowDecoderError(FileName, out.message);
    return out.ok && !out.message;
}

namespace inflat2 {

bool DecodeEntry(const std::string& FileName, bool Decrypt, uint16_t method, uint64_t packedSize, OutputSink& out,
                 uint64_t* used) {
    // Its own buffers and tables, kept for the thread's later entries.
    thread_local DecoderContext ctx;
    RunState& r = RunCtx();
    r.Crc32 = 0xFFFFFFFFu;
    if (used) *used = 0;
    int shown = 0;
    bool ok = false;
    try {
        if (Decrypt) {
            shown = err::UnsupportedMethod;
        } else if (method == 0) {
            // Stored data report every whole percent.
            ArchiveSource archive(packedSize);
            archive.SetProgress(true, true);
            if (!CopyAll(archive, out)) throw E_RAISE(err::WriteError);
            if (used) *used = packedSize - archive.Remaining();
            ok = archive.Remaining() == 0;
        } else if (method == 8) {
            ArchiveSource archive(packedSize);
            archive.SetProgress(true, false);
            Inflater& inf = ctx.inflater();
            const DecodeResult res = inf.Run(archive, out);
            // A refused write is the output's failure, wherever it came.
            if (res == DecodeResult::WriteFailed && out.WriteFailed()) shown = err::WriteError;
            ok = res == DecodeResult::Ok;
            if (used) *used = inf.BytesUsed();
        } else {
            shown = err::UnsupportedMethod;
        }
    } catch (const E_RAISE& e) {
        shown = e.Code() ? e.Code() : err::WriteError;
    }
    if (shown) ShowDecoderError(FileName, shown);
    return ok && !shown;
}

}  // namespace inflat2
}  // namespace vorpex::zip
