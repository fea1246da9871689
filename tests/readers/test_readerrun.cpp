// The reader run on its own: a made-up format whose entries come from a
// list, run under the rule variations the real readers choose, compared as
// event sequences.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/base/errors.h"
#include "library/readers/readerrun.h"
#include "tests/common/files.h"
#include "tests/common/reader_log.h"

namespace fs = std::filesystem;
using namespace testcommon;
using vorpex::err::CrcError;
using vorpex::RunRules;

namespace {

struct FakeEntry {
    std::string name;
    std::string data;
    bool crcOk = true;
    int raise = 0;  // decoding raises this code
    bool dir = false;
};

class TFake : public vorpex::TReaderBase {
public:
    TFake(const RunRules& rules, std::vector<FakeEntry> entries) : TReaderBase(nullptr, rules), list_(entries) {}
    bool beginRaises = false;
    int refuseWrites = 0;         // the n-th entry's output refuses its bytes (as a full disk)
    bool throwAfterWrite = false; // something unforeseen ends the run mid-entry
    int decoded = 0;

protected:
    void Begin() override {
        next_ = 0;
        if (beginRaises) RaiseError(ArchiveFileRaw(), vorpex::err::HeaderIdError);
    }
    bool NextEntry(vorpex::ReaderEntry& e) override {
        if (next_ >= list_.size()) return false;
        cur_ = &list_[next_++];
        e.name = cur_->name;
        e.isDir = cur_->dir;
        e.crc = cur_->crcOk ? 0 : 1;
        e.packedSize = e.unpackedSize = static_cast<int64_t>(cur_->data.size());
        return true;
    }
    bool DecodeEntry(vorpex::ReaderEntry&, vorpex::OutputSink& out) override {
        ++decoded;
        if (decoded == refuseWrites) {
            // Half the bytes go in, then the output refuses the rest.
            out.SetLimit(cur_->data.size() / 2);
            if (!out.Put(reinterpret_cast<const uint8_t*>(cur_->data.data()), cur_->data.size()))
                throw vorpex::E_RAISE(vorpex::err::WriteError);
            return true;
        }
        out.Put(reinterpret_cast<const uint8_t*>(cur_->data.data()), cur_->data.size());
        if (throwAfterWrite) throw std::runtime_error("cut short");
        if (cur_->raise) RaiseError(FileName, cur_->raise);
        return true;
    }
    bool CrcPassed(const vorpex::ReaderEntry& e) const override { return e.crc == 0; }

private:
    std::vector<FakeEntry> list_;
    size_t next_ = 0;
    const FakeEntry* cur_ = nullptr;
};

RunRules Base() {
    RunRules r;
    r.types = vorpex::TypeBits({vorpex::atTAR});
    r.crc = vorpex::CrcKind::None;
    return r;
}

struct Scratch {
    TempDir tmp;
    fs::path archive = tmp.path() / "a.bin";
    fs::path out = tmp.path() / "out";
    Scratch() {
        WriteText(archive, "archive bytes");
        fs::create_directories(out);
    }
    std::string Target() const { return out.string() + "/"; }
    RunLog Run(TFake& x, const std::string& spec = "*", bool extract = true, bool declineExisting = false) {
        RunLog log;
        Record(x, log, Target(), declineExisting);
        x.SetArchiveFile(archive.string());
        x.SetDetectedType(vorpex::atTAR);
        x.SetFileSpec(spec);
        x.SetExtractDir(out.string());
        if (extract)
            x.Extract();
        else
            x.Test();
        return log;
    }
};

using Events = std::vector<std::string>;

TEST(ReaderRun, EventOrderAndRecordNumbersFollowTheRules) {
    struct Case {
        const char* name;
        void (*tweak)(RunRules&);
        Events want;
    };
    const std::vector<FakeEntry> entries = {{"a.txt", "A"}, {"sub/", "", true, 0, true}, {"sub/b.txt", "BB"}};
    const std::vector<Case> cases = {
        {"plain", [](RunRules&) {},
         {"activate", "exists a.txt", "begin a.txt #1", "end a.txt pass", "exists sub/b.txt", "begin sub/b.txt #2",
          "end sub/b.txt pass", "deactivate"}},
        {"begin first, offered count", [](RunRules& r) {
             r.beginBeforeExists = true;
             r.recNumOffered = true;
         },
         {"activate", "begin a.txt #1", "exists a.txt", "end a.txt pass", "begin sub/b.txt #2", "exists sub/b.txt",
          "end sub/b.txt pass", "deactivate"}},
        {"decoded so far, from 0", [](RunRules& r) { r.recNumPlusOne = false; },
         {"activate", "exists a.txt", "begin a.txt #0", "end a.txt pass", "exists sub/b.txt", "begin sub/b.txt #1",
          "end sub/b.txt pass", "deactivate"}},
    };
    for (const Case& c : cases) {
        Scratch s;
        // Both outputs exist already, so OnFileExists fires for each.
        WriteText(s.out / "a.txt", "old");
        fs::create_directories(s.out / "sub");
        WriteText(s.out / "sub/b.txt", "old");
        RunRules r = Base();
        c.tweak(r);
        TFake x(r, entries);
        EXPECT_EQ(s.Run(x).events, c.want) << c.name;
        EXPECT_EQ(ReadText(s.out / "sub/b.txt"), "BB") << c.name;
    }
}

TEST(ReaderRun, FailuresInsideAnEntryFollowTheRule) {
    struct Case {
        const char* name;
        RunRules::EntryFailure rule;
        Events want;
    };
    const std::vector<FakeEntry> entries = {{"a", "1", true, vorpex::err::BadBlock}, {"b", "2"}};
    const std::vector<Case> cases = {
        {"absorb", RunRules::EntryFailure::Absorb,
         {"activate", "begin a #1", "error 25109 a", "end a fail", "begin b #1", "end b pass", "deactivate"}},
        {"skipped", RunRules::EntryFailure::Report26900,
         {"activate", "begin a #1", "error 25109 a", "end a fail", "error 26900 a", "begin b #1", "end b pass",
          "deactivate"}},
        {"end the run", RunRules::EntryFailure::EndRun,
         {"activate", "begin a #1", "error 25109 a", "end a fail", "deactivate"}},
    };
    for (const Case& c : cases) {
        Scratch s;
        RunRules r = Base();
        r.entryFailure = c.rule;
        TFake x(r, entries);
        EXPECT_EQ(s.Run(x).events, c.want) << c.name;
    }
}

// Whatever a format does with failures of its data, an output that cannot
// be created or written is reported as such, its partial file goes, and the
// entries after it have their turn.
TEST(ReaderRun, OutputFailuresUnderEveryEntryRule) {
    struct Case {
        const char* name;
        RunRules::EntryFailure rule;
    };
    const Case cases[] = {{"absorb", RunRules::EntryFailure::Absorb},
                          {"skipped", RunRules::EntryFailure::Report26900},
                          {"end the run", RunRules::EntryFailure::EndRun}};
    for (const Case& c : cases) {
        RunRules r = Base();
        r.entryFailure = c.rule;
        {
            Scratch s;
            fs::create_directories(s.out / "a");  // a directory where the file should go
            TFake x(r, {{"a", "1"}, {"b", "2"}});
            EXPECT_EQ(s.Run(x).events,
                      (Events{"activate", "begin a #1", "error 25134 a", "begin b #1", "end b pass", "deactivate"}))
                << c.name;
        }
        {
            Scratch s;
            TFake x(r, {{"a", std::string(100, 'x')}, {"b", "2"}});
            x.refuseWrites = 1;
            EXPECT_EQ(s.Run(x).events,
                      (Events{"activate", "begin a #1", "error 25114 a", "end a fail", "begin b #1", "end b pass",
                              "deactivate"}))
                << c.name;
            EXPECT_FALSE(fs::exists(s.out / "a")) << c.name;
            EXPECT_EQ(ReadText(s.out / "b"), "2") << c.name;
        }
    }
}

TEST(ReaderRun, AnEntryCutShortLeavesNoFile) {
    Scratch s;
    TFake x(Base(), {{"a", "partial"}, {"b", "2"}});
    x.throwAfterWrite = true;
    EXPECT_THROW(s.Run(x), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(s.out));
}

// Names that leave no file: reported, and failed when they hold data; their
// data are still tested in test mode.
TEST(ReaderRun, NamesThatLeaveNoFileAreReported) {
    const std::vector<FakeEntry> entries = {
        {"", "data"}, {"..", "data", false}, {"d/.", ""}, {"/", "data"}, {"ok", "1"}};
    for (const bool extract : {true, false}) {
        Scratch s;
        RunRules r = Base();
        r.recNumOffered = true;
        TFake x(r, entries);
        EXPECT_EQ(s.Run(x, "*", extract).events,
                  (Events{"activate", "begin  #1", "error 25140 ", "end  fail", "begin  #2", "error 25140 ",
                          "end  fail", "begin d/ #3", "end d/ pass", "begin  #4", "error 25140 ", "end  fail",
                          "begin ok #5", "end ok pass", "deactivate"}))
            << extract;
        EXPECT_EQ(x.decoded, extract ? 1 : 5) << extract;
    }
}

TEST(ReaderRun, ChecksBeforeTheArchiveIsOpened) {
    Scratch s;
    {
        TFake x(Base(), {});
        RunLog log;
        Record(x, log, s.Target());
        x.Extract();  // no archive named
        EXPECT_EQ(log.events, Events{"error 25140 "});
    }
    {
        TFake x(Base(), {});
        RunLog log;
        Record(x, log, s.Target());
        x.SetArchiveFile(s.archive.string());
        x.SetDetectedType(vorpex::atZIP);
        x.Extract();
        EXPECT_EQ(log.events, Events{"error 25139 a.bin"});
    }
    {
        TFake x(Base(), {});
        RunLog log;
        Record(x, log, s.Target());
        x.SetArchiveFile((s.tmp.path() / "gone.bin").string());
        x.SetDetectedType(vorpex::atTAR);
        x.Extract();
        EXPECT_EQ(log.events, Events{"error 25134 gone.bin"});
    }
    {
        // A header check that fails comes before OnActivate (unless the format
        // announces itself first) and still closes the run.
        TFake x(Base(), {{"a", "1"}});
        x.beginRaises = true;
        EXPECT_EQ(s.Run(x).events, (Events{"error 25137 a.bin", "deactivate"}));
        RunRules first = Base();
        first.activateFirst = true;
        TFake y(first, {{"a", "1"}});
        y.beginRaises = true;
        EXPECT_EQ(s.Run(y).events, (Events{"activate", "error 25137 a.bin", "deactivate"}));
    }
}

TEST(ReaderRun, SelectionDeclinesAndTheEndOfTheRun) {
    const std::vector<FakeEntry> entries = {{"x.txt", "1"}, {"y.dat", "2"}, {"x.txt", "3", false}};
    {
        // A name without wildcards selects the first match only.
        Scratch s;
        TFake x(Base(), entries);
        EXPECT_EQ(s.Run(x, "X.TXT").events, (Events{"activate", "begin x.txt #1", "end x.txt pass", "deactivate"}));
    }
    {
        // Non-matching entries may be reported as skipped; a CRC failure without
        // OnEnd is reported.
        Scratch s;
        RunRules r = Base();
        r.reportSkipped = true;
        TFake x(r, entries);
        RunLog log;
        Record(x, log, s.Target());
        x.OnEnd = nullptr;
        x.SetArchiveFile(s.archive.string());
        x.SetDetectedType(vorpex::atTAR);
        x.SetFileSpec("*.txt");
        x.SetExtractDir(s.out.string());
        x.Test();
        EXPECT_EQ(log.events, (Events{"activate", "begin x.txt #1", "error 26900 y.dat", "begin x.txt #2",
                                      "error 25118 x.txt", "deactivate"}));
        EXPECT_TRUE(fs::is_empty(s.out)) << "test mode created files";
    }
    {
        // Declined everywhere: "Nothing to do" where the format checks it.
        Scratch s;
        RunRules r = Base();
        r.nothingToDo = true;
        TFake x(r, entries);
        RunLog log;
        Record(x, log, s.Target());
        x.OnBegin = [&](vorpex::TObject*, const std::string&, int, bool& go) { go = false; };
        x.SetArchiveFile(s.archive.string());
        x.SetDetectedType(vorpex::atTAR);
        x.SetExtractDir(s.out.string());
        x.Extract();
        EXPECT_EQ(log.events, (Events{"activate", "error 26999 a.bin", "deactivate"}));
    }
    {
        // Cancel set by a handler stops the run before the next entry.
        Scratch s;
        TFake x(Base(), entries);
        RunLog log;
        Record(x, log, s.Target());
        x.OnEnd = [&](vorpex::TObject*, const std::string&, bool) { x.SetCancel(true); };
        x.SetArchiveFile(s.archive.string());
        x.SetDetectedType(vorpex::atTAR);
        x.SetExtractDir(s.out.string());
        x.Extract();
        EXPECT_EQ(log.events, (Events{"activate", "begin x.txt #1", "deactivate"}));
    }
}

}  // namespace
