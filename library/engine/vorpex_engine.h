/* libvorpex-engine: reading archives from a program of your own.

   Open an archive by path or from memory, walk its entries, read each
   entry's data in pieces of your choosing, or extract it into a directory.
   The library never shows a window, never asks a question of its own
   (vxe_on_password lets a caller answer one) and never writes to standard
   output or standard error; every failure comes back as a code with a
   message.

   Threads: any number of archives may be open and used at once, on any
   number of threads. One archive handle is used by one thread at a time
   (calls on the same handle from two threads at once must be serialised by
   the caller; vxe_cancel is the exception); it may move between threads
   between calls. Reading runs the
   archive's decoder on the calling thread, inside vxe_read, on a stack of
   the handle's own (8 MiB of address space, used as needed): each piece the
   decoder makes is copied straight into the caller's buffer, so that reading
   an entry never holds it whole in memory. vxe_run and vxe_extract run on
   the calling thread too, unless vxe_set_threads asks for more.

   Strings: UTF-8, zero-terminated. Entry records and their strings belong
   to the archive handle and stay valid until vxe_close; the text of
   vxe_error until the next call on the handle. Strings the caller passes
   are copied before the call returns.

   Codes: 0 is success. VXE_END (1) ends the walk. Every failure is a
   positive code: either one of the library's own below (2..99) or one of
   the archive components' codes (25102..26999, e.g. 25118 "File fails CRC
   check", 25139 for an archive type that cannot be read). vxe_strerror gives
   the text of a code; vxe_error gives the message of the last failure on a
   handle, naming the entry where there is one. */
#ifndef VORPEX_ENGINE_H
#define VORPEX_ENGINE_H
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VXE_OK 0
#define VXE_END 1          /* vxe_next_entry: no more entries */
#define VXE_E_ARG 2        /* a null pointer or a bad argument */
#define VXE_E_STATE 3      /* not allowed now (e.g. a password after reading began) */
#define VXE_E_NOMEM 4      /* out of memory */
#define VXE_E_OPEN 5       /* the file cannot be opened or read */
#define VXE_E_NODATA 6     /* the current entry has no data the reader offers */
#define VXE_E_FAILED 7     /* the entry failed without a more precise code */
#define VXE_E_STOPPED 8    /* vxe_run: the run stopped at a failure it already reported */
#define VXE_E_CANCELLED 9  /* vxe_run: ended by vxe_cancel */
/* Component codes used here: 25118 CRC (or BLAKE2sp) mismatch, 25114 a
   refused write, 25134 an output that cannot be made, 25139 a type whose
   entries cannot be read this way (vxe_read and vxe_extract refuse HA and
   PAK, which vxe_run reads), 25200 a method this library does not decode
   (PAK's methods 10 and 11, for one), 25190 no password opens the entry. */

/* Entry flags. */
#define VXE_ENTRY_DIR 1u
#define VXE_ENTRY_ENCRYPTED 2u

/* Extraction flags. */
#define VXE_X_OVERWRITE 1u  /* replace existing files (default: keep them, the entry is skipped) */
#define VXE_X_FLAT 2u       /* drop the stored directories */
#define VXE_X_EXEC 4u       /* keep execute bits (default: never set; set-id bits never) */

typedef struct vxe_archive vxe_archive;

/* One entry as the archive's headers describe it. */
typedef struct vxe_entry {
    const char* name;      /* UTF-8 path, "/" between directories, as listed */
    uint64_t size;         /* unpacked size as declared */
    uint64_t packed_size;
    const char* method;    /* the method's name, as `vorpex l` shows it */
    int year, month, day, hour, minute, second; /* as stored (local time) */
    uint32_t crc;          /* stored CRC-32 (CRC-16 for some formats) */
    unsigned flags;        /* VXE_ENTRY_DIR, VXE_ENTRY_ENCRYPTED */
    int type;              /* the archive's type (vxe_type) */
} vxe_entry;

/* Opens the file at path. The type is found as `vorpex l` finds it,
   self-extracting archives included. On success *out is a new handle that
   vxe_close frees; on failure *out is NULL and the code says why (VXE_E_OPEN,
   25139 for a type that cannot be read, 25202 for no archive at all). */
int vxe_open_file(const char* path, vxe_archive** out);

/* Opens size bytes at data. The bytes are copied into an anonymous file of
   the process before the call returns; the caller may free them at once. */
int vxe_open_memory(const void* data, size_t size, vxe_archive** out);

/* Adds a password to try, in the order given (several may be added); only
   before the first vxe_read or vxe_extract of the handle (else VXE_E_STATE).
   Without passwords an encrypted entry fails with 25190. Encrypted RAR
   headers are walked with the first of the passwords added before the first
   vxe_next_entry that opens them; without one, vxe_next_entry gives 25190.
   Where a wrong
   password shows only at the entry's end (RAR before 5.0), the first 1 MiB
   of an encrypted entry is held back until the entry ends; a longer entry
   whose first password proves wrong after data were read fails with
   VXE_E_FAILED rather than mixing the two decodings. */
int vxe_add_password(vxe_archive* a, const char* password);

/* The archive's type: a value of the component enumeration (4 ARC ... 26 ZOO;
   see vorpex_engine(3)), and its name ("ZIP", "RAR", ...; static text). */
int vxe_type(const vxe_archive* a);
const char* vxe_type_name(int type);

/* Moves to the next entry (the first on the first call) and points *entry at
   its record. The headers are walked on the first call. VXE_END after the last one; a damaged header gives its code
   after the entries before it. An entry whose data was not read is skipped
   without decoding where the format allows it (solid archives decode what
   lies before the next entry read). */
int vxe_next_entry(vxe_archive* a, const vxe_entry** entry);

/* Reads up to size (> 0) bytes of the current entry's data into buf. Returns the
   number of bytes (> 0), 0 at the end of the data once the entry's check
   (CRC, BLAKE2sp) passed, or -code on failure: a damaged or incomplete entry
   always ends in a failure, never in 0. Directories end at once with 0; an
   entry the reader does not offer (a link, a name no file can have) gives
   -VXE_E_NODATA. */
int64_t vxe_read(vxe_archive* a, void* buf, size_t size);

/* Extracts every entry matching mask (NULL or "" for all; * and ? in any
   letter case) into dir, which is made when missing. Nothing is written
   outside dir or through a symbolic link inside it, stored names cannot
   climb out of it, no entry writes more than it declares, files get no
   execute bits without VXE_X_EXEC and never set-id bits. Runs on the calling
   thread; independent of the walk. Returns 0 when every entry passed, else the
   code of the first failure (vxe_error tells which entry). */
int vxe_extract(vxe_archive* a, const char* dir, const char* mask, unsigned flags);

/* ---- A whole run with events (what `vorpex t` and `vorpex x` use) ---- */

#define VXE_RUN_TEST 0     /* decode and check every entry; nothing is written */
#define VXE_RUN_EXTRACT 1  /* into dir, with every rule of vxe_extract */
#define VXE_RUN_DATA 2     /* every entry's data to events->data, one after another */

/* Kinds of vxe_events.failure. */
#define VXE_FAIL_RUN 0      /* the run's report; name "" when the archive itself failed */
#define VXE_FAIL_MESSAGE 1  /* a decoder's message; code 0 when its text has no code */

/* Every member may be NULL. Names are the entries' output paths relative to
   dir, as `vorpex t` prints them. The calls come on the thread that called
   vxe_run, in the order of the run, and must not call back into the handle. */
typedef struct vxe_events {
    void* user;
    /* An entry begins. */
    void (*begin)(void* user, const char* name);
    /* An entry's data ended; passed is 0 when its check (CRC, BLAKE2sp) failed.
       NULL: a failed check comes as a failure (25118) where the format
       reports one then. */
    void (*end)(void* user, const char* name, int passed);
    /* A failure: inside the entry that began last, or (name given, no begin
       before it) an entry that failed before its data, or the archive's own
       (name ""). 26999 "Nothing to do" comes when the mask took nothing. */
    void (*failure)(void* user, int kind, const char* name, int code, const char* text);
    /* VXE_RUN_EXTRACT: the output file exists; nonzero replaces it, 0 skips
       the entry (its failure 26900 "Skipped File" follows). NULL: VXE_X_OVERWRITE
       decides. */
    int (*replace)(void* user, const char* name);
    /* How far the current entry is, 0..100. */
    void (*progress)(void* user, const char* name, int percent);
    /* VXE_RUN_DATA: a piece of the current entry's data; 0 refuses it,
       which fails the entry with 25114. */
    int (*data)(void* user, const void* bytes, size_t size);
} vxe_events;

/* Runs every entry matching mask (NULL or "" for all) in the archive's own
   order, on the calling thread (see vxe_set_threads), telling each through events. dir: the
   target of VXE_RUN_EXTRACT; for the other modes the root the names are
   given under (NULL: any). flags: VXE_X_FLAT, VXE_X_EXEC,
   VXE_X_OVERWRITE. The passwords added are tried in turn, then the
   question of vxe_on_password, if any.
   Returns 0 when the run reached its end (the events gave each entry's
   verdict), VXE_E_STOPPED when it stopped at a failure given through
   failure (vxe_error has its text), VXE_E_CANCELLED when vxe_cancel ended
   it, 25139 for a type whose entries cannot be run this way, another
   code (with vxe_error) for a failure outside the run. Independent of the
   walk; fixes the passwords like vxe_read. */
int vxe_run(vxe_archive* a, int mode, const char* dir, const char* mask, unsigned flags, const vxe_events* events);

/* How many threads the next vxe_run of this handle may use: 1 (the default)
   runs on the calling thread alone, 0 takes one per core, except for a ZIP
   whose entries average under 16 KiB packed, which one thread reads faster
   (a number asked for is always used). With more than one,
   ZIP entries are tested or extracted on that many threads of the library's
   own (64 at most), each reading the archive through its own file; the events still come
   on the calling thread, in the archive's order, exactly as with one thread
   (the replace question too, when its entry's turn comes). Data mode, a mask
   without * or ?, and other formats keep to one thread. */
int vxe_set_threads(vxe_archive* a, int threads);

/* ---- The listing (what `vorpex l` shows) ---- */

/* One row of the listing: sizes as the headers say them. */
typedef struct vxe_row {
    const char* name;
    int64_t size, packed;
    int ratio;              /* percent saved, as listed */
    const char* method;
    int year, month, day, hour, minute, second;
    uint32_t crc;
    unsigned flags;         /* VXE_ENTRY_DIR, VXE_ENTRY_ENCRYPTED */
} vxe_row;

typedef struct vxe_listing {
    int type;               /* the archive's type (also when the listing failed) */
    int64_t size, packed;   /* totals of the entries the format counts */
    int ratio;
    int files;
    char message[256];      /* the failure's text ("" when none) */
} vxe_listing;

/* Lists the file at path as `vorpex l` does: every entry whose name matches
   mask (NULL or "" for all) goes to row (which may be NULL) in the order of
   the headers, then result holds the totals. Where the headers themselves are
   encrypted (RAR), the passwords (count of them, tried in turn) open them;
   without one that does, the listing fails with 25190. Returns 0, or the code
   of the failure that ended the listing after the rows before it (25132 for
   no file, 25202 for no archive); result->message says it. Touches no handle:
   any number may run at once. */
int vxe_list(const char* path, const char* mask, const char* const* passwords, size_t count,
             void (*row)(void* user, const vxe_row* row), void* user, vxe_listing* result);

/* A type's identifier as `vorpex l` prints it ("atZIP"; static text). */
const char* vxe_type_id(int type);

/* The message of the last failure on this handle ("" when none). */
const char* vxe_error(const vxe_archive* a);

/* The text of a code (static text; "" for an unknown code). */
const char* vxe_strerror(int code);

/* Ends any reading in progress and frees the handle. NULL is allowed. */
void vxe_close(vxe_archive* a);

/* "1.22" (static text). */
const char* vxe_version(void);

/* For a program that owns its process (a command line): from now on SIGINT,
   SIGTERM and SIGHUP (those not ignored) remove every file a run of this
   library is writing at that moment, then end the process by the same
   signal, so no cut-off file stays under its name. A library inside another
   program should leave the signals to it. */
void vxe_remove_partial_on_signals(void);

/* ---- Asking for passwords and cancelling a run (what a window needs) ---- */

/* Asked by vxe_run when none of the passwords added opens an entry (ZIP, BH
   and RAR ask; a format without a password check does not). name is the
   entry's output path as in vxe_events; buf holds the password tried last
   ("" when none) in size bytes of room. Write a zero-terminated password
   into buf and return nonzero to have it tried, or return 0 to stop asking:
   the entry then fails as it would without passwords. A format asks a few
   times per entry at most (3 for ZIP and BH); an answer that opens an
   entry is tried first for the entries after it. Called on the thread of
   vxe_run, like the events; it may call vxe_cancel. */
typedef int (*vxe_password_fn)(void* user, const char* name, char* buf, size_t size);

/* Sets (or, with ask NULL, clears) the password question of the handle's
   next vxe_run calls; without one no one is asked. Only vxe_cancel may be
   called on a handle from another thread while a run is on. */
int vxe_on_password(vxe_archive* a, vxe_password_fn ask, void* user);

/* Asks the vxe_run in progress on a to end. Any thread may call it, or an
   event of that run (replace, progress, data, the password question); a
   call while no run is on has no effect, as each run starts uncancelled.
   Called from replace, the entry is skipped (as if replace returned 0) and
   the run ends before the next entry; called from the password question,
   no password is tried. Otherwise the run ends at the next entry or the
   next progress step of the current one, whose output is removed: no
   cut-off file stays. vxe_run then returns VXE_E_CANCELLED, unless it
   stopped at a failure first (VXE_E_STOPPED). */
int vxe_cancel(vxe_archive* a);

/* ---- Writing ZIP archives (what `vorpex a` uses) ---- */

#define VXE_Z_RECURSE 1u  /* look for each item's name in the folders below its folder too */
#define VXE_Z_FLAT 2u     /* store the file names alone, without their folders */
#define VXE_Z_MOVE 4u     /* delete each file once the archive holding it is in place */

/* Adds count files to the ZIP archive at path, which is made when it does
   not exist; an entry of the same name is replaced, the others stay as they
   are. The last part of an item may hold * and ? (matched in its folder).
   Each file is stored under its path relative to base (NULL: the current
   directory), or its whole path less the leading "/" when it lies outside
   base. flags: VXE_Z_RECURSE, VXE_Z_FLAT, VXE_Z_MOVE. level: 0 stores, 1..3 fast, 4..7 normal, 8..9 maximum
   Deflate. threads: how many compress (0: one a processor, 1: only the
   calling thread); the archive is the same byte for byte whatever the
   number. events may be NULL; its begin (the file's path), end (the name
   stored), failure (VXE_FAIL_RUN) and progress come on the calling thread,
   file by file in order. The new archive replaces the old one in one step
   once it is whole: a failed run leaves the old one as it was. Returns 0
   when every file went in, else the code of the first failure. */
int vxe_zip_files(const char* path, const char* const* files, size_t count, const char* base, int level,
                  unsigned threads, unsigned flags, const vxe_events* events);

#ifdef __cplusplus
}
#endif
#endif
