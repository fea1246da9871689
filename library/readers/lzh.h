// The LZH coding shared by LHA -lh4- to -lh7-, ARJ methods 1 to 3, ZOO
// method 2 and BH method 1: LZ77 with static Huffman codes sent per block
// (the code lengths themselves coded with a small Huffman code), read most
// significant bit first. The bit reader and the output window are public:
// the other LZ codecs of the DOS archivers (lh1, ARJ method 4) use them too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "library/base/decoder.h"
#include "library/base/stream.h"

namespace vorpex {

// Bits most significant first, from a byte source. The hot part of the state
// (Regs) is plain data so that decoding loops can keep it in registers and
// hand it back before a slow call. Past the end of the input zero bits are
// read; PastEnd() tells when such padding has been consumed.
class MsbBitReader {
public:
    static constexpr size_t kInSize = 0x8000;

    struct Regs {
        uint64_t buf = 0;  // the next bits, first at the top; below count, junk or zeros
        unsigned count = 0;
        const uint8_t* next = nullptr;
        const uint8_t* end = nullptr;

        // Tops buf up to at least 56 bits when 8 input bytes are at hand.
        bool FastRefill() {
            if (end - next < 8) return false;
            uint64_t w;
            std::memcpy(&w, next, 8);
            buf |= __builtin_bswap64(w) >> count;
            next += (63 - count) >> 3;
            count |= 56;
            return true;
        }
        // The next n bits (0 <= n <= 32) without taking them.
        uint32_t Peek(unsigned n) const { return static_cast<uint32_t>((buf >> 1) >> (63 - n)); }
        void Skip(unsigned n) {
            buf <<= n;
            count -= n;
        }
    };
    Regs r;

    void Reset(ByteSource& in);
    // At least 56 bits in r afterwards (zeros past the end of the input).
    void Refill() {
        if (!r.FastRefill()) SlowRefill();
    }
    // n <= 32 bits, refilling as needed.
    uint32_t Get(unsigned n) {
        if (r.count < n) Refill();
        const uint32_t v = r.Peek(n);
        r.Skip(n);
        return v;
    }
    bool PastEnd() const { return overrun_ * 8 > r.count; }
    void SlowRefill();

private:
    void FillInput();

    ByteSource* src_ = nullptr;
    bool eof_ = false;
    unsigned overrun_ = 0;  // zero bytes fed past the end of the input
    uint8_t in_[kInSize + 8];
};

// The output of an LZ decoder: new bytes gather behind a history of at most
// 64 KiB and go to the sink in pieces of about 64 KiB, after which the
// history slides down. A match may reach back only into bytes of the entry
// itself (or into a primed history), and the output stops at the entry's
// size.
class LzWindow {
public:
    static constexpr size_t kHist = 0x10000;
    static constexpr size_t kChunk = 0x10000;
    static constexpr size_t kMaxMatch = 256;
    // Room behind a chunk for the last match and for word copies that run on.
    static constexpr size_t kSlack = kMaxMatch + 64;

    LzWindow();
    ~LzWindow();
    LzWindow(const LzWindow&) = delete;
    LzWindow& operator=(const LzWindow&) = delete;

    // hist: the farthest a match reaches back (at most kHist).
    void Reset(ByteSink& sink, uint64_t size, size_t hist);
    // Sets the bytes just before the output as history (at most hist bytes).
    void Prime(const uint8_t* data, size_t n);

    uint8_t* o = nullptr;             // where the next byte goes
    const uint8_t* lowest = nullptr;  // the first byte a match may copy
    // Below this a whole match fits before both the flush point and the end
    // of the entry: the decoding loop needs no checks but the distance.
    uint8_t* fastLimit = nullptr;

    bool Done() const { return Produced() >= size_; }
    uint64_t Produced() const { return flushed_ + static_cast<uint64_t>(o - base_); }
    uint64_t Left() const { return size_ - Produced(); }
    bool NeedFlush() const { return o >= flushAt_; }
    // Hands the gathered bytes to the sink and slides; false when refused.
    bool Flush();
    // Hands over what is left; false when the sink refused it now or before.
    bool Finish();

    // Copies len bytes from back bytes behind o (1 <= back <= o - lowest),
    // overlapping copies repeating the pattern; may write up to 15 bytes past
    // the end of the copy.
    static void Copy(uint8_t* o, size_t back, size_t len) {
        const uint8_t* s = o - back;
        uint8_t* const e = o + len;
        if (back >= 16) {
            do {
                std::memcpy(o, s, 16);
                o += 16;
                s += 16;
            } while (o < e);
        } else if (back >= 8) {
            do {
                std::memcpy(o, s, 8);
                o += 8;
                s += 8;
            } while (o < e);
        } else if (back == 1) {
            const uint64_t v = s[0] * 0x0101010101010101ull;
            do {
                std::memcpy(o, &v, 8);
                o += 8;
            } while (o < e);
        } else {
            // One period byte by byte up to 8 bytes; the output then repeats
            // with a period that is a multiple of back and at least 8.
            for (unsigned k = 0; k < 8; ++k) o[k] = s[k];
            const size_t period = back * ((8 + back - 1) / back);
            for (uint8_t* q = o + 8; q < e; q += 8) std::memcpy(q, q - period, 8);
        }
    }

private:
    void Limits();

    std::unique_ptr<uint8_t[]> buf_;
    uint8_t* base_ = nullptr;  // buf_ + kHist: the first byte not yet handed over
    uint8_t* flushAt_ = nullptr;
    ByteSink* sink_ = nullptr;
    uint64_t size_ = 0;
    uint64_t flushed_ = 0;
    size_t hist_ = 0;
    bool failed_ = false;
};

// One LZH stream. DecodeParams: dict_bits 10 to 16 (the farthest match is
// 2^dict_bits back, there are dict_bits + 1 position codes), pos_bits 4 or 5
// (width of the position-code count), unpacked_size (the output stops
// there; a match running past it is cut). Kept between entries: the window,
// the input buffer and the tables.
//   Ok          unpacked_size bytes decoded
//   BadData     a bad code-length set (err::BadHuffmanCode), a symbol outside
//               its alphabet or a match reaching before the entry's first
//               byte (err::InvalidCode), an end mark too early (err::BadBlock)
//   Truncated   the input ended first
//   WriteFailed the sink refused bytes
//   Unsupported parameters outside those above
class LzhDecoder final : public Decoder {
public:
    LzhDecoder();
    ~LzhDecoder();
    LzhDecoder(const LzhDecoder&) = delete;
    LzhDecoder& operator=(const LzhDecoder&) = delete;

    DecodeResult Decode(ByteSource& in, ByteSink& out, const DecodeParams& p) override;

    struct State;

private:
    std::unique_ptr<State> s_;
};

// The LZH variants by name: the window (2^dictBits bytes, dictBits + 1
// position codes) and the width of the position-code count. LHA's methods
// go by their own names; ARJ methods 1 to 3, ZOO method 2 and BH method 1
// by their archiver's.
struct LzhMethod {
    std::string_view name;
    uint8_t dictBits, posBits;
};
inline constexpr LzhMethod kLzhMethods[] = {
    {"lh4", 12, 4}, {"lh5", 13, 4}, {"lh6", 15, 5}, {"lh7", 16, 5}, {"arj", 16, 5}, {"zoo", 13, 4}, {"bh", 13, 4},
};

// The row of a name; null for one not listed.
constexpr const LzhMethod* FindLzhMethod(std::string_view name) {
    for (const LzhMethod& m : kLzhMethods)
        if (m.name == name) return &m;
    return nullptr;
}

// What LzhDecoder needs for an entry of size bytes of a listed variant.
inline DecodeParams LzhParams(std::string_view name, uint64_t size) {
    const LzhMethod* m = FindLzhMethod(name);
    DecodeParams p;
    p.unpacked_size = size;
    if (m) {
        p.dict_bits = m->dictBits;
        p.pos_bits = m->posBits;
    }
    return p;
}

}  // namespace vorpex
