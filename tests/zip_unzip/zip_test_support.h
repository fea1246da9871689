// Test helpers: SHA-256, a reader for the corpus MANIFEST.jsonl lines, a
// builder of small ZIP archives (optionally encrypted) and temporary folders.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/zip/crypt.h"

namespace ziptest {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// ---- SHA-256 (FIPS 180-4) ----
inline std::string Sha256Hex(const uint8_t* data, size_t len) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    Bytes msg(data, data + len);
    msg.push_back(0x80);
    while (msg.size() % 64 != 56) msg.push_back(0);
    const uint64_t bits = static_cast<uint64_t>(len) * 8;
    for (int i = 7; i >= 0; --i) msg.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    for (size_t off = 0; off < msg.size(); off += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (uint32_t{msg[off + 4 * i]} << 24) | (uint32_t{msg[off + 4 * i + 1]} << 16) |
                   (uint32_t{msg[off + 4 * i + 2]} << 8) | msg[off + 4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (uint32_t v : h)
        for (int i = 28; i >= 0; i -= 4) out += hex[(v >> i) & 0xF];
    return out;
}

inline Bytes ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
inline void WriteFile(const fs::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// ---- a minimal JSON reader (objects, arrays, strings, numbers, literals) ----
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

    static Json Parse(const std::string& text) {
        size_t pos = 0;
        Json j = Value(text, pos);
        return j;
    }

private:
    static void Ws(const std::string& s, size_t& p) {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
    }
    static void Utf8(std::string& out, uint32_t cp) {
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
    static std::string Str(const std::string& s, size_t& p) {
        std::string out;
        ++p;  // opening quote
        while (p < s.size() && s[p] != '"') {
            char c = s[p++];
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = s[p++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    uint32_t cp = std::stoul(s.substr(p, 4), nullptr, 16);
                    p += 4;
                    if (cp >= 0xD800 && cp < 0xDC00 && s.compare(p, 2, "\\u") == 0) {
                        uint32_t lo = std::stoul(s.substr(p + 2, 4), nullptr, 16);
                        p += 6;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    Utf8(out, cp);
                    break;
                }
                default: out += e;
            }
        }
        ++p;  // closing quote
        return out;
    }
    static Json Value(const std::string& s, size_t& p) {
        Ws(s, p);
        Json j;
        if (p >= s.size()) return j;
        char c = s[p];
        if (c == '{') {
            j.kind = Object;
            ++p;
            Ws(s, p);
            while (p < s.size() && s[p] != '}') {
                std::string key = Str(s, p);
                Ws(s, p);
                ++p;  // ':'
                j.fields[key] = Value(s, p);
                Ws(s, p);
                if (s[p] == ',') ++p;
                Ws(s, p);
            }
            ++p;
        } else if (c == '[') {
            j.kind = Array;
            ++p;
            Ws(s, p);
            while (p < s.size() && s[p] != ']') {
                j.items.push_back(Value(s, p));
                Ws(s, p);
                if (s[p] == ',') ++p;
                Ws(s, p);
            }
            ++p;
        } else if (c == '"') {
            j.kind = String;
            j.str = Str(s, p);
        } else if (s.compare(p, 4, "true") == 0) {
            j.kind = Bool;
            j.b = true;
            p += 4;
        } else if (s.compare(p, 5, "false") == 0) {
            j.kind = Bool;
            p += 5;
        } else if (s.compare(p, 4, "null") == 0) {
            p += 4;
        } else {
            j.kind = Number;
            size_t used = 0;
            j.num = std::stod(s.substr(p), &used);
            p += used;
        }
        return j;
    }
};

inline std::vector<Json> ReadManifest(const fs::path& p) {
    std::vector<Json> out;
    std::ifstream f(p);
    std::string line;
    while (std::getline(f, line))
        if (!line.empty()) out.push_back(Json::Parse(line));
    return out;
}

// ---- ZIP builder ----
struct EntrySpec {
    std::string name;
    Bytes data;
    uint16_t method = 8;         // 0 stored, 8 deflated (zlib), anything else: data copied as is
    std::string password;        // non-empty: traditional encryption
    bool checkByTime = false;    // flag bit 3: check byte is the DOS time's high byte
    uint32_t dosTime = 0x5A2B6C3D;
    uint32_t externalAttr = 0;
    uint16_t versionMadeBy = 20;  // host 0 (DOS)
    bool utf8Flag = false;
    Bytes rawData;               // used instead of compressing when non-empty or method is foreign
    bool useRaw = false;
    int64_t sizeDelta = 0;       // added to the stored compressed size (to fake damage)
    Bytes centralExtra;          // extra field and comment of the central header
    std::string comment;
};

inline Bytes Deflate(const Bytes& data, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

class ZipBuilder {
public:
    // prefix: bytes before the ZIP data (a self-extractor stub); offsets are
    // written relative to the ZIP data unless absolute is set.
    Bytes Build(const std::vector<EntrySpec>& entries, const Bytes& prefix = {}, bool absolute = true,
                const std::string& comment = "") {
        Bytes out = prefix;
        const uint32_t shift = absolute ? static_cast<uint32_t>(prefix.size()) : 0;
        Bytes central;
        for (const auto& e : entries) {
            Bytes payload = e.useRaw ? e.rawData : e.method == 8 ? Deflate(e.data) : e.data;
            const uint32_t crc = vorpex::Crc32Of(e.data.data(), e.data.size());
            uint16_t flags = e.utf8Flag ? 0x0800 : 0;
            if (!e.password.empty()) {
                flags |= 1;
                if (e.checkByTime) flags |= 0x08;
                vorpex::zip::ZipKeys keys;
                keys.InitKeys(e.password);
                Bytes enc;
                Bytes header(12);
                for (int i = 0; i < 11; ++i) header[i] = static_cast<uint8_t>(0x31 * i + 7);
                header[11] = e.checkByTime ? static_cast<uint8_t>(e.dosTime >> 8) : static_cast<uint8_t>(crc >> 24);
                auto put = [&](uint8_t p) {
                    enc.push_back(p ^ keys.DecryptByte());
                    keys.UpdateKeys(p);
                };
                for (uint8_t b : header) put(b);
                for (uint8_t b : payload) put(b);
                payload = enc;
            }
            const uint32_t localOff = static_cast<uint32_t>(out.size()) - static_cast<uint32_t>(prefix.size()) + shift;
            const uint32_t csize = static_cast<uint32_t>(static_cast<int64_t>(payload.size()) + e.sizeDelta);
            // Local header.
            Put32(out, 0x04034B50);
            Put16(out, 20);
            Put16(out, flags);
            Put16(out, e.method);
            Put32(out, e.dosTime);
            Put32(out, crc);
            Put32(out, csize);
            Put32(out, static_cast<uint32_t>(e.data.size()));
            Put16(out, static_cast<uint16_t>(e.name.size()));
            Put16(out, 0);
            out.insert(out.end(), e.name.begin(), e.name.end());
            out.insert(out.end(), payload.begin(), payload.end());
            // Central header.
            Put32(central, 0x02014B50);
            Put16(central, e.versionMadeBy);
            Put16(central, 20);
            Put16(central, flags);
            Put16(central, e.method);
            Put32(central, e.dosTime);
            Put32(central, crc);
            Put32(central, csize);
            Put32(central, static_cast<uint32_t>(e.data.size()));
            Put16(central, static_cast<uint16_t>(e.name.size()));
            Put16(central, static_cast<uint16_t>(e.centralExtra.size()));
            Put16(central, static_cast<uint16_t>(e.comment.size()));
            Put16(central, 0);
            Put16(central, 0);
            Put32(central, e.externalAttr);
            Put32(central, localOff);
            central.insert(central.end(), e.name.begin(), e.name.end());
            central.insert(central.end(), e.centralExtra.begin(), e.centralExtra.end());
            central.insert(central.end(), e.comment.begin(), e.comment.end());
        }
        const uint32_t cdOff = static_cast<uint32_t>(out.size()) - static_cast<uint32_t>(prefix.size()) + shift;
        out.insert(out.end(), central.begin(), central.end());
        Put32(out, 0x06054B50);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, static_cast<uint16_t>(entries.size()));
        Put16(out, static_cast<uint16_t>(entries.size()));
        Put32(out, static_cast<uint32_t>(central.size()));
        Put32(out, cdOff);
        Put16(out, static_cast<uint16_t>(comment.size()));
        out.insert(out.end(), comment.begin(), comment.end());
        return out;
    }

private:
    static void Put16(Bytes& b, uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    static void Put32(Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
};

// ---- a fresh folder per test ----
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vorpex_unzip_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Read-only files made by a test must not block the clean-up.
        for (auto it = fs::recursive_directory_iterator(path_, ec); it != fs::recursive_directory_iterator(); ++it)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Every regular file below root, as relative path -> sha256.
inline std::map<std::string, std::string> TreeHashes(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        Bytes b = ReadFile(e.path());
        out[fs::relative(e.path(), root).string()] = Sha256Hex(b.data(), b.size());
    }
    return out;
}

}  // namespace ziptest
