#include "library/zip/explode.h"

#include <memory>

namespace vorpex::zip {

DecodeResult Exploder::Fail(int e) {
    error_ = e;
    if (!window_.Finish()) return DecodeResult::WriteFailed;
    return DecodeResult::BadData;
}

DecodeResult Exploder::Truncated() {
    return window_.Finish() ? DecodeResult::Truncated : DecodeResult::WriteFailed;
}

bool Exploder::Insert(Tree& t, int symbol, unsigned length, uint16_t code) {
    const int s = t.symbols;
    int node = 2 * s - 1;
    for (unsigned i = length - 1; i >= 1; --i) {
        int32_t& link = t.child[node][(code >> i) & 1];
        if (link < 0) {
            if (t.next_node < s) return false;  // more codes than a tree can hold
            link = t.next_node--;
        } else if (link < s) {
            return false;  // a shorter code is a prefix of this one
        }
        node = link;
    }
    int32_t& leaf = t.child[node][code & 1];
    if (leaf >= 0) return false;
    leaf = symbol;
    return true;
}

void Exploder::BuildFast(Tree& t) {
    const int s = t.symbols;
    for (unsigned pattern = 0; pattern < (1u << kFastBits); ++pattern) {
        int node = 2 * s - 1;
        t.fast_value[pattern] = -1;
        t.fast_len[pattern] = 0;
        for (unsigned k = 0; k < kFastBits; ++k) {
            int32_t link = t.child[node][(pattern >> k) & 1];
            if (link < 0) {
                node = -1;
                break;
            }
            if (link < s) {
                t.fast_value[pattern] = static_cast<int16_t>(link);
                t.fast_len[pattern] = static_cast<uint8_t>(k + 1);
                break;
            }
            node = link;
        }
        if (t.fast_len[pattern] == 0) t.fast_value[pattern] = static_cast<int16_t>(node);
    }
}

// Reads a code description: a count of bytes, each giving a code length
// (low nibble + 1) for (high nibble + 1) consecutive symbols. Codes are
// handed out from the longest code of the highest symbol upward.
Exploder::Step Exploder::ReadTree(Tree& t, int symbols) {
    t.symbols = symbols;
    t.next_node = 2 * symbols - 2;
    for (int i = 0; i < 2 * symbols; ++i) t.child[i][0] = t.child[i][1] = -1;

    uint32_t bytes;
    if (!bits_.Get(8, bytes)) return Step::Truncated;
    int count = 0;
    for (uint32_t i = 0; i <= bytes; ++i) {
        uint32_t v;
        if (!bits_.Get(8, v)) return Step::Truncated;
        const int repeat = static_cast<int>(v >> 4) + 1;
        if (count + repeat > symbols) return Step::Bad;
        for (int r = 0; r < repeat; ++r) elem_len_[count++] = static_cast<uint8_t>((v & 15) + 1);
    }

    // Order by length, then symbol.
    int n = 0;
    for (unsigned len = 1; len <= 16; ++len)
        for (int sym = 0; sym < count; ++sym)
            if (elem_len_[sym] == len) elem_sym_[n++] = static_cast<uint8_t>(sym);

    uint32_t code = 0, step = 0;
    unsigned last_len = 0;
    for (int i = count - 1; i >= 0; --i) {
        const int sym = elem_sym_[i];
        const unsigned len = elem_len_[sym];
        code = (code + step) & 0xFFFF;
        if (len != last_len) {
            last_len = len;
            step = 1u << (16 - len);
        }
        if (!Insert(t, sym, len, static_cast<uint16_t>(code >> (16 - len)))) return Step::Bad;
    }
    BuildFast(t);
    return Step::Ok;
}

Exploder::Step Exploder::Decode(const Tree& t, uint32_t& symbol) {
    int node = 2 * t.symbols - 1;
    if (bits_.Ensure(kFastBits)) {
        const unsigned pattern = bits_.Peek() & ((1u << kFastBits) - 1);
        const int value = t.fast_value[pattern];
        if (t.fast_len[pattern]) {
            bits_.Drop(t.fast_len[pattern]);
            symbol = static_cast<uint32_t>(value);
            return Step::Ok;
        }
        if (value < 0) return Step::Bad;
        bits_.Drop(kFastBits);
        node = value;
    }
    for (;;) {
        uint32_t b;
        if (!bits_.Bit(b)) return Step::Truncated;
        const int32_t link = t.child[node][b];
        if (link < 0) return Step::Bad;
        if (link < t.symbols) {
            symbol = static_cast<uint32_t>(link);
            return Step::Ok;
        }
        node = link;
    }
}

DecodeResult Exploder::Decode(ByteSource& in, ByteSink& out, const DecodeParams& p) {
    error_ = 0;
    bits_.Reset(in);
    window_.Reset(out, p.unpacked_size);
    if (p.unpacked_size == 0) return DecodeResult::Ok;

    const bool literal_tree = (p.flags & 4) != 0;
    const bool big_dictionary = (p.flags & 2) != 0;
    const unsigned low_bits = big_dictionary ? 7 : 6;
    const uint32_t distance_mask = big_dictionary ? 0x1FFF : 0xFFF;
    const uint32_t min_match = literal_tree ? 3 : 2;

    auto check = [&](Step s) {
        return s == Step::Truncated ? Truncated() : Fail(err::AmbiguousTree);
    };
    Step s;
    if (literal_tree && (s = ReadTree(literal_, 256)) != Step::Ok) return check(s);
    if ((s = ReadTree(length_, 64)) != Step::Ok) return check(s);
    if ((s = ReadTree(distance_, 64)) != Step::Ok) return check(s);

    while (!window_.Done()) {
        uint32_t flag;
        if (!bits_.Bit(flag)) return Truncated();
        if (flag) {
            uint32_t c;
            if (literal_tree) {
                if ((s = Decode(literal_, c)) != Step::Ok) return check(s);
            } else if (!bits_.Get(8, c)) {
                return Truncated();
            }
            if (!window_.Put(static_cast<uint8_t>(c))) return DecodeResult::WriteFailed;
            continue;
        }
        uint32_t low, high, length;
        if (!bits_.Get(low_bits, low)) return Truncated();
        if ((s = Decode(distance_, high)) != Step::Ok) return check(s);
        const uint32_t distance = (low + (high << low_bits)) & distance_mask;
        if ((s = Decode(length_, length)) != Step::Ok) return check(s);
        if (length == 63) {
            uint32_t extra;
            if (!bits_.Get(8, extra)) return Truncated();
            length += extra;
        }
        if (!window_.Copy(distance + 1, length + min_match)) return DecodeResult::WriteFailed;
    }
    return window_.Finish() ? DecodeResult::Ok : DecodeResult::WriteFailed;
}

}  // namespace vorpex::zip

namespace vorpex::zip {

DecodeResult Explode(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why) {
    auto d = std::make_unique<Exploder>();
    DecodeResult r = d->Decode(in, out, p);
    if (why) *why = d->Error();
    return r;
}

}  // namespace vorpex::zip
