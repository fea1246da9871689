// TUnLHA: extracts or tests the entries of LHA/LZH archives, plain or
// self-extracting: -lh0- (stored), -lh1-, -lh4- to -lh7-; -lhd- entries are
// passed over. Header levels 0 to 2 are read; each entry's data are checked
// against their CRC-16.
#pragma once
#include <memory>

#include "library/detect/lha_header.h"
#include "library/readers/readerrun.h"

namespace vorpex {

class LzhDecoder;
class Lh1Decoder;

class TUnLHA : public TReaderBase {
public:
    explicit TUnLHA(TObject* owner = nullptr);
    ~TUnLHA() override;

protected:
    void Begin() override;
    bool NextEntry(ReaderEntry& e) override;
    bool DecodeEntry(ReaderEntry& e, OutputSink& out) override;
    void End() override;

private:
    std::unique_ptr<lha::Walker> walk_;
    lha::Entry cur_;
    // Kept for the whole run: made when the first entry needs one.
    std::unique_ptr<LzhDecoder> lzh_;
    std::unique_ptr<Lh1Decoder> lh1_;
};

}  // namespace vorpex
