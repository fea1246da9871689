/* A program of someone else's on the installed libvorpex-engine: lists an
   archive, reads every entry (printing its size and a checksum of the data)
   and, given a directory, extracts the archive there.
     use_engine ARCHIVE [DIR]
   Exit status 0 when everything passed, 1 when an entry failed, 2 when the
   archive could not be opened. */
#include <stdint.h>
#include <stdio.h>
#include <vorpex_engine.h>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fputs("usage: use_engine ARCHIVE [DIR]\n", stderr);
        return 2;
    }
    vxe_archive* a = NULL;
    int rc = vxe_open_file(argv[1], &a);
    if (rc != VXE_OK) {
        fprintf(stderr, "%s: %s (%d)\n", argv[1], vxe_strerror(rc), rc);
        return 2;
    }
    printf("type %s\n", vxe_type_name(vxe_type(a)));
    int status = 0;
    const vxe_entry* e;
    while ((rc = vxe_next_entry(a, &e)) == VXE_OK) {
        if (e->flags & VXE_ENTRY_DIR) {
            printf("dir  %s\n", e->name);
            continue;
        }
        unsigned char buf[10000];
        uint64_t total = 0;
        uint32_t sum = 0;
        int64_t n;
        while ((n = vxe_read(a, buf, sizeof buf)) > 0) {
            for (int64_t i = 0; i < n; ++i) sum = sum * 31u + buf[i];
            total += (uint64_t)n;
        }
        if (n < 0) {
            printf("FAIL %s\n", vxe_error(a));
            status = 1;
        } else {
            printf("ok   %s %llu %08x %s\n", e->name, (unsigned long long)total, (unsigned)sum, e->method);
        }
    }
    if (rc != VXE_END) {
        printf("FAIL listing: %s\n", vxe_error(a));
        status = 1;
    }
    if (argc == 3 && (rc = vxe_extract(a, argv[2], NULL, VXE_X_OVERWRITE)) != VXE_OK) {
        printf("FAIL extract: %s\n", vxe_error(a));
        status = 1;
    }
    vxe_close(a);
    return status;
}
