// The public C interface over the reader run.
//
// The walk (the listing's header walk) runs at the first vxe_next_entry and
// gives the entries. Data comes from the format's reader run, which pushes;
// it runs as a coroutine on a stack of the handle, resumed by vxe_read on
// the caller's thread with the handle's own run state bound, and is paired
// with the walk by output name. The run offers each entry and yields: an
// entry the caller reads is decoded piece by piece, each piece copied
// straight into the caller's buffer; one the caller passed is declined (the
// reader skips it without decoding where it can). No thread, no ring: the
// decoder's pieces cost one copy and an entry two stack switches.
#include "library/engine/vorpex_engine.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "library/base/awkmain.h"
#include "library/base/dates.h"
#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/base/morvane.h"
#include "library/base/osfile.h"
#include "library/base/runstate.h"
#include "library/detect/arctype.h"
#include "library/detect/detect.h"
#include "library/detect/gzip_header.h"
#include "library/detect/names.h"
#include "library/detect/reader.h"
#include "library/detect/walk.h"
#include "library/dispatch.h"
#include "library/engine/parallel.h"
#include "library/readers/rar/archive.h"
#include "library/readers/unrar.h"
#include "library/zip/zipper.h"

#define VXE_EXPORT __attribute__((visibility("default")))

namespace vorpex::engine {
namespace {

// Output names are compared below this root; nothing is ever made there.
constexpr const char* kRoot = "/vorpex-engine-names/";
// What is held back of an entry whose password may prove wrong at its end.
constexpr size_t kHold = size_t{1} << 20;
// The reader run's own stack (as a thread's), with a guard page below it.
constexpr size_t kStack = size_t{8} << 20;
constexpr size_t kGuard = 4096;

// Stack switches told to AddressSanitizer, which otherwise takes the run's
// stack for a corrupt one, and to ThreadSanitizer, which otherwise mixes the
// run's stack and its synchronisation up with the caller's.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#if __has_feature(thread_sanitizer) && !defined(__SANITIZE_THREAD__)
#define __SANITIZE_THREAD__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_start_switch_fiber(void** fake, const void* bottom, size_t size);
extern "C" void __sanitizer_finish_switch_fiber(void* fake, const void** bottom, size_t* size);
inline void SwitchStart(void** fake, const void* bottom, size_t size) { __sanitizer_start_switch_fiber(fake, bottom, size); }
inline void SwitchFinish(void* fake, const void** bottom, size_t* size) { __sanitizer_finish_switch_fiber(fake, bottom, size); }
// A stack's memory may come back at an address an earlier run's stack had,
// with that run's last frames (it never returns from them) still marked.
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
inline void Unpoison(void* p, size_t n) { __asan_unpoison_memory_region(p, n); }
#else
inline void Unpoison(void*, size_t) {}
inline void SwitchStart(void**, const void*, size_t) {}
inline void SwitchFinish(void*, const void**, size_t*) {}
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" void* __tsan_get_current_fiber();
extern "C" void* __tsan_create_fiber(unsigned flags);
extern "C" void __tsan_destroy_fiber(void* fiber);
extern "C" void __tsan_switch_to_fiber(void* fiber, unsigned flags);
inline void* FiberCurrent() { return __tsan_get_current_fiber(); }
inline void* FiberCreate() { return __tsan_create_fiber(0); }
inline void FiberDestroy(void* f) {
    if (f) __tsan_destroy_fiber(f);
}
inline void FiberEnter(void* f) { __tsan_switch_to_fiber(f, 0); }
#else
inline void* FiberCurrent() { return nullptr; }
inline void* FiberCreate() { return nullptr; }
inline void FiberDestroy(void*) {}
inline void FiberEnter(void*) {}
#endif

// The switch between the caller's stack and the run's. swapcontext saves
// and restores the signal mask, a system call at every switch (two per
// entry and per piece); the run needs none of that, only the registers a
// call keeps. Elsewhere ucontext stays.
#if defined(__x86_64__) && !defined(VORPEX_UCONTEXT_SWITCH)
#define VXE_OWN_SWITCH 1
// Saves the callee-saved registers, MXCSR and the x87 control word on the
// current stack, stores its pointer in *from and goes on from `to`.
extern "C" void vxe_stack_switch(void** from, void* to);
// A new stack's first return lands here: r12 is the argument, r13 the
// function, which never returns.
extern "C" void vxe_stack_start();
asm(R"(
    .text
    .globl vxe_stack_switch
    .hidden vxe_stack_switch
    .type vxe_stack_switch,@function
    .p2align 4
vxe_stack_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size vxe_stack_switch, .-vxe_stack_switch

    .globl vxe_stack_start
    .hidden vxe_stack_start
    .type vxe_stack_start,@function
    .p2align 4
vxe_stack_start:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size vxe_stack_start, .-vxe_stack_start
)");

// The frame vxe_stack_switch pops on a fresh stack: control words, six
// registers, the return address; the stack is 16-byte aligned after it.
void* NewStackFrame(void* stack, size_t size, void (*fn)(void*), void* arg) {
    auto top = (reinterpret_cast<uintptr_t>(stack) + size) & ~uintptr_t{15};
    auto* sp = reinterpret_cast<uint64_t*>(top) - 8;
    uint32_t mxcsr = 0;
    uint16_t fcw = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(fcw));
    sp[0] = mxcsr | (uint64_t{fcw} << 32);
    sp[1] = sp[2] = 0;                               // r15, r14
    sp[3] = reinterpret_cast<uint64_t>(fn);          // r13
    sp[4] = reinterpret_cast<uint64_t>(arg);         // r12
    sp[5] = sp[6] = 0;                               // rbx, rbp
    sp[7] = reinterpret_cast<uint64_t>(&vxe_stack_start);
    return sp;
}
#endif

bool IsRar(TArcType t) { return t == atRAR || t == atRarExe; }
bool IsZip(TArcType t) { return t == atZIP || t == atZipExe || t == atZip250 || t == atZip250Exe; }

// A failure of the archive itself that names another file (a part of a
// split set) says which.
std::string NamingOther(const std::string& fn, const TZipCommon& c, int code) {
    const bool other = !fn.empty() && c.FileName.empty() && fn != ExtractFileName(c.ArchiveFileRaw());
    return other ? fn + ": " + ErrorText(code) : ErrorText(code);
}

// An output name of the worker as the entry's own name.
std::string Shown(const std::string& fileName) {
    const std::string root = kRoot;
    return fileName.compare(0, root.size(), root) == 0 ? fileName.substr(root.size()) : fileName;
}

// A walk entry. Names and method names live in the handle's arenas (one
// block each, not a string per entry: archives of 100,000s of small entries
// spent more on those than on their walk); the record's pointers are set
// once the walk has ended and the arenas no longer move.
struct Item {
    vxe_entry rec{};
    size_t nameAt = 0;
    uint32_t methodAt = 0;
    bool IsDir() const { return rec.flags & VXE_ENTRY_DIR; }
};

struct Arenas {
    std::vector<char> names;                   // each name followed by a zero
    std::vector<std::string> methods;          // each distinct method name once
    std::map<std::string, uint32_t> methodAt;  // its index there
};

// A component that only turns stored names into output names.
class NameProbe final : public TZipCommon {
public:
    NameProbe() { SetExtractDir(kRoot); }
    std::string Rel(const std::string& shown) {
        SetEntryName(shown);
        const std::string root = kRoot;
        return FileName.compare(0, root.size(), root) == 0 ? FileName.substr(root.size()) : FileName;
    }
};

class CollectSink final : public WalkSink {
public:
    CollectSink(std::vector<Item>& items, Arenas& arenas, TArcType type) : items_(items), arenas_(arenas), type_(type) {}
    void Entry(const WalkEntry& e) override {
        Item it;
        const std::string name = ShownEntryName(e.name, e.utf8);
        it.nameAt = arenas_.names.size();
        arenas_.names.insert(arenas_.names.end(), name.c_str(), name.c_str() + name.size() + 1);
        // Entries mostly repeat the method of the one before.
        if (haveLast_ && e.method == lastMethod_ && e.zipFlags == lastFlags_ && e.aesStrength == lastAes_) {
            it.methodAt = lastAt_;
        } else {
            it.methodAt = MethodAt(e);
            haveLast_ = true;
            lastMethod_ = e.method;
            lastFlags_ = e.zipFlags;
            lastAes_ = e.aesStrength;
            lastAt_ = it.methodAt;
        }
        vxe_entry& r = it.rec;
        r.size = static_cast<uint64_t>(std::max<int64_t>(e.uncompressedSize, 0));
        r.packed_size = static_cast<uint64_t>(std::max<int64_t>(e.compressedSize, 0));
        TDateTime when = kDosEpoch;
        if (e.dateKind == DateKind::Dos) when = DosDateToDateTime(e.dosDate);
        else if (e.dateKind == DateKind::Unix) when = UnixToDateTime(e.unixTime);
        int ms = 0;
        DecodeDateTime(when, r.year, r.month, r.day, r.hour, r.minute, r.second, ms);
        r.crc = e.crc;
        r.flags = (e.isDir ? VXE_ENTRY_DIR : 0u) | (e.encrypted ? VXE_ENTRY_ENCRYPTED : 0u);
        r.type = type_;
        items_.push_back(it);
    }
    void Report(int code, const std::string&, const std::string&) override {
        if (!reported) reported = code;
        if (code == err::PasswordProtected) headersLocked = true;
    }
    std::string FindVolume(const std::string& path) override { return FindFileAnyCase(path); }
    std::unique_ptr<RandomReader> OpenVolume(const std::string& path) override { return FileReader::Open(path); }

    int reported = 0;
    bool headersLocked = false;

private:
    uint32_t MethodAt(const WalkEntry& e) {
        std::string method = MethodName(type_, e.method, e.zipFlags, e.aesStrength);
        const auto known = arenas_.methodAt.find(method);
        if (known != arenas_.methodAt.end()) return known->second;
        const auto at = static_cast<uint32_t>(arenas_.methods.size());
        arenas_.methodAt.emplace(method, at);
        arenas_.methods.push_back(std::move(method));
        return at;
    }

    std::vector<Item>& items_;
    Arenas& arenas_;
    TArcType type_;
    bool haveLast_ = false;
    int lastMethod_ = 0, lastAes_ = 0;
    unsigned lastFlags_ = 0;
    uint32_t lastAt_ = 0;
};

}  // namespace
}  // namespace vorpex::engine

using namespace vorpex;
using namespace vorpex::engine;

struct vxe_archive {
    std::string path;
    int memfd = -1;
    TArcType type = atNA;
    std::vector<std::string> passwords;
    bool passwordsFixed = false;  // once reading or extracting began
    int threads = 1;              // of vxe_run (vxe_set_threads)
    std::string error;

    std::vector<Item> items;
    Arenas arenas;
    NameProbe probe;  // output names of walk entries, when the run's differ
    bool walked = false;  // the walk runs on the first vxe_next_entry
    int64_t archiveStart = 1, sfxZipOffset = 0;
    uint32_t archiveDate = 29221;
    int walkError = 0;
    std::string walkText;  // its text when it names another file than the archive
    size_t next = 0;      // index of the entry vxe_next_entry gives next
    long current = -1;    // the caller's entry

    // ---- the reader run, a coroutine on a stack of its own that the
    // caller's vxe_read resumes; it yields at every offer and every piece.
    RunState runState;
    ThreadMessageHandler box;
#if VXE_OWN_SWITCH
    void* callerSp = nullptr;  // the stack pointers the switch left
    void* runSp = nullptr;
#else
    ucontext_t callerCtx{}, runCtx{};
#endif
    void* callerFiber = nullptr;  // ThreadSanitizer's names of the two
    void* runFiber = nullptr;
    void* stack = nullptr;
    size_t stackSize = 0;
    const void* callerStack = nullptr;  // for the sanitizer's stack switches
    size_t callerStackSize = 0;
    bool started = false;
    bool stop = false;      // the handle closes
    bool runDone = false;   // the reader run has ended
    int runError = 0;       // a failure outside any entry
    std::string runText;
    enum class Wait { None, Offer, Data } waiting = Wait::None;
    long offered = -1;      // Wait::Offer: the walk entry offered
    bool answer = false;    // the caller's reply to the offer
    const uint8_t* piece = nullptr;  // Wait::Data: what the run hands over
    size_t pieceLeft = 0;
    long streaming = -1;    // the entry being decoded for the caller
    bool entryDone = false;
    int entryCode = 0;
    std::string entryText;
    bool holding = false;   // the entry's data are held back (see Offer)
    std::vector<uint8_t> held;
    size_t heldAt = 0;
    uint64_t handedOut = 0;  // bytes of the streaming entry given to the caller
    size_t cursor = 0;  // walk index where the next offer is looked for
    TUnBase* component = nullptr;  // the run's reader, while it runs

    // The caller's result for the current entry once it ended.
    bool finished = false;
    int finishedCode = 0;

    // vxe_run's password question and its cancel (any thread may set it).
    vxe_password_fn askPassword = nullptr;
    void* askUser = nullptr;
    std::atomic<bool> cancelRun{false};

    ~vxe_archive() {
        // A run left in the middle is let go to its end, which frees what
        // it holds (files, decoders) on its own stack.
        stop = true;
        while (started && !runDone) Resume();
        FiberDestroy(runFiber);
        if (stack) {
            Unpoison(stack, stackSize);
            ::munmap(stack, stackSize);
        }
        if (memfd >= 0) ::close(memfd);
    }

    int Fail(int code, const std::string& text) {
        error = text.empty() ? std::string(vxe_strerror(code)) : text;
        return code;
    }

    // ---- caller side ----

    bool Start() {
        stackSize = kStack;
        void* p = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                         -1, 0);
        if (p == MAP_FAILED) return false;
        Unpoison(p, stackSize);
        ::mprotect(p, kGuard, PROT_NONE);  // an overflow faults instead of writing past
        stack = p;
#if VXE_OWN_SWITCH
        runSp = NewStackFrame(stack, stackSize, &Enter, this);
#else
        if (::getcontext(&runCtx) != 0) return false;
        runCtx.uc_stack.ss_sp = stack;
        runCtx.uc_stack.ss_size = stackSize;
        runCtx.uc_link = nullptr;
        const auto bits = reinterpret_cast<uintptr_t>(this);
        ::makecontext(&runCtx, reinterpret_cast<void (*)()>(&Entry), 2, static_cast<unsigned>(bits >> 32),
                      static_cast<unsigned>(bits & 0xFFFFFFFFu));
#endif
        runFiber = FiberCreate();
        box = [this](MsgKind, const std::string&, const std::string& text) { Error(CodeOfText(text, VXE_E_FAILED), text); };
        started = passwordsFixed = true;
        return true;
    }

    // Runs the reader until it yields again. The job's state and message
    // receiver are bound on whichever thread resumes it.
    void Resume() {
        JobScope bind(runState);
        ScopedMessageHandler messages(box);
        void* fake = nullptr;
        callerFiber = FiberCurrent();
        SwitchStart(&fake, stack, stackSize);
        FiberEnter(runFiber);
#if VXE_OWN_SWITCH
        vxe_stack_switch(&callerSp, runSp);
#else
        ::swapcontext(&callerCtx, &runCtx);
#endif
        SwitchFinish(fake, nullptr, nullptr);
    }

    // ---- run side ----

#if VXE_OWN_SWITCH
    static void Enter(void* self) {
        auto* a = static_cast<vxe_archive*>(self);
        SwitchFinish(nullptr, &a->callerStack, &a->callerStackSize);
        a->Run();
        a->runDone = true;
        SwitchStart(nullptr, a->callerStack, a->callerStackSize);  // this stack is done
        FiberEnter(a->callerFiber);
        void* unused = nullptr;
        vxe_stack_switch(&unused, a->callerSp);
        __builtin_unreachable();
    }
#else
    static void Entry(unsigned hi, unsigned lo) {
        auto* a = reinterpret_cast<vxe_archive*>((static_cast<uintptr_t>(hi) << 32) | lo);
        SwitchFinish(nullptr, &a->callerStack, &a->callerStackSize);
        a->Run();
        a->runDone = true;
        SwitchStart(nullptr, a->callerStack, a->callerStackSize);  // this stack is done
        FiberEnter(a->callerFiber);
        ::setcontext(&a->callerCtx);
    }
#endif

    void Yield() {
        void* fake = nullptr;
        SwitchStart(&fake, callerStack, callerStackSize);
        FiberEnter(callerFiber);
#if VXE_OWN_SWITCH
        vxe_stack_switch(&runSp, callerSp);
#else
        ::swapcontext(&runCtx, &callerCtx);
#endif
        SwitchFinish(fake, &callerStack, &callerStackSize);
    }

    // The walk entry an offered output name stands for, from the cursor on.
    long Match(const std::string& fileName) {
        const std::string rel = Shown(fileName);
        const std::string base = ExtractFileName(rel);
        long exact = -1, sameBase = -1, first = -1;
        for (size_t j = cursor; j < items.size() && exact < 0; ++j) {
            const Item& it = items[j];
            if (it.IsDir()) continue;
            if (first < 0) first = static_cast<long>(j);
            // A name the run gives unchanged is its own output name (making
            // one is idempotent): no output name to make for it.
            if (rel == it.rec.name) {
                exact = static_cast<long>(j);
                continue;
            }
            const std::string itRel = OutputName(it.rec.name);
            if (itRel == rel) exact = static_cast<long>(j);
            else if (sameBase < 0 && SameText(ExtractFileName(itRel), base)) sameBase = static_cast<long>(j);
        }
        const long j = exact >= 0 ? exact : sameBase >= 0 ? sameBase : first;
        if (j >= 0) cursor = static_cast<size_t>(j) + 1;
        return j;
    }

    // A walk name as the run would write it below the root; the run's own
    // record of that root stays as it was.
    std::string OutputName(const char* shown) {
        const std::string root = RunCtx().OutputRoot;
        std::string out = probe.Rel(shown);
        RunCtx().OutputRoot = root;
        return out;
    }

    // Ends the streaming entry.
    void EndEntry(int code, const std::string& text) {
        if (streaming < 0 || entryDone) return;
        entryDone = true;
        holding = false;
        if (code && !entryCode) {
            entryCode = code;
            entryText = text;
        }
    }

    // OnBegin: asks the caller whether it wants this entry.
    bool Offer(const std::string& fileName) {
        EndEntry(VXE_E_FAILED, "");  // an entry that never reached its end failed
        const long j = Match(fileName);
        if (j < 0 || stop) return Cancel();
        offered = j;
        waiting = Wait::Offer;
        Yield();
        waiting = Wait::None;
        if (stop) return Cancel();
        return answer;
    }

    bool Cancel() {
        // Closing: the run passes over the rest as fast as it can.
        if (stop && component) component->SetCancel(true);
        return false;
    }

    // The caller takes this entry (on its offer).
    void Accept(long j) {
        streaming = j;
        // A password that proves wrong only at the entry's end gets the
        // first 1 MiB of its data held back, so that the next password's
        // data are all the caller sees.
        holding = (IsRar(type) || IsZip(type)) && passwords.size() > 1 &&
                  (items[static_cast<size_t>(j)].rec.flags & VXE_ENTRY_ENCRYPTED);
        held.clear();
        heldAt = 0;
        entryDone = false;
        entryCode = 0;
        entryText.clear();
        handedOut = 0;
        answer = true;
    }

    // The sink's Put: the caller copies straight from the decoder's piece.
    // Data of an entry the caller left is decoded to nowhere, so that the
    // run goes on.
    bool Put(const uint8_t* data, size_t n) {
        if (stop) return false;
        if (streaming < 0 || entryDone) return true;
        if (holding) {
            held.insert(held.end(), data, data + n);
            if (held.size() < kHold) return true;
            holding = false;
            data += n;
            n = 0;
        }
        piece = data;
        pieceLeft = n;
        waiting = Wait::Data;
        Yield();
        waiting = Wait::None;
        piece = nullptr;
        pieceLeft = 0;
        return !stop;
    }

    // A password asked again in the middle of an entry: what was decoded
    // with the wrong one must not reach the caller.
    void Retry() {
        if (streaming < 0 || entryDone) return;
        if (handedOut) {
            EndEntry(VXE_E_FAILED, "data read before the password was found");
        } else {
            held.clear();
            heldAt = 0;
        }
    }

    void Error(int code, const std::string& text) {
        if (code == err::NothingToDo || code == err::SkippedFile) return;
        if (streaming >= 0 && !entryDone) {
            if (!entryCode) {
                entryCode = code;
                entryText = text;
            }
        } else if (!runError) {
            runError = code;
            runText = text;
        }
    }

    void Run();
};

namespace {

class RunSink final : public ByteSink {
public:
    explicit RunSink(vxe_archive& a) : a_(a) {}
    bool Put(const uint8_t* data, size_t n) override { return a_.Put(data, n); }
    bool Restart() override {
        a_.Retry();
        return true;
    }

private:
    vxe_archive& a_;
};

}  // namespace

void vxe_archive::Run() {
    try {
        std::unique_ptr<TUnBase> x = CreateExtractor(type, nullptr);
        if (!x || !(CanTest(type) || ReadByCommandOnly(type))) {
            Error(err::InvalidArcType, "");
        } else {
            x->SetPasswords(passwords);
            x->SetZipCmntBufSize(32767);
            x->OnGetPassword = [this, at = size_t{0}](TObject*, const std::string&, std::string& password,
                                                    bool& again) mutable {
                if (!IsRar(type)) {
                    again = false;
                    return;
                }
                // RAR asks for one password at a time and keeps the one that
                // worked last; asked with none in the middle of an entry, the
                // one it had failed.
                if (!password.empty()) return;
                if (passwords.empty()) {
                    Error(err::PasswordProtected, "");
                    again = false;
                    return;
                }
                Retry();
                password = passwords[at++ % passwords.size()];
            };
            component = x.get();
            x->OnBegin = [this](TObject*, const std::string& fn, int, bool& accept) { accept = Offer(fn); };
            x->OnEnd = [this](TObject*, const std::string&, bool pass) { EndEntry(pass ? 0 : err::CrcError, ""); };
            x->OnError = [this](TObject*, const std::string& fn, const std::string&, int code) {
                Error(code, fn.empty() ? std::string() : Shown(fn) + ": " + ErrorText(code));
            };
            x->SetArchiveFile(path);
            x->SetFileSpec("*");
            x->SetExtractDir(kRoot);
            RunSink sink(*this);
            x->ExtractTo(sink);
        }
    } catch (const E_RAISE&) {
    } catch (const std::bad_alloc&) {
        Error(VXE_E_NOMEM, "");
    } catch (const std::exception& e) {
        Error(VXE_E_FAILED, e.what());
    } catch (...) {
        Error(VXE_E_FAILED, "");
    }
    EndEntry(entryCode ? entryCode : runError ? runError : VXE_E_FAILED, runText);
}

namespace {

const char* const kTypeNames[] = {
    "NA",  "Unsupported", "FileError", "Unknown", "ARC",  "ARC SFX", "ARJ",      "ARJ SFX",   "BH",
    "BH SFX", "CAB",      "GZip",      "HA",      "LHA",  "LHA SFX", "LZH",      "LZH SFX",   "PAK",
    "PAK SFX", "RAR",     "RAR SFX",   "TAR",     "ZIP",  "ZIP SFX", "ZIP 2.50", "ZIP 2.50 SFX", "ZOO",
};

// The gzip entry without decoding it: the listing decodes every member to
// total them; here the first header names the entry and the file's last
// trailer gives its CRC and size (the same figures for one member).
WalkResult QuickGzip(const WalkContext& ctx, WalkSink& sink) {
    const RandomReader& r = *ctx.reader;
    const int64_t base = ctx.archiveStart - 1;
    gzip::Header h;
    if (gzip::ReadHeader(r, base, h) != gzip::Parse::Ok || !h.GzipKind() ||
        r.Size() - h.dataPos < static_cast<int64_t>(gzip::kTrailerSize))
        return WalkArchive(ctx, sink);
    uint8_t t[gzip::kTrailerSize];
    if (!r.ReadExact(r.Size() - static_cast<int64_t>(sizeof t), t, sizeof t)) return WalkArchive(ctx, sink);
    WalkEntry e;
    e.name = h.hasName ? h.name : gzip::NameFromArchive(ctx.archivePath);
    e.method = h.method != 0 && h.method != 8 ? 10 : h.Method();
    e.dateKind = DateKind::Unix;
    e.unixTime = h.mtime;
    e.encrypted = h.flags & gzip::kFlagEncrypted;
    e.crc = Le32(t);
    e.uncompressedSize = Le32(t + 4);
    e.compressedSize = r.Size() - static_cast<int64_t>(sizeof t) - h.dataPos;
    sink.Entry(e);
    return {};
}

int OpenPath(const std::string& path, int memfd, vxe_archive** out) {
    auto a = std::make_unique<vxe_archive>();
    a->path = path;
    a->memfd = memfd;
    RunState state;
    JobScope bind(state);
    ScopedMessageHandler quiet(ThreadMessageHandler{});
    InstallArcTypeDetection();
    TMorvane probe;
    probe.SetZipCmntBufSize(32767);
    probe.SetArchiveFile(path);
    a->type = probe.ArcType();
    if (a->type == atFileError) {
        const int code = FileExists(path) ? err::ReadError : VXE_E_OPEN;
        a->memfd = -1;  // the caller's to close
        return code;
    }
    if (a->type == atNA || a->type == atUnknown || a->type == atUnsupported) {
        a->memfd = -1;
        return err::UnknownFileType;
    }
    a->archiveStart = probe.ArchiveStart;
    a->sfxZipOffset = state.SfxZipOffset;
    a->archiveDate = probe.ArchiveDate;
    *out = a.release();
    return VXE_OK;
}


// vxe_cancel's way out of a run: no E_RAISE, so that each reader's
// catch-all removes the output being written and lets it pass.
struct RunCancelled {};

// vxe_run's data mode: every piece to the caller. With several passwords to try, an entry's first
// 1 MiB is held back until the entry ends, so that a password that proves
// wrong only then (ZIP's one-byte check, an AES code) leaves nothing at the
// caller; past that, a second try cannot be taken back and fails.
class EventSink final : public ByteSink {
public:
    EventSink(const vxe_events& ev, const std::atomic<bool>& cancel, bool hold) : ev_(ev), cancel_(cancel), hold_(hold) {}
    bool Put(const uint8_t* data, size_t n) override {
        if (cancel_) throw RunCancelled{};
        if (!hold_ || given_) return Give(data, n);
        held_.insert(held_.end(), data, data + n);
        return held_.size() < kHold || Flush();
    }
    bool Restart() override {
        held_.clear();
        return !given_;
    }
    // What is held goes out; the next entry starts afresh.
    bool EndEntry() {
        const bool ok = Flush();
        given_ = false;
        return ok;
    }

private:
    bool Give(const uint8_t* data, size_t n) { return !ev_.data || ev_.data(ev_.user, data, n) != 0; }
    bool Flush() {
        given_ = true;
        const bool ok = held_.empty() || Give(held_.data(), held_.size());
        held_.clear();
        return ok;
    }

    const vxe_events& ev_;
    const std::atomic<bool>& cancel_;
    const bool hold_;
    bool given_ = false;
    std::vector<uint8_t> held_;
};

// Room for an answer of the password question.
constexpr size_t kPasswordRoom = 1024;

// The readers' password handler over vxe_run's question: again stays true
// while the caller gives a password to try.
void AskPassword(vxe_archive& a, const std::string& name, std::string& password, bool& again) {
    if (!a.askPassword || a.cancelRun) {
        again = false;
        return;
    }
    std::vector<char> buf(kPasswordRoom, '\0');
    std::memcpy(buf.data(), password.data(), std::min(password.size(), buf.size() - 1));
    again = a.askPassword(a.askUser, name.c_str(), buf.data(), buf.size()) != 0 && !a.cancelRun;
    buf.back() = '\0';
    if (again) password.assign(buf.data());
}

using RowFn = void (*)(void* user, const vxe_row* row);

void DateOf(TDateTime when, vxe_row& r) {
    int ms = 0;
    DecodeDateTime(when, r.year, r.month, r.day, r.hour, r.minute, r.second, ms);
}

// Encrypted RAR headers, opened by the first password that reads them: each
// file header in turn; VXE_OK at the archive's end, else the code.
template <typename Each>
int WalkEncryptedRar(const std::string& path, int64_t archiveStart, const std::vector<std::string>& passwords,
                     Each&& each) {
    int failure = err::PasswordProtected;
    for (const std::string& pw : passwords) {
        rar::ArchiveWalk walk;
        // Only the volumes that are there are listed.
        walk.volumeCb = [](const std::string&, int) { return 1; };
        rar::OpenData od;
        od.ArcName = path;
        od.ArchiveStart = archiveStart > 0 ? archiveStart - 1 : 0;
        int rc = walk.Open(od, nullptr);
        if (rc != rar::kOk) {
            const int code = RarErrorCode(rc);
            failure = code ? code : err::OpenError;
            break;
        }
        walk.password = pw;
        rar::Header h;
        rc = walk.ReadHeader(h);
        if (rc == rar::kBadData) continue;  // not this password
        for (; rc == rar::kOk; rc = walk.ReadHeader(h)) each(h);
        if (rc != rar::kEndArchive) {
            const int code = rc == rar::kBadData ? err::BadFileHeader : RarErrorCode(rc);
            failure = code ? code : err::ReadError;
            break;
        }
        return VXE_OK;
    }
    return failure;
}

bool RarIsDir(const rar::Header& h) { return (h.Flags & rar::kFlagDirectory) || (h.FileAttr & 0x10); }

// The rows and totals of encrypted RAR headers as the lister gives them.
int ListEncryptedRar(const std::string& path, int64_t archiveStart, TArcType type, const std::string& mask,
                     const std::vector<std::string>& passwords, RowFn row, void* user, vxe_listing& out,
                     std::string& text) {
    int64_t size = 0, packed = 0;
    int files = 0;
    const int code = WalkEncryptedRar(path, archiveStart, passwords, [&](const rar::Header& h) {
        const std::string name = ShownEntryName(h.FileName, true);
        const int64_t unp = static_cast<int64_t>(h.UnpSize & INT64_MAX);
        const int64_t pack = static_cast<int64_t>(h.PackSize & INT64_MAX);
        ++files;
        size += unp;
        packed += pack;
        if (!row || !MatchSpec(mask, name, true)) return;
        const std::string method = MethodName(type, h.Method);
        vxe_row r{};
        r.name = name.c_str();
        r.size = unp;
        r.packed = pack;
        r.ratio = CalcRatio(pack, unp);
        r.method = method.c_str();
        DateOf(DosDateToDateTime(h.FileTime), r);
        r.crc = h.FileCRC;
        r.flags = (RarIsDir(h) ? VXE_ENTRY_DIR : 0u) | (h.Flags & rar::kFlagEncrypted ? VXE_ENTRY_ENCRYPTED : 0u);
        row(user, &r);
    });
    if (code) {
        text = ErrorText(code);
        return code;
    }
    out.size = size;
    out.packed = packed;
    out.ratio = CalcRatio(packed, size);
    out.files = files;
    return VXE_OK;
}

// The listing of `vorpex l`: the lister's walk with its mask and totals.
int ListArchive(const std::string& given, const std::string& mask, const std::vector<std::string>& passwords,
                RowFn row, void* user, vxe_listing& out, std::string& text) {
    std::error_code ec;
    const std::string path = std::filesystem::absolute(given, ec).string();
    RunState state;
    JobScope bind(state);
    ScopedMessageHandler quiet(ThreadMessageHandler{});
    InstallArcTypeDetection();
    TMorvane m;
    int lastCode = 0;
    bool headersLocked = false;
    std::string lastText;
    m.OnError = [&](TObject*, const std::string& fn, const std::string&, int code) {
        lastCode = code;
        lastText = NamingOther(fn, m, code);
        if (code == err::PasswordProtected) headersLocked = true;
    };
    int rows = 0, files = 0;
    m.OnRead = [&](TObject*, int64_t, int) {
        ++rows;
        if (!row) return;
        vxe_row r{};
        r.name = m.FileName.c_str();
        r.size = m.UncompressedSize;
        r.packed = m.CompressedSize;
        r.ratio = m.Ratio;
        r.method = m.Method.c_str();
        DateOf(m.DateTime, r);
        r.crc = m.CRC;
        r.flags = m.IsEncrypted ? VXE_ENTRY_ENCRYPTED : 0u;
        row(user, &r);
    };
    m.OnTotals = [&](TObject*, int n) { files = n; };
    int code = err::FileNotFound;
    text = ErrorText(code);
    if (ec || !FileExists(path)) return code;
    try {
        m.SetZipCmntBufSize(32767);
        m.SetArchiveFile(path);
        m.SetFileSpec(mask);
        code = m.ReadDirectory() ? 0 : lastCode ? lastCode : err::ReadError;
        text = !code ? "" : code == lastCode ? lastText : ErrorText(code);
    } catch (const std::exception& e) {
        code = lastCode ? lastCode : VXE_E_FAILED;
        text = lastCode ? ErrorText(lastCode) : e.what();
    }
    out.type = m.ArcType();
    if (code) return code;
    // Encrypted headers list nothing without their password: that is no
    // empty archive.
    if (headersLocked && rows == 0 && IsRar(m.ArcType())) {
        if (passwords.empty()) {
            text = ErrorText(err::PasswordProtected);
            return err::PasswordProtected;
        }
        return ListEncryptedRar(path, m.ArchiveStart, m.ArcType(), mask, passwords, row, user, out, text);
    }
    out.size = m.TotalUncompressed;
    out.packed = m.TotalCompressed;
    out.ratio = m.TotalRatio;
    out.files = files;
    return VXE_OK;
}

// The walk reads a few small pieces per entry (the directory record, its
// name, the local header): a few windows of the file kept in memory spare
// the system calls, which cost more than the walk itself on archives of
// many small entries.
class WindowReader final : public RandomReader {
public:
    explicit WindowReader(const RandomReader& file) : file_(file), size_(file.Size()) {}
    int64_t Size() const override { return size_; }
    size_t ReadAt(int64_t off, void* dst, size_t n) const override {
        if (off < 0 || off >= size_ || n == 0) return 0;
        if (n > kWindow / 2) return file_.ReadAt(off, dst, n);
        auto* out = static_cast<uint8_t*>(dst);
        size_t done = 0;
        while (done < n && off < size_) {
            const Window& w = Find(off);
            if (w.size == 0) break;
            const size_t at = static_cast<size_t>(off - w.start);
            if (at >= w.size) break;
            const size_t k = std::min(n - done, w.size - at);
            std::memcpy(out + done, w.data.data() + at, k);
            done += k;
            off += static_cast<int64_t>(k);
        }
        return done;
    }

private:
    static constexpr size_t kWindow = 64 * 1024;
    static constexpr size_t kWindows = 4;
    struct Window {
        int64_t start = -1;
        size_t size = 0;
        uint64_t used = 0;
        std::vector<uint8_t> data;
    };

    // The window holding off, read into the least recently used one when
    // none does.
    const Window& Find(int64_t off) const {
        Window* victim = &windows_[0];
        for (Window& w : windows_) {
            if (w.start >= 0 && off >= w.start && off < w.start + static_cast<int64_t>(w.size)) {
                w.used = ++clock_;
                return w;
            }
            if (w.used < victim->used) victim = &w;
        }
        victim->data.resize(kWindow);
        victim->start = off;
        victim->size = file_.ReadAt(off, victim->data.data(), kWindow);
        victim->used = ++clock_;
        return *victim;
    }

    const RandomReader& file_;
    int64_t size_;
    mutable Window windows_[kWindows];
    mutable uint64_t clock_ = 0;
};

// The header walk of the handle's archive, once.
void WalkOnce(vxe_archive& a) {
    if (a.walked) return;
    a.walked = true;
    std::unique_ptr<FileReader> file = FileReader::Open(a.path);
    if (!file) {
        a.walkError = VXE_E_OPEN;
        return;
    }
    RunState state;
    JobScope bind(state);
    ScopedMessageHandler quiet(ThreadMessageHandler{});
    const WindowReader windows(*file);
    WalkContext ctx;
    ctx.reader = &windows;
    ctx.archivePath = a.path;
    ctx.type = a.type;
    ctx.archiveStart = a.archiveStart;
    ctx.sfxZipOffset = a.sfxZipOffset;
    ctx.archiveDate = a.archiveDate;
    const int attr = FileGetAttr(a.path);
    ctx.archiveAttr = attr < 0 ? 0x20u : static_cast<uint32_t>(attr);
    CollectSink sink(a.items, a.arenas, a.type);
    const WalkResult res = a.type == atGZip ? QuickGzip(ctx, sink) : WalkArchive(ctx, sink);
    a.walkError = res.error ? res.error : sink.reported;
    // A part of a split set is named.
    if (res.error && !res.path.empty() && res.path != a.path)
        a.walkText = ExtractFileName(res.path) + ": " + ErrorText(res.error);
    file->Close();
    // Encrypted RAR headers list nothing without a password; the ones added
    // open them as they do for the listing.
    if (sink.headersLocked && a.items.empty() && IsRar(a.type) && !a.passwords.empty()) {
        a.walkError = WalkEncryptedRar(a.path, a.archiveStart, a.passwords, [&](const rar::Header& h) {
            WalkEntry e;
            e.name = h.FileName;
            e.utf8 = true;
            e.method = h.Method;
            e.dateKind = DateKind::Dos;
            e.dosDate = h.FileTime;
            e.crc = h.FileCRC;
            e.uncompressedSize = static_cast<int64_t>(h.UnpSize & INT64_MAX);
            e.compressedSize = static_cast<int64_t>(h.PackSize & INT64_MAX);
            e.encrypted = h.Flags & rar::kFlagEncrypted;
            e.isDir = RarIsDir(h);
            sink.Entry(e);
        });
    }
    // The records point into the items, which no longer move.
    for (Item& it : a.items) {
        it.rec.name = a.arenas.names.data() + it.nameAt;
        it.rec.method = a.arenas.methods[it.methodAt].c_str();
    }
}

}  // namespace

extern "C" {

VXE_EXPORT int vxe_open_file(const char* path, vxe_archive** out) {
    if (!out) return VXE_E_ARG;
    *out = nullptr;
    if (!path || !*path) return VXE_E_ARG;
    try {
        std::error_code ec;
        const std::string abs = std::filesystem::absolute(path, ec).string();
        if (ec || !FileExists(abs)) return VXE_E_OPEN;
        return OpenPath(abs, -1, out);
    } catch (const std::bad_alloc&) {
        return VXE_E_NOMEM;
    } catch (...) {
        return VXE_E_OPEN;
    }
}

VXE_EXPORT int vxe_open_memory(const void* data, size_t size, vxe_archive** out) {
    if (!out) return VXE_E_ARG;
    *out = nullptr;
    if (!data && size) return VXE_E_ARG;
    // The readers read files: the block becomes an anonymous one.
    const int fd = ::memfd_create("vorpex-engine", MFD_CLOEXEC);
    if (fd < 0) return VXE_E_NOMEM;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    while (left) {
        const ssize_t w = ::write(fd, p, left);
        if (w <= 0) {
            ::close(fd);
            return VXE_E_NOMEM;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    int rc;
    try {
        rc = OpenPath("/proc/self/fd/" + std::to_string(fd), fd, out);
    } catch (const std::bad_alloc&) {
        rc = VXE_E_NOMEM;
    } catch (...) {
        rc = VXE_E_OPEN;
    }
    if (rc != VXE_OK) ::close(fd);
    return rc;
}

VXE_EXPORT int vxe_add_password(vxe_archive* a, const char* password) {
    if (!a || !password) return VXE_E_ARG;
    if (a->passwordsFixed) return a->Fail(VXE_E_STATE, "passwords are given before reading");
    try {
        a->passwords.emplace_back(password);
    } catch (const std::bad_alloc&) {
        return VXE_E_NOMEM;
    }
    return VXE_OK;
}

VXE_EXPORT int vxe_type(const vxe_archive* a) { return a ? a->type : atNA; }

VXE_EXPORT const char* vxe_type_name(int type) {
    return type >= 0 && type < static_cast<int>(std::size(kTypeNames)) ? kTypeNames[type] : "";
}

VXE_EXPORT int vxe_next_entry(vxe_archive* a, const vxe_entry** entry) {
    if (!a || !entry) return VXE_E_ARG;
    *entry = nullptr;
    try {
        WalkOnce(*a);
    } catch (const std::bad_alloc&) {
        a->items.clear();
        a->walkError = VXE_E_NOMEM;
    }
    if (a->next >= a->items.size()) {
        a->current = static_cast<long>(a->items.size());
        if (a->walkError) return a->Fail(a->walkError, a->walkText);
        return VXE_END;
    }
    a->current = static_cast<long>(a->next++);
    a->finished = false;
    a->finishedCode = 0;
    *entry = &a->items[static_cast<size_t>(a->current)].rec;
    return VXE_OK;
}

VXE_EXPORT int64_t vxe_read(vxe_archive* a, void* buf, size_t size) {
    if (!a || !buf || !size) return -VXE_E_ARG;
    if (a->current < 0 || a->current >= static_cast<long>(a->items.size())) return -a->Fail(VXE_E_STATE, "no current entry");
    if (a->finished) return a->finishedCode ? -a->finishedCode : 0;
    const Item& item = a->items[static_cast<size_t>(a->current)];
    if (item.IsDir()) {
        a->finished = true;
        return 0;
    }
    const long i = a->current;
    auto finish = [&](int code, const std::string& text) -> int64_t {
        a->finished = true;
        a->finishedCode = code;
        if (!code) return 0;
        a->Fail(code, std::string(item.rec.name) + ": " + (text.empty() ? std::string(vxe_strerror(code)) : text));
        return -code;
    };
    try {
        if (a->streaming != i) {
            if (!a->started && !a->Start()) return -a->Fail(VXE_E_NOMEM, "");
            // The run goes on until it offers this entry or one after it.
            for (;;) {
                if (a->runDone) {
                    const int code = a->runError ? a->runError : VXE_E_NODATA;
                    return finish(code, a->runError ? a->runText : std::string());
                }
                if (a->waiting == vxe_archive::Wait::Offer) {
                    if (a->offered > i) return finish(VXE_E_NODATA, "");  // the offer waits for its entry
                    if (a->offered == i) {
                        a->Accept(i);
                        break;
                    }
                    a->answer = false;
                } else if (a->waiting == vxe_archive::Wait::Data) {
                    a->EndEntry(0, "");  // the caller left that entry: the rest goes nowhere
                }
                a->Resume();
            }
        }
        for (;;) {
            if (a->heldAt < a->held.size() && !a->holding) {
                const size_t k = std::min(size, a->held.size() - a->heldAt);
                std::memcpy(buf, a->held.data() + a->heldAt, k);
                a->heldAt += k;
                a->handedOut += k;
                return static_cast<int64_t>(k);
            }
            if (a->waiting == vxe_archive::Wait::Data && a->pieceLeft && a->streaming == i && !a->entryDone) {
                const size_t k = std::min(size, a->pieceLeft);
                std::memcpy(buf, a->piece, k);
                a->piece += k;
                a->pieceLeft -= k;
                a->handedOut += k;
                return static_cast<int64_t>(k);
            }
            if (a->entryDone) return finish(a->entryCode, a->entryText);
            if (a->runDone) return finish(a->runError ? a->runError : VXE_E_FAILED, a->runText);
            a->Resume();
        }
    } catch (const std::bad_alloc&) {
        return -a->Fail(VXE_E_NOMEM, "");
    }
}

VXE_EXPORT int vxe_extract(vxe_archive* a, const char* dir, const char* mask, unsigned flags) {
    if (!a || !dir || !*dir) return VXE_E_ARG;
    try {
        std::error_code ec;
        const std::string target = AppendSlash(std::filesystem::absolute(dir, ec).string());
        if (ec) return a->Fail(err::InvalidDirectory, "");
        std::filesystem::create_directories(target, ec);
        if (!DirectoryExists(target)) return a->Fail(err::InvalidDirectory, "");
        a->passwordsFixed = true;
        RunState state;
        JobScope bind(state);
        if (flags & VXE_X_EXEC) SetUnixModeMask(0777);
        int first = 0;
        std::string firstText;
        auto note = [&](int code, const std::string& text) {
            if (!first) {
                first = code;
                firstText = text;
            }
        };
        const ThreadMessageHandler box = [&](MsgKind, const std::string&, const std::string& text) {
            note(CodeOfText(text, VXE_E_FAILED), text);
        };
        ScopedMessageHandler messages(box);
        std::unique_ptr<TUnBase> x = CreateExtractor(a->type, nullptr);
        if (!x || !(CanExtract(a->type) || IsRar(a->type) || ReadByCommandOnly(a->type)))
            return a->Fail(err::InvalidArcType, "");
        bool declined = false;
        x->SetPasswords(a->passwords);
        x->SetZipCmntBufSize(32767);
        const std::vector<std::string>& pw = a->passwords;
        x->OnGetPassword = [&, at = size_t{0}](TObject*, const std::string& fn, std::string& password,
                                              bool& again) mutable {
            if (!IsRar(a->type)) {
                again = false;
                return;
            }
            if (!password.empty()) return;
            if (pw.empty()) {
                note(err::PasswordProtected, ExtractFileName(fn) + ": " + ErrorText(err::PasswordProtected));
                again = false;
                return;
            }
            password = pw[at++ % pw.size()];
        };
        x->OnFileExists = [&](TObject*, const std::string&, TDateTime, bool& accept) {
            accept = (flags & VXE_X_OVERWRITE) != 0;
            declined = !accept;
        };
        x->OnBegin = [&](TObject*, const std::string&, int, bool&) { declined = false; };
        x->OnEnd = [&](TObject*, const std::string& fn, bool pass) {
            if (!pass) note(err::CrcError, fn + ": " + ErrorText(err::CrcError));
        };
        x->OnError = [&](TObject*, const std::string& fn, const std::string&, int code) {
            if (code == err::NothingToDo || (code == err::SkippedFile && declined)) return;
            note(code, fn + ": " + ErrorText(code));
        };
        x->SetArchiveFile(a->path);
        x->SetFileSpec(mask && *mask ? mask : "*");
        x->SetExtractDir(target);
        x->UseStoredDirs = !(flags & VXE_X_FLAT);
        try {
            x->Extract();
        } catch (const E_RAISE&) {
            if (!first) note(VXE_E_FAILED, "");
        }
        if (first) return a->Fail(first, firstText);
        return VXE_OK;
    } catch (const std::bad_alloc&) {
        return a->Fail(VXE_E_NOMEM, "");
    } catch (const std::exception& e) {
        return a->Fail(VXE_E_FAILED, e.what());
    } catch (...) {
        return a->Fail(VXE_E_FAILED, "");
    }
}

VXE_EXPORT int vxe_set_threads(vxe_archive* a, int threads) {
    if (!a || threads < 0) return VXE_E_ARG;
    a->threads = threads;
    return VXE_OK;
}

VXE_EXPORT int vxe_run(vxe_archive* a, int mode, const char* dir, const char* mask, unsigned flags,
                       const vxe_events* events) {
    if (!a || mode < VXE_RUN_TEST || mode > VXE_RUN_DATA) return VXE_E_ARG;
    if (mode == VXE_RUN_EXTRACT && (!dir || !*dir)) return VXE_E_ARG;
    static const vxe_events kNone{};
    const vxe_events& ev = events ? *events : kNone;
    try {
        std::string root = kRoot;
        if (dir && *dir) {
            std::error_code ec;
            root = AppendSlash(std::filesystem::absolute(dir, ec).string());
            if (ec) return a->Fail(err::InvalidDirectory, "");
        }
        const bool allowed = mode == VXE_RUN_TEST ? CanTest(a->type) : CanExtract(a->type) || IsRar(a->type);
        if (!allowed && !ReadByCommandOnly(a->type)) return a->Fail(err::InvalidArcType, "");
        a->passwordsFixed = true;
        a->cancelRun = false;
        if (a->threads != 1) {
            ParallelRun run;
            run.path = a->path;
            run.type = a->type;
            run.passwords = a->passwords;
            run.mode = mode;
            run.root = root;
            run.mask = mask && *mask ? mask : "*";
            run.flags = flags;
            run.events = &ev;
            run.threads = a->threads > 0 ? a->threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
            run.chosen = a->threads > 0;
            std::string text;
            const int rc = RunParallel(run, text);
            if (rc != kOneThread) return rc == VXE_OK || rc == VXE_E_STOPPED ? rc : a->Fail(rc, text);
        }
        RunState state;
        JobScope bind(state);
        if (flags & VXE_X_EXEC) SetUnixModeMask(0777);
        std::unique_ptr<TUnBase> x = CreateExtractor(a->type, nullptr);
        if (!x) return a->Fail(err::InvalidArcType, "");
        // Names as they land below the root.
        auto rel = [&root](const std::string& fn) {
            return fn.compare(0, root.size(), root) == 0 ? fn.substr(root.size()) : fn;
        };
        const ThreadMessageHandler box = [&](MsgKind, const std::string&, const std::string& text) {
            if (!ev.failure) return;
            const int code = CodeOfText(text, VXE_E_FAILED);
            ev.failure(ev.user, VXE_FAIL_MESSAGE, "", code == VXE_E_FAILED ? 0 : code, text.c_str());
        };
        ScopedMessageHandler messages(box);
        x->SetPasswords(a->passwords);
        x->SetZipCmntBufSize(32767);
        bool entryFailed = false;  // a failure of the current entry was told
        x->OnBegin = [&](TObject*, const std::string& fn, int, bool&) {
            if (a->cancelRun) throw RunCancelled{};
            entryFailed = false;
            if (ev.begin) ev.begin(ev.user, rel(fn).c_str());
        };
        EventSink dataSink(ev, a->cancelRun, a->passwords.size() > 1);
        // Without an end event the readers report a failed check as an error;
        // the data mode needs the entry's end to give what it held back.
        if (ev.end || mode == VXE_RUN_DATA)
            x->OnEnd = [&](TObject*, const std::string& fn, bool pass) {
                if (mode == VXE_RUN_DATA) dataSink.EndEntry();
                if (ev.end)
                    ev.end(ev.user, rel(fn).c_str(), pass ? 1 : 0);
                else if (!pass && !entryFailed && ev.failure)
                    ev.failure(ev.user, VXE_FAIL_RUN, rel(fn).c_str(), err::CrcError, ErrorText(err::CrcError));
            };
        x->OnError = [&](TObject* sender, const std::string& fn, const std::string&, int code) {
            if (!ev.failure) return;
            const auto* c = static_cast<TZipCommon*>(sender);
            // The archive's own failure names the archive, or no entry yet.
            const bool archive = fn == ExtractFileName(c->ArchiveFileRaw()) || c->FileName.empty();
            const std::string name = archive ? std::string() : rel(c->FileName);
            if (!archive) entryFailed = true;
            ev.failure(ev.user, VXE_FAIL_RUN, name.c_str(), code, NamingOther(fn, *c, code).c_str());
        };
        x->OnFileExists = [&](TObject*, const std::string& fn, TDateTime, bool& accept) {
            accept = ev.replace ? ev.replace(ev.user, rel(fn).c_str()) != 0 : (flags & VXE_X_OVERWRITE) != 0;
            // Cancelled at the question: this entry is skipped, the run ends before the next.
            if (a->cancelRun) {
                accept = false;
                x->SetCancel(true);
            }
        };
        // Without a question the passwords added are all there is.
        x->OnGetPassword = [&](TObject*, const std::string& fn, std::string& password, bool& again) {
            AskPassword(*a, rel(fn), password, again);
            if (a->cancelRun) x->SetCancel(true);
        };
        x->OnProgress = [&](TObject*, const std::string& fn, uint8_t p) {
            if (ev.progress) ev.progress(ev.user, rel(fn).c_str(), p);
            if (a->cancelRun) throw RunCancelled{};
        };
        x->SetArchiveFile(a->path);
        x->SetFileSpec(mask && *mask ? mask : "*");
        x->SetExtractDir(root);
        x->UseStoredDirs = !(flags & VXE_X_FLAT);
        try {
            if (mode == VXE_RUN_DATA) {
                x->ExtractTo(dataSink);
            } else if (mode == VXE_RUN_EXTRACT) {
                x->Extract();
            } else {
                x->Test();
            }
        } catch (const RunCancelled&) {
            return a->Fail(VXE_E_CANCELLED, "");
        } catch (const E_RAISE& e) {
            a->error = e.what();
            return VXE_E_STOPPED;
        }
        return a->cancelRun ? a->Fail(VXE_E_CANCELLED, "") : VXE_OK;
    } catch (const std::bad_alloc& e) {
        return a->Fail(VXE_E_NOMEM, e.what());
    } catch (const std::exception& e) {
        return a->Fail(VXE_E_FAILED, e.what());
    } catch (...) {
        return a->Fail(VXE_E_FAILED, "");
    }
}

VXE_EXPORT int vxe_list(const char* path, const char* mask, const char* const* passwords, size_t count,
                        void (*row)(void* user, const vxe_row* row), void* user, vxe_listing* result) {
    if (!result) return VXE_E_ARG;
    *result = vxe_listing{};
    result->type = atFileError;
    auto done = [result](int code, const std::string& text) {
        const size_t n = std::min(text.size(), sizeof result->message - 1);
        std::memcpy(result->message, text.data(), n);
        result->message[n] = '\0';
        return code;
    };
    if (!path || (count && !passwords)) return done(VXE_E_ARG, vxe_strerror(VXE_E_ARG));
    try {
        std::vector<std::string> pw;
        for (size_t i = 0; i < count; ++i)
            if (passwords[i]) pw.emplace_back(passwords[i]);
        std::string text;
        const int code = ListArchive(path, mask && *mask ? mask : "*", pw, row, user, *result, text);
        return done(code, text);
    } catch (const std::bad_alloc&) {
        return done(VXE_E_NOMEM, vxe_strerror(VXE_E_NOMEM));
    } catch (...) {
        return done(VXE_E_FAILED, vxe_strerror(VXE_E_FAILED));
    }
}

VXE_EXPORT const char* vxe_type_id(int type) { return ArcTypeId(type); }

VXE_EXPORT const char* vxe_error(const vxe_archive* a) { return a ? a->error.c_str() : ""; }

VXE_EXPORT const char* vxe_strerror(int code) {
    switch (code) {
        case VXE_OK: return "Success";
        case VXE_END: return "No more entries";
        case VXE_E_ARG: return "Invalid argument";
        case VXE_E_STATE: return "Not allowed now";
        case VXE_E_NOMEM: return "Out of memory";
        case VXE_E_OPEN: return "Cannot open the file";
        case VXE_E_NODATA: return "The entry has no data to read";
        case VXE_E_FAILED: return "The entry failed";
        case VXE_E_STOPPED: return "The run stopped at a failure";
        case VXE_E_CANCELLED: return "Cancelled";
        default: return ErrorText(code);
    }
}

VXE_EXPORT void vxe_close(vxe_archive* a) { delete a; }

VXE_EXPORT const char* vxe_version(void) { return "1.22"; }

VXE_EXPORT void vxe_remove_partial_on_signals(void) { RemovePartialOutputsOnSignals(); }

VXE_EXPORT int vxe_on_password(vxe_archive* a, vxe_password_fn ask, void* user) {
    if (!a) return VXE_E_ARG;
    a->askPassword = ask;
    a->askUser = ask ? user : nullptr;
    return VXE_OK;
}

VXE_EXPORT int vxe_cancel(vxe_archive* a) {
    if (!a) return VXE_E_ARG;
    a->cancelRun = true;
    return VXE_OK;
}

VXE_EXPORT int vxe_zip_files(const char* path, const char* const* files, size_t count, const char* base, int level,
                             unsigned threads, unsigned flags, const vxe_events* events) {
    if (!path || !*path || (count && !files) || level < 0 || level > 9) return VXE_E_ARG;
    for (size_t i = 0; i < count; ++i)
        if (!files[i] || !*files[i]) return VXE_E_ARG;
    try {
        RunState state;
        JobScope bind(state);
        const vxe_events ev = events ? *events : vxe_events{};
        int first = VXE_OK;
        TZip z;
        z.OnError = [&](TObject*, const std::string& fn, const std::string&, int code) {
            if (first == VXE_OK) first = code;
            if (!ev.failure) return;
            std::string text = ErrorText(code);
            // Why the existing archive could not be read for an update.
            if (code == err::StreamError && !z.Refusal().empty()) text += ": " + z.Refusal();
            ev.failure(ev.user, VXE_FAIL_RUN, fn.c_str(), code, text.c_str());
        };
        z.OnBegin = [&](TObject*, const std::string& fn, int, bool&) {
            if (ev.begin) ev.begin(ev.user, fn.c_str());
        };
        z.OnEnd = [&](TObject*, const std::string& fn, bool pass) {
            if (ev.end) ev.end(ev.user, fn.c_str(), pass ? 1 : 0);
        };
        z.OnProgress = [&](TObject*, const std::string& fn, uint8_t p) {
            if (ev.progress) ev.progress(ev.user, fn.c_str(), p);
        };
        const std::filesystem::path cwd = std::filesystem::current_path();
        auto absolute = [&](const char* p) { return (cwd / p).lexically_normal().string(); };
        z.StoreDirs = (flags & VXE_Z_FLAT) == 0;
        z.RecurseDirs = (flags & VXE_Z_RECURSE) != 0;
        z.BaseDir = base && *base ? absolute(base) : cwd.string();
        z.SetCompressMethod(level == 0 ? mtStore : mtDeflate);
        z.DeflateType = level <= 3 ? dtDeflateF : level <= 7 ? dtDeflateN : dtDeflateX;
        z.Threads = threads;
        z.SetArchiveFile(absolute(path));
        z.Switch = (flags & VXE_Z_MOVE) ? swMove : swAdd;
        for (size_t i = 0; i < count; ++i) z.AddFileSpec(absolute(files[i]));
        if (count == 0) return err::NothingToDo;
        const bool ok = z.Execute();
        return ok || first != VXE_OK ? first : VXE_E_FAILED;
    } catch (const std::bad_alloc&) {
        return VXE_E_NOMEM;
    } catch (...) {
        return VXE_E_FAILED;
    }
}

}  // extern "C"
