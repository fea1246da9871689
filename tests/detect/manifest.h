// Test support: every corpus archive with its manifest row.
#pragma once
#include <string>
#include <vector>

#include "tests/common/manifest.h"

namespace testsupport {

using testcommon::Fixtures;
using testcommon::Json;
using testcommon::ReadJsonLines;

// One corpus archive with its manifest row.
struct CorpusItem {
    std::string folder;  // e.g. "zip"
    std::string path;    // full path
    Json row;
};

inline std::vector<CorpusItem> Corpus() {
    static const char* kFolders[] = {"arc", "arj", "bh", "cab", "gzip", "ha", "jar", "lha",
                                     "pak", "rar", "tar", "zip", "zip-legacy", "zoo"};
    std::vector<CorpusItem> all;
    for (const char* f : kFolders) {
        const std::string dir = Fixtures() + "/corpus/" + f + "/";
        for (Json& row : ReadJsonLines(dir + "MANIFEST.jsonl"))
            all.push_back({f, dir + row["archive"].str, row});
    }
    return all;
}

}  // namespace testsupport
