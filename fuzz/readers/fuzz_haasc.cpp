#include "fuzz/readers/ha_fuzz.h"
#include "library/readers/haasc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return ha_fuzz::Run(vorpex::DecodeHaAsc, 1, data, size);
}
