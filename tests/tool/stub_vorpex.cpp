// A stand-in for libvorpex.so that never returns from an extraction: it
// writes the manifest, tells the test where (the file named by
// KAVELIN_STUB_READY) and waits to be killed. Loaded only by copies of
// kavelin the signal test makes.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) void _Extract(void*, const char*, const char*, const char* target,
                                                              const char*, int32_t, int32_t) {
    const std::string dir = std::string(target) + "/META-INF";
    ::mkdir(dir.c_str(), 0700);
    const int out = ::open((dir + "/MANIFEST.MF").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (out >= 0) {
        (void)!::write(out, "MIDlet-Name: Stub\r\n", 19);
        ::close(out);
    }
    if (const char* ready = std::getenv("KAVELIN_STUB_READY")) {
        const int fd = ::open(ready, O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (fd >= 0) {
            (void)!::write(fd, target, std::string(target).size());
            ::close(fd);
        }
    }
    for (;;) ::pause();
}
