// Test support: the corpus manifests (one JSON object per line) and a small
// JSON reader for them.
#pragma once
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json& operator[](const std::string& key) const {
        static const Json none;
        auto it = fields.find(key);
        return it == fields.end() ? none : it->second;
    }
    bool Has(const std::string& key) const { return fields.count(key) != 0; }
};

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : s_(text) {}
    Json Parse() {
        Json v = Value();
        Skip();
        if (i_ != s_.size()) throw std::runtime_error("trailing text");
        return v;
    }

private:
    void Skip() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    char Peek() {
        Skip();
        if (i_ >= s_.size()) throw std::runtime_error("unexpected end");
        return s_[i_];
    }
    void Expect(char c) {
        if (Peek() != c) throw std::runtime_error(std::string("expected ") + c);
        ++i_;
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
    uint32_t Hex4() {
        if (i_ + 4 > s_.size()) throw std::runtime_error("bad escape");
        uint32_t v = static_cast<uint32_t>(std::stoul(s_.substr(i_, 4), nullptr, 16));
        i_ += 4;
        return v;
    }
    std::string Str() {
        Expect('"');
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = s_[i_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    uint32_t cp = Hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && i_ + 6 <= s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
                        i_ += 2;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (Hex4() - 0xDC00);
                    }
                    PutUtf8(out, cp);
                    break;
                }
                default: out += e;
            }
        }
        Expect('"');
        return out;
    }
    Json Value() {
        Json v;
        char c = Peek();
        if (c == '{') {
            v.kind = Json::Object;
            ++i_;
            if (Peek() == '}') return ++i_, v;
            for (;;) {
                std::string k = Str();
                Expect(':');
                v.fields[k] = Value();
                if (Peek() == ',') { ++i_; continue; }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Json::Array;
            ++i_;
            if (Peek() == ']') return ++i_, v;
            for (;;) {
                v.items.push_back(Value());
                if (Peek() == ',') { ++i_; continue; }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Json::String;
            v.str = Str();
            return v;
        }
        if (s_.compare(i_, 4, "true") == 0) { i_ += 4; v.kind = Json::Bool; v.b = true; return v; }
        if (s_.compare(i_, 5, "false") == 0) { i_ += 5; v.kind = Json::Bool; return v; }
        if (s_.compare(i_, 4, "null") == 0) { i_ += 4; return v; }
        size_t used = 0;
        v.kind = Json::Number;
        v.num = std::stod(s_.substr(i_, 40), &used);
        i_ += used;
        return v;
    }
    const std::string& s_;
    size_t i_ = 0;
};

inline std::vector<Json> ReadJsonLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<Json> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        rows.push_back(JsonParser(line).Parse());
    }
    return rows;
}

inline std::string Fixtures() {
    const char* env = std::getenv("VORPEX_FIXTURES");
    return env && *env ? env : VORPEX_FIXTURES;
}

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
