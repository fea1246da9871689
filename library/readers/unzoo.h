// TUnZOO: extracts or tests the entries of a ZOO archive. Methods 0
// (stored), 1 (ZOO's LZW) and 2 (LZH) are decoded, others refused with
// 25200; the data check is the CRC-16. Entries marked deleted are passed
// over; the long names and directories of newer entries are used, so stored
// directories follow UseStoredDirs like those of every other format.
#pragma once
#include <memory>

#include "library/detect/zoo_header.h"
#include "library/readers/readerrun.h"

namespace vorpex {

class LzhDecoder;

class TUnZOO : public TReaderBase {
public:
    explicit TUnZOO(TObject* owner = nullptr);
    ~TUnZOO() override;

    // The stored value holds the date in its low and the time in its high half.
    TDateTime StoredDateToDateTime(uint32_t Stamp) override;

protected:
    void Begin() override;
    bool NextEntry(ReaderEntry& e) override;
    bool Prepare(ReaderEntry& e) override;
    bool DecodeEntry(ReaderEntry& e, OutputSink& out) override;

private:
    std::unique_ptr<LzhDecoder> lzh_;
    int64_t pos_ = 0;   // the next directory entry
    int64_t prev_ = 0;  // the one read before it: the chain only goes forward
    zoo::Entry cur_;
};

}  // namespace vorpex
