#include "library/readers/ungzip.h"

#include "library/base/dates.h"
#include "library/base/errors.h"
#include "library/base/helpers.h"
#include "library/zip/inflat.h"
#include "platform/codepage.h"

namespace vorpex {
namespace {

RunRules GzipRules() {
    RunRules r;
    r.types = TypeBits({atGZip});
    r.crc = CrcKind::Crc32;
    r.clearNameFirst = true;
    r.ignoreFileSpec = true;
    r.recNumOffered = true;  // the counter goes up before OnFileExists: RecNum is 1
    r.entryFailure = RunRules::EntryFailure::EndRun;
    r.nothingToDo = true;
    r.ioErrorsLeave = false;
    return r;
}

}  // namespace

TUnGZIP::TUnGZIP(TObject* owner) : TReaderBase(owner, GzipRules()) {}

TDateTime TUnGZIP::StoredDateToDateTime(uint32_t stamp) { return UnixToDateTime(stamp); }

void TUnGZIP::Begin() {
    entryRead_ = false;
    const RandomReader& file = ArchiveReader();
    // Self-extracting forms do not exist: the member starts the file.
    const gzip::Parse parse = gzip::ReadHeader(file, 0, header_);
    if (parse == gzip::Parse::NoSignature) RaiseError(ArchiveFileRaw(), err::HeaderIdError);
    if (parse == gzip::Parse::BadHeaderCrc) RaiseError(ArchiveFileRaw(), err::HeaderCrcError);
}

bool TUnGZIP::NextEntry(ReaderEntry& e) {
    if (entryRead_) return false;
    entryRead_ = true;
    // A gzip header cut short leaves nothing to decode.
    const RandomReader& file = ArchiveReader();
    if (gzip::ReadHeader(file, 0, header_) != gzip::Parse::Ok) return false;
    const gzip::Header& h = header_;
    if (h.hasName && !h.name.empty())
        e.name = platform::OemNameToUtf8(h.name);
    else
        e.name = gzip::NameFromArchive(ArchiveFileRaw());
    e.dataPos = h.dataPos;
    if (h.GzipKind()) {
        e.storedDate = h.mtime;
        e.dosDate = TimeToDosDate(static_cast<time_t>(h.mtime));
        e.packedSize = ArchiveSize - h.dataPos - static_cast<int64_t>(gzip::kTrailerSize);
    } else {
        uint32_t stamp = 0;
        e.dosDate = GetFileDosDate(ArchiveFileRaw(), stamp) ? stamp : 0;
        e.storedDate = 0;
        e.packedSize = e.unpackedSize = ArchiveSize - 2;
    }
    RunCtx().Entry.Method = static_cast<uint16_t>(h.Method());
    RunCtx().Entry.DosDateTime = e.dosDate;
    return true;
}

bool TUnGZIP::Prepare(ReaderEntry&) {
    const gzip::Header& h = header_;
    if (!h.GzipKind()) return true;
    // Only the oldest variant gave this bit the meaning of a continued part.
    if (h.id == gzip::kGzipOld && (h.flags & gzip::kFlagHeaderCrc)) RaiseError(FileName, err::MultiPartGzip);
    if (h.flags & gzip::kFlagEncrypted) {
        ReportError(FileName, "0", err::PasswordProtected);
        return false;
    }
    return true;
}

bool TUnGZIP::DecodeEntry(ReaderEntry& e, OutputSink& out) {
    RunState& r = RunCtx();
    membersPassed_ = false;
    const gzip::Header& first = header_;
    if (!first.GzipKind()) {
        // Recognised but not decoded here: the decoder entry says so, and
        // that one refusal is all (no CRC failure on top).
        zip::inflat2::DecodeEntry(FileName, false, static_cast<uint16_t>(first.Method()), 0, out);
        e.refusalShown = true;
        return false;
    }
    const RandomReader& file = ArchiveReader();
    gzip::Header h = first;
    bool ok = true;
    for (bool firstMember = true;; firstMember = false) {
        const uint64_t before = out.Written();
        uint64_t used = 0;
        // Stored data run to the trailer at the end of the file; a Deflate
        // stream finds its own end.
        const int64_t room = ArchiveSize - h.dataPos - (h.method == 0 ? static_cast<int64_t>(gzip::kTrailerSize) : 0);
        r.Archive.Seek(h.dataPos);
        const bool decoded = zip::inflat2::DecodeEntry(FileName, false, h.method, room > 0 ? room : 0, out, &used);
        uint8_t t[gzip::kTrailerSize];
        const int64_t trailer = h.dataPos + static_cast<int64_t>(used);
        const bool haveTrailer = decoded && file.ReadExact(trailer, t, sizeof t);
        // Each member answers for itself: its CRC and its length.
        const bool passed = haveTrailer && ~r.Crc32 == Le32(t) &&
                            static_cast<uint32_t>(out.Written() - before) == Le32(t + 4);
        if (firstMember) e.crc = haveTrailer ? Le32(t) : 0;
        if (!passed) {
            ok = false;
            break;
        }
        // Another member follows only where its header stands; anything
        // else behind the trailer (zero padding of a tape block) is not data.
        if (h.method != 8 || gzip::ReadHeader(file, trailer + static_cast<int64_t>(gzip::kTrailerSize), h) !=
                                 gzip::Parse::Ok ||
            h.id != gzip::kGzip || (h.flags & gzip::kFlagEncrypted))
            break;
    }
    membersPassed_ = ok;
    // The decoder showed the refused write already.
    if (out.WriteFailed()) e.refusalShown = true;
    return ok;
}

}  // namespace vorpex
