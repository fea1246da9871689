// Reading through the C interface (libvorpex-engine.so).
//   bench_engine read FILE          every entry into memory, once (for the
//                                   whole-process comparison with vorpex t)
//   bench_engine pair A B [ROUNDS]  A then B on one thread, against A and B
//                                   on two threads at once; best round each
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "vorpex_engine.h"

namespace {

// Every entry's data into the caller's memory, 1 MiB at a time (a buffer
// kept from entry to entry, as a program that processes the data as it
// comes would); false when anything failed.
bool ReadAll(const char* path, uint64_t& bytes) {
    vxe_archive* a = nullptr;
    if (vxe_open_file(path, &a) != VXE_OK) return false;
    bool ok = true;
    const vxe_entry* e = nullptr;
    int rc;
    static thread_local std::vector<unsigned char> data(size_t{1} << 20);
    while ((rc = vxe_next_entry(a, &e)) == VXE_OK) {
        if (e->flags & VXE_ENTRY_DIR) continue;
        int64_t n;
        while ((n = vxe_read(a, data.data(), data.size())) > 0) bytes += static_cast<uint64_t>(n);
        if (n < 0) {
            std::fprintf(stderr, "%s: %s\n", path, vxe_error(a));
            ok = false;
        }
    }
    if (rc != VXE_END) ok = false;
    vxe_close(a);
    return ok;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "read" && argc == 3) {
        uint64_t bytes = 0;
        return ReadAll(argv[2], bytes) ? 0 : 1;
    }
    if (mode != "pair" || argc < 4 || argc > 5) {
        std::fputs("usage: bench_engine read FILE | pair A B [ROUNDS]\n", stderr);
        return 2;
    }
    const int rounds = argc == 5 ? std::stoi(argv[4]) : 5;
    double bestSeq = 1e9, bestPar = 1e9;
    uint64_t bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        // Who goes first alternates, so that neither profits from a quiet spell.
        for (int k = 0; k < 2; ++k) {
            if ((r + k) % 2 == 0) {
                uint64_t b = 0;
                const auto t = std::chrono::steady_clock::now();
                const bool ok = ReadAll(argv[2], b) && ReadAll(argv[3], b);
                bestSeq = std::min(bestSeq, Seconds(t));
                bytes = b;
                if (!ok) return 1;
            } else {
                uint64_t b1 = 0, b2 = 0;
                bool ok1 = false, ok2 = false;
                const auto t = std::chrono::steady_clock::now();
                std::thread one([&] { ok1 = ReadAll(argv[2], b1); });
                std::thread two([&] { ok2 = ReadAll(argv[3], b2); });
                one.join();
                two.join();
                bestPar = std::min(bestPar, Seconds(t));
                if (!ok1 || !ok2) return 1;
            }
        }
    }
    std::printf("%-34s %8.3f s %9.1f MB/s\n", "one after the other", bestSeq, bytes / bestSeq / 1e6);
    std::printf("%-34s %8.3f s %9.1f MB/s   %.2fx of one after the other\n", "two threads at once", bestPar,
                bytes / bestPar / 1e6, bestPar / bestSeq);
    return 0;
}
