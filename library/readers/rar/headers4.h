// The block layout of RAR 1.5 to 4.x: marker, main header, file and service
// (new subblock) headers, old comments and subblocks, end of archive; every
// header's CRC is checked, and encrypted headers are decrypted with the
// password given.
#pragma once
#include <string>

#include "library/readers/rar/format.h"

namespace vorpex::rar {

class Headers4 final : public FormatReader {
public:
    int OpenVolume(const RandomReader& r, int64_t base, int64_t& pos) override;
    int Next(const RandomReader& r, int64_t& pos, BlockKind& kind, FileBlock& fb) override;
    uint32_t ArcFlags() const override { return mainFlags_; }
    bool NewNaming() const override { return mainFlags_ & 0x10; }
    bool EndSaysMore() const override { return endMore_; }
    void SetPassword(const std::string& pw, KeyCache* keys) override {
        password_ = pw;
        keys_ = keys;
    }

private:
    // Reads a header's bytes at pos (decrypting when the headers are
    // encrypted); dataAt gets where the block's data begin.
    int ReadHeader(const RandomReader& r, int64_t pos, std::string& head, int64_t& dataAt);
    int ParseFile(const std::string& head, FileBlock& fb) const;

    uint32_t mainFlags_ = 0;
    bool endMore_ = false;
    std::string password_;
    KeyCache* keys_ = nullptr;
};

}  // namespace vorpex::rar
