// Decodes every shrunk, reduced and imploded entry of the zip-legacy corpus in
// memory, over and over, and prints MB/s of output per method.
// Usage: bench_legacy [seconds per method, default 1]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/zip/explode.h"
#include "library/zip/unreduce.h"
#include "library/zip/unshrink.h"
#include "tests/zip_legacy/support.h"

using namespace vorpex;
using namespace vorpex::zip;
using Clock = std::chrono::steady_clock;

namespace {

class NullSink final : public ByteSink {
public:
    bool Put(const uint8_t* data, size_t n) override {
        if (check) Crc32Update(data, n, crc);
        total += n;
        return true;
    }
    bool check = false;
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t total = 0;
};

struct Entry {
    const std::vector<uint8_t>* file;
    legacy_test::ZipEntry e;
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const std::string dir = std::string(VORPEX_FIXTURES) + "/corpus/zip-legacy/";
    std::vector<std::unique_ptr<std::vector<uint8_t>>> files;
    std::map<int, std::vector<Entry>> by_method;
    for (const auto& a : legacy_test::ReadManifest(dir + "MANIFEST.jsonl")) {
        files.push_back(std::make_unique<std::vector<uint8_t>>(legacy_test::ReadFile(dir + a["archive"].str)));
        auto entries = legacy_test::ReadZipDirectory(*files.back());
        if (!entries) {
            std::fprintf(stderr, "unreadable: %s\n", a["archive"].str.c_str());
            return 1;
        }
        for (const auto& e : *entries)
            if (e.method >= 1 && e.method <= 6) by_method[e.method].push_back({files.back().get(), e});
    }

    auto shrink = std::make_unique<Unshrinker>();
    auto reduce = std::make_unique<Unreducer>();
    auto explode = std::make_unique<Exploder>();
    static const char* const kNames[] = {"", "unshrink", "unreduce f1", "unreduce f2",
                                         "unreduce f3", "unreduce f4", "explode"};
    std::printf("%-12s %8s %10s %8s %9s\n", "method", "entries", "MB/round", "rounds", "MB/s");
    int status = 0;
    for (const auto& group : by_method) {
        const int method = group.first;
        const std::vector<Entry>& entries = group.second;
        auto decode_all = [&](bool check) {
            uint64_t out_bytes = 0;
            for (const auto& [file, e] : entries) {
                MemorySource in(file->data() + e.data, e.packed);
                NullSink out;
                out.check = check;
                DecodeParams p;
                p.method = e.method;
                p.flags = e.flags;
                p.unpacked_size = e.unpacked;
                DecodeResult r = method == 1   ? shrink->Decode(in, out, p)
                                 : method == 6 ? explode->Decode(in, out, p)
                                               : reduce->Decode(in, out, p);
                if (check && (r != DecodeResult::Ok || ~out.crc != e.crc)) {
                    std::fprintf(stderr, "%s: %s does not decode\n", kNames[method], e.name.c_str());
                    status = 1;
                }
                out_bytes += out.total;
            }
            return out_bytes;
        };
        const uint64_t per_round = decode_all(true);
        int rounds = 0;
        auto t0 = Clock::now();
        double elapsed = 0;
        do {
            decode_all(false);
            ++rounds;
            elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        } while (elapsed < seconds || rounds < 3);
        const double mb = per_round / 1e6;
        std::printf("%-12s %8zu %10.2f %8d %9.1f\n", kNames[method], entries.size(), mb, rounds,
                    mb * rounds / elapsed);
    }
    return status;
}
