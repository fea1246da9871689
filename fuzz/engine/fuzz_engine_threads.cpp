// vxe_run on one thread and on three over the same bytes: the events, in
// order, and the result must be the same (a test run; nothing is written).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "library/engine/vorpex_engine.h"

namespace {

void Add(void* u, const std::string& line) { static_cast<std::string*>(u)->append(line).push_back('\n'); }

std::string Run(const uint8_t* data, size_t size, int threads) {
    std::string log;
    vxe_archive* a = nullptr;
    if (vxe_open_memory(data, size, &a) != VXE_OK) return log;
    vxe_add_password(a, "password");
    vxe_set_threads(a, threads);
    vxe_events ev{};
    ev.user = &log;
    ev.begin = [](void* u, const char* name) { Add(u, std::string("b ") + name); };
    ev.end = [](void* u, const char* name, int passed) { Add(u, std::string("e ") + name + " " + std::to_string(passed)); };
    ev.failure = [](void* u, int kind, const char* name, int code, const char* text) {
        Add(u, "f " + std::to_string(kind) + " " + name + " " + std::to_string(code) + " " + text);
    };
    const int rc = vxe_run(a, VXE_RUN_TEST, nullptr, nullptr, 0, &ev);
    Add(&log, "rc " + std::to_string(rc));
    vxe_close(a);
    return log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (Run(data, size, 1) != Run(data, size, 3)) std::abort();
    return 0;
}
