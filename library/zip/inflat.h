// The decoder entries of the extractors: DecodeEntry for ZIP entries (stored,
// Deflate, and methods 1 to 6 when the legacy decoders are built in) and the
// reduced inflat2 entry of the gzip reader (stored and Deflate, no
// decryption). Both read the current entry's compressed bytes from the
// run's archive at its current position, write through WriteOutput, keep
// the running CRC-32 in RunCtx().Crc32 (the caller compares its complement)
// and report progress through the run's progress callback.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "library/base/runstate.h"
#include "library/zip/aes.h"
#include "library/zip/crypt.h"
#include "library/zip/inflate.h"

namespace vorpex::zip {

// Reusable decoder state: the Inflater. One per component, created on first
// use; entries allocate nothing.
class DecoderContext {
public:
    DecoderContext();
    ~DecoderContext();
    Inflater& inflater() { return *inflater_; }

private:
    std::unique_ptr<Inflater> inflater_;
};

// What one decoding attempt came to.
struct DecodeOutcome {
    bool ok = true;        // the data decoded without a stream error
    int message = 0;       // a code whose text the user should see, 0 for none
    uint64_t written = 0;  // bytes that went to the output
};

// Decodes the entry that RunCtx().Entry describes (method, flags, sizes from its
// central header). The archive must stand at the first data byte; for an
// encrypted entry (keys != nullptr) behind the 12-byte header, with keys
// positioned by a successful CheckHeader. The 12 header bytes are taken off
// the compressed size here. No more than the declared uncompressed size is
// written (EntryInfo::Unpacked, ZIP64 sizes included); more data fail the
// attempt.
//
// Deflate stream errors end the attempt silently; "Unsupported compression
// method" and the errors of the older methods come back as the message. A
// refused write of the output raises E_RAISE 25114, for the extractor to
// end its run. Input/output errors of the archive pass on as EInOutError.
//
// An AES entry (aes != nullptr, keys == nullptr) stands behind its salt and
// verifier with the decrypter set up for the password; the data are
// decoded by the method inside, then the authentication code after them is
// checked: a mismatch fails the attempt, and without a CRC (version 2) a
// match stands in for the CRC check.
struct AesEntry {
    AesField field;
    AesDecrypter* decrypter = nullptr;
};
DecodeOutcome DecodeAttempt(DecoderContext& ctx, ZipKeys* keys, const AesEntry* aes = nullptr);

// DecodeAttempt, with its message shown in an information box captioned
// with FileName (the output path). The result is false when decoding failed
// either way, so that an entry whose stored CRC happens to match what little
// came out (0 for no output) still fails its check.
bool DecodeEntry(DecoderContext& ctx, const std::string& FileName, ZipKeys* keys);

// Shows a decoder's message as DecodeEntry does.
void ShowDecoderError(const std::string& FileName, int code);

// Whether DecodeEntry has a decoder for a ZIP method number.
bool CanDecodeMethod(uint16_t method);

namespace inflat2 {
// The gzip reader's entry: method 0 (stored) or 8 (one Deflate stream), at
// most packedSize bytes from the archive's current position, into out.
// Deflate stream errors end the entry silently; 25200 for any other method
// (or a request to decrypt) and 25114 for any refused write of the output
// show an information box. Answers whether the data decoded without a
// failure (the caller's CRC check tells the rest); *used, when given,
// receives the input bytes the stream occupied.
bool DecodeEntry(const std::string& FileName, bool Decrypt, uint16_t method, uint64_t packedSize, OutputSink& out,
                 uint64_t* used = nullptr);
// Method and packed size from RunCtx().Entry.
inline bool DecodeEntry(const std::string& FileName, bool Decrypt) {
    const EntryInfo& e = RunCtx().Entry;
    OutputSink out(CrcKind::Crc32);
    return DecodeEntry(FileName, Decrypt, e.Method, e.CompressedSize, out);
}
}  // namespace inflat2

}  // namespace vorpex::zip
