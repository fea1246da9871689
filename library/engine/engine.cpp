// The public C interface over the reader run.
//
// The walk (the listing's header walk) runs when the archive is opened and
// gives the entries. Data comes from the format's reader run, which pushes;
// it runs on a worker thread of the handle, bound to the handle's own run
// state, and is paired with the walk by output name. The worker offers each
// entry to the caller and waits: an entry the caller reads is decoded into a
// bounded ring that vxe_read drains, one the caller passed is declined (the
// reader skips it without decoding where it can).
#include "library/engine/vorpex_engine.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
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

#define VXE_EXPORT __attribute__((visibility("default")))

namespace vorpex::engine {
namespace {

// Output names are compared below this root; nothing is ever made there.
constexpr const char* kRoot = "/vorpex-engine-names/";
constexpr size_t kRing = size_t{1} << 20;
// Each side wakes the other only once this much can move, not for every
// piece the decoder writes: fewer switches between the threads.
constexpr size_t kBatch = kRing / 4;

bool IsRar(TArcType t) { return t == atRAR || t == atRarExe; }

// An output name of the worker as the entry's own name.
std::string Shown(const std::string& fileName) {
    const std::string root = kRoot;
    return fileName.compare(0, root.size(), root) == 0 ? fileName.substr(root.size()) : fileName;
}

// The code whose text a decoder's message carries (VXE_E_FAILED when none).
int CodeOfText(const std::string& text) {
    size_t n = 0;
    const ErrorEntry* table = ErrorTable(n);
    for (size_t i = 0; i < n; ++i)
        if (text == table[i].text) return table[i].code;
    return VXE_E_FAILED;
}

struct Item {
    std::string name, method, rel, base;
    vxe_entry rec{};
    bool isDir = false;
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
    CollectSink(std::vector<Item>& items, TArcType type) : items_(items), type_(type) {}
    void Entry(const WalkEntry& e) override {
        Item it;
        it.name = ShownEntryName(e.name, e.utf8);
        it.method = MethodName(type_, e.method, e.zipFlags, e.aesStrength);
        it.isDir = e.isDir;
        if (!it.isDir) {
            it.rel = probe_.Rel(it.name);
            it.base = ExtractFileName(it.rel);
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
        items_.push_back(std::move(it));
    }
    void Report(int code, const std::string&, const std::string&) override {
        if (!reported) reported = code;
    }
    std::string FindVolume(const std::string& path) override { return FindFileAnyCase(path); }
    std::unique_ptr<RandomReader> OpenVolume(const std::string& path) override { return FileReader::Open(path); }

    int reported = 0;

private:
    std::vector<Item>& items_;
    TArcType type_;
    NameProbe probe_;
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
    std::string error;

    std::vector<Item> items;
    int walkError = 0;
    size_t next = 0;      // index of the entry vxe_next_entry gives next
    long current = -1;    // the caller's entry

    // ---- the data worker; everything below under m ----
    std::thread worker;
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    bool stop = false;      // the handle closes
    bool runDone = false;   // the reader run has ended
    int runError = 0;       // a failure outside any entry
    std::string runText;
    long request = -1;      // the entry the caller wants data of
    long noData = -1;       // answer: that entry has no offer
    long streaming = -1;    // the entry being decoded for the caller
    bool entryDone = false;
    int entryCode = 0;
    std::string entryText;
    bool holdBack = false;
    bool consumerWaits = false, producerWaits = false;
    size_t consumerNeed = 1;  // what wakes the waiting caller
    uint64_t handedOut = 0;  // bytes of the streaming entry given to the caller
    bool copying = false;    // the caller is taking bytes out of the ring
    std::vector<uint8_t> ring;
    size_t head = 0, filled = 0;
    size_t cursor = 0;  // walk index where the next offer is looked for
    TUnBase* component = nullptr;  // the worker's reader, while it runs

    // The caller's result for the current entry once it ended.
    bool finished = false;
    int finishedCode = 0;

    ~vxe_archive() {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        cv.notify_all();
        if (worker.joinable()) worker.join();
        if (memfd >= 0) ::close(memfd);
    }

    int Fail(int code, const std::string& text) {
        error = text.empty() ? std::string(vxe_strerror(code)) : text;
        return code;
    }

    // ---- worker side ----

    // The walk entry an offered output name stands for, from the cursor on.
    long Match(const std::string& fileName) {
        const std::string rel = Shown(fileName);
        const std::string base = ExtractFileName(rel);
        long exact = -1, sameBase = -1, first = -1;
        for (size_t j = cursor; j < items.size() && exact < 0; ++j) {
            const Item& it = items[j];
            if (it.isDir) continue;
            if (first < 0) first = static_cast<long>(j);
            if (it.rel == rel) exact = static_cast<long>(j);
            else if (sameBase < 0 && SameText(it.base, base)) sameBase = static_cast<long>(j);
        }
        const long j = exact >= 0 ? exact : sameBase >= 0 ? sameBase : first;
        if (j >= 0) cursor = static_cast<size_t>(j) + 1;
        return j;
    }

    // What the caller may take now (under m).
    size_t Avail() const { return holdBack && !entryDone && filled < kRing ? 0 : filled; }

    // Ends the streaming entry (under m).
    void EndEntry(int code, const std::string& text) {
        if (streaming < 0 || entryDone) return;
        entryDone = true;
        if (code && !entryCode) {
            entryCode = code;
            entryText = text;
        }
        if (consumerWaits) cv.notify_all();
    }

    // OnBegin: waits for the caller to want this entry or to pass it.
    bool Offer(const std::string& fileName) {
        std::unique_lock<std::mutex> lock(m);
        EndEntry(VXE_E_FAILED, "");  // an entry that never reached its end failed
        const long j = Match(fileName);
        for (;;) {
            if (stop) {
                // Closing: the run passes over the rest as fast as it can.
                if (component) component->SetCancel(true);
                return false;
            }
            if (j < 0) return false;
            if (request == j) {
                streaming = j;
                // A password that proves wrong only at the entry's end gets
                // its data held back while the ring takes it, so that the
                // next password's data are all the caller sees.
                holdBack = IsRar(type) && passwords.size() > 1 &&
                           (items[static_cast<size_t>(j)].rec.flags & VXE_ENTRY_ENCRYPTED);
                entryDone = false;
                entryCode = 0;
                entryText.clear();
                head = filled = 0;
                handedOut = 0;
                cv.notify_all();
                return true;
            }
            if (request > j) return false;
            if (request >= 0 && noData != request) {
                noData = request;
                cv.notify_all();
            }
            cv.wait(lock);
        }
    }

    // The sink's Put: into the ring, waiting while it is full. Data of an
    // entry the caller left is decoded to nowhere, so that the run goes on.
    bool Put(const uint8_t* data, size_t n) {
        while (n) {
            size_t at, room;
            {
                std::unique_lock<std::mutex> lock(m);
                for (;;) {
                    if (stop) return false;
                    if (request != streaming || entryDone) return true;
                    if (filled < kRing) break;
                    producerWaits = true;
                    cv.wait(lock);
                    producerWaits = false;
                }
                at = (head + filled) % kRing;
                room = std::min(kRing - filled, kRing - at);
            }
            const size_t k = std::min(room, n);
            std::memcpy(ring.data() + at, data, k);
            data += k;
            n -= k;
            std::lock_guard<std::mutex> lock(m);
            filled += k;
            if (consumerWaits && Avail() >= consumerNeed) cv.notify_all();
        }
        return true;
    }

    // A password asked again in the middle of an entry: what was decoded
    // with the wrong one must not reach the caller.
    void Retry() {
        std::lock_guard<std::mutex> lock(m);
        if (streaming < 0 || entryDone) return;
        if (handedOut || copying) {
            EndEntry(VXE_E_FAILED, "data read before the password was found");
        } else {
            head = filled = 0;
        }
        if (producerWaits) cv.notify_all();
    }

    void Error(int code, const std::string& text) {
        std::lock_guard<std::mutex> lock(m);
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

class RingSink final : public ByteSink {
public:
    explicit RingSink(vxe_archive& a) : a_(a) {}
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
    RunState state;
    JobScope bind(state);
    const ThreadMessageHandler box = [this](MsgKind, const std::string&, const std::string& text) {
        Error(CodeOfText(text), text);
    };
    ScopedMessageHandler messages(box);
    try {
        std::unique_ptr<TUnBase> x = CreateExtractor(type, nullptr);
        if (!x || !CanTest(type)) {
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
            x->OnEnd = [this](TObject*, const std::string&, bool pass) {
                std::lock_guard<std::mutex> lock(m);
                EndEntry(pass ? 0 : err::CrcError, "");
            };
            x->OnError = [this](TObject*, const std::string& fn, const std::string&, int code) {
                Error(code, fn.empty() ? std::string() : Shown(fn) + ": " + ErrorText(code));
            };
            x->SetArchiveFile(path);
            x->SetFileSpec("*");
            x->SetExtractDir(kRoot);
            RingSink sink(*this);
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
    std::lock_guard<std::mutex> lock(m);
    EndEntry(entryCode ? entryCode : runError ? runError : VXE_E_FAILED, runText);
    runDone = true;
    cv.notify_all();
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
    std::unique_ptr<FileReader> file = FileReader::Open(path);
    if (!file) {
        a->memfd = -1;
        return VXE_E_OPEN;
    }
    WalkContext ctx;
    ctx.reader = file.get();
    ctx.archivePath = path;
    ctx.type = a->type;
    ctx.archiveStart = probe.ArchiveStart;
    ctx.sfxZipOffset = state.SfxZipOffset;
    ctx.archiveDate = probe.ArchiveDate;
    const int attr = FileGetAttr(path);
    ctx.archiveAttr = attr < 0 ? 0x20u : static_cast<uint32_t>(attr);
    CollectSink sink(a->items, a->type);
    const WalkResult res = a->type == atGZip ? QuickGzip(ctx, sink) : WalkArchive(ctx, sink);
    a->walkError = res.error ? res.error : sink.reported;
    file->Close();
    // The records point into the items, which no longer move.
    for (Item& it : a->items) {
        it.rec.name = it.name.c_str();
        it.rec.method = it.method.c_str();
    }
    *out = a.release();
    return VXE_OK;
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
    if (a->next >= a->items.size()) {
        a->current = static_cast<long>(a->items.size());
        if (a->walkError) return a->Fail(a->walkError, "");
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
    if (item.isDir) {
        a->finished = true;
        return 0;
    }
    const long i = a->current;
    auto finish = [&](int code, const std::string& text) -> int64_t {
        a->finished = true;
        a->finishedCode = code;
        if (!code) return 0;
        a->Fail(code, item.name + ": " + (text.empty() ? std::string(vxe_strerror(code)) : text));
        return -code;
    };
    std::unique_lock<std::mutex> lock(a->m);
    if (a->streaming != i) {
        if (!a->started) {
            try {
                a->ring.resize(kRing);
                a->started = a->passwordsFixed = true;
                a->worker = std::thread([a] { a->Run(); });
            } catch (...) {
                return -a->Fail(VXE_E_NOMEM, "");
            }
        }
        a->request = i;
        a->cv.notify_all();
        a->cv.wait(lock, [&] { return a->streaming == i || a->noData == i || a->runDone; });
        if (a->streaming != i) {
            const int code = a->runError ? a->runError : VXE_E_NODATA;
            const std::string text = a->runError ? a->runText : std::string();
            lock.unlock();
            return finish(code, text);
        }
    }
    a->consumerNeed = std::clamp<size_t>(size, 1, kBatch);
    while (a->Avail() < a->consumerNeed && !a->entryDone && !(a->Avail() && a->producerWaits)) {
        a->consumerWaits = true;
        a->cv.wait(lock);
        a->consumerWaits = false;
    }
    if (a->Avail() == 0) {
        const int code = a->entryCode;
        const std::string text = a->entryText;
        lock.unlock();
        return finish(code, text);
    }
    const size_t at = a->head;
    const size_t k = std::min({size, a->Avail(), kRing - at});
    a->copying = true;
    lock.unlock();
    std::memcpy(buf, a->ring.data() + at, k);
    lock.lock();
    a->copying = false;
    a->head = (a->head + k) % kRing;
    a->filled -= k;
    a->handedOut += k;
    if (a->producerWaits && kRing - a->filled >= kBatch) a->cv.notify_all();
    return static_cast<int64_t>(k);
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
            note(CodeOfText(text), text);
        };
        ScopedMessageHandler messages(box);
        std::unique_ptr<TUnBase> x = CreateExtractor(a->type, nullptr);
        if (!x || !(CanExtract(a->type) || IsRar(a->type))) return a->Fail(err::InvalidArcType, "");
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
        default: return ErrorText(code);
    }
}

VXE_EXPORT void vxe_close(vxe_archive* a) { delete a; }

VXE_EXPORT const char* vxe_version(void) { return "1.22"; }

}  // extern "C"
