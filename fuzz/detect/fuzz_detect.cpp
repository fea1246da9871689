// Type detection over arbitrary bytes: plain files, executables (string
// resources, image end, section end, ZIP tail, the end of an ELF image), the
// tar test and the PAK check.
#include <cstddef>
#include <cstdint>

#include "library/detect/detect.h"
#include "library/detect/peres.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vorpex;
    MemoryReader r(data, size);
    const int buf = size ? 2000 + (data[size - 1] << 7) : 2000;  // 2000..34640
    DetectResult a = DetectArcType(r, "archive.tar", buf);
    DetectResult b = DetectArcType(r, "archive.bin", 0);
    (void)a;
    (void)b;
    for (unsigned id = 0; id < 20; ++id) (void)PeStringResource(r, id, 5);
    (void)PeOverlayOffset(r);
    (void)ElfImageEnd(r);
    return 0;
}
