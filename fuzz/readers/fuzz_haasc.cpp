#include "fuzz/readers/arczoo_fuzz.h"
#include "library/base/errors.h"
#include "library/readers/haasc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return arczoo_fuzz::Run(vorpex::DecodeHaAsc, data, size, 1, 1, {vorpex::err::BadBlock});
}
