// The block layout of RAR 5 (and RAR 7) archives for the engine: the blocks
// that rar5_blocks.h parses, read from the volume, decrypted when the
// headers are encrypted, and turned into FileBlocks.
#pragma once
#include <string>
#include <vector>

#include "library/readers/rar/format.h"

namespace vorpex::rar {

class Headers5 final : public FormatReader {
public:
    int OpenVolume(const RandomReader& r, int64_t base, int64_t& pos) override;
    int Next(const RandomReader& r, int64_t& pos, BlockKind& kind, FileBlock& fb) override;
    uint32_t ArcFlags() const override;
    bool NewNaming() const override { return true; }
    bool EndSaysMore() const override { return endMore_; }
    void SetPassword(const std::string& pw, KeyCache* keys) override {
        password_ = pw;
        keys_ = keys;
    }

private:
    // The header at pos, its CRC checked; dataAt gets where its data begin.
    int ReadBlock(const RandomReader& r, int64_t pos, rar5::Block& b, int64_t& dataAt);
    // The main header, which encrypted headers hide until a password comes.
    int ReadMain(const RandomReader& r, int64_t& pos);

    std::vector<uint8_t> head_;
    bool encrypted_ = false;
    rar5::Crypt crypt_;
    bool mainRead_ = false;
    uint64_t mainFlags_ = 0;
    bool endMore_ = false;
    std::string password_;
    KeyCache* keys_ = nullptr;
};

}  // namespace vorpex::rar
