#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/base/stream.h"
#include "library/zip/deflat.h"
#include "library/zip/inflate.h"

using namespace vorpex;
using namespace vorpex::zip;

namespace {

using Bytes = std::vector<uint8_t>;

struct Lcg {
    uint64_t s;
    explicit Lcg(uint64_t seed) : s(seed) {}
    uint32_t Next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
};

Bytes Random(size_t n, uint64_t seed) {
    Lcg r(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(r.Next());
    return b;
}

// Words from a small vocabulary: compresses like prose.
Bytes Text(size_t n, uint64_t seed) {
    static const char* const kWords[] = {"the ", "archive ", "entry ", "of ", "a ", "header ", "deflate ",
                                         "window ", "and ", "block ", "to ", "code\n", "length, ", "is ",
                                         "distance ", "stored "};
    Lcg r(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = kWords[r.Next() % 16];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

// Random pieces repeated at distances around the window's reach, so that
// matches near the longest distance and window slides are exercised.
Bytes FarRepeats(size_t n, uint64_t seed) {
    Lcg r(seed);
    Bytes b = Random(40000, seed + 1);
    static const size_t kDist[] = {32506, 32507, 32768, 32000, 1, 258, 4097, 30000};
    while (b.size() < n) {
        size_t d = kDist[r.Next() % 8];
        size_t len = 3 + r.Next() % 300;
        if (r.Next() % 4 == 0) {
            Bytes noise = Random(1 + r.Next() % 200, r.Next());
            b.insert(b.end(), noise.begin(), noise.end());
        }
        for (size_t i = 0; i < len; ++i) b.push_back(b[b.size() - d]);
    }
    b.resize(n);
    return b;
}

// Pulls in small uneven pieces, as a slow reader would.
class TricklingSource final : public ByteSource {
public:
    explicit TricklingSource(const Bytes& b) : b_(b) {}
    size_t Pull(uint8_t* dst, size_t max) override {
        size_t n = std::min({max, b_.size() - pos_, size_t{1} + (step_++ % 7) * 37});
        std::memcpy(dst, b_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const Bytes& b_;
    size_t pos_ = 0, step_ = 0;
};

class LimitedSink final : public ByteSink {
public:
    explicit LimitedSink(size_t limit) : limit_(limit) {}
    bool Put(const uint8_t* data, size_t n) override {
        if (taken_ + n > limit_) return false;
        taken_ += n;
        (void)data;
        return true;
    }

private:
    size_t limit_, taken_ = 0;
};

bool ZlibInflate(const Bytes& in, Bytes& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    out.clear();
    int rc = Z_OK;
    uint8_t chunk[65536];
    while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    bool whole = rc == Z_STREAM_END && z.avail_in == 0;  // nothing may trail the final block
    inflateEnd(&z);
    return whole;
}

struct Packed {
    DeflateOutcome r;
    Bytes bytes;
};

Packed Pack(const Bytes& in, int level) {
    MemorySource src(in.data(), in.size());
    VectorSink sink;
    Packed p;
    p.r = Deflate(src, sink, level);
    p.bytes = std::move(sink.bytes);
    return p;
}

// Checks everything the writer relies on, then that both inflaters give the input back.
void ExpectRoundTrip(const Bytes& in, const Packed& p, int level) {
    ASSERT_TRUE(p.r.ok);
    EXPECT_EQ(p.r.compressed_size, p.bytes.size());
    EXPECT_EQ(p.r.uncompressed_size, in.size());
    EXPECT_EQ(p.r.crc32, Crc32Of(in.data(), in.size()));
    if (p.r.stored) {
        EXPECT_EQ(p.r.flags, 0);
        EXPECT_EQ(p.bytes, in);
        return;
    }
    EXPECT_EQ(p.r.flags, DeflateFlags(level));
    Bytes z;
    ASSERT_TRUE(ZlibInflate(p.bytes, z)) << "level " << level;
    ASSERT_EQ(z.size(), in.size());
    EXPECT_TRUE(z == in) << "level " << level;
    MemorySource src(p.bytes.data(), p.bytes.size());
    VectorSink out;
    Inflater inf;
    ASSERT_EQ(inf.Run(src, out), DecodeResult::Ok) << "level " << level;
    EXPECT_TRUE(out.bytes == in) << "level " << level;
}

// True when the stream is nothing but stored blocks; counts them.
bool OnlyStoredBlocks(const Bytes& s, size_t& blocks) {
    size_t pos = 0;
    blocks = 0;
    for (;;) {
        if (pos + 5 > s.size()) return false;
        uint8_t h = s[pos];
        if ((h & 6) != 0) return false;
        size_t len = s[pos + 1] | (s[pos + 2] << 8);
        size_t nlen = s[pos + 3] | (s[pos + 4] << 8);
        if ((len ^ 0xFFFF) != nlen || pos + 5 + len > s.size()) return false;
        pos += 5 + len;
        ++blocks;
        if (h & 1) return pos == s.size();
    }
}

const int kLevels[] = {kDeflateFast, kDeflateNormal, kDeflateMax};

struct Case {
    const char* name;
    Bytes data;
};

std::vector<Case> Cases() {
    Bytes mixed = Text(100000, 5);
    Bytes r = Random(50000, 6);
    mixed.insert(mixed.end(), r.begin(), r.end());
    Bytes t2 = Text(100000, 5);  // the same text again, far behind
    mixed.insert(mixed.end(), t2.begin(), t2.end());
    Bytes zeros_then_text(70000, 0);
    Bytes t3 = Text(70000, 9);
    zeros_then_text.insert(zeros_then_text.end(), t3.begin(), t3.end());
    return {
        {"one_byte", Bytes{'x'}},
        {"three_bytes", Bytes{'a', 'a', 'a'}},
        {"short_run", Bytes(300, 'q')},
        {"text_small", Text(3000, 1)},
        {"text_large", Text(600000, 2)},
        {"random_large", Random(300000, 3)},
        {"far_repeats", FarRepeats(1500000, 4)},
        {"mixed", mixed},
        {"zeros_then_text", zeros_then_text},
    };
}

TEST(Deflate, RoundTripsAtEveryLevel) {
    for (const auto& c : Cases()) {
        for (int level = 1; level <= 9; ++level) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            ExpectRoundTrip(c.data, Pack(c.data, level), level);
        }
    }
}

// Code lengths must respect the limit and form a complete code, or
// inflaters refuse the block.
TEST(Deflate, CodeLengthsAreLimitedAndComplete) {
    struct Case {
        const char* name;
        std::vector<uint32_t> freq;
        unsigned maxbits;
    };
    std::vector<Case> cases;
    std::vector<uint32_t> fib(286, 0);
    uint32_t a = 1, b = 1;
    for (int i = 0; i < 30; ++i) {
        fib[i * 9] = a;  // spread out, so that sorting matters
        uint32_t c = a + b;
        a = b;
        b = c;
    }
    cases.push_back({"fibonacci 15", fib, 15});
    cases.push_back({"fibonacci 7", std::vector<uint32_t>(fib.begin(), fib.begin() + 100), 7});
    std::vector<uint32_t> bl(19, 0);
    a = 1, b = 1;
    for (int i = 0; i < 19; ++i) {
        bl[i] = a;
        uint32_t c = a + b;
        a = b;
        b = c;
    }
    cases.push_back({"code-length fibonacci", bl, 7});
    std::vector<uint32_t> flat(286, 1000);
    cases.push_back({"flat", flat, 15});
    std::vector<uint32_t> one(30, 0);
    one[7] = 5;
    cases.push_back({"one symbol", one, 15});
    cases.push_back({"no symbol", std::vector<uint32_t>(30, 0), 15});
    std::vector<uint32_t> first(30, 0);
    first[0] = 9;
    cases.push_back({"only symbol 0", first, 15});
    for (const auto& c : cases) {
        std::vector<uint8_t> lens(c.freq.size());
        BuildCodeLengths(c.freq.data(), static_cast<unsigned>(c.freq.size()), c.maxbits, lens.data());
        uint64_t kraft = 0;  // in units of 2^-maxbits
        unsigned used = 0;
        for (size_t s = 0; s < lens.size(); ++s) {
            ASSERT_LE(lens[s], c.maxbits) << c.name;
            if (c.freq[s]) {
                EXPECT_GT(lens[s], 0) << c.name << " symbol " << s;
            }
            if (lens[s]) {
                kraft += uint64_t{1} << (c.maxbits - lens[s]);
                ++used;
            }
        }
        EXPECT_GE(used, 2u) << c.name;
        EXPECT_EQ(kraft, uint64_t{1} << c.maxbits) << c.name;
    }
}

// Sizes around the lookahead, the window halves and the slide point.
TEST(Deflate, SizesAtWindowBoundariesRoundTrip) {
    const Bytes text = FarRepeats(140000, 25);
    const Bytes same(140000, 'z');
    for (size_t n : {2, 4, 5, 261, 262, 263, 32767, 32768, 32769, 65273, 65274, 65535, 65536, 65537,
                     98304, 131072, 131073}) {
        for (const Bytes* src : {&text, &same}) {
            Bytes in(src->begin(), src->begin() + static_cast<long>(n));
            for (int level : kLevels) {
                SCOPED_TRACE("size " + std::to_string(n) + " level " + std::to_string(level));
                ExpectRoundTrip(in, Pack(in, level), level);
            }
        }
    }
}

TEST(Deflate, EmptyInputGivesNoBytesAndIsStored) {
    Packed p = Pack({}, kDeflateNormal);
    EXPECT_TRUE(p.r.ok);
    EXPECT_TRUE(p.r.stored);
    EXPECT_TRUE(p.bytes.empty());
    EXPECT_EQ(p.r.uncompressed_size, 0u);
    EXPECT_EQ(p.r.crc32, 0u);
}

TEST(Deflate, SmallTextIsWrittenBare) {
    const std::string s = "The quick brown fox jumps over the lazy dog.\n";
    Bytes in(s.begin(), s.end());
    for (int level : kLevels) {
        Packed p = Pack(in, level);
        EXPECT_TRUE(p.r.stored);
        ExpectRoundTrip(in, p, level);
    }
}

TEST(Deflate, FirstBlockTypeFollowsTheCheapestEncoding) {
    Bytes pattern;
    for (int i = 0; i < 40; ++i) pattern.insert(pattern.end(), {'a', 'b', 'c', 'd', 'e'});
    struct {
        const char* name;
        Bytes data;
        int type;  // 0 stored, 1 fixed codes, 2 dynamic codes
    } cases[] = {
        {"short repeats", pattern, 1},
        {"long text", Text(100000, 22), 2},
        {"long random", Random(400000, 23), 0},
    };
    for (const auto& c : cases) {
        for (int level : kLevels) {
            Packed p = Pack(c.data, level);
            ASSERT_FALSE(p.r.stored) << c.name;
            ASSERT_FALSE(p.bytes.empty());
            EXPECT_EQ((p.bytes[0] >> 1) & 3, c.type) << c.name << " level " << level;
            ExpectRoundTrip(c.data, p, level);
        }
    }
}

TEST(Deflate, RandomDataFittingOneBlockIsWrittenBare) {
    Bytes in = Random(12000, 11);
    for (int level : kLevels) {
        Packed p = Pack(in, level);
        EXPECT_TRUE(p.r.stored);
        ExpectRoundTrip(in, p, level);
    }
}

TEST(Deflate, LargeRandomDataBecomesStoredBlocks) {
    Bytes in = Random(400000, 12);
    for (int level : kLevels) {
        Packed p = Pack(in, level);
        ASSERT_FALSE(p.r.stored);
        size_t blocks = 0;
        ASSERT_TRUE(OnlyStoredBlocks(p.bytes, blocks)) << "level " << level;
        // Found incompressible early: the largest stored blocks, no more.
        EXPECT_EQ(blocks, (in.size() + 0xFFFE) / 0xFFFF) << "level " << level;
        EXPECT_EQ(p.bytes.size(), in.size() + 5 * blocks);
        ExpectRoundTrip(in, p, level);
    }
}

TEST(Deflate, TextAfterRandomDataIsCompressedAgain) {
    Bytes in = Random(200000, 13);
    const Bytes text = Text(200000, 14);
    in.insert(in.end(), text.begin(), text.end());
    const size_t textAlone = Pack(text, kDeflateFast).bytes.size();
    for (int level : kLevels) {
        Packed p = Pack(in, level);
        EXPECT_LT(p.bytes.size(), 200000 + textAlone + textAlone / 10) << "level " << level;
        ExpectRoundTrip(in, p, level);
    }
}

TEST(Deflate, RepeatedByteShrinksThroughLongMatches) {
    Bytes in(1 << 20, 0xAA);
    for (int level : kLevels) {
        Packed p = Pack(in, level);
        EXPECT_FALSE(p.r.stored);
        EXPECT_LT(p.bytes.size(), in.size() / 200) << "level " << level;
        ExpectRoundTrip(in, p, level);
    }
}

TEST(Deflate, FlagBitsFollowTheLevel) {
    EXPECT_EQ(DeflateFlags(1), 0x4);
    EXPECT_EQ(DeflateFlags(kDeflateFast), 0x4);
    EXPECT_EQ(DeflateFlags(kDeflateNormal), 0);
    EXPECT_EQ(DeflateFlags(8), 0x2);
    EXPECT_EQ(DeflateFlags(kDeflateMax), 0x2);
    Bytes in = Text(50000, 13);
    EXPECT_EQ(Pack(in, kDeflateFast).r.flags, 0x4);
    EXPECT_EQ(Pack(in, kDeflateNormal).r.flags, 0);
    EXPECT_EQ(Pack(in, kDeflateMax).r.flags, 0x2);
}

TEST(Deflate, HigherLevelsDoNotLoseOnText) {
    Bytes in = Text(500000, 14);
    size_t fast = Pack(in, kDeflateFast).bytes.size();
    size_t normal = Pack(in, kDeflateNormal).bytes.size();
    size_t max = Pack(in, kDeflateMax).bytes.size();
    EXPECT_LT(normal, fast);
    EXPECT_LE(max, normal);
}

TEST(Deflate, TricklingSourceGivesTheSameStream) {
    Bytes in = FarRepeats(300000, 15);
    for (int level : kLevels) {
        Packed whole = Pack(in, level);
        TricklingSource src(in);
        VectorSink sink;
        DeflateOutcome r = Deflate(src, sink, level);
        EXPECT_EQ(r.crc32, whole.r.crc32);
        EXPECT_EQ(r.uncompressed_size, in.size());
        Packed p{r, sink.bytes};
        ExpectRoundTrip(in, p, level);
    }
}

TEST(Deflate, ReusedDeflaterMatchesAFreshOne) {
    Deflater d;
    const Bytes inputs[] = {Text(200000, 16), Random(100, 17), FarRepeats(200000, 18), Text(70000, 19)};
    for (int level : kLevels) {
        for (const auto& in : inputs) {
            MemorySource src(in.data(), in.size());
            VectorSink sink;
            DeflateOutcome r = d.Deflate(src, sink, level);
            Packed fresh = Pack(in, level);
            EXPECT_EQ(r.stored, fresh.r.stored);
            EXPECT_TRUE(sink.bytes == fresh.bytes);
        }
    }
}

TEST(Deflate, RefusingSinkIsReported) {
    Bytes in = Random(300000, 20);
    for (size_t limit : {size_t{0}, size_t{1000}, size_t{200000}}) {
        MemorySource src(in.data(), in.size());
        LimitedSink sink(limit);
        DeflateOutcome r = Deflate(src, sink, kDeflateNormal);
        EXPECT_FALSE(r.ok) << limit;
        EXPECT_LE(r.compressed_size, limit);
    }
}

TEST(Deflate, OutOfRangeLevelsAreClamped) {
    Bytes in = Text(20000, 21);
    EXPECT_EQ(Pack(in, 0).bytes, Pack(in, 1).bytes);
    EXPECT_EQ(Pack(in, 42).bytes, Pack(in, 9).bytes);
}

}  // namespace

namespace {

// The input cut every `piece` bytes, each piece compressed on its own with
// the bytes before it as dictionary, the results joined.
Packed PackInPieces(const Bytes& in, int level, size_t piece, size_t dictLen) {
    Deflater d;
    Packed p;
    p.r.ok = true;
    uint32_t crc = 0;
    for (size_t at = 0; at < in.size(); at += piece) {
        const size_t n = std::min(piece, in.size() - at);
        const size_t dl = std::min(at, dictLen);
        MemorySource src(in.data() + at, n);
        VectorSink sink;
        const DeflateOutcome r = d.DeflatePiece(src, sink, level, in.data() + at - dl, dl, at + n == in.size());
        EXPECT_FALSE(r.stored);
        EXPECT_EQ(r.uncompressed_size, n);
        EXPECT_EQ(r.compressed_size, sink.bytes.size());
        // A piece that goes on ends with the sync point: 00 00 FF FF.
        if (at + n < in.size()) {
            EXPECT_GE(sink.bytes.size(), 4u);
            EXPECT_EQ(Bytes(sink.bytes.end() - 4, sink.bytes.end()), (Bytes{0, 0, 0xFF, 0xFF}));
        }
        crc = at ? Crc32Combine(crc, r.crc32, n) : r.crc32;
        p.r.ok = p.r.ok && r.ok;
        p.r.flags = r.flags;
        p.bytes.insert(p.bytes.end(), sink.bytes.begin(), sink.bytes.end());
    }
    p.r.crc32 = crc;
    p.r.uncompressed_size = in.size();
    p.r.compressed_size = p.bytes.size();
    return p;
}

}  // namespace

// Pieces joined are one stream whatever the data: matches reach back into
// the dictionary, stored stretches and raw mode cross piece borders.
TEST(Deflate, PiecesJoinIntoOneStream) {
    for (const auto& c : Cases()) {
        if (c.data.size() < 1000) continue;
        for (int level : kLevels) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            ExpectRoundTrip(c.data, PackInPieces(c.data, level, 65536, 32768), level);
        }
    }
    // One piece, no dictionary: a normal stream, never bare.
    const Bytes r = Random(1000, 30);
    ExpectRoundTrip(r, PackInPieces(r, kDeflateNormal, 4096, 32768), kDeflateNormal);
}

// The dictionary is what makes the joins cheap: text cut in small pieces
// costs little more than text in one stream.
TEST(Deflate, DictionaryKeepsPiecesSmall) {
    const Bytes in = Text(400000, 31);
    const size_t whole = Pack(in, kDeflateNormal).bytes.size();
    const size_t primed = PackInPieces(in, kDeflateNormal, 65536, 32768).bytes.size();
    const size_t cold = PackInPieces(in, kDeflateNormal, 65536, 0).bytes.size();
    EXPECT_LT(primed, whole + whole / 50);
    EXPECT_LT(primed, cold);
}
