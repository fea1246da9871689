// Inflates the same raw Deflate streams (zlib levels 1, 6, 9) of four data
// classes with our decoder, zlib and libdeflate, and prints MB/s of output.
// Ours runs three ways: into a sink that only copies (through the window, as
// when extracting to a file), into one that only folds the CRC-32 (through
// the window, as testing an entry does) and into one that offers its memory
// (as libdeflate's whole-buffer call gets). libdeflate runs whole-buffer,
// alone and followed by its CRC-32 of the output. Times are thread CPU time,
// best of 8 rounds.
// Usage: bench_inflate [corpus dir [class]]   (default $BENCH_DATA/corpus or
// /tmp/archbench/corpus; classes missing there are generated).
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/zip/inflate.h"

using Bytes = std::vector<uint8_t>;

namespace {

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Stand-ins when the corpus is absent: same four kinds, 8 MiB each.
Bytes Generate(const std::string& cls) {
    const size_t n = 8u << 20;
    std::mt19937 rng(7);
    Bytes b;
    b.reserve(n);
    if (cls == "random") {
        while (b.size() < n) b.push_back(static_cast<uint8_t>(rng()));
    } else if (cls == "binary") {
        while (b.size() < n) {
            uint32_t op = rng() % 4;
            uint32_t v = op == 0 ? rng() : (rng() % 64);
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
        }
    } else {
        static const char* text[] = {"the ", "of ", "and ", "archive ", "entry ", "window ", "\n", "data ", "is ", "a "};
        static const char* code[] = {"int ", "return ", "if (", ") {\n", "    ", "}\n", "const ", "size_t ", "n", ";\n"};
        const char** w = cls == "code" ? code : text;
        while (b.size() < n) {
            const char* s = w[rng() % 10];
            b.insert(b.end(), s, s + std::strlen(s));
        }
    }
    b.resize(n);
    return b;
}

Bytes RawDeflate(const Bytes& data, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

class BufferSink final : public vorpex::ByteSink {
public:
    BufferSink(Bytes& b, bool direct) : b_(b), direct_(direct) {}
    bool Put(const uint8_t* d, size_t n) override {
        if (n > b_.size() - pos_) return false;
        if (b_.data() + pos_ != d) std::memcpy(b_.data() + pos_, d, n);
        pos_ += n;
        return true;
    }
    uint8_t* Space(size_t& n) override {
        n = direct_ ? b_.size() - pos_ : 0;
        return direct_ ? b_.data() + pos_ : nullptr;
    }
    size_t pos_ = 0;

private:
    Bytes& b_;
    bool direct_;
};

// What testing an entry does with the output: the CRC and nothing else.
class CrcSink final : public vorpex::ByteSink {
public:
    bool Put(const uint8_t* d, size_t n) override {
        vorpex::Crc32Update(d, n, crc);
        pos_ += n;
        return true;
    }
    uint32_t crc = 0xFFFFFFFFu;
    size_t pos_ = 0;
};

template <class F>
double Seconds(F&& f) {
    // CPU time of this thread: other work on the machine does not count.
    timespec a, b;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    f();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : (std::getenv("BENCH_DATA") ? std::string(std::getenv("BENCH_DATA")) + "/corpus" : "/tmp/archbench/corpus");
    vorpex::zip::Inflater ours;
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    std::printf("%-7s %5s %6s %6s %6s %6s %6s %6s %6s | %7s %7s %7s %7s %7s\n", "class", "level", "ratio", "ours",
                "test", "direct", "zlib", "ld", "ld+crc", "ours/zl", "ours/ld", "test/ld", "t/ldcrc", "dir/ld");
    bool ok = true;
    double worst = 1e9, copyFloor = 0;
    const std::string only = argc > 2 ? argv[2] : "";
    for (const char* cls : {"text", "code", "binary", "random"}) {
        if (!only.empty() && only != cls) continue;
        Bytes data = ReadFile(dir + "/" + cls + ".bin");
        const char* origin = "corpus";
        if (data.empty()) {
            data = Generate(cls);
            origin = "generated";
        }
        for (int level : {1, 6, 9}) {
            Bytes z = RawDeflate(data, level);
            Bytes out(data.size());
            auto runOurs = [&] {
                vorpex::MemorySource src(z.data(), z.size());
                BufferSink sink(out, false);
                if (ours.Run(src, sink) != vorpex::zip::DecodeResult::Ok || sink.pos_ != data.size()) ok = false;
            };
            const uint32_t wantCrc = vorpex::Crc32Of(data.data(), data.size());
            auto runTest = [&] {
                vorpex::MemorySource src(z.data(), z.size());
                CrcSink sink;
                if (ours.Run(src, sink) != vorpex::zip::DecodeResult::Ok || sink.pos_ != data.size() ||
                    ~sink.crc != wantCrc)
                    ok = false;
            };
            auto runDirect = [&] {
                vorpex::MemorySource src(z.data(), z.size());
                BufferSink sink(out, true);
                if (ours.Run(src, sink) != vorpex::zip::DecodeResult::Ok || sink.pos_ != data.size()) ok = false;
            };
            auto runZlib = [&] {
                z_stream s{};
                inflateInit2(&s, -15);
                s.next_in = z.data();
                s.avail_in = static_cast<uInt>(z.size());
                s.next_out = out.data();
                s.avail_out = static_cast<uInt>(out.size());
                if (inflate(&s, Z_FINISH) != Z_STREAM_END) ok = false;
                inflateEnd(&s);
            };
            auto runLd = [&] {
                size_t actual = 0;
                if (libdeflate_deflate_decompress(ld, z.data(), z.size(), out.data(), out.size(), &actual) !=
                    LIBDEFLATE_SUCCESS)
                    ok = false;
            };
            auto runLdCrc = [&] {
                size_t actual = 0;
                if (libdeflate_deflate_decompress(ld, z.data(), z.size(), out.data(), out.size(), &actual) !=
                        LIBDEFLATE_SUCCESS ||
                    libdeflate_crc32(0, out.data(), actual) != wantCrc)
                    ok = false;
            };
            runOurs();
            if (out != data) ok = false;
            std::fill(out.begin(), out.end(), 0);
            runDirect();
            if (out != data) ok = false;
            // Round by round, who goes first rotating, so that a busy machine
            // slows all alike; the best round of each counts.
            double tOurs = 1e9, tTest = 1e9, tDirect = 1e9, tZlib = 1e9, tLd = 1e9, tLdCrc = 1e9;
            for (int round = 0; round < 8; ++round) {
                for (int k = 0; k < 6; ++k) {
                    switch ((round + k) % 6) {
                    case 0: tOurs = std::min(tOurs, Seconds(runOurs)); break;
                    case 1: tTest = std::min(tTest, Seconds(runTest)); break;
                    case 2: tDirect = std::min(tDirect, Seconds(runDirect)); break;
                    case 3: tZlib = std::min(tZlib, Seconds(runZlib)); break;
                    case 4: tLd = std::min(tLd, Seconds(runLd)); break;
                    default: tLdCrc = std::min(tLdCrc, Seconds(runLdCrc)); break;
                    }
                }
            }
            double mb = static_cast<double>(data.size()) / 1e6;
            double ratio = static_cast<double>(z.size()) / static_cast<double>(data.size());
            std::printf("%-7s %5d %5.1f%% %6.0f %6.0f %6.0f %6.0f %6.0f %6.0f | %6.2fx %6.2fx %6.2fx %6.2fx %6.2fx  (%s)\n",
                        cls, level, ratio * 100, mb / tOurs, mb / tTest, mb / tDirect, mb / tZlib, mb / tLd,
                        mb / tLdCrc, tZlib / tOurs, tLd / tOurs, tLd / tTest, tLdCrc / tTest, tLd / tDirect, origin);
            worst = std::min(worst, tZlib / tOurs);
        }
        if (std::string(cls) == "random") {
            // Stored data cost at least one copy into the caller's buffer:
            // the same bytes copied once, in the pieces a sink receives.
            Bytes out(data.size());
            auto runCopy = [&] {
                for (size_t at = 0; at < data.size(); at += 0x8000)
                    std::memcpy(out.data() + at, data.data() + at, std::min<size_t>(0x8000, data.size() - at));
            };
            double tCopy = 1e9;
            for (int round = 0; round < 8; ++round) tCopy = std::min(tCopy, Seconds(runCopy));
            copyFloor = static_cast<double>(data.size()) / 1e6 / tCopy;
        }
    }
    libdeflate_free_decompressor(ld);
    std::printf("MB/s of output; ratio = compressed/original. ours: through the window into a copying sink;\n"
                "test: through the window, CRC-32 only; direct: into the sink's memory; ld: libdeflate whole-buffer,\n"
                "ld+crc: the same and its CRC-32. Slowest ours/zlib: %.2fx\n", worst);
    std::printf("A plain copy of the random class in 0x8000 pieces: %.0f MB/s\n", copyFloor);
    if (!ok) std::printf("MISMATCH: a decoder failed or produced wrong output\n");
    return ok ? 0 : 1;
}
