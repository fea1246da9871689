#include "library/readers/lh1.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "library/base/errors.h"
#include "library/readers/lzh.h"

namespace vorpex {
namespace {

constexpr int kRing = 4096;
constexpr int kLookAhead = 60;
constexpr int kThreshold = 2;
constexpr int kChars = 256 - kThreshold + kLookAhead;  // 314 symbols
constexpr int kNodes = 2 * kChars - 1;                  // 627
constexpr int kRoot = kNodes - 1;
constexpr unsigned kMaxFreq = 0x8000;

// The distance's upper six bits: code lengths 3 to 8 for 1, 3, 8, 12, 24 and
// 16 codes, indexed by the next 8 bits: the code number and its length.
struct PosCode {
    std::array<uint8_t, 256> high{}, bits{};
    constexpr PosCode() {
        const int counts[6] = {1, 3, 8, 12, 24, 16};
        int v = 0, code = 0;
        for (int k = 0; k < 6; ++k) {
            const int len = 3 + k;
            for (int c = 0; c < counts[k]; ++c, ++code)
                for (int j = 0; j < (1 << (8 - len)); ++j, ++v) {
                    high[v] = static_cast<uint8_t>(code);
                    bits[v] = static_cast<uint8_t>(len);
                }
        }
    }
};
constexpr PosCode kPos{};

}  // namespace

struct Lh1Decoder::State {
    MsbBitReader bits;
    LzWindow win;
    // Nodes sorted by count; son[] is a node's first child (its pair is
    // son + 1) or, from kNodes up, the symbol of a leaf; prnt[] is the way
    // back, leaves at kNodes + symbol.
    uint16_t freq[kNodes + 1];
    int16_t son[kNodes];
    int16_t prnt[kNodes + kChars];

    void Start();
    void Rebuild();
    void Update(int c);
    int DecodeChar();
    unsigned DecodePosition();
};

void Lh1Decoder::State::Start() {
    for (int i = 0; i < kChars; ++i) {
        freq[i] = 1;
        son[i] = static_cast<int16_t>(i + kNodes);
        prnt[i + kNodes] = static_cast<int16_t>(i);
    }
    for (int i = 0, j = kChars; j <= kRoot; i += 2, ++j) {
        freq[j] = static_cast<uint16_t>(freq[i] + freq[i + 1]);
        son[j] = static_cast<int16_t>(i);
        prnt[i] = prnt[i + 1] = static_cast<int16_t>(j);
    }
    freq[kNodes] = 0xFFFF;  // a sentinel above every count
    prnt[kRoot] = 0;
}

// Halves the counts and builds the tree again from the leaves.
void Lh1Decoder::State::Rebuild() {
    int j = 0;
    for (int i = 0; i < kNodes; ++i) {
        if (son[i] >= kNodes) {
            freq[j] = static_cast<uint16_t>((freq[i] + 1) / 2);
            son[j] = son[i];
            ++j;
        }
    }
    for (int i = 0, n = kChars; n < kNodes; i += 2, ++n) {
        const uint16_t f = static_cast<uint16_t>(freq[i] + freq[i + 1]);
        int k = n - 1;
        while (f < freq[k]) --k;
        ++k;
        std::memmove(&freq[k + 1], &freq[k], static_cast<size_t>(n - k) * sizeof freq[0]);
        freq[k] = f;
        std::memmove(&son[k + 1], &son[k], static_cast<size_t>(n - k) * sizeof son[0]);
        son[k] = static_cast<int16_t>(i);
    }
    for (int i = 0; i < kNodes; ++i) {
        const int k = son[i];
        if (k >= kNodes)
            prnt[k] = static_cast<int16_t>(i);
        else
            prnt[k] = prnt[k + 1] = static_cast<int16_t>(i);
    }
}

// Counts symbol c and keeps the nodes sorted by count, swapping a node that
// outgrew its right neighbours with the last of them.
void Lh1Decoder::State::Update(int c) {
    if (freq[kRoot] == kMaxFreq) Rebuild();
    c = prnt[c + kNodes];
    do {
        const uint16_t k = ++freq[c];
        if (k > freq[c + 1]) {
            // The counts rise with the node number (the sentinel ends them):
            // the last node still below k.
            const int l = static_cast<int>(std::lower_bound(freq + c + 2, freq + kNodes + 1, k) - freq) - 1;
            freq[c] = freq[l];
            freq[l] = k;
            const int i = son[c];
            prnt[i] = static_cast<int16_t>(l);
            if (i < kNodes) prnt[i + 1] = static_cast<int16_t>(l);
            const int j = son[l];
            son[l] = static_cast<int16_t>(i);
            prnt[j] = static_cast<int16_t>(c);
            if (j < kNodes) prnt[j + 1] = static_cast<int16_t>(c);
            son[c] = static_cast<int16_t>(j);
            c = l;
        }
        c = prnt[c];
    } while (c != 0);
}

int Lh1Decoder::State::DecodeChar() {
    bits.Refill();
    int c = son[kRoot];
    while (c < kNodes) {
        if (bits.r.count == 0) bits.Refill();
        c = son[c + static_cast<int>(bits.r.Peek(1))];
        bits.r.Skip(1);
    }
    c -= kNodes;
    Update(c);
    return c;
}

unsigned Lh1Decoder::State::DecodePosition() {
    bits.Refill();
    unsigned i = bits.r.Peek(8);
    bits.r.Skip(8);
    const unsigned high = kPos.high[i];
    const unsigned more = kPos.bits[i] - 2u;  // the code took len of the 8 bits; 6 - (8 - len) more
    i = (i << more) | bits.r.Peek(more);
    bits.r.Skip(more);
    return (high << 6) | (i & 0x3F);
}

Lh1Decoder::Lh1Decoder() : s_(std::make_unique<State>()) {}
Lh1Decoder::~Lh1Decoder() = default;

DecodeResult Lh1Decoder::Decode(ByteSource& in, ByteSink& out, const DecodeParams& p) {
    error_ = 0;
    State& s = *s_;
    LzWindow& win = s.win;
    s.bits.Reset(in);
    win.Reset(out, p.unpacked_size, kRing);
    // The ring before the first byte: look-ahead room (zeros), then blanks.
    uint8_t ring[kRing];
    std::memset(ring, 0, kLookAhead);
    std::memset(ring + kLookAhead, ' ', kRing - kLookAhead);
    win.Prime(ring, kRing);
    s.Start();
    DecodeResult r = DecodeResult::Ok;
    while (!win.Done()) {
        if (win.NeedFlush() && !win.Flush()) {
            r = DecodeResult::WriteFailed;
            break;
        }
        const int c = s.DecodeChar();
        const size_t back = c < 256 ? 0 : s.DecodePosition() + 1;
        if (s.bits.PastEnd()) {
            // Nothing decoded from the padding past the input goes out.
            r = DecodeResult::Truncated;
            break;
        }
        if (c < 256) {
            *win.o++ = static_cast<uint8_t>(c);
        } else {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<unsigned>(c - 253), win.Left()));
            LzWindow::Copy(win.o, back, n);
            win.o += n;
        }
    }
    if (!win.Finish()) r = DecodeResult::WriteFailed;
    error_ = r == DecodeResult::WriteFailed ? err::WriteError : 0;
    return r;
}

}  // namespace vorpex
