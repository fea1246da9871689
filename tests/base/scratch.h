// A scratch directory for the base tests; the current directory is restored
// at the end, since assigning ArchiveFile moves into the archive's folder.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/base/helpers.h"
#include "library/base/osfile.h"

namespace vorpex {

class Scratch {
public:
    Scratch() : cwd_(GetCurrentDir()) {
        std::string t = TempDirectory() + "vorpex_base_XXXXXX";
        std::vector<char> b(t.begin(), t.end());
        b.push_back('\0');
        dir_ = mkdtemp(b.data());
    }
    ~Scratch() {
        SetCurrentDir(cwd_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
    std::string Write(const std::string& rel, const std::string& content) const {
        std::ofstream(Path(rel), std::ios::binary) << content;
        return Path(rel);
    }
    const std::string& Dir() const { return dir_; }

private:
    std::string cwd_, dir_;
};

}  // namespace vorpex
