// AES entries through TUnZIP in test mode: the seeds are encrypted with
// "secret", so mutations reach the decryption, the methods inside and the
// authentication code, not only the password verifier.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "library/base/runstate.h"
#include "library/zip/unzip.h"

namespace {
void QuietBox(vorpex::MsgKind, const std::string&, const std::string&) {}

const std::string& ArchivePath() {
    static const std::string path = "/tmp/fuzz_zip_aes_" + std::to_string(getpid()) + ".zip";
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorpex::SetMessageBoxHandler(QuietBox);
    const std::string& path = ArchivePath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    vorpex::TUnZIP z;
    z.SetArchiveFile(path);
    z.SetDetectedType(vorpex::atZIP);
    vorpex::RunCtx().SfxZipOffset = 0;
    z.SetExtractDir("/nonexistent-fuzz-target/");
    z.SetPasswords({"wrong", "secret"});
    try {
        z.Test();
    } catch (const vorpex::Exception&) {
        // Input/output errors pass on by design; nothing else may escape.
    }
    unlink(path.c_str());
    return 0;
}
