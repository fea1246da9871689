// TUnARC: extracts or tests the entries of an ARC archive, plain or
// self-extracting (from the offset type detection found). Entries carry file
// names only; each lands directly in ExtractDir. PAK archives (ARC entries
// and a block behind the end marker) are read the same way. Methods 1 to 9
// are decoded (arcdecode.h), others (PAK's 10 and 11 among them) refused
// with 25200; the data check is the CRC-16.
#pragma once
#include <memory>

#include "library/detect/arc_header.h"
#include "library/readers/readerrun.h"

namespace vorpex {

class TUnARC : public TReaderBase {
public:
    explicit TUnARC(TObject* owner = nullptr);
    ~TUnARC() override;

    // The stored value holds the date in its low and the time in its high half.
    TDateTime StoredDateToDateTime(uint32_t Stamp) override;

protected:
    void Begin() override;
    bool NextEntry(ReaderEntry& e) override;
    bool Prepare(ReaderEntry& e) override;
    bool DecodeEntry(ReaderEntry& e, OutputSink& out) override;

private:
    int64_t pos_ = 0;  // where the search for the next header starts
    arc::Header cur_;
};

}  // namespace vorpex
