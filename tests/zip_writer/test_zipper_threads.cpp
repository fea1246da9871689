// The writer on several threads: the same archive and the same events
// whatever the number of threads, large files cut into pieces that still
// make one Deflate stream, and files that change before or while they are
// read ahead.
#include <fcntl.h>
#include <sys/stat.h>

#include "library/zip/deflat.h"
#include "library/zip/deflatejobs.h"
#include "tests/zip_writer/writer_fixture.h"

using namespace ziptest;
using vorpex::TZip;
namespace err = vorpex::err;

namespace {

constexpr unsigned kThreadCounts[] = {1, 2, 4};

class ThreadsTest : public WriterTest {
protected:
    // One run over a fresh archive with this many threads; every event in order.
    Bytes Run(unsigned threads, std::vector<std::string>& log, const std::function<void(TZip&)>& arrange = {}) {
        fs::remove(archive_);
        TZip z;
        Prepare(z, {"*"});
        z.RecurseDirs = true;
        z.StoreDirs = true;
        z.BaseDir = src_.string();
        z.DeflateType = vorpex::dtDeflateN;
        z.Threads = threads;
        z.OnBegin = [&](vorpex::TObject*, const std::string& fn, int rec, bool&) {
            log.push_back("begin " + fs::path(fn).filename().string() + " " + std::to_string(rec));
        };
        z.OnEnd = [&](vorpex::TObject*, const std::string& fn, bool pass) { log.push_back("end " + fn + " " + (pass ? "ok" : "failed")); };
        z.OnProgress = [&](vorpex::TObject*, const std::string& fn, uint8_t p) { log.push_back("progress " + fn + " " + std::to_string(p)); };
        z.OnError = [&](vorpex::TObject*, const std::string& fn, const std::string&, int code) {
            log.push_back("error " + fn + " " + std::to_string(code));
        };
        z.OnRecurseDir = [&](vorpex::TObject*, const std::string& dir) { log.push_back("dir " + dir); };
        if (arrange) arrange(z);
        EXPECT_TRUE(z.Execute());
        return ReadFile(archive_);
    }

    // The data of entry name as stored.
    static Bytes EntryData(const Bytes& archive, const Central& c) {
        const size_t at = c.offset + 30 + vorpex::GetLE16(&archive[c.offset + 26]) + vorpex::GetLE16(&archive[c.offset + 28]);
        return Bytes(archive.begin() + static_cast<long>(at), archive.begin() + static_cast<long>(at + c.csize));
    }
};

Bytes Mixed(size_t n, uint32_t seed) {
    Bytes b;
    for (uint32_t k = 0; b.size() < n; ++k) {
        const Bytes part = k % 3 == 2 ? RandomBytes(70000, seed + k) : TextBytes(90000, static_cast<char>('a' + k % 26));
        b.insert(b.end(), part.begin(), part.end());
    }
    b.resize(n);
    return b;
}

}  // namespace

TEST_F(ThreadsTest, SameArchiveAndEventsWhateverTheThreadCount) {
    const int64_t piece = vorpex::zip::kPieceSize;
    Src("empty.txt", {});
    Src("small.txt", TextBytes(5000, 's'));
    Src("tiny_random.bin", RandomBytes(900, 1));
    Src("exactly_one_piece.txt", TextBytes(static_cast<size_t>(piece), 'p'));
    Src("two_pieces.txt", TextBytes(static_cast<size_t>(piece + 1), 'q'));
    Src("sub/large_mixed.bin", Mixed(static_cast<size_t>(5 * piece + 12345), 3));
    Src("sub/large_random.bin", RandomBytes(static_cast<size_t>(3 * piece), 4));
    Src("sub/deeper/many_pieces.txt", TextBytes(static_cast<size_t>(7 * piece - 5), 'm'));
    for (int i = 0; i < 12; ++i) Src("sub/f" + std::to_string(i) + ".txt", TextBytes(100 + 997 * i, 'f'));

    std::vector<std::string> firstLog;
    const Bytes first = Run(1, firstLog);
    ExpectArchive(files_);
    for (const unsigned t : kThreadCounts) {
        SCOPED_TRACE(t);
        std::vector<std::string> log;
        EXPECT_TRUE(Run(t, log) == first);
        EXPECT_EQ(log, firstLog);
    }
    // A file of one piece is compressed as one whole stream, as before the cut.
    for (const Central& c : ReadCentral(archive_)) {
        const Bytes& data = files_[c.name];
        if (data.empty() || static_cast<int64_t>(data.size()) > piece) continue;
        SCOPED_TRACE(c.name);
        vorpex::MemorySource src(data.data(), data.size());
        vorpex::VectorSink sink;
        const vorpex::zip::DeflateOutcome o = vorpex::zip::Deflate(src, sink, vorpex::zip::kDeflateNormal);
        EXPECT_EQ(c.method, o.stored ? 0 : 8);
        EXPECT_TRUE(EntryData(first, c) == sink.bytes);
    }
}

// A file planned by the workers that is rewritten before its turn: what
// goes in is the file as it is when its turn comes.
TEST_F(ThreadsTest, FileChangedBeforeItsTurnIsReadAgain) {
    const int64_t piece = vorpex::zip::kPieceSize;
    Src("a.txt", TextBytes(static_cast<size_t>(3 * piece), 'a'));
    const fs::path b = Src("b.txt", TextBytes(static_cast<size_t>(2 * piece + 7), 'b'));
    const Bytes newer = TextBytes(static_cast<size_t>(2 * piece + 7), 'n');
    for (const unsigned t : kThreadCounts) {
        SCOPED_TRACE(t);
        WriteFile(b, files_["b.txt"]);
        std::vector<std::string> log;
        Run(t, log, [&](TZip& z) {
            z.OnBegin = [&](vorpex::TObject*, const std::string& fn, int, bool&) {
                if (fs::path(fn).filename() != "a.txt") return;
                // Same size; the time moves on, or the change could go unseen.
                WriteFile(b, newer);
                const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
                utimensat(AT_FDCWD, b.c_str(), later, 0);
            };
        });
        ExpectArchive({{"a.txt", files_["a.txt"]}, {"b.txt", newer}});
    }
}

// A file that loses its tail while its pieces are being read ahead is left
// out and named, with any number of threads.
TEST_F(ThreadsTest, FileShrinkingWhileReadIsLeftOut) {
    const int64_t piece = vorpex::zip::kPieceSize;
    Src("a.txt", TextBytes(100, 'a'));
    const fs::path big = Src("big.txt", TextBytes(static_cast<size_t>(6 * piece), 'g'));
    for (const unsigned t : kThreadCounts) {
        SCOPED_TRACE(t);
        WriteFile(big, files_["big.txt"]);
        std::vector<std::string> log;
        Run(t, log, [&](TZip& z) {
            z.OnProgress = [&](vorpex::TObject*, const std::string& fn, uint8_t) {
                if (fn == "big.txt" && fs::file_size(big) > 1000) fs::resize_file(big, 1000);
            };
        });
        EXPECT_EQ(log, (std::vector<std::string>{"begin a.txt 1", "end a.txt ok", "begin big.txt 2",
                                                 "end big.txt failed", "error big.txt " +
                                                     std::to_string(err::ReadError)}));
        EXPECT_EQ(Names(ReadCentral(archive_)), std::vector<std::string>{"a.txt"});
    }
}
