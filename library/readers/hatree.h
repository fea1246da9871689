// The adaptive frequency tables of HA's ASC method: a complete binary tree
// of counts over N symbols (N a power of two), leaves at N..2N-1, each inner
// node the sum of its two children, so that a symbol's cumulative count and
// the symbol under a target are both found in log N steps.
#pragma once
#include <cstdint>

namespace vorpex::ha {

template <unsigned N>
class FreqTree {
    static_assert((N & (N - 1)) == 0 && N >= 2, "a power of two");

public:
    void Fill(uint16_t each) {
        for (unsigned i = N; i < 2 * N; ++i) t_[i] = each;
        Sum();
    }
    uint16_t Total() const { return t_[1]; }
    uint16_t Count(unsigned sym) const { return t_[N + sym]; }

    // Adds step along sym's path; halves every count once the total reaches limit.
    void Add(unsigned sym, uint16_t step, uint16_t limit) {
        for (unsigned i = N + sym; i; i >>= 1) t_[i] = static_cast<uint16_t>(t_[i] + step);
        if (t_[1] >= limit) Halve();
    }
    // Takes sym out (its count to 0).
    void Clear(unsigned sym) {
        const uint16_t c = t_[N + sym];
        for (unsigned i = N + sym; i; i >>= 1) t_[i] = static_cast<uint16_t>(t_[i] - c);
    }
    // The symbol whose cumulative range holds target; below receives the
    // counts of the symbols before it.
    unsigned Find(uint32_t target, uint32_t& below) const {
        unsigned node = 1;
        below = 0;
        while (node < N) {
            node <<= 1;
            if (below + t_[node] <= target) {
                below += t_[node];
                ++node;
            }
        }
        return node - N;
    }

private:
    void Halve() {
        for (unsigned i = N; i < 2 * N; ++i)
            if (t_[i] > 1) t_[i] >>= 1;
        Sum();
    }
    void Sum() {
        for (unsigned i = N - 1; i; --i) t_[i] = static_cast<uint16_t>(t_[2 * i] + t_[2 * i + 1]);
    }

    uint16_t t_[2 * N] = {};
};

}  // namespace vorpex::ha
