// TUnTAR: extracts or tests the entries of an uncompressed tar archive.
// Tar carries no checksum of the data: an entry passes when all its bytes
// arrived. Links are never created: a symbolic link becomes an empty file, a
// hard link a copy of its target when that was extracted earlier in the run.
// Sparse files keep their holes as holes.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "library/detect/tar_header.h"
#include "library/readers/readerrun.h"

namespace vorpex {

class TUnTAR : public TReaderBase {
public:
    explicit TUnTAR(TObject* owner = nullptr);
    ~TUnTAR() override;

    // Stored dates are Unix seconds.
    TDateTime StoredDateToDateTime(uint32_t Stamp) override;

protected:
    void Begin() override;
    bool NextEntry(ReaderEntry& e) override;
    bool Prepare(ReaderEntry& e) override;
    bool DecodeEntry(ReaderEntry& e, OutputSink& out) override;
    bool CrcPassed(const ReaderEntry&) const override { return true; }
    void End() override;

private:
    void DecodeSparse(OutputSink& out);

    std::unique_ptr<tar::Walker> walk_;
    tar::Entry cur_;
    std::string linkSource_;  // the earlier output a hard link copies
    bool cutReported_ = false;  // the entry just read said its data were cut short
    // Entries done in this run: stored name -> output path ("" in test mode).
    std::map<std::string, std::string> done_;
};

}  // namespace vorpex
