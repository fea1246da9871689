// AES entries through TUnZIP in test mode: the seeds are encrypted with
// "secret", so mutations reach the decryption, the methods inside and the
// authentication code, not only the password verifier.
#include <cstdint>

#include "fuzz/readers/reader_fuzz.h"
#include "library/base/runstate.h"
#include "library/zip/unzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorpex::TUnZIP z;
    vorpex::RunCtx().SfxZipOffset = 0;
    fuzzreaders::TestBytes(z, vorpex::atZIP, data, size, 1, ".zip");
    return 0;
}
