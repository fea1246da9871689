// TUnARJ: extracts or tests the entries of ARJ archives, plain or
// self-extracting, including entries continued across the volumes of a set
// (name.arj, name.a01, ...). Methods 0 (stored), 1 to 3 (LZH) and 4. Every
// header is checked against its CRC-32; each part of a continued entry
// against the CRC-32 its own header gives.
#pragma once
#include <memory>
#include <string>

#include "library/detect/arj_header.h"
#include "library/readers/readerrun.h"

namespace vorpex {

class LzhDecoder;
class ArjM4Decoder;

class TUnARJ : public TReaderBase {
public:
    explicit TUnARJ(TObject* owner = nullptr);
    ~TUnARJ() override;

protected:
    void Begin() override;
    bool NextEntry(ReaderEntry& e) override;
    void CheckEntry(const ReaderEntry& e) override;
    bool DecodeEntry(ReaderEntry& e, OutputSink& out) override;
    bool CrcPassed(const ReaderEntry&) const override { return partsPassed_; }

private:
    // Reads the header at pos_ (raising on damage); false at the end marker.
    bool ReadAt(arj::Header& h);
    // Moves the run to the next volume and stands behind its main header.
    void NextVolume();
    // Decodes one part (one header's data); whether it passed its CRC.
    bool DecodePart(const arj::Header& h, OutputSink& out, bool& decoded);

    int64_t pos_ = 0;       // the next header
    std::string volume_;    // the current volume number, as text
    arj::Header cur_;
    bool curHandled_ = false;  // cur_ went through DecodeEntry (its parts too)
    bool partsPassed_ = false;
    std::unique_ptr<LzhDecoder> lzh_;
    std::unique_ptr<ArjM4Decoder> m4_;
};

}  // namespace vorpex
