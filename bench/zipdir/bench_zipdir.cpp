// Lists a ZIP of 200,000 entries with ListZipEntries and with Info-ZIP's
// "zipinfo -1" (the whole process), and reports entries per second for both.
//
//   bench_zipdir [entries] [runs]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tool/zipdir/unzip.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDosTime = 0;                                // 00:00:00
constexpr uint32_t kDosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;  // 2020-01-01
constexpr size_t kNameLen = 20;                                 // dNNN/file_NNNNNN.txt

void Put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
    Put32(s, static_cast<uint32_t>(v));
    Put32(s, static_cast<uint32_t>(v >> 32));
}

std::string Name(uint32_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "d%03u/file_%06u.txt", i / 1000, i);
    return buf;
}

// Writes empty stored entries, streaming, so the writer leaves no large heap
// behind to blur the memory figure. Returns the central directory's size.
uint64_t MakeArchive(const char* path, uint32_t entries) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        std::perror(path);
        std::exit(2);
    }
    std::string rec;
    for (uint32_t i = 0; i < entries; ++i) {
        rec.assign("PK\3\4", 4);
        Put16(rec, 20);
        Put16(rec, 0);
        Put16(rec, 0);
        Put16(rec, kDosTime);
        Put16(rec, kDosDate);
        Put32(rec, 0);
        Put32(rec, 0);
        Put32(rec, 0);
        Put16(rec, kNameLen);
        Put16(rec, 0);
        rec += Name(i);
        std::fwrite(rec.data(), 1, rec.size(), f);
    }
    const uint64_t dirOffset = static_cast<uint64_t>(entries) * (30 + kNameLen);
    uint64_t dirSize = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        rec.assign("PK\1\2", 4);
        Put16(rec, (3 << 8) | 20);
        Put16(rec, 20);
        Put16(rec, 0);
        Put16(rec, 0);
        Put16(rec, kDosTime);
        Put16(rec, kDosDate);
        Put32(rec, 0);
        Put32(rec, 0);
        Put32(rec, 0);
        Put16(rec, kNameLen);
        Put16(rec, 0);
        Put16(rec, 0);
        Put16(rec, 0);
        Put16(rec, 0);
        Put32(rec, 0100644u << 16);
        Put32(rec, i * (30 + static_cast<uint32_t>(kNameLen)));
        rec += Name(i);
        dirSize += rec.size();
        std::fwrite(rec.data(), 1, rec.size(), f);
    }
    // More than 65535 entries: the counts live in the Zip64 end record.
    const uint64_t zip64End = dirOffset + dirSize;
    rec.assign("PK\6\6", 4);
    Put64(rec, 44);
    Put16(rec, 45);
    Put16(rec, 45);
    Put32(rec, 0);
    Put32(rec, 0);
    Put64(rec, entries);
    Put64(rec, entries);
    Put64(rec, dirSize);
    Put64(rec, dirOffset);
    rec.append("PK\6\7", 4);
    Put32(rec, 0);
    Put64(rec, zip64End);
    Put32(rec, 1);
    rec.append("PK\5\6", 4);
    Put16(rec, 0);
    Put16(rec, 0);
    Put16(rec, std::min<uint32_t>(entries, 0xFFFF));
    Put16(rec, std::min<uint32_t>(entries, 0xFFFF));
    Put32(rec, static_cast<uint32_t>(dirSize));
    Put32(rec, static_cast<uint32_t>(dirOffset));
    Put16(rec, 0);
    std::fwrite(rec.data(), 1, rec.size(), f);
    std::fclose(f);
    return dirSize;
}

long PeakRssKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One "zipinfo -1 path" with its output thrown away; the wall time of the whole process.
double RunZipinfo(const char* path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char prog[] = "zipinfo";
    char one[] = "-1";
    std::string p(path);
    char* argv[] = {prog, one, p.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, prog, &actions, nullptr, argv, environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double t = Seconds(Clock::now() - start);
    posix_spawn_file_actions_destroy(&actions);
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t entries = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 200000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string path = "/tmp/bench_zipdir_" + std::to_string(getpid()) + ".zip";
    const uint64_t dirSize = MakeArchive(path.c_str(), entries);
    std::printf("archive: %s, %u entries, central directory %llu bytes\n", path.c_str(), entries,
                static_cast<unsigned long long>(dirSize));

    const long rssBefore = PeakRssKiB();
    double best = 1e9;
    int32_t listed = 0;
    uint64_t nameBytes = 0;
    for (int r = 0; r < runs; ++r) {
        nameBytes = 0;
        const auto start = Clock::now();
        listed = kavelin::ListZipEntries(path.c_str(), "*.*", [&](int32_t, kavelin::TZipEntryReport* rep) {
            if (rep->Status == kavelin::rsEntry) nameBytes += std::strlen(rep->Name);
        });
        best = std::min(best, Seconds(Clock::now() - start));
    }
    const long rssGrowth = PeakRssKiB() - rssBefore;
    if (listed != static_cast<int32_t>(entries)) {
        std::fprintf(stderr, "ListZipEntries gave %d, expected %u\n", listed, entries);
        return 1;
    }

    double bestZipinfo = 1e9;
    for (int r = 0; r < std::max(1, runs / 2 + 1); ++r) {
        const double t = RunZipinfo(path.c_str());
        if (t < 0) {
            std::fprintf(stderr, "zipinfo -1 failed (is Info-ZIP unzip installed?)\n");
            return 1;
        }
        bestZipinfo = std::min(bestZipinfo, t);
    }
    std::remove(path.c_str());

    const double ours = entries / best;
    const double theirs = entries / bestZipinfo;
    std::printf("ListZipEntries: %8.2f ms  %12.0f entries/s  (best of %d, %llu name bytes)\n", best * 1e3,
                ours, runs, static_cast<unsigned long long>(nameBytes));
    std::printf("zipinfo -1:     %8.2f ms  %12.0f entries/s  (whole process, best of %d)\n",
                bestZipinfo * 1e3, theirs, std::max(1, runs / 2 + 1));
    std::printf("ratio: %.1fx zipinfo's rate\n", ours / theirs);
    std::printf("peak RSS growth while listing: %ld KiB (central directory %llu KiB)\n", rssGrowth,
                static_cast<unsigned long long>(dirSize / 1024));
    return 0;
}
