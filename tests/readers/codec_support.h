// Test support for the ARC and ZOO codecs: the entries of an ARC or ZOO
// file located by a plain reading of their headers, and one call of a
// decoder over bytes in memory.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/base/decoder.h"
#include "tests/common/files.h"
#include "tests/common/manifest.h"
#include "tests/common/sha256.h"

namespace codec_test {

struct Entry {
    std::string name;
    uint16_t method = 0;
    uint16_t crc = 0;
    uint32_t size = 0;
    std::vector<uint8_t> data;  // the packed bytes (cut short when the file is)
};

inline uint32_t Le(const std::vector<uint8_t>& f, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | (at + i < f.size() ? f[at + i] : 0);
    return v;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& f, size_t at, size_t n) {
    if (at > f.size()) return {};
    return {f.begin() + at, f.begin() + at + std::min(n, f.size() - at)};
}

// ARC entries from offset at up to the end marker, a missing marker or the
// end of the file.
inline std::vector<Entry> ArcEntries(const std::vector<uint8_t>& f, size_t at = 0) {
    std::vector<Entry> out;
    while (at + 2 <= f.size() && f[at] == 0x1A && f[at + 1] != 0) {
        Entry e;
        e.method = f[at + 1];
        const size_t h = at + 2;
        for (size_t i = h; i < h + 13 && i < f.size() && f[i]; ++i) e.name += static_cast<char>(f[i]);
        const uint32_t packed = Le(f, h + 13, 4);
        e.crc = static_cast<uint16_t>(Le(f, h + 21, 2));
        e.size = e.method == 1 ? packed : Le(f, h + 23, 4);
        const size_t data = h + (e.method == 1 ? 23 : 27);
        e.data = Slice(f, data, packed);
        out.push_back(std::move(e));
        at = data + packed;
    }
    return out;
}

// ZOO entries along the chain of directory entries (name: the short name).
inline std::vector<Entry> ZooEntries(const std::vector<uint8_t>& f) {
    std::vector<Entry> out;
    for (size_t at = Le(f, 24, 4); at && at + 51 <= f.size() && Le(f, at + 6, 4) != 0; at = Le(f, at + 6, 4)) {
        Entry e;
        e.method = f[at + 5];
        for (size_t i = at + 38; i < at + 51 && f[i]; ++i) e.name += static_cast<char>(f[i]);
        e.crc = static_cast<uint16_t>(Le(f, at + 18, 2));
        e.size = Le(f, at + 20, 4);
        e.data = Slice(f, Le(f, at + 10, 4), Le(f, at + 24, 4));
        out.push_back(std::move(e));
        if (out.size() > 1000) break;
    }
    return out;
}

// A source that hands out at most step bytes per call, to cross every
// buffer boundary a decoder has.
class TrickleSource final : public vorpex::ByteSource {
public:
    TrickleSource(const std::vector<uint8_t>& data, size_t step) : data_(data), step_(step) {}
    size_t Pull(uint8_t* dst, size_t max) override {
        size_t n = std::min({max, step_, data_.size() - pos_});
        std::copy(data_.begin() + pos_, data_.begin() + pos_ + n, dst);
        pos_ += n;
        return n;
    }

private:
    const std::vector<uint8_t>& data_;
    size_t step_;
    size_t pos_ = 0;
};

// A sink that takes bytes until it has taken room of them, then refuses.
class FullSink final : public vorpex::ByteSink {
public:
    explicit FullSink(size_t room) : room_(room) {}
    bool Put(const uint8_t* data, size_t n) override {
        if (n > room_) return false;
        room_ -= n;
        bytes.insert(bytes.end(), data, data + n);
        return true;
    }
    std::vector<uint8_t> bytes;

private:
    size_t room_;
};

struct Decoded {
    vorpex::DecodeResult result;
    int why = -1;
    std::vector<uint8_t> out;

    std::string Text() const { return {out.begin(), out.end()}; }
    uint16_t Crc() const {
        uint16_t c = 0;
        vorpex::Crc16Update(out.data(), out.size(), c);
        return c;
    }
};

// One decoder call; step > 0 hands the input over in pieces of that size.
inline Decoded Decode(vorpex::DecodeFn fn, const std::vector<uint8_t>& input, uint16_t method, uint64_t size,
                   size_t step = 0) {
    vorpex::DecodeParams p;
    p.method = method;
    p.unpacked_size = size;
    Decoded d;
    vorpex::VectorSink out;
    if (step) {
        TrickleSource in(input, step);
        d.result = fn(in, out, p, &d.why);
    } else {
        vorpex::MemorySource in(input.data(), input.size());
        d.result = fn(in, out, p, &d.why);
    }
    d.out = std::move(out.bytes);
    return d;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

inline std::string Text(std::initializer_list<int> v) {
    std::string out;
    for (int b : v) out += static_cast<char>(b);
    return out;
}

// A row of a codec's table: the input, the size the entry declares, and what
// the decoder must give back.
struct Case {
    const char* name;
    std::vector<uint8_t> in;
    uint64_t size;
    vorpex::DecodeResult result;
    int why;
    std::string out;
    uint16_t method = 0;  // for a codec with more than one method
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The input whole, and a byte at a time so that every code crosses a buffer
// edge: both give the row's result, reason and output.
inline void ExpectDecodes(vorpex::DecodeFn fn, uint16_t method, const Case& c) {
    for (size_t step : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(step ? "a byte at a time" : "whole");
        const Decoded d = Decode(fn, c.in, method, c.size, step);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.why, c.why);
        EXPECT_EQ(d.Text(), c.out);
    }
}

}  // namespace codec_test
