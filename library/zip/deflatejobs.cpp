#include "library/zip/deflatejobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorpex::zip {

namespace {

// Pieces started ahead of the writer at most, however small.
constexpr long kMaxAheadPieces = 256;
// Input started ahead of the writer: a few pieces a thread.
constexpr int64_t kPiecesPerThread = 4;

}  // namespace

FileId IdOf(const struct stat& st) {
    FileId id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

void CompressPiece(int fd, int64_t size, int64_t k, int level, Deflater& d, std::vector<uint8_t>& buf,
                   PieceResult& out) {
    const int64_t at = k * kPieceSize;
    if (k < 0 || at >= size) {
        out.shortRead = true;
        return;
    }
    const int64_t n = std::min(kPieceSize, size - at);
    const int64_t dl = std::min(at, kPieceDictionary);
    const size_t want = static_cast<size_t>(dl + n);
    buf.resize(want);
    size_t got = 0;
    while (got < want) {
        const ssize_t r = ::pread(fd, buf.data() + got, want - got, static_cast<off_t>(at - dl + static_cast<int64_t>(got)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            out.readError = errno;
            return;
        }
        if (r == 0) {
            out.shortRead = true;
            return;
        }
        got += static_cast<size_t>(r);
    }
    MemorySource src(buf.data() + dl, static_cast<size_t>(n));
    VectorSink sink;
    sink.bytes.reserve(static_cast<size_t>(n + n / 64 + 64));
    const bool last = at + n == size;
    if (k == 0 && last)
        out.outcome = d.Deflate(src, sink, level);  // the whole file: as it always was
    else
        out.outcome = d.DeflatePiece(src, sink, level, buf.data(), static_cast<size_t>(dl), last);
    out.data = std::move(sink.bytes);
}

PieceWorkers::PieceWorkers(std::vector<PlannedFile> files, int level, unsigned threads)
    : files_(std::move(files)), level_(level) {
    first_.reserve(files_.size() + 1);
    long g = 0;
    for (size_t f = 0; f < files_.size(); ++f) {
        first_.push_back(g);
        const int64_t n = PieceCount(files_[f].id.size);
        for (int64_t k = 0; k < n; ++k) fileOf_.push_back(static_cast<long>(f));
        g += static_cast<long>(n);
        byPath_[files_[f].path].push_back(static_cast<long>(f));
    }
    first_.push_back(g);
    if (threads < 1) threads = 1;
    budget_ = kPiecesPerThread * static_cast<int64_t>(threads) * kPieceSize;
    try {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
    } catch (...) {
        // Fewer threads than asked still get through; none cannot.
        if (threads_.empty()) throw;
    }
}

PieceWorkers::~PieceWorkers() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
}

int64_t PieceWorkers::PieceBytes(long g) const {
    const long f = fileOf_[static_cast<size_t>(g)];
    const int64_t at = static_cast<int64_t>(g - first_[static_cast<size_t>(f)]) * kPieceSize;
    return std::min(kPieceSize, files_[static_cast<size_t>(f)].id.size - at);
}

void PieceWorkers::DropBelowFloor() {
    while (!ready_.empty() && ready_.begin()->first < floor_) {
        ahead_ -= PieceBytes(ready_.begin()->first);
        ready_.erase(ready_.begin());
    }
    if (next_ < floor_) next_ = floor_;
}

void PieceWorkers::Work() {
    Deflater d;
    std::vector<uint8_t> buf;
    const long total = first_.back();
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        work_.wait(lk, [&] {
            if (stop_) return true;
            if (next_ >= total) return false;
            if (next_ == floor_) return true;
            return next_ - floor_ < kMaxAheadPieces && ahead_ + PieceBytes(next_) <= budget_;
        });
        if (stop_) return;
        const long g = next_++;
        const int64_t bytes = PieceBytes(g);
        ahead_ += bytes;
        lk.unlock();
        PieceResult r;
        try {
            const long f = fileOf_[static_cast<size_t>(g)];
            const PlannedFile& pf = files_[static_cast<size_t>(f)];
            const int fd = ::open(pf.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(IdOf(st) == pf.id))
                r.changed = true;
            else
                CompressPiece(fd, pf.id.size, g - first_[static_cast<size_t>(f)], level_, d, buf, r);
            if (fd >= 0) ::close(fd);
        } catch (...) {
            r.fail = std::current_exception();
        }
        lk.lock();
        if (g >= floor_) {
            ready_.emplace(g, std::move(r));
            done_.notify_all();
        } else {
            ahead_ -= bytes;
            work_.notify_all();
        }
    }
}

long PieceWorkers::Claim(const std::string& path, const FileId& id) {
    std::lock_guard<std::mutex> lk(m_);
    const auto it = byPath_.find(path);
    if (it == byPath_.end()) return -1;
    const auto at = std::lower_bound(it->second.begin(), it->second.end(), cursor_);
    if (at == it->second.end()) return -1;
    const long f = *at;
    cursor_ = f + 1;
    const bool same = files_[static_cast<size_t>(f)].id == id;
    // Its pieces are no use when the file changed since it was planned.
    floor_ = std::max(floor_, first_[static_cast<size_t>(same ? f : f + 1)]);
    DropBelowFloor();
    work_.notify_all();
    return same ? f : -1;
}

PieceResult PieceWorkers::Take(long f, int64_t k) {
    std::unique_lock<std::mutex> lk(m_);
    const long g = first_[static_cast<size_t>(f)] + static_cast<long>(k);
    if (g < floor_) {  // dropped already: asked out of order
        PieceResult r;
        r.changed = true;
        return r;
    }
    if (g > floor_) {
        floor_ = g;
        DropBelowFloor();
        work_.notify_all();
    }
    done_.wait(lk, [&] { return ready_.count(g) != 0; });
    auto it = ready_.find(g);
    PieceResult r = std::move(it->second);
    ready_.erase(it);
    ahead_ -= PieceBytes(g);
    floor_ = g + 1;
    if (next_ < floor_) next_ = floor_;
    lk.unlock();
    work_.notify_all();
    return r;
}

}  // namespace vorpex::zip
