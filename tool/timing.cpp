#include "tool/timing.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace kavelin::timing {

namespace {

double Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Start of the process in the same clock, read from /proc/self/stat.
double ProcessStart() {
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (f == nullptr) return Now();
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // Field 22 (start time in clock ticks since boot) follows the ")" closing the name.
    const char* p = nullptr;
    for (size_t i = n; i-- > 0;)
        if (buf[i] == ')') {
            p = buf + i + 1;
            break;
        }
    if (p == nullptr) return Now();
    unsigned long long value = 0;
    for (int field = 3; field <= 22 && *p != '\0'; ++field) {
        while (*p == ' ') ++p;
        value = std::strtoull(p, const_cast<char**>(&p), 10);
        if (field != 22) while (*p != ' ' && *p != '\0') ++p;
    }
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    // CLOCK_BOOTTIME and CLOCK_MONOTONIC differ by the time spent suspended.
    const double offset = Now() - (static_cast<double>(boot.tv_sec) * 1e3 + static_cast<double>(boot.tv_nsec) / 1e6);
    return static_cast<double>(value) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK)) + offset;
}

}  // namespace

void Mark(const char* step) {
    static const bool on = [] {
        const char* v = std::getenv("KAVELIN_TIMING");
        return v != nullptr && *v != '\0' && *v != '0';
    }();
    if (!on) return;
    static double last = ProcessStart();
    const double now = Now();
    std::fprintf(stderr, "kavelin timing: %-12s %8.2f ms\n", step, now - last);
    last = now;
}

}  // namespace kavelin::timing
