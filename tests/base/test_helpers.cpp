#include "library/base/helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "library/base/errors.h"

namespace vorpex {

TEST(Helpers, OctalToInt) {
    EXPECT_EQ(OctalToInt(std::string("0000644 \0", 9)), 420);
    EXPECT_EQ(OctalToInt("12a3"), 83);
    EXPECT_EQ(OctalToInt(""), 0);
    EXPECT_EQ(OctalToInt("  17 "), 15);
    EXPECT_EQ(OctalToInt("89"), 0);
}

TEST(Helpers, NextVolumeName) {
    struct Case {
        const char* path;
        const char* counter;
        const char* result;
        const char* after;
    } cases[] = {
        {"/arc/data.arj", "0", "/arc/data.A01", "1"},
        {"/arc/data.arj", "9", "/arc/data.A10", "10"},
        {"/arc/data.arj", "99", "/arc/data.100", "100"},
        {"/arc/data.arj", "998", "/arc/data.999", "999"},
        {"/arc/data.arj", "999", "", "1000"},
        {"/arc/my.data.arj", "0", "/arc/my.A01", "1"},
        {"/a.b/data", "0", "/a.b/data.A01", "1"},
    };
    for (const auto& c : cases) {
        std::string counter = c.counter;
        EXPECT_EQ(NextVolumeName(c.path, counter), c.result) << c.path << " " << c.counter;
        EXPECT_EQ(counter, c.after);
    }
    std::string bad = "x1";
    EXPECT_THROW(NextVolumeName("/a/b.arj", bad), EConvertError);
}

TEST(Helpers, PathRoutines) {
    EXPECT_EQ(AppendSlash(""), "");
    EXPECT_EQ(AppendSlash("/tmp"), "/tmp/");
    EXPECT_EQ(AppendSlash("/tmp/"), "/tmp/");
    EXPECT_EQ(BackslashToSlash("a\\b/c"), "a/b/c");
    EXPECT_EQ(StripDrive(""), "");
    EXPECT_EQ(StripDrive("/docs/a"), "docs/a");
    EXPECT_EQ(StripDrive("C:/docs/a"), "docs/a");
    EXPECT_EQ(StripDrive("C:docs"), "docs");
    EXPECT_EQ(StripDrive("docs/a"), "docs/a");
    EXPECT_EQ(ExtractFilePath("/a/b.txt"), "/a/");
    EXPECT_EQ(ExtractFileName("/a/b.txt"), "b.txt");
    EXPECT_EQ(ExtractFileDir("/a/b.txt"), "/a");
    EXPECT_EQ(ExtractFileDir("/b.txt"), "/");
    EXPECT_TRUE(IsWildcard("a*"));
    EXPECT_TRUE(IsWildcard("a?"));
    EXPECT_FALSE(IsWildcard("meta-inf/manifest.mf"));
}

TEST(Helpers, MatchSpecTable) {
    struct Case {
        const char* a;
        const char* b;
        bool namesOnly;
        bool match;
    } cases[] = {
        {"*.*", "readme", false, true},
        {"*.*", "readme.txt", false, true},
        {"*.txt", "README.TXT", false, true},
        {"README.TXT", "*.txt", false, true},  // symmetric
        {"a?c", "abc", false, true},
        {"a?c", "ac", false, false},
        {"data.", "data", false, true},
        {"data.", "data.txt", false, false},
        {"docs\\readme.txt", "readme.txt", true, true},
        {"docs\\readme.txt", "readme.txt", false, false},
        {"meta-inf\\manifest.mf", "META-INF/MANIFEST.MF", false, true},
        {"*", "", false, true},  // an empty name against stars only
        {"", "*", false, true},
        {"", "", false, false},
        {"*", "x", false, true},
        {"**", "x", false, true},
        {"*a*", "a", false, true},
        {"x*y", "x", false, false},
        {"a*b*c", "aXbYc", false, true},
        {"a*b*c", "aXbY", false, false},
        {"?", "*", false, true},    // "?" takes the star as a character
        {"??", "*", false, false},
        {"docs/", "x", true, false},  // reduced to nothing
        {"*/x.txt", "a/b/x.txt", false, true},
        {"abc", "ABD", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchSpec(c.a, c.b, c.namesOnly), c.match) << c.a << " vs " << c.b << " names " << c.namesOnly;
}

namespace {
// The walk written the plain recursive way, for short strings only.
bool WalkRef(const std::string& a, size_t i, const std::string& b, size_t j) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    while (i < a.size() && j < b.size()) {
        if (a[i] == '?' || b[j] == '?') {
            ++i, ++j;
        } else if (a[i] == '*') {
            if (i + 1 == a.size()) return true;
            for (size_t k = j; k < b.size(); ++k)
                if (WalkRef(a, i + 1, b, k)) return true;
            return false;
        } else if (b[j] == '*') {
            if (j + 1 == b.size()) return true;
            for (size_t k = i; k < a.size(); ++k)
                if (WalkRef(a, k, b, j + 1)) return true;
            return false;
        } else {
            if (up(a[i]) != up(b[j])) return false;
            ++i, ++j;
        }
    }
    if (i == a.size()) {
        while (j < b.size() && b[j] == '*') ++j;
        return j == b.size();
    }
    while (i < a.size() && a[i] == '*') ++i;
    return i == a.size();
}
}  // namespace

TEST(Helpers, MatchSpecAgreesWithPlainWalk) {
    // Strings without dots, so that normalisation leaves them alone.
    const char alphabet[] = {'a', 'B', 'b', '*', '?'};
    uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int n = 0; n < 20000; ++n) {
        std::string a, b;
        const size_t la = 1 + next() % 7, lb = 1 + next() % 7;
        for (size_t k = 0; k < la; ++k) a += alphabet[next() % 5];
        for (size_t k = 0; k < lb; ++k) b += alphabet[next() % 5];
        ASSERT_EQ(MatchSpec(a, b, false), WalkRef(a, 0, b, 0)) << a << " vs " << b;
    }
}

TEST(Helpers, MatchSpecManyStarsStaysFast) {
    // Exponential backtracking would never finish this.
    std::string pat, name(4000, 'a');
    for (int i = 0; i < 200; ++i) pat += "*a";
    pat += "*b";
    EXPECT_FALSE(MatchSpec(pat, name, false));
    name += "b";
    EXPECT_TRUE(MatchSpec(pat, name, false));
}

TEST(Helpers, PercentDueWithoutForce) {
    uint8_t last = 0;
    std::vector<int> due;
    for (int done = 1; done <= 1000; ++done)
        if (PercentDue(false, 10, last, 1000, done)) due.push_back(done);
    EXPECT_EQ(due, (std::vector<int>{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
    EXPECT_EQ(last, 100);
}

TEST(Helpers, PercentDueWithForce) {
    uint8_t last = 0;
    int count = 0;
    for (int done = 1; done <= 1000; ++done)
        if (PercentDue(true, 10, last, 1000, done)) ++count;
    EXPECT_EQ(count, 100);  // every whole percent 1..99, then 100
    EXPECT_FALSE(PercentDue(true, 10, last, 0, 5));
    EXPECT_FALSE(PercentDue(true, 10, last, 5, 0));
    // No overflow for sizes far past 32 bits.
    last = 0;
    EXPECT_TRUE(PercentDue(false, 10, last, int64_t{1} << 40, (int64_t{1} << 40) / 2));
    EXPECT_EQ(last, 50);
}

TEST(Helpers, CalcRatio) {
    EXPECT_EQ(CalcRatio(50, 100), 50);
    EXPECT_EQ(CalcRatio(99, 100), 1);
    EXPECT_EQ(CalcRatio(100, 100), 0);
    EXPECT_EQ(CalcRatio(0, 100), 0);
    EXPECT_EQ(CalcRatio(100, 0), 0);
    EXPECT_EQ(CalcRatio(200, 100), 0);
    EXPECT_EQ(CalcRatio(1000000, 4000000), 75);
    EXPECT_EQ(CalcRatio(3999999, 4000000), 1);
}

}  // namespace vorpex
