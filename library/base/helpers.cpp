#include "library/base/helpers.h"

#include <vector>

#include "library/base/errors.h"

namespace vorpex {

std::string BackslashToSlash(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string AppendSlash(std::string_view path) {
    std::string s(path);
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

std::string StripDrive(std::string_view path) {
    if (path.empty()) return {};
    if (path.front() == '/') return std::string(path.substr(1));
    const size_t colon = path.find(':');
    if (colon == std::string_view::npos) return std::string(path);
    if (path.find(":/") != std::string_view::npos) return path.size() > 3 ? std::string(path.substr(3)) : "";
    return std::string(path.substr(colon + 1));
}

std::string ExtractFilePath(std::string_view path) {
    const size_t k = path.find_last_of('/');
    return k == std::string_view::npos ? std::string() : std::string(path.substr(0, k + 1));
}

std::string ExtractFileName(std::string_view path) {
    const size_t k = path.find_last_of('/');
    return k == std::string_view::npos ? std::string(path) : std::string(path.substr(k + 1));
}

std::string ExtractFileDir(std::string_view path) {
    const size_t k = path.find_last_of('/');
    if (k == std::string_view::npos) return {};
    if (k == 0) return "/";
    return std::string(path.substr(0, k));
}

int64_t OctalToInt(std::string_view text) {
    uint64_t v = 0;
    for (char c : text)
        if (c >= '0' && c <= '7') v = (v << 3) | static_cast<uint64_t>(c - '0');
    return static_cast<int64_t>(v & 0x7FFFFFFFFFFFFFFFull);
}

std::string NextVolumeName(std::string_view archivePath, std::string& counter) {
    // StrToInt-like: optional blanks and sign, then decimal digits only.
    size_t i = 0;
    while (i < counter.size() && counter[i] == ' ') ++i;
    bool neg = false;
    if (i < counter.size() && (counter[i] == '+' || counter[i] == '-')) neg = counter[i++] == '-';
    if (i >= counter.size()) throw EConvertError("'" + counter + "' is not a valid integer value");
    int64_t n = 0;
    for (; i < counter.size(); ++i) {
        const char c = counter[i];
        if (c < '0' || c > '9' || n > 100000000) throw EConvertError("'" + counter + "' is not a valid integer value");
        n = n * 10 + (c - '0');
    }
    if (neg) n = -n;
    ++n;
    counter = std::to_string(n);
    const std::string dir = ExtractFilePath(archivePath);
    std::string name = ExtractFileName(archivePath.substr(dir.size()));
    const size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    std::string ext;
    if (n >= 1 && n <= 9)
        ext = "A0" + counter;
    else if (n >= 10 && n <= 99)
        ext = "A" + counter;
    else if (n >= 100 && n <= 999)
        ext = counter;
    else
        return {};
    return dir + name + "." + ext;
}

bool IsWildcard(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

static char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Up(a[i]) != Up(b[i])) return false;
    return true;
}

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Up(c);
    return r;
}

namespace {

std::string NameOnly(const std::string& s) {
    const size_t k = s.find_last_of("/:");
    return k == std::string::npos ? s : s.substr(k + 1);
}

void Normalise(std::string& x, const std::string& other) {
    if (!x.empty() && x.back() == '.')
        x.pop_back();
    else if (x.find('.') == std::string::npos && other.find(".*") != std::string::npos)
        x += ".*";
}

bool AllStars(std::string_view s) { return s.find_first_not_of('*') == std::string_view::npos; }

// The symmetric walk as a dynamic programme over suffix pairs (i, j):
//   M(i,j)  = A[i..] matches B[j..]
//   SA(i,j) = OR of M(i,k) for j <= k < |B|  (a star in A tries every rest of B)
//   SB(i,j) = OR of M(k,j) for i <= k < |A|  (a star in B tries every rest of A)
// A star that is the last character matches everything left on the other side;
// a "?" on either side takes exactly one character of the other, even a star.
bool Walk(const std::string& a, const std::string& b) {
    const size_t n = a.size(), m = b.size();
    // Rows i+1 (next) and i (cur) of M and SA; SB runs down columns, so it is
    // kept per column and updated as rows are produced from the bottom up.
    std::vector<uint8_t> mNext(m + 1), saNext(m + 2, 0), mCur(m + 1), saCur(m + 2, 0), sb(m + 1, 0);
    // Whether a[i..] and b[j..] are stars only.
    std::vector<uint8_t> starsA(n + 1, 1), starsB(m + 1, 1);
    for (size_t i = n; i-- > 0;) starsA[i] = a[i] == '*' && starsA[i + 1];
    for (size_t j = m; j-- > 0;) starsB[j] = b[j] == '*' && starsB[j + 1];
    // Row n: A used up.
    for (size_t j = m + 1; j-- > 0;) {
        mNext[j] = starsB[j];
        saNext[j] = (j < m) && (mNext[j] || saNext[j + 1]);
    }
    // SB over rows k < n only (rest of A must be non-empty): starts empty.
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m + 1; j-- > 0;) {
            bool r;
            if (j == m) {
                r = starsA[i];
            } else if (a[i] == '?' || b[j] == '?') {
                r = mNext[j + 1];
            } else if (a[i] == '*') {
                r = (i + 1 == n) ? true : saNext[j];
            } else if (b[j] == '*') {
                // Rows k >= i of column j+1: this row's M(i,j+1) plus SB below.
                r = (j + 1 == m) ? true : (mCur[j + 1] || sb[j + 1]);
            } else {
                r = Up(a[i]) == Up(b[j]) && mNext[j + 1];
            }
            mCur[j] = r;
            saCur[j] = (j < m) && (r || saCur[j + 1]);
        }
        // Fold this row into the column ORs before moving up.
        for (size_t j = 0; j <= m; ++j) sb[j] = sb[j] || mCur[j];
        std::swap(mNext, mCur);
        std::swap(saNext, saCur);
    }
    return mNext[0];
}

}  // namespace

bool MatchSpec(std::string_view aIn, std::string_view bIn, bool namesOnly) {
    std::string a = BackslashToSlash(aIn), b = BackslashToSlash(bIn);
    if (namesOnly) {
        const bool aHad = !a.empty(), bHad = !b.empty();
        a = NameOnly(a);
        b = NameOnly(b);
        if ((aHad && a.empty()) || (bHad && b.empty())) return false;
    }
    Normalise(a, b);
    Normalise(b, a);
    if (a.empty()) return !b.empty() && AllStars(b);
    if (b.empty()) return !a.empty() && AllStars(a);
    return Walk(a, b);
}

bool PercentDue(bool force, uint8_t step, uint8_t& lastPercent, int64_t total, int64_t done) {
    if (total == 0 || done == 0) return false;
    if (done == total) {
        lastPercent = 100;
        return true;
    }
    const uint8_t old = lastPercent;
    // 128-bit product: done * 100 must not overflow for huge sizes.
    const __int128 p = static_cast<__int128>(done) * 100 / total;
    lastPercent = static_cast<uint8_t>(p);
    if (force || (step != 0 && lastPercent % step == 0)) return lastPercent != old;
    return false;
}

uint8_t CalcRatio(int64_t compressed, int64_t uncompressed) {
    if (compressed == 0 || uncompressed == 0 || uncompressed <= compressed) return 0;
    if (uncompressed - compressed > 100000) {
        compressed /= 100;
        uncompressed /= 100;
    }
    if (uncompressed == 0) return 0;
    const int64_t r = (uncompressed - compressed) * 100 / uncompressed;
    if (r == 0 && compressed < uncompressed) return 1;
    return static_cast<uint8_t>(r);
}

}  // namespace vorpex
