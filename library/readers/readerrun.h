// The reader run: the one DoExtract every reader in this folder follows (the
// ZIP extractor in library/zip keeps its own, around its directory). A reader
// states how its format differs (RunRules) and supplies its headers and its
// decoding (the hooks of TReaderBase); the run does the checks, the events,
// the output files, the CRC verdict and the closing step.
//
//   checks (name, type, open) -> Begin() and OnActivate -> per entry:
//     NextEntry() -> directory / pass-over / name match -> OnFileExists and
//     OnBegin -> create the output -> DecodeEntry() -> date, close,
//     attributes -> OnEnd (or 25118) -> next
//   -> "Nothing to do" (when the format checks it) -> closing step.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "library/base/awkmain.h"
#include "library/base/runstate.h"
#include "library/detect/reader.h"
#include "library/detect/walk.h"

namespace vorpex {

// One entry as the reader's header walk found it.
struct ReaderEntry {
    std::string name;        // as stored (UTF-8); SetEntryName turns it into FileName
    std::string matchName;   // compared with FileSpec; empty: name
    bool isDir = false;      // extracting to files, the directory is made; no events
    bool passOver = false;   // not an entry at all (a label, a deleted record): no events
    uint32_t dosDate = 0;    // DOS date-time, time in the low half (set on the output)
    uint32_t storedDate = 0; // as the header holds it, for StoredDateToDateTime
    int64_t packedSize = 0;
    int64_t unpackedSize = 0;
    uint32_t crc = 0;        // stored CRC of the data (CRC-16 in the low half)
    bool hasDosAttr = false; // apply dosAttr after closing (read-only)
    uint32_t dosAttr = 0;
    uint32_t unixMode = 0;   // permission bits to apply when non-zero (0777 only)
    int64_t dataPos = 0;     // absolute offset of the entry's data
    int64_t nextPos = -1;    // absolute offset of the next header (-1: the reader keeps its own)
    bool refusalShown = false; // the decoder already told why the entry failed: no CRC report
};

// The name (as stored), directory flag, date, sizes and CRC of a header as
// the lister's mapping of it gives them, so that a format maps its header
// once; the reader adds where the data are.
ReaderEntry FromListed(const WalkEntry& w);

// How a format's run differs from the common one. Each reader states these
// once; the tests compare the resulting event sequences.
struct RunRules {
    uint32_t types = 0;  // bit per accepted TArcType
    CrcKind crc = CrcKind::Crc32;

    // OnActivate before Begin() (ARJ, ARC, BH, CAB, RAR, tar) or after it (gzip, LHA, ZOO, HA).
    bool activateFirst = false;
    // FileName cleared (SetEntryName("")) before the checks.
    bool clearNameFirst = false;

    // FileSpec is compared with the name part only (ARC), else whole paths;
    // or not at all (a single-member format).
    bool matchNamesOnly = false;
    bool ignoreFileSpec = false;
    // OnBegin fires before OnFileExists (ARJ), else after it.
    bool beginBeforeExists = false;
    // 26900 "Skipped File" for entries that do not match or are declined.
    bool reportSkipped = false;

    // RecNum: entries decoded so far (+1 when recNumPlusOne), or (when
    // recNumOffered) the count of matching entries offered including this one.
    bool recNumOffered = false;
    bool recNumPlusOne = true;

    // When FileSpec has no wildcard, the run ends after the first matching
    // entry, whether decoded, failed or declined; with endAfterDecodedOnly
    // only once an entry was decoded (ARJ).
    bool endAfterDecodedOnly = false;

    // An output that cannot be created is reported as 25134 naming the
    // entry, which is abandoned (no OnEnd); the run goes on. A refused write
    // is 25114 naming the entry, whose output is removed; it ends failed and
    // the run goes on. Neither is a failure of the data: the rule below
    // leaves them alone.

    // After a raised failure inside an entry (decoding, password): the run
    // goes on (Absorb), goes on after 26900 "Skipped File" (Report26900), or
    // ends (EndRun).
    enum class EntryFailure { Absorb, Report26900, EndRun } entryFailure = EntryFailure::Absorb;

    // 26999 "Nothing to do" when no entry was decoded.
    bool nothingToDo = false;
    // Input/output failures of the file system leave DoExtract after the
    // closing step (else the run ends quietly).
    bool ioErrorsLeave = true;
    // Raised errors outside an entry (the checks, a damaged header) leave
    // DoExtract after the closing step (else the run ends quietly).
    bool raisedErrorsLeave = false;
    // OnDeactivate fires even when the checks before the open fail.
    bool deactivateAlways = false;
    // Without OnEnd, an entry that failed is reported as 25118 (else the
    // reader has reported why itself).
    bool crcErrorWithoutOnEnd = true;
};

class TReaderBase : public TUnBase {
public:
    TReaderBase(TObject* owner, const RunRules& rules) : TUnBase(owner), rules_(rules) {}
    void DoExtract() final;

    const RunRules& Rules() const { return rules_; }

protected:
    // ---- what a format supplies ----

    // After the archive is open: check the signature, find the first header
    // and stand there. Raising ends the run (its closing step still runs).
    virtual void Begin() {}
    // Reads the next header. False at the end of the archive. The reader
    // positions itself for the following call (nextPos or its own state).
    virtual bool NextEntry(ReaderEntry& e) = 0;
    // Refusals before any event of the entry (raise to refuse).
    virtual void CheckEntry(const ReaderEntry&) {}
    // After the entry was accepted, before its output exists: false skips it
    // without decoding (the reader reports why); raising abandons it. Either
    // way no OnEnd fires and the run goes on (StopRun ends it).
    virtual bool Prepare(ReaderEntry&) { return true; }
    // Decodes the entry's data into out (whose running CRC the run set up).
    // False when decoding failed, so that the entry fails its check even
    // where the CRCs happen to agree. Raise E_RAISE for a failure that the
    // entry-failure rule handles.
    virtual bool DecodeEntry(ReaderEntry& e, OutputSink& out) = 0;
    // Whether the data passed: by default the run's CRC against e.crc.
    virtual bool CrcPassed(const ReaderEntry& e) const;
    // Whatever ended the run after the checks, before the archive closes:
    // drops what Begin() and the entries set up.
    virtual void End() {}

    // The entry loop; a format with its own walk (cabinet folders) replaces
    // it and uses the entry pieces below.
    virtual void Entries();

    // ---- the archive ----

    // The run's archive file as a reader, from Begin() to the closing step
    // (ArchiveSize is its size), and the offset where the archive's data
    // start in it (ArchiveStart, which is 1-based).
    const RandomReader& ArchiveReader() const { return *reader_; }
    int64_t StartOffset() const { return ArchiveStart > 0 ? ArchiveStart - 1 : 0; }
    // After the run's archive file was closed or opened anew (the next
    // volume): the reader follows it.
    void ArchiveChanged();

    // ---- the pieces of one entry ----

    // OnFileExists and OnBegin in the format's order; false when declined.
    bool Offer(const ReaderEntry& e, int recNum);
    // Makes the entry's directory and creates its output (to files). False
    // (after 25134 naming the entry) when the output could not be created.
    bool OpenOutput();
    // The entry's output from its start again (another password): a file is
    // created anew; a stream is asked to take back what it took
    // (ByteSink::Restart). False when neither can be done.
    bool RestartOutput();
    // Date, close, attributes (to files), then OnEnd or 25118. An entry whose
    // name leaves nothing to create is reported (25140) and fails when it
    // holds data.
    void FinishEntry(const ReaderEntry& e, bool crcPass);
    // Running CRC start value for the format's kind.
    void ResetCrc();
    // The whole per-entry sequence for a matched entry; answers whether it
    // was decoded.
    bool ProcessEntry(ReaderEntry& e);

    // Ends the entry loop after the current entry.
    void StopRun() { stop_ = true; }
    bool Wildcard() const { return wildcard_; }
    void NoteDecoded() { ++decoded_; }
    int Decoded() const { return decoded_; }

    // Whether the entry's name matches FileSpec by the format's rule.
    bool Matches(const ReaderEntry& e) const;

private:
    RunRules rules_;
    std::unique_ptr<FdReader> reader_;
    bool wildcard_ = false;
    bool stop_ = false;
    int decoded_ = 0;
    int offered_ = 0;
    int failed_ = 0;  // entries whose output could not be made or written
};

// Whether an entry holds any data.
inline bool HasData(const ReaderEntry& e) { return e.packedSize > 0 || e.unpackedSize > 0; }

}  // namespace vorpex
