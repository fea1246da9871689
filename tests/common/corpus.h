// The corpus folders under tests/fixtures/corpus: their manifest rows, and
// what an extraction of a row's archive must leave behind.
#pragma once
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "library/detect/arctype.h"
#include "tests/common/manifest.h"
#include "tests/common/names.h"

namespace testcommon {

struct CorpusRow {
    std::string folder;
    SharedJson row;
    std::filesystem::path Archive() const;
    std::string Expect() const { return row["expect"].str; }
    std::string Name() const { return row["archive"].str; }
};

#ifdef VORPEX_FIXTURES
inline std::filesystem::path CorpusRow::Archive() const {
    return std::filesystem::path(Fixtures()) / "corpus" / folder / row["archive"].str;
}

inline std::vector<CorpusRow> LoadCorpus(const std::vector<std::string>& folders) {
    std::vector<CorpusRow> out;
    for (const std::string& f : folders)
        for (Json& j : ReadManifest(std::filesystem::path(Fixtures()) / "corpus" / f / "MANIFEST.jsonl"))
            out.push_back({f, Share(std::move(j))});
    return out;
}
#endif

// Where a stored name lands below the target: separators unified, drive
// prefixes, empty, "." and ".." components dropped.
inline std::string Landing(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
    std::string out, comp;
    std::stringstream ss(name);
    while (std::getline(ss, comp, '/')) {
        if (comp.empty() || comp == "." || comp == "..") continue;
        out += (out.empty() ? "" : "/") + comp;
    }
    return out;
}

// Landing path -> sha256 of every file entry of a row ("*" where the
// manifest gives none); directories and volume labels are left out.
inline std::map<std::string, std::string> WantedFiles(const Json& row) {
    std::map<std::string, std::string> want;
    for (const Json& e : row["entries"].arr) {
        if (e["dir"].b || e["label"].b) continue;
        want[Landing(e["name"].str)] = e["sha256"].kind == Json::String ? e["sha256"].str : "*";
    }
    return want;
}

// The manifests' names of the archive types, by TArcType value.
inline std::string ArcTypeName(int type) { return vorpex::ArcTypeId(type); }

// A gtest-friendly name for a row.
inline std::string RowTestName(const CorpusRow& r) {
    return SafeName(r.folder + "_" + r.Name());
}

}  // namespace testcommon
