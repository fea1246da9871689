// The vorpex command line: l, t and x through the engine's public interface
// (libvorpex-engine, vorpex_engine.h); a and d through the ZIP writer.
#pragma once
#include <string>
#include <vector>

namespace vorpex::cli {

enum class Overwrite { Ask, Always, Never };

struct Options {
    std::string command;  // "l", "t", "x"
    std::string archive;  // as given (for messages)
    std::string mask;     // empty: every entry
    std::string dir;      // x: target directory, empty: current directory
    bool json = false;    // l -j
    bool junkDirs = false;  // x -j
    bool toStdout = false;  // x -O: the data to standard output
    Overwrite overwrite = Overwrite::Ask;
    std::vector<std::string> passwords;  // -p, in order
    bool recurse = false;  // a -r
    int level = 9;         // a: 0 store, 1-3 fast, 4-7 normal, 8-9 maximum Deflate
    bool move = false;     // a -m
    unsigned threads = 0;  // a, t, x -T: threads at work, 0 one a processor
};

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kEntryFailed = 1;
inline constexpr int kArchiveFailed = 2;

// "vorpex: ARCHIVE: <text> (<code>)" on standard error.
void ErrorLine(const std::string& archive, const std::string& text, int code);

// A name as it may be printed: control characters (C0, DEL, C1) and bytes
// that are not UTF-8 are written as escapes (\n, \r, \t, \xHH, \u00HH),
// so that no name can forge an output line or reach the terminal as a
// command.
std::string Printable(const std::string& name);

// -p, then VORPEX_PASSWORDS (one a line), in that order.
std::vector<std::string> AllPasswords(const Options& o);

int List(const Options& o);
int TestOrExtract(const Options& o);
// a / d: items are the files to add or the entry masks to delete.
int AddOrDelete(const Options& o, const std::vector<std::string>& items);

// Progress on standard error: the entry's name and percentage, redrawn in
// place once that entry has taken more than a second; nothing when standard
// error is not a terminal.
class ProgressBar {
public:
    ProgressBar();
    // terminal: whether to draw at all; clockMs: a monotonic clock.
    ProgressBar(bool terminal, long long (*clockMs)());
    // A new name starts that entry's second.
    void Update(const std::string& name, int percent);
    // Wipes the bar before other output.
    void Clear();

private:
    bool enabled_;
    long long (*clock_)();
    bool shown_ = false;
    std::string name_;
    long long startMs_ = 0;
    long long lastMs_ = 0;
};

}  // namespace vorpex::cli
