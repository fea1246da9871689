// Case names for a parameterised suite, so that ctest's names read well and
// are the same in every build: the case's own name with anything outside
// [A-Za-z0-9_] made '_', and a name met before in the suite suffixed with the
// case's index (gtest refuses repeats).
//
//   INSTANTIATE_TEST_SUITE_P(Corpus, Suite, ValuesIn(rows),
//                            testcommon::CaseNames([](const Row& r) { return r.archive; }));
#pragma once
#include <cctype>
#include <set>
#include <string>

namespace testcommon {

inline std::string SafeName(std::string n) {
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n.empty() ? "_" : n;
}

template <class Name>
auto CaseNames(Name name) {
    return [name](const auto& info) {
        // gtest names every case of a suite in order from index 0, once per test.
        static std::set<std::string> seen;
        if (info.index == 0) seen.clear();
        std::string n = SafeName(std::string(name(info.param)));
        while (!seen.insert(n).second) n += "_" + std::to_string(info.index);
        return n;
    };
}

}  // namespace testcommon
