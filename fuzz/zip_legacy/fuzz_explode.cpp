#include <memory>

#include "fuzz/zip_legacy/fuzz_common.h"
#include "library/zip/explode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One decoder for all inputs: what one entry leaves must not matter to the next.
    static auto decoder = std::make_unique<vorpex::zip::Exploder>();
    return legacy_fuzz::Run(*decoder, data, size, 6, 1, 6);
}
