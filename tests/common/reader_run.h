// An extractor's run over archive files written to a scratch folder, as the
// reader tests make them: the events in order, the files left behind and an
// exception that left the run; and the lister's verdict on the same bytes.
#pragma once
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "library/detect/walk.h"
#include "tests/common/files.h"
#include "tests/common/reader_log.h"
#include "tests/common/tree.h"

namespace testcommon {

struct ReaderOutcome {
    std::vector<std::string> events;
    std::map<std::string, std::string> files;  // what the run left below out
    std::string raised;                        // the text of an exception that left the run
};

// What a run is asked to do.
struct RunSetup {
    vorpex::TArcType type;
    std::string spec = "*";
    bool extract = true;
    int64_t archiveStart = 0;  // 1-based; 0 leaves the reader's own
    // Runs after the events are recorded, before the run (handlers, properties).
    std::function<void(vorpex::TUnBase&, const std::filesystem::path& out)> tweak;
};

// The one way the tests run a reader: files in a scratch folder, the events
// recorded, the run, and what it left below out.
class ReaderScratch {
public:
    using File = std::pair<std::string, std::vector<uint8_t>>;

    // Writes the files (the first is the archive, the others its volumes) and
    // runs x over it.
    ReaderOutcome Run(vorpex::TUnBase& x, const std::vector<File>& files, const RunSetup& s) {
        for (const auto& [name, bytes] : files) WriteBytes(tmp.path() / name, bytes);
        return RunOn(x, tmp.path() / files.front().first, s);
    }
    ReaderOutcome Run(vorpex::TUnBase& x, vorpex::TArcType type, const std::vector<File>& files,
                      const std::string& spec = "*", bool extract = true) {
        ReaderOutcome o = Run(x, files, RunSetup{type, spec, extract});
        EXPECT_EQ(o.raised, "") << "an exception left the run";
        return o;
    }

    // Runs x over an archive already on disk; what out holds stays.
    ReaderOutcome RunOn(vorpex::TUnBase& x, const std::filesystem::path& archive, const RunSetup& s) {
        std::filesystem::create_directories(out);
        RunLog log;
        Record(x, log, out.string() + "/");
        x.SetArchiveFile(archive.string());
        x.SetDetectedType(s.type);
        if (s.archiveStart) x.ArchiveStart = s.archiveStart;
        x.SetFileSpec(s.spec);
        x.SetExtractDir(out.string());
        if (s.tweak) s.tweak(x, out);
        ReaderOutcome o;
        try {
            s.extract ? x.Extract() : x.Test();
        } catch (const std::exception& e) {
            o.raised = e.what();
        }
        o.events = log.events;
        o.files = TreeHashes(out);
        return o;
    }

    TempDir tmp;
    std::filesystem::path out = tmp.path() / "out";
};

// One run over one archive file in a scratch folder of its own.
inline ReaderOutcome RunReader(vorpex::TUnBase& x, const std::vector<uint8_t>& file, const RunSetup& s,
                               const std::string& name = "arch.bin") {
    ReaderScratch scratch;
    return scratch.Run(x, {{name, file}}, s);
}

// 0 when the lister's walk over the bytes runs to its end, else the code it
// fails with.
inline int WalkVerdict(vorpex::WalkResult (*walk)(const vorpex::WalkContext&, vorpex::WalkSink&),
                       const std::vector<uint8_t>& file, vorpex::TArcType type, const std::string& path) {
    struct Sink : vorpex::WalkSink {
        void Entry(const vorpex::WalkEntry&) override {}
    } sink;
    vorpex::MemoryReader r(file.data(), file.size());
    vorpex::WalkContext ctx;
    ctx.reader = &r;
    ctx.archivePath = path;
    ctx.type = type;
    return walk(ctx, sink).error;
}

}  // namespace testcommon
