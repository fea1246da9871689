// The C interface on any bytes: open from memory, walk, read some entries
// whole and some in part (the hand-off between the threads), skip the rest.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/engine/vorpex_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vxe_archive* a = nullptr;
    if (vxe_open_memory(data, size, &a) != VXE_OK) return 0;
    vxe_add_password(a, "password");
    std::vector<uint8_t> buf(4096);
    const vxe_entry* e = nullptr;
    unsigned k = 0;
    while (vxe_next_entry(a, &e) == VXE_OK && k < 64) {
        // The piece size and whether to read at all come from the input.
        const uint8_t pick = size ? data[k % size] : 0;
        ++k;
        if (pick % 4 == 0) continue;
        const size_t piece = 1 + pick % buf.size();
        int64_t n;
        int pieces = 0;
        while ((n = vxe_read(a, buf.data(), piece)) > 0)
            if (pick % 4 == 1 && ++pieces == 2) break;  // left half read
    }
    vxe_close(a);
    return 0;
}
