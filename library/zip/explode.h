// Explode (ZIP method 6): LZ77 with Shannon-Fano coded lengths, distances
// and (with flags bit 2) literals; flags bit 1 selects the 8 KiB dictionary.
#pragma once
#include <cstdint>

#include "library/zip/legacy.h"

namespace vorpex::zip {

// Keeps its trees between entries; one object decodes one entry at a time.
class Exploder final : public Decoder {
public:
    DecodeResult Decode(ByteSource& in, ByteSink& out, const DecodeParams& p) override;

private:
    // Binary decode tree of up to 256 symbols. Node 2S-1 is the root, nodes
    // S..2S-2 are handed out downward; a link below S is a symbol, -1 none.
    struct Tree {
        int symbols = 0;
        int next_node = 0;
        int32_t child[512][2];
        // First kFastBits bits (as read) to the symbol and its code length,
        // or, with length 0, to the node reached (or -1) after kFastBits bits.
        int16_t fast_value[256];
        uint8_t fast_len[256];
    };
    static constexpr unsigned kFastBits = 8;

    // Outcome of reading or decoding through a tree.
    enum class Step { Ok, Truncated, Bad };

    Step ReadTree(Tree& t, int symbols);
    bool Insert(Tree& t, int symbol, unsigned length, uint16_t code);
    void BuildFast(Tree& t);
    Step Decode(const Tree& t, uint32_t& symbol);
    DecodeResult Fail(int e);
    DecodeResult Truncated();

    legacy::BitReader bits_;
    legacy::Window window_;
    Tree literal_, length_, distance_;
    uint8_t elem_len_[256];
    uint8_t elem_sym_[256];
};

}  // namespace vorpex::zip
