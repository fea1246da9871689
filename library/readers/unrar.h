// TUnRAR: tests and extracts RAR archives (formats 1.5 to 5) on the reader
// run. The archive walk of library/readers/rar reads the headers and decodes
// each entry into the run's output; the walk's results become the events
// and error codes every component shares.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "library/readers/readerrun.h"

namespace vorpex {

namespace rar {
class ArchiveWalk;
}

// The library error code of an engine result (0 when there is none).
int RarErrorCode(int engineResult);

class TUnRAR : public TReaderBase {
public:
    explicit TUnRAR(TObject* owner = nullptr);
    ~TUnRAR() override;

    // The password tried first for encrypted entries (and encrypted
    // headers); it stays with the one that opened the last of them.
    std::string Password;
    TOnNextVol OnNextVol;

protected:
    void Begin() override;
    bool NextEntry(ReaderEntry& e) override;
    void CheckEntry(const ReaderEntry& e) override;
    bool Prepare(ReaderEntry& e) override;
    bool DecodeEntry(ReaderEntry& e, OutputSink& out) override;
    void End() override;

private:
    int VolumeAsked(const std::string& volume, int mode);
    // The next password for what name encrypts: Password, then Passwords
    // from first to last, then the answers of OnGetPassword (asked with an
    // empty one; answers already tried are asked past). Each is tried once.
    // False when none is left; declined_ tells whether the handler said so.
    bool NextPassword(const std::string& name);
    void StartPasswords();
    // Leaves no output of the entry (one a wrong password decrypted).
    void DropOutput();

    std::unique_ptr<rar::ArchiveWalk> walk_;
    bool headersEncrypted_ = false;
    bool firstHeader_ = true;
    bool encrypted_ = false;  // the current entry
    bool confirmed_ = false;  // its header confirmed the password
    std::vector<std::string> tried_;
    size_t listAt_ = 0;
    bool handlerDone_ = false;
    bool declined_ = false;
};

}  // namespace vorpex
