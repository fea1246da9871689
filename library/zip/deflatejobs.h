// The ZIP writer's Deflate on several threads: files cut into pieces of a
// fixed size, compressed ahead of the writer, taken back in order.
//
// Where a file is cut does not depend on the number of threads, so the
// archive is the same byte for byte whatever that number is. A file of one
// piece is compressed as a whole stream, as it always was.
#pragma once
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "library/zip/deflat.h"

namespace vorpex::zip {

inline constexpr int64_t kPieceSize = int64_t{1} << 18;
// Input before a piece that primes its window.
inline constexpr int64_t kPieceDictionary = 32768;

inline int64_t PieceCount(int64_t size) { return size <= 0 ? 0 : (size + kPieceSize - 1) / kPieceSize; }

// Which file, and is it still as it was.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const FileId&) const = default;
};
FileId IdOf(const struct stat& st);

struct PieceResult {
    std::vector<uint8_t> data;  // the compressed piece (a one-piece file: maybe its bare bytes)
    DeflateOutcome outcome;
    bool shortRead = false;  // the file ended before the piece did
    int readError = 0;       // errno of a failed read
    bool changed = false;    // the file opened is not the one planned
    std::exception_ptr fail; // anything else (out of memory)
};

// Compresses piece k of the file of size bytes open at fd. buf is the
// caller's scratch memory, kept between calls.
void CompressPiece(int fd, int64_t size, int64_t k, int level, Deflater& d, std::vector<uint8_t>& buf,
                   PieceResult& out);

struct PlannedFile {
    std::string path;
    FileId id;
};

// Worker threads compressing the pieces of the planned files in order, a
// bounded amount of input ahead of the piece the writer waits for (a few
// pieces a thread). The writer claims each file as its turn comes and takes
// its pieces one by one; files it never claims are dropped.
class PieceWorkers {
public:
    PieceWorkers(std::vector<PlannedFile> files, int level, unsigned threads);
    ~PieceWorkers();
    PieceWorkers(const PieceWorkers&) = delete;
    PieceWorkers& operator=(const PieceWorkers&) = delete;

    // The planned file at path, looked for after the last one claimed; the
    // files before it are dropped. -1 when it was not planned or is no longer
    // the file planned (id differs).
    long Claim(const std::string& path, const FileId& id);
    // Piece k of claimed file f, waiting for it as needed.
    PieceResult Take(long f, int64_t k);

private:
    void Work();
    int64_t PieceBytes(long g) const;
    // The results below floor_ are no longer wanted.
    void DropBelowFloor();

    std::vector<PlannedFile> files_;
    std::vector<long> first_;  // global index of each file's first piece; one more entry: the total
    std::vector<long> fileOf_; // file of each global piece
    std::unordered_map<std::string, std::vector<long>> byPath_;
    int level_;
    int64_t budget_;  // input bytes that may be started ahead of floor_

    std::mutex m_;
    std::condition_variable work_, done_;
    long next_ = 0;   // the next piece to start
    long floor_ = 0;  // the first piece the writer may still take
    long cursor_ = 0; // the next file Claim looks at
    int64_t ahead_ = 0;  // input bytes of pieces started and not yet taken or dropped
    std::map<long, PieceResult> ready_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vorpex::zip
