#include "fuzz/readers/reader_fuzz.h"
#include "library/readers/unha.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorpex::TUnHA x;
    fuzzreaders::TestBytes(x, vorpex::atHA, data, size);
    return 0;
}
