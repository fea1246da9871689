// vxe_run on several threads. Each worker runs its own ZIP job (own state,
// own file) over the whole central directory and takes the entries it claims
// from a shared counter, passing over the others without events. What a
// worker's job tells is kept in the slot of the entry it belongs to and
// given to the caller in the slots' order, so the caller sees exactly the
// one-thread run. Workers stay at most kAhead entries in front of the caller.
//
// What keeps the order where it matters:
//  - the central walk is the same for every worker, so damage in it (or an
//    entry without its local header) ends each worker's run where it would
//    end the one-thread run, and no entry after it is decoded;
//  - an encrypted entry whose passwords all fail ends the run: workers
//    beyond it wait until it is done before going on;
//  - an output path met before in the run (the same file, a file where a
//    directory goes or the reverse) waits until every entry before it is
//    done, so the file system sees the one-thread order;
//  - the replace question is asked on the caller's thread when its entry's
//    turn comes, and the worker waits for the answer.
#include "library/engine/parallel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/base/osfile.h"
#include "library/base/runstate.h"
#include "library/detect/arctype.h"
#include "library/dispatch.h"
#include "library/zip/centraldir.h"
#include "library/zip/unzip.h"

namespace vorpex::engine {
namespace {

constexpr long kAheadPerThread = 16;
// More workers than this only add decoders and open files.
constexpr int kMostThreads = 64;
// Below this much packed data per entry, sharing the entries out costs more
// than it gains (each worker walks every record; the events wait in turn).
constexpr int64_t kLeastPerEntry = 16 * 1024;

// True when the archive's entries are, on average, too small to be worth
// several threads. What cannot be read here is left to the run.
bool EntriesTooSmall(const std::string& path) {
    using namespace vorpex::zip;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool small = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const ReadAtFn read = [fd](int64_t off, void* dst, size_t n) -> size_t {
            const ssize_t got = ::pread(fd, dst, n, off);
            return got > 0 ? static_cast<size_t>(got) : 0;
        };
        CentralDirectory cd;
        if (LocateCentralDirectory(read, st.st_size, 0, cd) == 0 && cd.entries > 0) {
            int64_t count = cd.entries;
            // A 16-bit count may have wrapped: as many records as the directory holds.
            const int64_t most = (cd.limit - cd.start) / kCentralHeaderSize;
            if (cd.countIs16Bit && most > 0xFFFF) count = std::max(count, most);
            small = count > 1 && (cd.start - cd.shift) / count < kLeastPerEntry;
        }
    }
    ::close(fd);
    return small;
}

struct Event {
    enum class Kind { Begin, End, Failure, Progress, Question } kind;
    Event(Kind k, std::string n, int first = 0, int second = 0, std::string t = {})
        : kind(k), name(std::move(n)), a(first), b(second), text(std::move(t)) {}
    std::string name;
    int a = 0, b = 0;  // End: passed; Failure: kind, code; Progress: percent
    std::string text;
};

struct Slot {
    std::vector<Event> events;
    size_t given = 0;  // events handed to the caller so far
    bool done = false;
    bool last = false;  // the run ended in this slot
    bool answered = false;
    int answer = 0;
    // Of the slot where a worker's run ended.
    bool normalEnd = false;
    bool raised = false;
    int failCode = 0;
    std::string failText;
};

class Shared {
public:
    Shared(long ahead) : ahead_(ahead) {}

    // The next entry for a worker; -1 once the run is over.
    long Claim() {
        std::unique_lock lk(m_);
        workers_.wait(lk, [&] { return stopped_ || next_ < head_ + ahead_; });
        if (stopped_) return -1;
        const long t = next_++;
        while (static_cast<long>(slots_.size()) <= t - head_) slots_.emplace_back();
        return t;
    }

    void Record(long t, Event e) {
        std::lock_guard lk(m_);
        if (stopped_ || t < head_) return;
        Slot& s = At(t);
        // Progress waiting to be given is only worth its latest value.
        if (e.kind == Event::Kind::Progress && s.events.size() > s.given &&
            s.events.back().kind == Event::Kind::Progress && s.events.back().name == e.name) {
            s.events.back().a = e.a;
            return;
        }
        s.events.push_back(std::move(e));
        if (t == head_) caller_.notify_one();
    }

    // The replace question, answered on the caller's thread in turn.
    int Ask(long t, const std::string& name) {
        std::unique_lock lk(m_);
        if (stopped_ || t < head_) return 0;
        Slot& s = At(t);
        s.answered = false;
        s.events.push_back(Event{Event::Kind::Question, name});
        caller_.notify_one();
        workers_.wait(lk, [&] { return stopped_ || s.answered; });
        return stopped_ ? 0 : s.answer;
    }

    void Done(long t, bool last, const Slot* end = nullptr) {
        std::lock_guard lk(m_);
        if (t < head_) return;
        Slot& s = At(t);
        s.done = true;
        s.last = last;
        if (end) {
            s.normalEnd = end->normalEnd;
            s.raised = end->raised;
            s.failCode = end->failCode;
            s.failText = end->failText;
        }
        if (last && t < endSlot_) {
            endSlot_ = t;
            workers_.notify_all();
        }
        if (t == head_) caller_.notify_one();
    }

    // Until every entry before t is done.
    void WaitTurn(long t) {
        std::unique_lock lk(m_);
        workers_.wait(lk, [&] { return stopped_ || head_ >= t; });
    }

    // Until entry b is done; true when the run ended there (or before).
    bool EndedAt(long b) {
        std::unique_lock lk(m_);
        workers_.wait(lk, [&] { return stopped_ || head_ > b || endSlot_ <= b; });
        return stopped_ || endSlot_ <= b;
    }

    // The caller's side: gives every slot's events in order until the slot
    // where the run ended, whose record it copies into end.
    void Replay(const vxe_events& ev, Slot& end) {
        std::unique_lock lk(m_);
        for (;;) {
            caller_.wait(lk, [&] {
                return !slots_.empty() && (slots_.front().given < slots_.front().events.size() || slots_.front().done);
            });
            Slot& s = slots_.front();
            while (s.given < s.events.size()) {
                const Event e = std::move(s.events[s.given++]);
                lk.unlock();
                const int answer = Give(ev, e);
                lk.lock();
                if (e.kind == Event::Kind::Question) {
                    s.answer = answer;
                    s.answered = true;
                    workers_.notify_all();
                }
            }
            if (!s.done) continue;
            if (s.last) {
                end.normalEnd = s.normalEnd;
                end.raised = s.raised;
                end.failCode = s.failCode;
                end.failText = s.failText;
                break;
            }
            slots_.pop_front();
            ++head_;
            workers_.notify_all();
        }
        stopped_ = true;
        workers_.notify_all();
    }

private:
    Slot& At(long t) { return slots_[static_cast<size_t>(t - head_)]; }

    static int Give(const vxe_events& ev, const Event& e) {
        switch (e.kind) {
            case Event::Kind::Begin:
                if (ev.begin) ev.begin(ev.user, e.name.c_str());
                break;
            case Event::Kind::End:
                if (ev.end) ev.end(ev.user, e.name.c_str(), e.a);
                break;
            case Event::Kind::Failure:
                if (ev.failure) ev.failure(ev.user, e.a, e.name.c_str(), e.b, e.text.c_str());
                break;
            case Event::Kind::Progress:
                if (ev.progress) ev.progress(ev.user, e.name.c_str(), e.a);
                break;
            case Event::Kind::Question:
                return ev.replace && ev.replace(ev.user, e.name.c_str()) != 0;
        }
        return 0;
    }

    std::mutex m_;
    std::condition_variable workers_, caller_;
    std::deque<Slot> slots_;  // from head_ on
    long head_ = 0;           // the slot the caller gives next
    long next_ = 0;           // the next slot to claim
    long endSlot_ = LONG_MAX; // the first slot where a run ended
    bool stopped_ = false;
    const long ahead_;
};

class Worker {
public:
    Worker(const ParallelRun& run, Shared& shared) : run_(run), shared_(shared) {}

    void Run();
    bool DecodedAny() const { return decodedAny_; }

private:
    // The slot this worker's events go to now: the entry it decodes, or
    // (between entries) the next it claims.
    long Current() {
        if (target_ >= 0 && (!taken_ || inEntry_)) return target_;
        if (stopped_) return -1;
        if (target_ >= 0) shared_.Done(target_, false);
        target_ = shared_.Claim();
        taken_ = false;
        if (target_ < 0) stopped_ = true;
        return target_;
    }

    void Record(Event e) {
        const long t = Current();
        if (t >= 0) shared_.Record(t, std::move(e));
    }

    // Whether the entry's output path was met before in the run, as a file
    // or as a directory on the way to one; notes it.
    bool MetBefore(const std::string& path) {
        bool met = files_.count(path) || dirs_.count(path);
        for (size_t at = path.find('/', run_.root.size()); at != std::string::npos; at = path.find('/', at + 1)) {
            const std::string dir = path.substr(0, at);
            met = met || files_.count(dir);
            dirs_.insert(dir);
        }
        files_.insert(path);
        return met;
    }

    bool Claim(TUnZIP& zip, long k, bool mayEndRun) {
        if (Current() < 0) {
            zip.SetCancel(true);
            return false;
        }
        const bool met = run_.mode == VXE_RUN_EXTRACT && MetBefore(zip.FileName);
        if (k < target_) {
            // Nothing after an entry that may end the run goes before it.
            if (mayEndRun && shared_.EndedAt(k)) {
                stopped_ = true;
                zip.SetCancel(true);
            }
            return false;
        }
        if (met) shared_.WaitTurn(target_);
        taken_ = inEntry_ = true;
        return true;
    }

    const ParallelRun& run_;
    Shared& shared_;
    long target_ = -1;
    bool taken_ = false;    // the target's entry was taken
    bool inEntry_ = false;  // and its events are still coming
    bool stopped_ = false;
    bool decodedAny_ = false;
    std::unordered_set<std::string> files_, dirs_;
};

void Worker::Run() {
    Slot end;
    RunState state;
    JobScope bind(state);
    if (run_.flags & VXE_X_EXEC) SetUnixModeMask(0777);
    const vxe_events& ev = *run_.events;
    const std::string& root = run_.root;
    auto rel = [&root](const std::string& fn) {
        return fn.compare(0, root.size(), root) == 0 ? fn.substr(root.size()) : fn;
    };
    const ThreadMessageHandler box = [&](MsgKind, const std::string&, const std::string& text) {
        const int code = CodeOfText(text, VXE_E_FAILED);
        Record(Event{Event::Kind::Failure, "", VXE_FAIL_MESSAGE, code == VXE_E_FAILED ? 0 : code, text});
    };
    ScopedMessageHandler messages(box);
    try {
        std::unique_ptr<TUnBase> made = CreateExtractor(static_cast<TArcType>(run_.type), nullptr);
        auto* x = dynamic_cast<TUnZIP*>(made.get());
        if (!x) throw E_RAISE(err::InvalidArcType);
        x->SetPasswords(run_.passwords);
        x->SetZipCmntBufSize(32767);
        x->OnBegin = [&](TObject*, const std::string& fn, int, bool&) { Record(Event{Event::Kind::Begin, rel(fn)}); };
        x->OnEnd = [&](TObject*, const std::string& fn, bool pass) {
            Record(Event{Event::Kind::End, rel(fn), pass ? 1 : 0});
        };
        x->OnError = [&](TObject* sender, const std::string& fn, const std::string&, int code) {
            const auto* c = static_cast<TZipCommon*>(sender);
            const bool archive = fn == ExtractFileName(c->ArchiveFileRaw()) || c->FileName.empty();
            Record(Event{Event::Kind::Failure, archive ? std::string() : rel(c->FileName), VXE_FAIL_RUN, code,
                         ErrorText(code)});
        };
        x->OnFileExists = [&](TObject*, const std::string& fn, TDateTime, bool& accept) {
            if (!ev.replace) {
                accept = (run_.flags & VXE_X_OVERWRITE) != 0;
                return;
            }
            const long t = Current();
            accept = t >= 0 && shared_.Ask(t, rel(fn)) != 0;
        };
        x->OnGetPassword = [](TObject*, const std::string&, std::string&, bool& again) { again = false; };
        x->OnProgress = [&](TObject*, const std::string& fn, uint8_t p) {
            if (ev.progress) Record(Event{Event::Kind::Progress, rel(fn), p});
        };
        x->Between = [this] { inEntry_ = false; };
        x->Claim = [this, x](long k, bool mayEndRun) { return Claim(*x, k, mayEndRun); };
        x->SetArchiveFile(run_.path);
        x->SetFileSpec(run_.mask);
        x->SetExtractDir(root);
        x->UseStoredDirs = !(run_.flags & VXE_X_FLAT);
        if (run_.mode == VXE_RUN_EXTRACT)
            x->Extract();
        else
            x->Test();
        decodedAny_ = x->DecodedAny();
        end.normalEnd = x->ReachedEnd();
    } catch (const E_RAISE&) {
        end.raised = true;
    } catch (const std::bad_alloc& e) {
        end.failCode = VXE_E_NOMEM;
        end.failText = e.what();
    } catch (const std::exception& e) {
        end.failCode = VXE_E_FAILED;
        end.failText = e.what();
    } catch (...) {
        end.failCode = VXE_E_FAILED;
    }
    const long t = Current();
    if (t >= 0) shared_.Done(t, true, &end);
}

}  // namespace

int RunParallel(const ParallelRun& run, std::string& error) {
    const auto type = static_cast<TArcType>(run.type);
    const bool zip = type == atZIP || type == atZipExe || type == atZip250 || type == atZip250Exe;
    // Data mode keeps one stream; a plain name takes one entry.
    if (run.threads < 2 || !zip || run.mode == VXE_RUN_DATA || !IsWildcard(run.mask)) return kOneThread;
    // One per core is a choice left to us; a number asked for is kept.
    if (!run.chosen && EntriesTooSmall(run.path)) return kOneThread;
    static const vxe_events kNone{};
    ParallelRun own = run;
    if (!own.events) own.events = &kNone;
    own.threads = std::min(run.threads, kMostThreads);
    Shared shared(kAheadPerThread * own.threads);
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::thread> threads;
    Slot end;
    try {
        for (int i = 0; i < own.threads; ++i) workers.push_back(std::make_unique<Worker>(own, shared));
        for (auto& w : workers) threads.emplace_back([&w] { w->Run(); });
    } catch (...) {
        if (threads.empty()) return kOneThread;
    }
    shared.Replay(*own.events, end);
    bool decodedAny = false;
    for (size_t i = 0; i < threads.size(); ++i) {
        threads[i].join();
        decodedAny = decodedAny || workers[i]->DecodedAny();
    }
    if (end.failCode) {
        error = end.failText;
        return end.failCode;
    }
    if (end.raised) return VXE_E_STOPPED;
    if (end.normalEnd && !decodedAny && own.events->failure)
        own.events->failure(own.events->user, VXE_FAIL_RUN, "", err::NothingToDo, ErrorText(err::NothingToDo));
    return VXE_OK;
}

}  // namespace vorpex::engine
