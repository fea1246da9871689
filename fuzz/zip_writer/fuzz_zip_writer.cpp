// Arbitrary bytes as the existing archive the writer extends or deletes
// from: the end-record search, the central walk and the raw copy of old
// entries all read untrusted bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "library/base/runstate.h"
#include "library/zip/zipper.h"

namespace {
void QuietBox(vorpex::MsgKind, const std::string&, const std::string&) {}

// A private folder with the one file the add job takes; removed at exit.
char g_dir[] = "/tmp/fuzz_zip_writer_XXXXXX";
char g_file[sizeof g_dir + 8];

void RemoveDir() {
    ::unlink(g_file);
    ::rmdir(g_dir);
}

const char* Dir() {
    static const bool made = [] {
        if (!mkdtemp(g_dir)) std::abort();
        std::snprintf(g_file, sizeof g_file, "%s/add.txt", g_dir);
        FILE* f = std::fopen(g_file, "wb");
        if (!f) std::abort();
        std::fputs("a file the writer adds, a file the writer adds\n", f);
        std::fclose(f);
        std::atexit(RemoveDir);
        return true;
    }();
    return made ? g_dir : nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vorpex::SetMessageBoxHandler(QuietBox);
    const std::string archive = std::string(Dir()) + "/archive.zip";
    FILE* f = std::fopen(archive.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    // Naming the archive makes its folder current: go back afterwards, since
    // the fuzzer reads its corpus by relative paths.
    const std::string cwd = vorpex::GetCurrentDir();
    vorpex::TZip z;
    z.SetArchiveFile(archive);
    z.SetDefaultDir(Dir());
    const uint8_t pick = size ? data[size - 1] : 0;
    z.Switch = pick % 3 == 0 ? vorpex::swDelete : pick % 3 == 1 ? vorpex::swAdd : vorpex::swRead;
    z.AddFileSpec(z.Switch == vorpex::swDelete ? "*a*" : "add.txt");
    z.SetCompressMethod(pick & 8 ? vorpex::mtStore : vorpex::mtDeflate);
    int reads = 0;
    z.OnRead = [&](vorpex::TObject*, int64_t, int) { ++reads; };
    z.Execute();
    // Nothing of the run may stay behind.
    if (!vorpex::RunCtx().TempArchiveName.empty() || !vorpex::RunCtx().TempWorkName.empty()) std::abort();
    ::unlink(archive.c_str());
    vorpex::SetCurrentDir(cwd);
    return reads < 0;
}
