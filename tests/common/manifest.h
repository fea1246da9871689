// The corpus manifests: tests/fixtures/corpus/<folder>/MANIFEST.jsonl, one
// JSON object per line.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/json.h"

namespace testcommon {

// One value per line; blank lines are skipped. A file that cannot be opened
// or a line that does not parse throws, so a damaged manifest fails the tests
// that use it instead of quietly dropping rows.
inline std::vector<Json> ReadJsonLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::vector<Json> rows;
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::optional<Json> v = TryParseJson(line);
        if (!v) throw std::runtime_error(path.string() + ":" + std::to_string(number) + ": not well-formed JSON");
        rows.push_back(std::move(*v));
    }
    return rows;
}

inline std::vector<Json> ReadManifest(const std::filesystem::path& path) { return ReadJsonLines(path); }

#ifdef VORPEX_FIXTURES
// The fixtures folder; the environment may point elsewhere than the build did.
inline std::string Fixtures() {
    const char* env = std::getenv("VORPEX_FIXTURES");
    return env && *env ? env : VORPEX_FIXTURES;
}
#endif

}  // namespace testcommon
