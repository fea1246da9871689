#include "library/readers/arjm4.h"

#include <algorithm>

#include "library/base/errors.h"
#include "library/readers/lzh.h"

namespace vorpex {
namespace {

// The farthest match: 2^13 - 512 + 2^13 - 1, plus one.
constexpr size_t kHistory = 0x4000;

// A symbol: up to 7 one bits (closed by a 0 unless there are 7) give a width
// w, and the value is 2^w - 1 plus w more bits. 0 is a literal of 8 bits;
// otherwise the match length is the value + 2, and the distance is up to 4
// one bits (closed by a 0 unless there are 4) giving a width 9 + k, and
// 2^(9+k) - 512 plus that many more bits. At most 31 bits a symbol.
struct Symbol {
    uint32_t len;   // 0: literal
    uint32_t back;  // the literal byte, or distance + 1
};

inline Symbol Next(MsbBitReader::Regs& r) {
    const unsigned ones = static_cast<unsigned>(__builtin_clzll(~r.buf | 1));
    const unsigned w = std::min(ones, 7u);
    r.Skip(w + (w < 7));
    const uint32_t value = (1u << w) - 1 + r.Peek(w);
    r.Skip(w);
    if (value == 0) {
        const uint32_t lit = r.Peek(8);
        r.Skip(8);
        return {0, lit};
    }
    const unsigned k = std::min(static_cast<unsigned>(__builtin_clzll(~r.buf | 1)), 4u);
    r.Skip(k + (k < 4));
    const unsigned width = 9 + k;
    const uint32_t dist = (1u << width) - 512 + r.Peek(width);
    r.Skip(width);
    return {value + 2, dist + 1};
}

}  // namespace

struct ArjM4Decoder::State {
    MsbBitReader bits;
    LzWindow win;

    DecodeResult Symbols();
    DecodeResult SymbolsBody();
    DecodeResult SymbolsPlain();
    [[gnu::target("bmi2")]] DecodeResult SymbolsBmi2();
};

// The hot loop: one refill of 56 bits serves a symbol. It runs while a
// whole match fits before the flush point and the end of the entry, and 8
// input bytes are at hand.
inline DecodeResult ArjM4Decoder::State::SymbolsBody() {
    MsbBitReader::Regs g = bits.r;
    uint8_t* o = win.o;
    uint8_t* const lim = win.fastLimit;
    const uint8_t* const low = win.lowest;
    DecodeResult r = DecodeResult::Ok;
    while (o < lim && g.FastRefill()) {
        const Symbol s = Next(g);
        if (s.len == 0) {
            *o++ = static_cast<uint8_t>(s.back);
            continue;
        }
        if (s.back > static_cast<size_t>(o - low)) [[unlikely]] {
            r = DecodeResult::BadData;
            break;
        }
        LzWindow::Copy(o, s.back, s.len);
        o += s.len;
    }
    bits.r = g;
    win.o = o;
    return r;
}

// Built twice: the variable shifts of the bit buffer are much cheaper with
// BMI2, which the baseline target does not assume.
DecodeResult ArjM4Decoder::State::SymbolsPlain() { return SymbolsBody(); }
DecodeResult ArjM4Decoder::State::SymbolsBmi2() { return SymbolsBody(); }
DecodeResult ArjM4Decoder::State::Symbols() {
    static const bool fast = __builtin_cpu_supports("bmi2");
    return fast ? SymbolsBmi2() : SymbolsPlain();
}

ArjM4Decoder::ArjM4Decoder() : s_(std::make_unique<State>()) {}
ArjM4Decoder::~ArjM4Decoder() = default;

DecodeResult ArjM4Decoder::Decode(ByteSource& in, ByteSink& out, const DecodeParams& p) {
    error_ = 0;
    MsbBitReader& bits = s_->bits;
    LzWindow& win = s_->win;
    bits.Reset(in);
    win.Reset(out, p.unpacked_size, kHistory);
    DecodeResult r = DecodeResult::Ok;
    while (!win.Done()) {
        if (win.NeedFlush() && !win.Flush()) {
            r = DecodeResult::WriteFailed;
            break;
        }
        if (win.o < win.fastLimit && bits.r.end - bits.r.next >= 8) {
            r = s_->Symbols();
        } else {
            bits.Refill();
            const Symbol s = Next(bits.r);
            if (bits.PastEnd()) {
                // Nothing decoded from the padding past the input goes out.
                r = DecodeResult::Truncated;
            } else if (s.len == 0) {
                *win.o++ = static_cast<uint8_t>(s.back);
            } else if (s.back > static_cast<size_t>(win.o - win.lowest)) {
                r = DecodeResult::BadData;
            } else {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(s.len, win.Left()));
                LzWindow::Copy(win.o, s.back, n);
                win.o += n;
            }
        }
        if (r != DecodeResult::Ok) break;
    }
    if (r == DecodeResult::Ok && bits.PastEnd()) r = DecodeResult::Truncated;
    if (!win.Finish()) r = DecodeResult::WriteFailed;
    error_ = r == DecodeResult::BadData ? err::InvalidCode : r == DecodeResult::WriteFailed ? err::WriteError : 0;
    return r;
}

}  // namespace vorpex
