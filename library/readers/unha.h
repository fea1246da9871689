// TUnHA: extracts or tests the entries of an HA archive. Methods 0 (stored),
// 1 (ASC) and 2 (HSC) are decoded, 14 makes the stored directory, 15 (a
// device, link or pipe, not a file) is passed over with 26900 "Skipped
// File", others refused with 25200; deleted entries are passed over. Names
// join the stored path and the name; the data check is the CRC-32; the
// stored Unix time is set, and the mode where the entry was made on Unix.
#pragma once
#include <memory>

#include "library/detect/ha_header.h"
#include "library/readers/readerrun.h"

namespace vorpex {

class TUnHA : public TReaderBase {
public:
    explicit TUnHA(TObject* owner = nullptr);
    ~TUnHA() override;

    // The stored value is a Unix time.
    TDateTime StoredDateToDateTime(uint32_t Stamp) override;

protected:
    void Begin() override;
    bool NextEntry(ReaderEntry& e) override;
    bool Prepare(ReaderEntry& e) override;
    bool DecodeEntry(ReaderEntry& e, OutputSink& out) override;
    void End() override;

private:
    std::unique_ptr<FdReader> file_;
    int64_t pos_ = 0;     // the next header
    unsigned left_ = 0;   // live entries still to come
    ha::Header cur_;
};

}  // namespace vorpex
