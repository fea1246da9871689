// TUnCAB: extracts or tests the files of a cabinet and of the set it begins.
// Each folder is one stream (stored, MSZIP, Quantum or LZX) decoded block by
// block as its files need it; files are taken in the order of their data
// within each folder, and a folder that runs on into the next cabinet is
// followed there, only beside the current cabinet. Files that make a folder
// decode the same bytes again beyond its own size (and 1 MiB) are refused.
#pragma once
#include <memory>

#include "library/readers/readerrun.h"

namespace vorpex {

class TUnCAB : public TReaderBase {
public:
    explicit TUnCAB(TObject* owner = nullptr);
    ~TUnCAB() override;

    // Stored dates hold the date word first.
    TDateTime StoredDateToDateTime(uint32_t Stamp) override;

    // Fired when the next cabinet of the set is not found: FN and VolumeID
    // are its file and disk names as the header gives them; Cancel stops
    // following the set.
    TOnNextCabinet OnNextCabinet;

    struct Set;

protected:
    void Begin() override;
    void Entries() override;
    bool NextEntry(ReaderEntry&) override { return false; }
    bool DecodeEntry(ReaderEntry& e, OutputSink& out) override;
    bool CrcPassed(const ReaderEntry&) const override { return !damaged_; }
    void End() override;

private:
    friend struct Set;
    // Opens the cabinet that follows the last one opened; false when the set
    // ends there (missing, cancelled, unreadable).
    bool OpenNext();

    std::unique_ptr<Set> set_;
    bool damaged_ = false;  // the current file's data touched a damaged block
};

}  // namespace vorpex
