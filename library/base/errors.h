// Error codes of the archive components, their texts, and the exception
// classes that carry failures out of a run.
//
// Two ways an error travels: reported (OnError fires, the run goes on) and
// raised (OnError fires, then E_RAISE is thrown with the code's text). The
// routines for both live in awkmain.h (ReportError, RaiseError) since they
// need the component.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorpex {

// Every code with its text. Some keep their place although nothing raises them.
namespace err {
inline constexpr int FileReadOnly = 25102;           // "File is read-only"
inline constexpr int FileHidden = 25103;             // "File is hidden"
inline constexpr int FileSysFile = 25104;            // "File is a SysFile"
inline constexpr int FileIsDirectory = 25105;        // "File is a directory"
inline constexpr int FileVolumeID = 25106;           // "File is a VolumeID"
inline constexpr int InvalidFileAttribute = 25107;   // "Invalid file attribute"
inline constexpr int BadFileHeader = 25108;          // "Bad file header"
inline constexpr int BadBlock = 25109;               // "Bad block"
inline constexpr int BadHuffmanCode = 25110;         // "Bad Huffman code"
inline constexpr int InvalidCode = 25111;            // "Invalid code encountered"
inline constexpr int InvalidCommentHeader = 25112;   // "Invalid comment header"
inline constexpr int IncorrectBits = 25113;          // "Incorrect number of bits"
inline constexpr int WriteError = 25114;             // "Error writing to file"
inline constexpr int CloseError = 25115;             // "Error closing file"
inline constexpr int IncompleteCodeSet = 25116;      // "Incomplete code set"
inline constexpr int CreateDirError = 25117;         // "Error creating dir"
inline constexpr int CrcError = 25118;               // "File fails CRC check"
inline constexpr int InvalidDecodeTree = 25119;      // "File contains invalid decode tree"
inline constexpr int InvalidDirectory = 25120;       // "Invalid directory"
inline constexpr int InvalidDirDefault = 25121;      // "Invalid directory... defaulting to current"
inline constexpr int DiskFull = 25125;               // "Disk full"
inline constexpr int DeleteError = 25128;            // "Error deleting file(s)"
inline constexpr int ExecFailed = 25129;             // "Command exec failed"
inline constexpr int FileNotFound = 25132;           // "File not found"
inline constexpr int UnknownFlags = 25133;           // "Warning, unknown flags"
inline constexpr int OpenError = 25134;              // "Error opening file"
inline constexpr int ReadError = 25135;              // "Error reading file or unexpected end of file"
inline constexpr int HeaderCrcError = 25136;         // "Header CRC error"
inline constexpr int HeaderIdError = 25137;          // "Header ID error"
inline constexpr int IllegalSearchText = 25138;      // "Illegal text for search mode"
inline constexpr int InvalidArcType = 25139;         // "Invalid or unsupported archive type for this operation"
inline constexpr int InvalidFileName = 25140;        // "Invalid file name"
inline constexpr int BadLengths = 25141;             // "Bad lengths"
inline constexpr int InconsistentLocalHeader = 25145;  // "Inconsistant local header"
inline constexpr int LzxNotSupported = 25148;        // "LZX method not supported"
inline constexpr int MaxVolumes = 25150;             // "Maximum volumes 999"
inline constexpr int OutOfMemory = 25153;            // "Out of memory"
inline constexpr int NoMemoryStream = 25155;         // "Uninitialized TMemoryStream object"
inline constexpr int NoFileStream = 25156;           // "Uninitialized TFileStream object"
inline constexpr int NoCentralHeader = 25157;        // "No central header. File may be corrupt"
inline constexpr int MultiPartGzip = 25162;          // "Multi-Part GZIP files not supported"
inline constexpr int TooManyNestedDirs = 25163;      // "Too many nested dirs"
inline constexpr int EventNotAssigned = 25170;       // "Required event not assigned"
inline constexpr int OpenQuote = 25180;              // "Open quote, but no close quote"
inline constexpr int OpenParen = 25181;              // "Open paran, but no close paran"
inline constexpr int PasswordProtected = 25190;      // "Password protected"
inline constexpr int SeekError = 25191;              // "Seek error"
inline constexpr int AmbiguousTree = 25192;          // "Ambiguous Shannon-Fano decode tree encountered"
inline constexpr int NoDesktopFolder = 25193;        // "No desktop folder"
inline constexpr int SpecialFolderError = 25194;     // "Error getting SHGetSpecialFolderLocation"
inline constexpr int ShellAllocatorError = 25195;    // "Error getting Shell memory allocator"
inline constexpr int StackOverflow = 25196;          // "Stack overflow"
inline constexpr int StreamError = 25197;            // "Stream read/write error"
inline constexpr int StreamingNotSupported = 25198;  // "Streaming not supported with this archive type"
inline constexpr int UnsupportedMethod = 25200;      // "Unsupported compression method"
inline constexpr int UnknownFileType = 25202;        // "Unknown file type"
inline constexpr int UnsupportedVersion = 25204;     // "Unsupported version"
inline constexpr int UpdateError = 25210;            // "Error updating archive"
inline constexpr int UserAborted = 25300;            // "User Aborted"
inline constexpr int VersionError = 25302;           // "Version error"
inline constexpr int RequiresWin32 = 25350;          // "Requires Win32 api"
inline constexpr int NeedsNewerVersion = 25351;      // "Operation requires updated version of Morvane"
inline constexpr int NeedFirstDisk = 25901;          // "Extraction of this cabinet requires first disk of set"
inline constexpr int PreviousVolume = 25902;         // "Previous volume in set"
inline constexpr int NextVolume = 25903;             // "Next volume in set"
inline constexpr int CabinetNotInSet = 25904;        // "Cabinet does not belong with this set"
inline constexpr int InvalidPassword = 26517;        // "Invalid password"
inline constexpr int PasswordFailed = 26522;         // "Password failed"
inline constexpr int SkippedFile = 26900;            // "Skipped File"
inline constexpr int NothingToDo = 26999;            // "Nothing to do"
}  // namespace err

// The text of a code; "" for a number that has none.
const char* ErrorText(int code);

struct ErrorEntry {
    int code;
    const char* text;
};
// The whole table in code order (for listing and tests).
const ErrorEntry* ErrorTable(size_t& count);
// The code whose text this is (a decoder's message carries only the text); none when no code has it.
int CodeOfText(std::string_view text, int none);

// Base of every exception the library throws on purpose.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
};

// The components' own exception: its message is the text of an error code.
// Code() is 0 when a decoder raised it with a bare text.
class E_RAISE : public Exception {
public:
    explicit E_RAISE(int code) : Exception(ErrorText(code)), code_(code) {}
    E_RAISE(const std::string& text, int code) : Exception(text), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// A file-system failure (read or write error on an open file); carries errno.
class EInOutError : public Exception {
public:
    EInOutError(const std::string& msg, int err) : Exception(msg), errno_(err) {}
    int ErrorCode() const { return errno_; }

private:
    int errno_;
};

// A file or stream that could not be opened or created.
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// A stream read or write that moved fewer bytes than asked.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// Text that should have been a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Message boxes. With a GUI the front end installs a handler; otherwise the
// caption and text go to standard error and OK is the answer.
enum class MsgKind { Information, Warning, Error };
using MessageBoxHandler = void (*)(MsgKind kind, const std::string& caption, const std::string& text);
void SetMessageBoxHandler(MessageBoxHandler h);  // nullptr restores standard error
void ShowMessageBox(MsgKind kind, const std::string& caption, const std::string& text);

// A job's own receiver of messages on the calling thread, in place of the
// process-wide handler for the scope's length (an empty one drops them).
using ThreadMessageHandler = std::function<void(MsgKind kind, const std::string& caption, const std::string& text)>;
class ScopedMessageHandler {
public:
    explicit ScopedMessageHandler(const ThreadMessageHandler& h);
    ~ScopedMessageHandler();
    ScopedMessageHandler(const ScopedMessageHandler&) = delete;
    ScopedMessageHandler& operator=(const ScopedMessageHandler&) = delete;

private:
    const ThreadMessageHandler* previous_;
};

}  // namespace vorpex
