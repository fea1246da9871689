#include "platform/tempdir.h"

#include "platform/tempclean.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

bool IsDir(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void Remove(const std::string& dir, int depth) {
    // Archive entries may carry modes like 0555; the tree is ours, so open it up.
    ::chmod(dir.c_str(), S_IRWXU);
    if (depth < 256)
        for (const std::string& name : Entries(dir)) {
            const std::string path = dir + "/" + name;
            if (IsDir(path)) Remove(path, depth + 1);
            else ::unlink(path.c_str());
        }
    ::rmdir(dir.c_str());
}

// Tries the exact spelling first, then every other spelling of each component.
std::string Find(const std::string& at, const std::vector<std::string>& parts, size_t i) {
    const bool last = i + 1 == parts.size();
    auto tryPath = [&](const std::string& path) -> std::string {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return {};
        if (last) return S_ISREG(st.st_mode) ? path : std::string();
        return S_ISDIR(st.st_mode) ? Find(path, parts, i + 1) : std::string();
    };
    if (std::string found = tryPath(at + "/" + parts[i]); !found.empty()) return found;
    for (const std::string& name : Entries(at))
        if (name != parts[i] && ::strcasecmp(name.c_str(), parts[i].c_str()) == 0)
            if (std::string found = tryPath(at + "/" + name); !found.empty()) return found;
    return {};
}

}  // namespace

std::string MakePrivateTempDir(std::string_view prefix) {
    std::string path = TempBase() + "/";
    path.append(prefix).append("XXXXXX");
    if (::mkdtemp(path.data()) == nullptr) return {};
    return path;
}

void DeleteTree(const std::string& dir) {
    if (dir.empty() || !IsDir(dir)) return;
    Remove(dir, 0);
}

std::string FindFileNoCase(const std::string& dir, std::string_view relative) {
    std::vector<std::string> parts;
    for (size_t start = 0; start <= relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (end > start) parts.emplace_back(relative.substr(start, end - start));
        start = end + 1;
    }
    if (parts.empty()) return {};
    return Find(dir, parts, 0);
}

}  // namespace platform
