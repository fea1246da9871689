// Test support for the older ZIP methods: a bounds-checked reader of a ZIP's
// central directory, SHA-256, a small JSON reader for MANIFEST.jsonl, and an
// LSB-first bit writer for hand-built streams. Also used by bench/legacy.
#pragma once
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/zip/legacy.h"

namespace legacy_test {

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// ---- SHA-256 ---------------------------------------------------------------

inline std::string Sha256Hex(const uint8_t* data, size_t size) {
    static constexpr uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    auto block = [&](const uint8_t* b) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(b[4 * i]) << 24 | uint32_t(b[4 * i + 1]) << 16 |
                   uint32_t(b[4 * i + 2]) << 8 | b[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b2 = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                          k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b2) ^ (a & c) ^ (b2 & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b2;
            b2 = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b2, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    };
    size_t full = size / 64 * 64;
    for (size_t i = 0; i < full; i += 64) block(data + i);
    uint8_t tail[128] = {};
    size_t rest = size - full;
    for (size_t i = 0; i < rest; ++i) tail[i] = data[full + i];
    tail[rest] = 0x80;
    size_t tail_len = rest + 9 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t(size) * 8;
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
    block(tail);
    if (tail_len == 128) block(tail + 64);
    std::string hex;
    for (uint32_t v : h) {
        char buf[9];
        std::snprintf(buf, sizeof buf, "%08x", v);
        hex += buf;
    }
    return hex;
}

// ---- JSON (enough for the manifests) ----------------------------------------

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
};

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : s_(text) {}

    std::optional<Json> Parse() {
        Json v;
        if (!Value(v)) return std::nullopt;
        Space();
        if (i_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    void Space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool Lit(const char* w) {
        size_t n = std::char_traits<char>::length(w);
        if (s_.compare(i_, n, w) != 0) return false;
        i_ += n;
        return true;
    }
    bool Str(std::string& out) {
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) return false;
            char e = s_[i_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (i_ + 4 > s_.size()) return false;
                unsigned cp = std::stoul(s_.substr(i_, 4), nullptr, 16);
                i_ += 4;
                // UTF-8 of the BMP code point (surrogates are not met in the manifests).
                if (cp < 0x80) {
                    out += char(cp);
                } else if (cp < 0x800) {
                    out += char(0xC0 | (cp >> 6));
                    out += char(0x80 | (cp & 0x3F));
                } else {
                    out += char(0xE0 | (cp >> 12));
                    out += char(0x80 | ((cp >> 6) & 0x3F));
                    out += char(0x80 | (cp & 0x3F));
                }
                break;
            }
            default: out += e;
            }
        }
        if (i_ >= s_.size()) return false;
        ++i_;
        return true;
    }
    bool Value(Json& v) {
        Space();
        if (i_ >= s_.size()) return false;
        char c = s_[i_];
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
                if (!Value(v.fields[key])) return false;
                Space();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == ',') { ++i_; continue; }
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
                v.items.emplace_back();
                if (!Value(v.items.back())) return false;
                Space();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == ',') { ++i_; continue; }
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
        size_t start = i_;
        while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                                  s_[i_] == '+' || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
            ++i_;
        if (start == i_) return false;
        v.kind = Json::Number;
        v.num = std::stod(s_.substr(start, i_ - start));
        return true;
    }

    const std::string& s_;
    size_t i_ = 0;
};

// Every line of a MANIFEST.jsonl that parses.
inline std::vector<Json> ReadManifest(const std::string& path) {
    std::vector<Json> out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (auto v = JsonParser(line).Parse()) out.push_back(std::move(*v));
    }
    return out;
}

// ---- ZIP directory -----------------------------------------------------------

struct ZipEntry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t packed = 0;
    uint32_t unpacked = 0;
    size_t data = 0;  // offset of the first data byte in the archive
};

inline uint32_t Le(const std::vector<uint8_t>& f, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | f[at + i];
    return v;
}

// Reads the central directory and locates each entry's data; nullopt when any
// record or range lies outside the file.
inline std::optional<std::vector<ZipEntry>> ReadZipDirectory(const std::vector<uint8_t>& f) {
    if (f.size() < 22) return std::nullopt;
    size_t end = f.size() - 22;
    size_t stop = end > 0xFFFF ? end - 0xFFFF : 0;
    std::optional<size_t> eocd;
    for (size_t i = end + 1; i-- > stop;) {
        if (Le(f, i, 4) == 0x06054B50) {
            eocd = i;
            break;
        }
    }
    if (!eocd) return std::nullopt;
    uint32_t count = Le(f, *eocd + 10, 2);
    size_t pos = Le(f, *eocd + 16, 4);
    std::vector<ZipEntry> out;
    for (uint32_t n = 0; n < count; ++n) {
        if (pos > f.size() || f.size() - pos < 46 || Le(f, pos, 4) != 0x02014B50) return std::nullopt;
        ZipEntry e;
        e.flags = static_cast<uint16_t>(Le(f, pos + 8, 2));
        e.method = static_cast<uint16_t>(Le(f, pos + 10, 2));
        e.crc = Le(f, pos + 16, 4);
        e.packed = Le(f, pos + 20, 4);
        e.unpacked = Le(f, pos + 24, 4);
        size_t name_len = Le(f, pos + 28, 2), extra = Le(f, pos + 30, 2), comment = Le(f, pos + 32, 2);
        size_t local = Le(f, pos + 42, 4);
        if (f.size() - pos - 46 < name_len + extra + comment) return std::nullopt;
        e.name.assign(f.begin() + pos + 46, f.begin() + pos + 46 + name_len);
        pos += 46 + name_len + extra + comment;

        if (local > f.size() || f.size() - local < 30 || Le(f, local, 4) != 0x04034B50)
            return std::nullopt;
        size_t data = local + 30 + Le(f, local + 26, 2) + Le(f, local + 28, 2);
        if (data > f.size() || f.size() - data < e.packed) return std::nullopt;
        e.data = data;
        out.push_back(std::move(e));
    }
    return out;
}

// ---- Bit writer ----------------------------------------------------------------

// Writes values least significant bit first, as the decoders read them.
class BitWriter {
public:
    BitWriter& Put(uint32_t value, unsigned bits) {
        for (unsigned i = 0; i < bits; ++i) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= uint8_t(1u << (count_ % 8));
            ++count_;
        }
        return *this;
    }
    // Writes a code most significant bit first (explode's tree codes).
    BitWriter& PutMsbFirst(uint32_t code, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) Put((code >> i) & 1, 1);
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

// ---- Running a decoder ------------------------------------------------------------

struct Decoded {
    vorpex::zip::DecodeResult result;
    vorpex::zip::LegacyError error;
    std::string text;  // the output
};

inline Decoded RunLegacy(const std::vector<uint8_t>& input, uint16_t method, uint64_t size,
                         uint16_t flags = 0) {
    vorpex::MemorySource in(input.data(), input.size());
    vorpex::VectorSink out;
    vorpex::zip::DecodeParams p;
    p.method = method;
    p.flags = flags;
    p.unpacked_size = size;
    Decoded d;
    d.result = vorpex::zip::DecodeLegacy(in, out, p, &d.error);
    d.text.assign(out.bytes.begin(), out.bytes.end());
    return d;
}

}  // namespace legacy_test
