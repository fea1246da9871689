// The engine's walk over an archive: volumes chained by their names, one
// format version's header parser, the entry of the last header, and the
// decoder state a solid archive carries from entry to entry. It decodes into
// whatever sink its caller hands it and never touches a file of its own
// making: output files belong to the reader run.
#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/detect/reader.h"
#include "library/readers/rar/crypto.h"
#include "library/readers/rar/engine.h"
#include "library/readers/rar/format.h"
#include "library/readers/rar/unpacker.h"

namespace vorpex::rar {

class ArchiveWalk {
public:
    // reader: the first volume when it is in memory; null to open the file.
    int Open(OpenData& d, std::unique_ptr<RandomReader> reader);
    // The name the first volume of the set that path belongs to would have.
    static std::string FirstVolumeName(const std::string& path, bool newNaming);
    bool NewNaming() const { return fmt_ && fmt_->NewNaming(); }
    // 0 and the next entry; kEndArchive at the end; another code on failure.
    int ReadHeader(Header& h);
    // The entry of the last header: kSkip passes over it (a solid archive
    // still decodes it), kTest decodes and checks it, its data going to out
    // when out is not null (links and copies give no data). 0 or a result
    // code; kEWrite when out refused bytes.
    int Process(int operation, ByteSink* out = nullptr);
    // The entry of the last header once more, from its start (another
    // password after a failure). False when it cannot be done.
    bool Rewind();
    // Whether pw opens the entry of the last header, where the header can
    // tell (RAR 5's password check value): 1 yes, 0 no, -1 cannot tell.
    int PasswordFits(const std::string& pw);

    VolumeCallback volumeCb;
    std::string password;

private:
    friend class PartSource;
    int OpenVolumeAt(const std::string& path, int64_t base);
    // Whether the first file of the volume just opened goes on from an
    // earlier volume (the volume is opened again afterwards).
    bool StartsInside();
    int NextVolume();
    // The next file block of the walk (continuations of files whose start
    // is in no volume read are passed over).
    int NextFile(FileBlock& fb);
    // Moves to the continuation of a split entry in the next volume.
    int Continue(FileBlock& part);
    int Decode(const FileBlock& e, ByteSink* out, const std::string& pw);
    // A hard link or file copy: the data of the earlier entry it names,
    // decoded again from the archive by a second walk.
    int DecodeCopy(const FileBlock& e, ByteSink& out);

    std::unique_ptr<RandomReader> vol_;
    std::string volPath_;
    bool inMemory_ = false;
    int volumes_ = 0;
    std::string missing_;  // a volume already found missing
    int64_t pos_ = 0;
    std::unique_ptr<FormatReader> fmt_;
    uint32_t arcFlags_ = 0;
    bool lastSplitAfter_ = false;
    KeyCache keys_;

    // The entry of the last header.
    FileBlock cur_;
    bool haveEntry_ = false;
    size_t ordinal_ = 0;  // file entries read so far
    std::string entryVolume_;
    int64_t entryPos_ = 0;  // where the walk went on after its header
    int entryVolumes_ = 0;

    // Where the archive starts, for a solid archive's replay.
    std::string firstPath_;
    int64_t firstBase_ = 0;
    // Passwords that decoded the entries of a solid archive, for a replay.
    std::vector<std::string> passwordTable_;
    std::vector<uint16_t> entryPassword_;

    std::unique_ptr<Unpacker> unpacker_;
    int family_ = 0;
    bool chainBroken_ = false;

    // Names of the entries read so far, each with the place of the entry
    // whose data it has (a copy has its source's), for copies to find.
    struct Place {
        size_t ordinal = 0;
        int64_t header = 0;  // where its header starts
        int volume = 0;      // index in volumePaths_
    };
    std::unordered_map<std::string, Place> sources_;
    std::vector<std::string> volumePaths_;
    int64_t fileHeader_ = 0;  // where the header of the last file block starts
    // The walk that decodes the sources of copies; it only moves forward
    // and is opened again for a source behind it.
    std::unique_ptr<ArchiveWalk> copyWalk_;
    bool isCopyWalk_ = false;
};

}  // namespace vorpex::rar
