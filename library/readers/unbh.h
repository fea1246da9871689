// TUnBH: extracts or tests the entries of a BH archive, plain or
// self-extracting. Method 0 (stored) and method 1 (LZH) are decoded, others
// refused with 25200. Entries may be encrypted with the traditional ZIP
// cipher, stored ones included; their password is looked for among the one
// accepted last, Passwords, and up to three answers of OnGetPassword. The
// data check is the CRC-32 register after the data, not complemented.
#pragma once
#include <memory>
#include <string>

#include "library/detect/bh_header.h"
#include "library/readers/readerrun.h"

namespace vorpex {

class LzhDecoder;

class TUnBH : public TReaderBase {
public:
    explicit TUnBH(TObject* owner = nullptr);
    ~TUnBH() override;

protected:
    void Begin() override;
    bool NextEntry(ReaderEntry& e) override;
    bool Prepare(ReaderEntry& e) override;
    bool DecodeEntry(ReaderEntry& e, OutputSink& out) override;
    bool CrcPassed(const ReaderEntry& e) const override;
    void End() override;

private:
    std::unique_ptr<LzhDecoder> lzh_;
    // Whether a candidate opens the entry's 12-byte cipher header; the one
    // that does becomes lastPassword_.
    bool FindPassword(const uint8_t* header);

    int64_t pos_ = 0;  // the next header
    bh::Header cur_;
    std::string lastPassword_;  // accepted last in this run
};

}  // namespace vorpex
