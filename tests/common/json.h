// A small JSON reader for tests: the corpus manifests and the listings that
// the programs print with -j. Strict about structure (a broken line is an
// error, not a silently shorter table) but lenient about unknown escapes,
// which are taken as the character itself.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testcommon {

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<Json> arr;
    std::map<std::string, Json> obj;

    // A missing key reads as null.
    const Json& operator[](const std::string& key) const {
        static const Json none;
        auto it = obj.find(key);
        return it == obj.end() ? none : it->second;
    }
    bool Has(const std::string& key) const { return obj.count(key) != 0; }
    bool IsNull() const { return kind == Null; }
};

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : s_(text) {}

    // The one value of the whole text; nullopt when it is not well formed.
    std::optional<Json> Parse() {
        Json v;
        if (!Value(v, 0)) return std::nullopt;
        Space();
        if (i_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    static constexpr int kMaxDepth = 256;  // garbage must not exhaust the stack

    void Space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    bool Lit(const char* w) {
        const size_t n = std::char_traits<char>::length(w);
        if (s_.compare(i_, n, w) != 0) return false;
        i_ += n;
        return true;
    }
    static void PutUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool Hex4(uint32_t& v) {
        if (s_.size() - i_ < 4) return false;
        v = 0;
        for (int n = 0; n < 4; ++n) {
            const char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    bool Str(std::string& out) {
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] != '\\') {
                // The plain run up to the next quote or escape in one piece.
                const size_t stop = std::min(s_.find_first_of("\"\\", i_), s_.size());
                out.append(s_, i_, stop - i_);
                i_ = stop;
                continue;
            }
            ++i_;
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!Hex4(cp)) return false;
                    // A high surrogate followed by an escaped low one is one code point.
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(i_, 2, "\\u") == 0) {
                        const size_t back = i_;
                        i_ += 2;
                        uint32_t lo = 0;
                        if (Hex4(lo) && lo >= 0xDC00 && lo < 0xE000)
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        else
                            i_ = back;
                    }
                    PutUtf8(out, cp);
                    break;
                }
                default: out += e; break;  // \" \\ \/ and anything else: the character itself
            }
        }
        if (i_ >= s_.size()) return false;
        ++i_;
        return true;
    }
    bool Num(double& out) {
        const size_t start = i_;
        while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '-' || s_[i_] == '+' ||
                                  s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
            ++i_;
        if (start == i_) return false;
        const std::string text = s_.substr(start, i_ - start);
        char* end = nullptr;
        out = std::strtod(text.c_str(), &end);
        return end == text.c_str() + text.size();
    }
    bool Value(Json& v, int depth) {
        if (depth > kMaxDepth) return false;
        Space();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') {
            v.kind = Json::Object;
            ++i_;
            Space();
            if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
            for (;;) {
                Space();
                std::string key;
                if (!Str(key)) return false;
                Space();
                if (i_ >= s_.size() || s_[i_++] != ':') return false;
                Json& slot = v.obj[key];
                slot = Json();  // a repeated key: the last one holds
                if (!Value(slot, depth + 1)) return false;
                Space();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (s_[i_] == '}') return ++i_, true;
                return false;
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++i_;
            Space();
            if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
            for (;;) {
                v.arr.emplace_back();
                if (!Value(v.arr.back(), depth + 1)) return false;
                Space();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (s_[i_] == ']') return ++i_, true;
                return false;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            return Str(v.str);
        }
        if (Lit("null")) return v.kind = Json::Null, true;
        if (Lit("true")) return v.kind = Json::Bool, v.b = true, true;
        if (Lit("false")) return v.kind = Json::Bool, v.b = false, true;
        v.kind = Json::Number;
        return Num(v.num);
    }

    const std::string& s_;
    size_t i_ = 0;
};

// A parsed value shared, not copied: gtest copies every parameter several
// times, and each test process registers every case (under the sanitizers
// the copies of manifest rows cost more than the tests).
struct SharedJson {
    std::shared_ptr<const Json> json = std::make_shared<const Json>();
    const Json& operator[](const std::string& key) const { return (*json)[key]; }
    bool Has(const std::string& key) const { return json->Has(key); }
    operator const Json&() const { return *json; }
};

inline SharedJson Share(Json&& v) { return {std::make_shared<const Json>(std::move(v))}; }

inline std::optional<Json> TryParseJson(const std::string& text) { return JsonParser(text).Parse(); }

inline Json ParseJson(const std::string& text) {
    std::optional<Json> v = TryParseJson(text);
    if (!v) throw std::runtime_error("not well-formed JSON: " + text.substr(0, 200));
    return std::move(*v);
}

}  // namespace testcommon
