// TMorvane: the lister. Classifies a file when ArchiveFile is assigned and
// walks an archive's headers on request, reporting entries through OnRead.
//
// The walk itself (ReadDirectory, VerifyArchive) is defined in library/detect,
// which also installs type detection with SetArcTypeDetector; link
// vorpex_detect to use them. Everything else is here.
#pragma once
#include "library/base/awkmain.h"

namespace vorpex {

class TMorvane : public TZipCommon {
public:
    explicit TMorvane(TObject* owner = nullptr);
    ~TMorvane() override;
    void Loaded() override;

    // Defined in library/detect.
    bool ReadDirectory();
    bool VerifyArchive(const std::string& Spec);

    // OnReadBegin, OnRead, OnReadEnd when OnRead is assigned.
    void FireRead(int64_t Offset, int Filenum);

    bool ShowBlankDirs = false;
    TNotifyEvent OnReadBegin, OnReadEnd;
    TOnTotals OnTotals;
};

}  // namespace vorpex
