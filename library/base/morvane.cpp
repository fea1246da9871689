#include "library/base/morvane.h"

namespace vorpex {

TMorvane::TMorvane(TObject* owner) : TZipCommon(owner) {
    fileSpec_ = "*.*";
    SetZipCmntBufSize(0);
}

TMorvane::~TMorvane() = default;

void TMorvane::Loaded() {
    TZipCommon::Loaded();
    if (fileSpec_.empty()) fileSpec_ = "*.*";
}

void TMorvane::FireRead(int64_t offset, int filenum) {
    if (!OnRead) return;
    if (OnReadBegin) OnReadBegin(this);
    OnRead(this, offset, filenum);
    if (OnReadEnd) OnReadEnd(this);
}

}  // namespace vorpex
