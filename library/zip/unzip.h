// TUnZIP: extracts or tests the entries of a ZIP archive, plain or
// self-extracting, driven by its central directory.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "library/base/awkmain.h"
#include "library/zip/centraldir.h"
#include "library/zip/crypt.h"
#include "library/zip/inflat.h"

namespace vorpex {

class TUnZIP : public TUnBase {
public:
    explicit TUnZIP(TObject* owner = nullptr);
    ~TUnZIP() override;

    // The run: Extract() (files) and Test() (decode and check only) of
    // TUnBase call it. Reports through OnError and the events; ends quietly
    // on its own errors. Input/output errors of the file system pass on after
    // the closing step.
    void DoExtract() override;

    // Several jobs over one archive, each with its own state: Between comes
    // before every step of the central walk; Claim answers whether this job
    // takes an entry the mask took (numbered from 0 in the archive's order;
    // mayEndRun: a failed password would end the run there). The others pass
    // without events, and no job reports "Nothing to do": DecodedAny tells
    // whether this one took an entry, ReachedEnd whether its walk ended whole.
    std::function<void()> Between;
    std::function<bool(long entry, bool mayEndRun)> Claim;
    bool DecodedAny() const { return decodedAny_; }
    bool ReachedEnd() const { return reachedEnd_; }

private:
    bool DecodeWithPasswords(int64_t dataPos, const uint8_t* local, bool& nothingDecoded);
    bool DecodeAes(int64_t dataPos, const uint8_t* local, bool& nothingDecoded);
    // Tries the decoder once into a fresh output; the output refusing data
    // ends the run.
    zip::DecodeOutcome Attempt(int64_t at, zip::ZipKeys* keys, const zip::AesEntry* aes, bool& nothingDecoded);

    std::unique_ptr<zip::DecoderContext> decoder_;
    std::unique_ptr<zip::AesDecrypter> aes_;
    std::string currentPassword_;
    bool decodedAny_ = false;
    bool reachedEnd_ = false;
};

namespace zip {

// A stored name as UTF-8: repaired when it carries the UTF-8 flag (bit 11),
// kept when it already is valid UTF-8, otherwise read as CP437. NUL bytes
// become "_".
std::string ZipNameToUtf8(std::string_view raw, uint16_t flags);

}  // namespace zip
}  // namespace vorpex
