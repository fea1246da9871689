#include "library/base/crc.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORPEX_CRC_CLMUL 1
#endif

namespace vorpex {
namespace {

// Slicing-by-8 tables of a reflected CRC: t[0] is the classic byte table,
// t[s] the effect of a byte followed by s zero bytes.
template <class Word, uint32_t Poly>
struct SlicedTables {
    std::array<std::array<Word, 256>, 8> t{};
    constexpr SlicedTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ Poly : c >> 1;
            t[0][i] = static_cast<Word>(c);
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = static_cast<Word>((t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF]);
    }

    // Eight bytes a step, then the rest one at a time.
    uint32_t Update(const uint8_t* p, size_t count, uint32_t c) const {
        while (count >= 8) {
            uint32_t lo, hi;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + 4, 4);
            lo ^= c;
            c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
                t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
            p += 8;
            count -= 8;
        }
        while (count--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
        return c;
    }
};
constexpr SlicedTables<uint32_t, 0xEDB88320u> kCrc32{};
constexpr SlicedTables<uint16_t, 0xA001u> kCrc16{};

#ifdef VORPEX_CRC_CLMUL
// Folding constants, derived from the polynomial rather than written down.
//
// A 16-byte block loaded little-endian holds the message bits in order: bit i
// of the register is the coefficient of x^(127-i) (the first bit is the
// highest power). Its low quadword then holds the upper half H (x^64..x^127),
// the high quadword the lower half L (x^0..x^63), each bit-reversed.
//
// To move a block F bits further along the message we need
//   X * x^F = H * x^(64+F) + L * x^F  ==  H * (x^(64+F) mod P) + L * (x^F mod P)  (mod P),
// which has fewer than 128 bits, so it can simply be xor-ed onto the block
// that lies F bits later. The carry-less product of two bit-reversed 64-bit
// values comes out one place too high (its bit k is the coefficient of
// x^(126-k), read as x^(127-k)), so each constant is taken one power lower:
// K(N) = x^(N-1) mod P, bit-reversed into the top bits of a quadword
// (x^d lands on bit 63-d).
//
// XPowRefl(e) is x^e mod P in the reflected form of a Width-bit polynomial
// (bit i = x^(Width-1-i)); multiplying by x is a right shift with the
// reflected polynomial folded in. The same folding serves CRC-32 and CRC-16:
// only the constants differ.
template <unsigned Width, uint32_t Poly>
struct FoldConsts {
    static constexpr uint32_t XPowRefl(unsigned e) {
        uint32_t r = 1u << (Width - 1);  // x^0
        for (unsigned i = 0; i < e; ++i) r = (r & 1) ? (r >> 1) ^ Poly : r >> 1;
        return r;
    }
    static constexpr uint64_t K(unsigned n) { return static_cast<uint64_t>(XPowRefl(n - 1)) << (64 - Width); }
    // Four lanes of 128 bits: a fold spans 512 bits; lanes are merged 128 at a time.
    static constexpr uint64_t k512Hi = K(64 + 512), k512Lo = K(512);
    static constexpr uint64_t k128Hi = K(64 + 128), k128Lo = K(128);
    // The wide path: four 512-bit registers span 2048 bits a step.
    static constexpr uint64_t k2048Hi = K(64 + 2048), k2048Lo = K(2048);
};
using Crc32Fold = FoldConsts<32, 0xEDB88320u>;
using Crc16Fold = FoldConsts<16, 0xA001u>;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k) {
    // Low quadword (H) times the x^(64+F) constant, high quadword (L) times x^F.
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Folds 64 bytes a step in four lanes, then 16 at a time; what does not fill
// a block (and a short buffer) goes through the sliced tables.
template <class K, class Tables>
__attribute__((target("pclmul,sse4.1"))) uint32_t ClmulUpdate(const uint8_t* p, size_t count, uint32_t crc,
                                                             const Tables& tables) {
    if (count < 64) return tables.Update(p, count, crc);
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(K::k512Lo), static_cast<long long>(K::k512Hi));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(K::k128Lo), static_cast<long long>(K::k128Hi));
    auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };

    // The running value enters as an xor over the first message bits.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    count -= 64;
    while (count >= 64) {
        _mm_prefetch(reinterpret_cast<const char*>(p + 1024), _MM_HINT_T0);
        x0 = _mm_xor_si128(Fold(x0, k512), load(p));
        x1 = _mm_xor_si128(Fold(x1, k512), load(p + 16));
        x2 = _mm_xor_si128(Fold(x2, k512), load(p + 32));
        x3 = _mm_xor_si128(Fold(x3, k512), load(p + 48));
        p += 64;
        count -= 64;
    }
    __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
    x = _mm_xor_si128(Fold(x, k128), x2);
    x = _mm_xor_si128(Fold(x, k128), x3);
    while (count >= 16) {
        x = _mm_xor_si128(Fold(x, k128), load(p));
        p += 16;
        count -= 16;
    }
    // The 128-bit remainder is congruent to everything so far: its CRC from a
    // zero state is the state after all of it.
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return tables.Update(p, count, tables.Update(rest, 16, 0));
}

// 256 bytes a step in four 512-bit registers (each four 128-bit lanes folded
// at once), on processors with the wide carry-less multiply; the rest as
// ClmulUpdate does. Worth it from a few hundred bytes on.
#define VX_WIDE __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))
VX_WIDE inline __m512i load(const uint8_t* q) { return _mm512_loadu_si512(q); }
// a * k folded, xor b: one ternary logic joins the three.
VX_WIDE inline __m512i fold(__m512i a, __m512i k, __m512i b) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11), b,
                                     0x96);
}

template <class K, class Tables>
VX_WIDE uint32_t WideUpdate(const uint8_t* p, size_t count,
                                                                                uint32_t crc, const Tables& tables) {
    if (count < 512) return ClmulUpdate<K>(p, count, crc, tables);
    constexpr auto hi2048 = static_cast<long long>(K::k2048Hi), lo2048 = static_cast<long long>(K::k2048Lo);
    constexpr auto hi512 = static_cast<long long>(K::k512Hi), lo512 = static_cast<long long>(K::k512Lo);
    const __m512i k2048 = _mm512_set_epi64(lo2048, hi2048, lo2048, hi2048, lo2048, hi2048, lo2048, hi2048);
    const __m512i k512 = _mm512_set_epi64(lo512, hi512, lo512, hi512, lo512, hi512, lo512, hi512);
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(K::k128Lo), static_cast<long long>(K::k128Hi));
    __m512i x0 = _mm512_xor_si512(load(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i x1 = load(p + 64), x2 = load(p + 128), x3 = load(p + 192);
    p += 256;
    count -= 256;
    while (count >= 256) {
        x0 = fold(x0, k2048, load(p));
        x1 = fold(x1, k2048, load(p + 64));
        x2 = fold(x2, k2048, load(p + 128));
        x3 = fold(x3, k2048, load(p + 192));
        p += 256;
        count -= 256;
    }
    __m512i x = fold(x0, k512, x1);
    x = fold(x, k512, x2);
    x = fold(x, k512, x3);
    while (count >= 64) {
        x = fold(x, k512, load(p));
        p += 64;
        count -= 64;
    }
    alignas(64) __m128i lane[4];
    _mm512_store_si512(lane, x);
    __m128i y = lane[0];
    y = _mm_xor_si128(Fold(y, k128), lane[1]);
    y = _mm_xor_si128(Fold(y, k128), lane[2]);
    y = _mm_xor_si128(Fold(y, k128), lane[3]);
    while (count >= 16) {
        y = _mm_xor_si128(Fold(y, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
        count -= 16;
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), y);
    return tables.Update(p, count, tables.Update(rest, 16, 0));
}
#undef VX_WIDE
#endif

}  // namespace

namespace crc_detail {

void Crc32Bytewise(const void* buffer, size_t count, uint32_t& crc) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t c = crc;
    while (count--) c = kCrc32.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    crc = c;
}

void Crc32Sliced(const void* buffer, size_t count, uint32_t& crc) {
    crc = kCrc32.Update(static_cast<const uint8_t*>(buffer), count, crc);
}

#ifdef VORPEX_CRC_CLMUL
bool HaveClmul() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return have;
}

__attribute__((target("pclmul,sse4.1"))) void Crc32Clmul(const void* buffer, size_t count, uint32_t& crc) {
    crc = ClmulUpdate<Crc32Fold>(static_cast<const uint8_t*>(buffer), count, crc, kCrc32);
}

bool HaveWideClmul() {
    static const bool have = [] {
        __builtin_cpu_init();
        return HaveClmul() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
    }();
    return have;
}

void Crc32WideClmul(const void* buffer, size_t count, uint32_t& crc) {
    crc = WideUpdate<Crc32Fold>(static_cast<const uint8_t*>(buffer), count, crc, kCrc32);
}
#else
bool HaveClmul() { return false; }
void Crc32Clmul(const void* buffer, size_t count, uint32_t& crc) { Crc32Sliced(buffer, count, crc); }
bool HaveWideClmul() { return false; }
void Crc32WideClmul(const void* buffer, size_t count, uint32_t& crc) { Crc32Sliced(buffer, count, crc); }
#endif

}  // namespace crc_detail

uint32_t Crc32Byte(uint32_t crc, uint8_t b) { return kCrc32.t[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }

void Crc32Update(const void* buffer, size_t count, uint32_t& crc) {
    static const auto impl = crc_detail::HaveWideClmul() ? &crc_detail::Crc32WideClmul
                             : crc_detail::HaveClmul()   ? &crc_detail::Crc32Clmul
                                                         : &crc_detail::Crc32Sliced;
    impl(buffer, count, crc);
}

void Crc16Update(const void* buffer, size_t count, uint16_t& crc) {
    const auto* p = static_cast<const uint8_t*>(buffer);
#ifdef VORPEX_CRC_CLMUL
    static const bool clmul = crc_detail::HaveClmul();
    if (clmul) {
        crc = static_cast<uint16_t>(ClmulUpdate<Crc16Fold>(p, count, crc, kCrc16));
        return;
    }
#endif
    crc = static_cast<uint16_t>(kCrc16.Update(p, count, crc));
}

namespace crc_detail {
void Crc16Bytewise(const void* buffer, size_t count, uint16_t& crc) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint16_t c = crc;
    while (count--) c = static_cast<uint16_t>(kCrc16.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8));
    crc = c;
}
}  // namespace crc_detail

namespace {
// Polynomials over GF(2) in the reflected form: bit 31 is x^0.
uint32_t MulModP(uint32_t a, uint32_t b) {
    uint32_t p = 0;
    for (uint32_t m = 1u << 31; m && a; m >>= 1) {
        if (a & m) {
            p ^= b;
            a ^= m;
        }
        b = (b & 1) ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return p;
}

// x^(8n) modulo the polynomial, by squaring: x^(2^k) repeats every 32 steps.
uint32_t XPow8nModP(uint64_t n) {
    uint32_t square[32];
    square[0] = 1u << 30;  // x^1
    for (int k = 1; k < 32; ++k) square[k] = MulModP(square[k - 1], square[k - 1]);
    uint32_t p = 1u << 31;  // x^0
    unsigned k = 3;         // x^8 = x^(2^3)
    for (; n; n >>= 1, ++k)
        if (n & 1) p = MulModP(square[k & 31], p);
    return p;
}
}  // namespace

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
    return MulModP(XPow8nModP(lengthB), crcA) ^ crcB;
}

}  // namespace vorpex
