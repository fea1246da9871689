#include "fuzz/readers/arczoo_fuzz.h"
#include "library/base/errors.h"
#include "library/readers/hahsc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return arczoo_fuzz::Run(vorpex::DecodeHaHsc, data, size, 2, 1, {vorpex::err::BadBlock});
}
