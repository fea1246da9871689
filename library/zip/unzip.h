// TUnZIP: extracts or tests the entries of a ZIP archive, plain or
// self-extracting, driven by its central directory.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "library/base/awkmain.h"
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

private:
    bool ResolvePassword(const uint8_t* local, zip::ZipKeys& keys);

    std::unique_ptr<zip::DecoderContext> decoder_;
    std::string currentPassword_;
};

namespace zip {

// ZIP record signatures.
inline constexpr uint32_t kLocalSig = 0x04034B50u;
inline constexpr uint32_t kCentralSig = 0x02014B50u;
inline constexpr uint32_t kEndSig = 0x06054B50u;
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kEndRecordSize = 22;
// An end record lies in the last 22 + 65535 bytes (longest comment).
inline constexpr size_t kEndSearchSize = kEndRecordSize + 0xFFFF;

// A stored name as UTF-8: kept when it carries the UTF-8 flag (bit 11) or
// already is valid UTF-8, otherwise read as CP437. NUL bytes become "_".
std::string ZipNameToUtf8(std::string_view raw, uint16_t flags);

// Offset of the end record within buf (the last bytes of a file), nearest
// the end first; a record whose comment reaches exactly to the end wins over
// an earlier-found look-alike. -1 when there is none.
long FindEndRecord(const uint8_t* buf, size_t len);

}  // namespace zip
}  // namespace vorpex
