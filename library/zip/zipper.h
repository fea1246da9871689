// TZip: creates and changes ZIP archives (add, move, delete, list).
//
// A changing run never writes into the archive: it builds the whole new
// archive in a temporary file beside it, flushes that to disk and renames it
// over the archive in one step. Whatever goes wrong before the rename, the
// old archive stays exactly as it was and the temporary files are removed.
// Where the file system allows, the temporary files have no name until the
// last moment, so that not even a killed process leaves one behind.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/base/awkmain.h"

namespace vorpex {

enum TCompressMethod : uint8_t { mtStore = 0, mtDeflate = 1 };
enum TDeflateType : uint8_t { dtDeflateF = 0, dtDeflateN = 1, dtDeflateX = 2 };

// Deflate level of a Deflate type: 2, 7 or 9.
int DeflateLevelOf(TDeflateType t);

namespace zip {
struct ZipJob;  // the state of one run (zipper.cpp)
}

class TZip : public TCompBase {
public:
    explicit TZip(TObject* owner = nullptr);
    ~TZip() override;

    void Loaded() override;
    // As for every component (the archive's folder becomes current), and the
    // path is also taken as absolute now, so that a relative name still
    // names the same file when the run begins.
    void SetArchiveFile(const std::string& Value) override;
    // Always atZIP; the file is not examined.
    void SetArcType(TArcType Value) override;

    // Header walk over a ZIP stream. ReadFirstHeader finds the end record in
    // the last 22 + 65535 bytes (nearest the end first) and reads the first
    // central header (Central) or the first entry's local header.
    // ReadNextHeader reads the header at NextHeaderPos and moves past it.
    // Name comes back with "/" as the separator.
    bool ReadFirstHeader(std::string& Name, TStream* Stream, bool Central) override;
    bool ReadNextHeader(std::string& Name, TStream* Stream, bool Central) override;
    // Entry properties from the header read last.
    void LoadEntry(const std::string& Name) override;

    // Runs the job chosen by Switch. True when the archive was rebuilt and
    // put in place (or deleted because no entry was left, or listed).
    // Failures reach the caller through OnError; false when another run is
    // active.
    bool Execute() override;

    // Why the existing archive could not be read for updating (with 25197),
    // such as "ZIP64 archives cannot be updated"; empty otherwise.
    const std::string& Refusal() const { return refusal_; }

    // The list of files to add (swAdd, swMove) or entry masks to delete
    // (swDelete). SetFileSpec reduces each line to its file-name part, as a
    // stored list does; AddFileSpec keeps the item's directory, which is then
    // searched instead of DefaultDir (relative directories are taken from the
    // current directory when Execute starts).
    const std::vector<std::string>& FileSpec() const { return specs_; }
    void SetFileSpec(std::vector<std::string> list);
    void AddFileSpec(const std::string& item);
    void ClearFileSpec() { specs_.clear(); }

    TCompressMethod CompressMethod() const { return compressMethod_; }
    void SetCompressMethod(int v);  // other values than mtStore / mtDeflate are ignored

    const std::string& DefaultExt() const;
    void SetDefaultExt(const std::string& v);

    TDeflateType DeflateType = dtDeflateN;

    // Threads that compress: 0 (the default) one a processor, 1 only the
    // caller's. The archive is the same byte for byte whatever the number.
    unsigned Threads = 0;

    // With StoreDirs: a stored path that lies below BaseDir is stored relative
    // to it; any other path is stored whole, less its leading "/". Empty (the
    // default): every path is stored whole.
    std::string BaseDir;

private:
    friend struct zip::ZipJob;

    // The header read last (central layout; a local header fills what it has).
    EntryInfo cur_{};
    std::string curName_;  // its name as stored
    int64_t curLocal_ = 0; // its local header's position (ZIP64 offsets too)
    // The central directory found by ReadFirstHeader.
    int64_t cdStart_ = 0, cdEnd_ = 0, endPos_ = 0;
    int64_t cdEntries_ = 0;
    bool zip64_ = false;  // the directory was found through a ZIP64 end record
    std::string archiveComment_;
    std::string refusal_;

    std::string absArchive_;  // ArchiveFile as an absolute path
    std::vector<std::string> specs_;
    TCompressMethod compressMethod_ = mtDeflate;
    std::string defaultExt_ = "ZIP";

    // Finds the end record; false when there is none or it is unusable.
    bool FindCentralDirectory(TStream* Stream);
};

}  // namespace vorpex
