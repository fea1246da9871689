// CRC-32 throughput against zlib's crc32 over the same 64 MiB, in one run.
// Usage: bench_crc32 [MiB] [rounds]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "library/base/crc.h"

namespace {

template <class F>
double TimeGBs(size_t bytes, F&& fn, uint32_t& result) {
    const auto t0 = std::chrono::steady_clock::now();
    result = fn();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return static_cast<double>(bytes) / s / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    std::vector<uint8_t> data(mib << 20);
    uint32_t seed = 1;
    for (auto& b : data) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }

    auto runOurs = [&] { return vorpex::Crc32Of(data.data(), data.size()); };
    auto runPeer = [&] {
        // zlib takes 32-bit lengths: feed it in 1 GiB pieces at most.
        uLong c = crc32(0L, Z_NULL, 0);
        for (size_t off = 0; off < data.size(); off += (1u << 30)) {
            const size_t n = std::min<size_t>(data.size() - off, 1u << 30);
            c = crc32(c, data.data() + off, static_cast<uInt>(n));
        }
        return static_cast<uint32_t>(c);
    };
    auto runSliced = [&] {
        uint32_t c = 0xFFFFFFFFu;
        vorpex::crc_detail::Crc32Sliced(data.data(), data.size(), c);
        return ~c;
    };
    // Rounds alternate between the three, so a busy machine slows all alike;
    // the best round of each counts.
    uint32_t ours = 0, peer = 0, sliced = 0;
    double gOurs = 0, gPeer = 0, gSliced = 0;
    for (int r = 0; r < rounds; ++r) {
        gOurs = std::max(gOurs, TimeGBs(data.size(), runOurs, ours));
        gPeer = std::max(gPeer, TimeGBs(data.size(), runPeer, peer));
        gSliced = std::max(gSliced, TimeGBs(data.size(), runSliced, sliced));
    }

    std::printf("CRC-32 over %zu MiB, best of %d rounds\n", mib, rounds);
    std::printf("  Crc32Update (%s): %6.2f GB/s  crc %08x\n",
                vorpex::crc_detail::HaveClmul() ? "clmul folding" : "slicing-by-8", gOurs, ours);
    std::printf("  slicing-by-8:           %6.2f GB/s  crc %08x\n", gSliced, sliced);
    std::printf("  zlib crc32:             %6.2f GB/s  crc %08x\n", gPeer, peer);
    std::printf("  ratio Crc32Update / zlib: %.2fx\n", gOurs / gPeer);
    if (ours != peer || sliced != peer) {
        std::printf("MISMATCH\n");
        return 1;
    }
    return 0;
}
