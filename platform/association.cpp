#include "platform/association.h"

#include "platform/desktop_entry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view kMimeTypes[] = {"application/java-archive", "application/x-java-archive"};
constexpr std::string_view kDefaultGroup = "[Default Applications]";

// The escapes of a desktop entry's string values.
std::string EscapeString(std::string_view s) {
    std::string escaped;
    for (char c : s) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\t': escaped += "\\t"; break;
            case '\r': escaped += "\\r"; break;
            default: escaped.push_back(c);
        }
    }
    return escaped;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string BaseDir(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + fallback;
}

bool ReadFile(const std::string& path, std::string& text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buf[4096];
    size_t n;
    text.clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return true;
}

bool MakeDirs(const std::string& dir) {
    std::string at;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || (dir[i] == '/' && i > 0)) {
            at = dir.substr(0, i);
            if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Written beside the target and renamed over it, so a reader never sees half a file.
bool WriteFile(const std::string& named, const std::string& text, std::string& error) {
    // A linked file (kept by a dotfile manager, say) is written where the link points.
    std::string path = named;
    if (char* real = ::realpath(named.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    auto fail = [&](int err) {
        error = "Failed to set data for '" + path + "': " + std::strerror(err) + ".";
        return false;
    };
    if (!MakeDirs(dir)) return fail(errno);
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return fail(errno);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(err);
        }
        done += static_cast<size_t>(w);
    }
    ::fchmod(fd, 0644);
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return fail(err);
    }
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool IsGroup(std::string_view line) {
    line = Trim(line);
    return !line.empty() && line.front() == '[';
}

// The key of a "key=value" line, or "" for anything else.
std::string_view Key(std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || IsGroup(line) || Trim(line).starts_with('#')) return {};
    return Trim(line.substr(0, eq));
}

std::vector<std::string> Values(std::string_view line) {
    std::vector<std::string> values;
    std::string_view rest = Trim(line.substr(line.find('=') + 1));
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        const std::string_view v = Trim(rest.substr(0, semi));
        if (!v.empty()) values.emplace_back(v);
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return values;
}

bool IsOurMimeType(std::string_view key) {
    for (std::string_view m : kMimeTypes)
        if (key == m) return true;
    return false;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text.append(l).push_back('\n');
    return text;
}

// Index range [begin, end) of the lines of the default group, begin = its header; -1 when absent.
std::pair<long, long> DefaultGroup(const std::vector<std::string>& lines) {
    long begin = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!IsGroup(lines[i])) continue;
        if (begin >= 0) return {begin, static_cast<long>(i)};
        if (Trim(lines[i]) == kDefaultGroup) begin = static_cast<long>(i);
    }
    return {begin, static_cast<long>(lines.size())};
}

}  // namespace

std::string XdgDataHome() { return BaseDir("XDG_DATA_HOME", "/.local/share"); }
std::string XdgConfigHome() { return BaseDir("XDG_CONFIG_HOME", "/.config"); }
std::string DesktopFilePath() { return XdgDataHome() + "/applications/" + std::string(kDesktopFileName); }
std::string MimeAppsPath() { return XdgConfigHome() + "/mimeapps.list"; }

std::string QuoteExecArgument(std::string_view arg) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    const bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
    if (quote) quoted.push_back('"');
    for (char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    if (quote) quoted.push_back('"');
    // The value is a string first: its own escapes apply on top of the quoting.
    return EscapeString(quoted);
}

std::vector<std::string> XdgDataDirs() {
    const char* value = std::getenv("XDG_DATA_DIRS");
    const std::string list = value != nullptr && value[0] != '\0' ? value : "/usr/local/share/:/usr/share/";
    std::vector<std::string> dirs;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t colon = std::min(list.find(':', at), list.size());
        std::string dir = list.substr(at, colon - at);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        // Relative entries are ignored, as the base directory rules say.
        if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
        at = colon + 1;
    }
    return dirs;
}

std::string InstalledDesktopFilePath() {
    for (const std::string& dir : XdgDataDirs()) {
        std::string path = dir + "/applications/" + std::string(kDesktopFileName);
        if (IsRegularFile(path)) return path;
    }
    return {};
}

std::string DesktopEntry(std::string_view program) {
    std::string entry;
    for (const std::string& line : Lines(kDesktopEntry)) {
        if (line.starts_with("Exec=")) {
            entry += "Exec=" + QuoteExecArgument(program) + " %f\n";
            // Hidden by the desktop once that program is gone.
            entry += "TryExec=" + EscapeString(program) + "\n";
        } else {
            entry += line + "\n";
        }
    }
    return entry;
}

bool IsAssociated() {
    if (!IsRegularFile(DesktopFilePath()) && InstalledDesktopFilePath().empty()) return false;
    std::string text;
    if (!ReadFile(MimeAppsPath(), text)) return false;
    const std::vector<std::string> lines = Lines(text);
    const auto [begin, end] = DefaultGroup(lines);
    if (begin < 0) return false;
    int found = 0;
    for (std::string_view mime : kMimeTypes)
        for (long i = begin + 1; i < end; ++i)
            if (Key(lines[i]) == mime) {
                const std::vector<std::string> values = Values(lines[i]);
                if (!values.empty() && values.front() == kDesktopFileName) ++found;
                break;
            }
    return found == static_cast<int>(std::size(kMimeTypes));
}

bool Associate(std::string_view program, std::string& error) {
    if (!WriteFile(DesktopFilePath(), DesktopEntry(program), error)) return false;

    std::string text;
    ReadFile(MimeAppsPath(), text);
    std::vector<std::string> lines = Lines(text);
    auto [begin, end] = DefaultGroup(lines);
    if (begin < 0) {
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
        lines.emplace_back(kDefaultGroup);
        begin = static_cast<long>(lines.size()) - 1;
        end = static_cast<long>(lines.size());
    }
    for (std::string_view mime : kMimeTypes) {
        const std::string line = std::string(mime) + "=" + std::string(kDesktopFileName) + ";";
        bool replaced = false;
        for (long i = begin + 1; i < end; ++i)
            if (Key(lines[i]) == mime) {
                // We go first; the earlier defaults stay after us, so that
                // clearing the box (which takes only our name) gives them back.
                std::vector<std::string> earlier = Values(lines[i]);
                std::erase(earlier, std::string(kDesktopFileName));
                lines[i] = line;
                for (const std::string& v : earlier) lines[i].append(v).push_back(';');
                replaced = true;
                break;
            }
        if (!replaced) {
            // At the end of the group, before the blank lines that part it from the next.
            long at = end;
            while (at > begin + 1 && Trim(lines[at - 1]).empty()) --at;
            lines.insert(lines.begin() + at, line);
            ++end;
        }
    }
    return WriteFile(MimeAppsPath(), Join(lines), error);
}

void Dissociate() {
    ::unlink(DesktopFilePath().c_str());
    std::string text;
    if (!ReadFile(MimeAppsPath(), text)) return;
    std::vector<std::string> lines = Lines(text);
    const auto [begin, end] = DefaultGroup(lines);
    if (begin < 0) return;
    bool changed = false;
    for (long i = end - 1; i > begin; --i) {
        if (!IsOurMimeType(Key(lines[i]))) continue;
        std::vector<std::string> values = Values(lines[i]);
        const size_t before = values.size();
        std::erase(values, std::string(kDesktopFileName));
        if (values.size() == before) continue;
        changed = true;
        if (values.empty()) {
            lines.erase(lines.begin() + i);
            continue;
        }
        std::string line = std::string(Key(lines[i])) + "=";
        for (const std::string& v : values) line.append(v).push_back(';');
        lines[i] = line;
    }
    if (!changed) return;
    std::string ignored;
    WriteFile(MimeAppsPath(), Join(lines), ignored);
}

}  // namespace platform
