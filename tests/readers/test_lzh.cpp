// The LZH-family codecs on raw streams decoded from memory: streams made by
// the peers (tests/readers/make_lzh_fixtures.sh) with each method's
// parameters, hand-built streams that reach the corners of the format, and
// malformed streams that must end with an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/base/errors.h"
#include "library/readers/arjm4.h"
#include "library/readers/lh1.h"
#include "library/readers/lzh.h"
#include "tests/common/bitwriter.h"
#include "tests/common/files.h"

using namespace vorpex;

namespace {

std::vector<uint8_t> Fixture(const std::string& name) {
    return testcommon::ReadBytes(std::string(VORPEX_FIXTURES) + "/lzh/" + name);
}

struct Decoded {
    DecodeResult result;
    int why;
    std::vector<uint8_t> bytes;
};

Decoded DecodeWith(Decoder& dec, const std::vector<uint8_t>& in, const DecodeParams& p) {
    MemorySource src(in.data(), in.size());
    VectorSink sink;
    Decoded d;
    d.result = dec.Decode(src, sink, p);
    d.why = dec.Error();
    d.bytes = std::move(sink.bytes);
    return d;
}

Decoded DecodeWith(Decoder& dec, const std::vector<uint8_t>& in, uint64_t size, uint8_t dictBits = 13,
                   uint8_t posBits = 4) {
    DecodeParams p;
    p.unpacked_size = size;
    p.dict_bits = dictBits;
    p.pos_bits = posBits;
    return DecodeWith(dec, in, p);
}

template <class D>
std::unique_ptr<Decoder> New() {
    return std::make_unique<D>();
}

// ---- Streams made by the peers --------------------------------------------------

struct PeerCase {
    const char* name;
    const char* file;
    std::unique_ptr<Decoder> (*make)();
    const char* method;  // the row of the LZH method table ("": no parameters)
    DecodeParams Params(uint64_t size) const { return LzhParams(method, size); }
};

const PeerCase kPeer[] = {
    {"Lh1", "lh1.bin", New<Lh1Decoder>, ""},
    {"Lh4", "lh4.bin", New<LzhDecoder>, "lh4"},
    {"Lh5", "lh5.bin", New<LzhDecoder>, "lh5"},
    {"Lh6", "lh6.bin", New<LzhDecoder>, "lh6"},
    {"Lh7", "lh7.bin", New<LzhDecoder>, "lh7"},
    {"ArjMethod1", "arj1.bin", New<LzhDecoder>, "arj"},
    {"ArjMethod2", "arj2.bin", New<LzhDecoder>, "arj"},
    {"ArjMethod3", "arj3.bin", New<LzhDecoder>, "arj"},
    {"ArjMethod4", "arj4.bin", New<ArjM4Decoder>, ""},
    // ZOO's method 2 and BH's method 1 write -lh5- streams.
    {"ZooMethod2", "lh5.bin", New<LzhDecoder>, "zoo"},
    {"BhMethod1", "lh5.bin", New<LzhDecoder>, "bh"},
};

class PeerStreams : public ::testing::TestWithParam<PeerCase> {};

// The content holds repeats at distances from 1 to 60000 bytes, short
// periods, runs and literals of every length, over two window flushes.
TEST_P(PeerStreams, DecodeWholeAndCutShort) {
    const PeerCase& c = GetParam();
    const std::vector<uint8_t> content = Fixture("content.bin");
    const std::vector<uint8_t> stream = Fixture(c.file);
    ASSERT_FALSE(content.empty());
    ASSERT_FALSE(stream.empty());
    // Whole; then cut inside the stream's matches and at a few small sizes:
    // the output stops at the size, whatever the stream goes on to say.
    for (uint64_t size : {uint64_t{content.size()}, uint64_t{content.size() - 1}, uint64_t{78000}, uint64_t{5077},
                          uint64_t{1}, uint64_t{0}}) {
        SCOPED_TRACE(size);
        Decoded d = DecodeWith(*c.make(), stream, c.Params(size));
        EXPECT_EQ(d.result, DecodeResult::Ok);
        EXPECT_EQ(d.why, 0);
        EXPECT_EQ(d.bytes.size(), size);
        const auto diff = std::mismatch(d.bytes.begin(), d.bytes.end(), content.begin());
        EXPECT_TRUE(diff.first == d.bytes.end()) << "first difference at " << (diff.first - d.bytes.begin());
    }
}

// Cut input: an error, never more output than asked for.
TEST_P(PeerStreams, CutInputIsTruncated) {
    const PeerCase& c = GetParam();
    const std::vector<uint8_t> content = Fixture("content.bin");
    const std::vector<uint8_t> stream = Fixture(c.file);
    for (size_t keep : {stream.size() - 1, stream.size() / 2, size_t{5}, size_t{0}}) {
        SCOPED_TRACE(keep);
        const std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(keep));
        Decoded d = DecodeWith(*c.make(), cut, c.Params(content.size()));
        EXPECT_NE(d.result, DecodeResult::Ok);
        EXPECT_LT(d.bytes.size(), content.size());
    }
}

// A decoder keeps its window and tables between entries: an entry decoded
// after another (and after a failed one) comes out the same.
TEST_P(PeerStreams, ReusedDecoderStartsClean) {
    const PeerCase& c = GetParam();
    const std::vector<uint8_t> content = Fixture("content.bin");
    const std::vector<uint8_t> stream = Fixture(c.file);
    const std::vector<uint8_t> half(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(stream.size() / 2));
    const std::unique_ptr<Decoder> dec = c.make();
    DecodeWith(*dec, half, c.Params(content.size()));
    Decoded d = DecodeWith(*dec, stream, c.Params(content.size()));
    EXPECT_EQ(d.result, DecodeResult::Ok);
    EXPECT_TRUE(d.bytes == content);
}

INSTANTIATE_TEST_SUITE_P(Lzh, PeerStreams, ::testing::ValuesIn(kPeer),
                         [](const auto& info) { return std::string(info.param.name); });

class RefusingSink final : public ByteSink {
public:
    bool Put(const uint8_t*, size_t) override { return false; }
};

TEST(LzhFamily, RefusedOutputIsAWriteFailure) {
    const std::vector<uint8_t> content = Fixture("content.bin");
    for (const PeerCase& c : kPeer) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> stream = Fixture(c.file);
        MemorySource src(stream.data(), stream.size());
        RefusingSink sink;
        const std::unique_ptr<Decoder> dec = c.make();
        EXPECT_EQ(dec->Decode(src, sink, c.Params(content.size())), DecodeResult::WriteFailed);
        EXPECT_EQ(dec->Error(), err::WriteError);
    }
}

TEST(LzhFamily, ParametersOutsideTheFormatAreUnsupported) {
    const std::vector<uint8_t> stream = Fixture("lh5.bin");
    for (auto [dict, pos] : {std::pair{9, 4}, std::pair{17, 5}, std::pair{13, 3}, std::pair{13, 6}}) {
        LzhDecoder dec;
        Decoded d = DecodeWith(dec, stream, 100, static_cast<uint8_t>(dict), static_cast<uint8_t>(pos));
        EXPECT_EQ(d.result, DecodeResult::Unsupported) << dict << "/" << pos;
        EXPECT_TRUE(d.bytes.empty());
    }
}

// ---- Hand-built LZH streams ----------------------------------------------------------

// Canonical codes (shorter first, then by symbol) from code lengths.
std::vector<uint32_t> Codes(const std::vector<uint8_t>& lens) {
    std::vector<uint32_t> codes(lens.size());
    uint32_t code = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < lens.size(); ++s)
            if (lens[s] == len) codes[s] = code++;
        code <<= 1;
    }
    return codes;
}

// A complete set of lengths for n symbols: all of one length or two.
std::vector<uint8_t> Flat(unsigned n) {
    unsigned l = 0;
    while ((1u << l) < n) ++l;
    std::vector<uint8_t> lens(n, static_cast<uint8_t>(l));
    for (unsigned i = 0; i < (1u << l) - n; ++i) lens[i] = static_cast<uint8_t>(l - 1);
    return lens;
}

class LzhWriter {
public:
    explicit LzhWriter(unsigned dictBits = 13, unsigned posBits = 4) : np_(dictBits + 1), pbit_(posBits) {}

    // A block of count symbols with these literal/length and position code
    // lengths (the code-length code: 13 lengths of 4 and 6 of 5).
    LzhWriter& Block(unsigned count, std::vector<uint8_t> lit, std::vector<uint8_t> pos) {
        lit.resize(510);
        pos.resize(np_);
        std::vector<uint8_t> nt(19, 5);
        for (int i = 0; i < 13; ++i) nt[i] = 4;
        w_.Put(count, 16);
        LengthList(nt, 5, true);
        const std::vector<uint32_t> ntCodes = Codes(nt);
        w_.Put(510, 9);
        for (uint8_t l : lit) {
            const unsigned sym = l ? l + 2u : 0u;
            w_.Put(ntCodes[sym], nt[sym]);
        }
        LengthList(pos, pbit_, false);
        lit_ = lit;
        litCodes_ = Codes(lit);
        pos_ = pos;
        posCodes_ = Codes(pos);
        return *this;
    }
    // The default block: every literal and length, every position.
    LzhWriter& Block(unsigned count) { return Block(count, Flat(510), Flat(np_)); }

    LzhWriter& Literal(uint8_t b) { return Sym(b); }
    LzhWriter& Literals(const std::string& s) {
        for (char ch : s) Sym(static_cast<uint8_t>(ch));
        return *this;
    }
    // len 3 to 256; the copy starts back bytes behind (back >= 1).
    LzhWriter& Match(unsigned len, unsigned back) {
        Sym(len + 253);
        const unsigned dist = back - 1;
        unsigned p = 0;
        while ((1u << p) <= dist) ++p;
        w_.Put(posCodes_.at(p), pos_.at(p));
        if (p > 1) w_.Put(dist - (1u << (p - 1)), p - 1);
        return *this;
    }
    LzhWriter& Raw(uint32_t v, unsigned bits) {
        w_.Put(v, bits);
        return *this;
    }
    // Pads to a whole byte, as the encoders do.
    std::vector<uint8_t> Bytes() const { return w_.Bytes(); }

    // A length list of the code-length or position code: count, then 3-bit
    // lengths, 7 and up as ones closed by a zero.
    void LengthList(const std::vector<uint8_t>& lens, unsigned nbit, bool special) {
        w_.Put(static_cast<uint32_t>(lens.size()), nbit);
        for (size_t i = 0; i < lens.size(); ++i) {
            if (lens[i] < 7) {
                w_.Put(lens[i], 3);
            } else {
                w_.Put(7, 3);
                for (unsigned k = 7; k < lens[i]; ++k) w_.Put(1, 1);
                w_.Put(0, 1);
            }
            if (special && i == 2) w_.Put(0, 2);
        }
    }

private:
    LzhWriter& Sym(unsigned s) {
        w_.Put(litCodes_.at(s), lit_.at(s));
        return *this;
    }

    unsigned np_, pbit_;
    testcommon::MsbBitWriter w_;
    std::vector<uint8_t> lit_, pos_;
    std::vector<uint32_t> litCodes_, posCodes_;
};

std::vector<uint8_t> Lengths(std::initializer_list<std::pair<unsigned, uint8_t>> at, size_t n) {
    std::vector<uint8_t> v(n, 0);
    for (auto [s, l] : at) v[s] = l;
    return v;
}

struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint64_t size;
    DecodeResult result;
    int why;
    std::string text;
    uint8_t dictBits = 13, posBits = 4;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string Repeat(const std::string& s, size_t n) {
    std::string r;
    while (r.size() < n) r += s;
    return r.substr(0, n);
}

// 2^16 bytes then a match reaching back all of them: the farthest -lh7- goes.
std::vector<uint8_t> FarthestMatch() {
    LzhWriter w(16, 5);
    w.Block(2 + 255 + 2);
    w.Literals("ab");
    for (int i = 0; i < 255; ++i) w.Match(256, 2);
    w.Match(254, 2);
    return w.Match(3, 65536).Bytes();
}

// A block whose counts are 0 sends one symbol: every code is that symbol and
// takes no bits. Here the literal 'x' five times, then the match code 256
// (length 3) with position 0 (distance 1) twice.
std::vector<uint8_t> SingleSymbolBlocks() {
    LzhWriter w;
    w.Raw(5, 16).Raw(0, 5).Raw(0, 5).Raw(0, 9).Raw('x', 9).Raw(0, 4).Raw(0, 4);
    w.Raw(2, 16).Raw(0, 5).Raw(0, 5).Raw(0, 9).Raw(256, 9).Raw(0, 4).Raw(0, 4);
    return w.Bytes();
}

const Case kCases[] = {
    {"LiteralsAndOverlappingMatches", LzhWriter().Block(6).Literals("abc").Match(9, 3).Match(4, 1).Match(5, 12).Bytes(),
     21, DecodeResult::Ok, 0, "abcabcabcabccccc" + std::string("bcabc")},
    {"LongestMatchAcrossBlocks", LzhWriter().Block(1).Literal('z').Block(2).Match(256, 1).Match(256, 7).Bytes(), 513,
     DecodeResult::Ok, 0, std::string(513, 'z')},
    {"ShortPeriods", LzhWriter().Block(4).Literals("pqr").Match(40, 3).Bytes(), 43, DecodeResult::Ok, 0,
     Repeat("pqr", 43)},
    {"FarthestMatch", FarthestMatch(), 65539, DecodeResult::Ok, 0, Repeat("ab", 65536) + "aba", 16, 5},
    {"SingleSymbolBlocks", SingleSymbolBlocks(), 11, DecodeResult::Ok, 0, std::string(11, 'x')},
    {"CutInsideAMatch", LzhWriter().Block(2).Literal('q').Match(200, 1).Bytes(), 50, DecodeResult::Ok, 0,
     std::string(50, 'q')},
    // Sixteen-bit codes: two literals of 1 and 2 bits, then 2^14 ones of 16.
    {"SixteenBitCodes",
     LzhWriter().Block(3, Lengths({{'a', 1}, {'b', 2}, {'c', 3}, {'d', 4}, {'e', 5}, {'f', 6}, {'g', 7}, {'h', 8},
                                   {'i', 9}, {'j', 10}, {'k', 11}, {'l', 12}, {'m', 13}, {'n', 14}, {'o', 15},
                                   {'p', 16}, {'q', 16}},
                                  510),
                        Flat(14))
         .Literals("qpa")
         .Bytes(),
     3, DecodeResult::Ok, 0, "qpa"},
    {"EmptyEntryReadsNothing", {}, 0, DecodeResult::Ok, 0, ""},

    {"OverSubscribedCodeLengthCode", LzhWriter().Raw(1, 16).Raw(3, 5).Raw(1, 3).Raw(1, 3).Raw(1, 3).Raw(0, 2).Bytes(),
     10, DecodeResult::BadData, err::BadHuffmanCode, ""},
    {"IncompleteLiteralCode", LzhWriter().Block(1, Lengths({{'a', 1}}, 510), Flat(14)).Literal('a').Bytes(), 10,
     DecodeResult::BadData, err::BadHuffmanCode, ""},
    {"CodeLengthCountAboveAlphabet", LzhWriter().Raw(1, 16).Raw(20, 5).Raw(0, 32).Raw(0, 32).Bytes(), 10,
     DecodeResult::BadData, err::BadHuffmanCode, ""},
    {"LiteralCountAboveAlphabet", [] {
         LzhWriter w;
         w.Raw(1, 16);
         w.LengthList(Flat(19), 5, true);
         return w.Raw(511, 9).Raw(0, 32).Bytes();
     }(),
     10, DecodeResult::BadData, err::BadHuffmanCode, ""},
    {"CodeLengthAbove16", LzhWriter().Raw(1, 16).Raw(3, 5).Raw(7, 3).Raw(0x3FF, 10).Raw(0, 8).Bytes(), 10,
     DecodeResult::BadData, err::BadHuffmanCode, ""},
    {"SingleSymbolOutsideAlphabet", LzhWriter().Raw(1, 16).Raw(0, 5).Raw(0, 5).Raw(0, 9).Raw(510, 9).Raw(0, 8).Bytes(),
     10, DecodeResult::BadData, err::InvalidCode, ""},
    {"SingleCodeLengthSymbolOutsideAlphabet", LzhWriter().Raw(1, 16).Raw(0, 5).Raw(19, 5).Raw(0, 16).Bytes(), 10,
     DecodeResult::BadData, err::InvalidCode, ""},
    // Code-length symbol 2 with 9 bits of 500: 520 zeros, more than 510.
    {"ZeroRunPastAlphabet", [] {
         LzhWriter w;
         w.Raw(1, 16);
         w.LengthList(Flat(19), 5, true);
         const std::vector<uint32_t> nt = Codes(Flat(19));
         return w.Raw(510, 9).Raw(nt[2], Flat(19)[2]).Raw(500, 9).Raw(0, 16).Bytes();
     }(),
     10, DecodeResult::BadData, err::BadHuffmanCode, ""},
    {"PositionCountAboveAlphabet", [] {
         LzhWriter w;
         w.Raw(1, 16);
         w.LengthList(Flat(19), 5, true);
         w.Raw(0, 9).Raw('a', 9);
         return w.Raw(15, 4).Raw(0, 32).Raw(0, 32).Bytes();
     }(),
     10, DecodeResult::BadData, err::BadHuffmanCode, ""},
    {"MatchBeforeTheFirstByte", LzhWriter().Block(2).Literal('a').Match(3, 2).Bytes(), 4, DecodeResult::BadData,
     err::InvalidCode, "a"},
    {"MatchPastTheWindowStart", LzhWriter(12, 4).Block(3).Literals("ab").Match(3, 4096).Bytes(), 5,
     DecodeResult::BadData, err::InvalidCode, "ab"},
    {"EndMarkBeforeTheSize", LzhWriter().Block(1).Literal('a').Raw(0, 16).Bytes(), 4, DecodeResult::BadData,
     err::BadBlock, "a"},
    {"InputEndsInABlock", LzhWriter().Block(9).Literals("abc").Bytes(), 9, DecodeResult::Truncated, 0, "abc"},
    {"InputEndsInAHeader", LzhWriter().Block(9).Bytes(), 9, DecodeResult::Truncated, 0, ""},
    {"NoInput", {}, 9, DecodeResult::Truncated, 0, ""},
};

class HandBuilt : public ::testing::TestWithParam<Case> {};

TEST_P(HandBuilt, Decodes) {
    const Case& c = GetParam();
    LzhDecoder dec;
    Decoded d = DecodeWith(dec, c.data, c.size, c.dictBits, c.posBits);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.why, c.why);
    EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), c.text);
}

INSTANTIATE_TEST_SUITE_P(Lzh, HandBuilt, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ARJ method 4 by hand -----------------------------------------------------------

class M4Writer {
public:
    M4Writer& Literal(uint8_t b) {
        w_.Put(0, 1).Put(b, 8);
        return *this;
    }
    // len 3 to 256, back 1 to 15872.
    M4Writer& Match(unsigned len, unsigned back) {
        const unsigned v = len - 2;
        unsigned width = 0;
        while (width < 7 && (2u << width) - 1 <= v) ++width;
        for (unsigned k = 0; k < width; ++k) w_.Put(1, 1);
        if (width < 7) w_.Put(0, 1);
        w_.Put(v - ((1u << width) - 1), width);
        const unsigned d = back - 1;
        unsigned k = 0;
        while (k < 4 && (1u << (10 + k)) - 512 <= d) ++k;
        for (unsigned i = 0; i < k; ++i) w_.Put(1, 1);
        if (k < 4) w_.Put(0, 1);
        w_.Put(d - ((1u << (9 + k)) - 512), 9 + k);
        return *this;
    }
    std::vector<uint8_t> Bytes() const { return w_.Bytes(); }

private:
    testcommon::MsbBitWriter w_;
};

TEST(ArjMethod4, HandBuiltStreams) {
    struct M4Case {
        const char* name;
        std::vector<uint8_t> data;
        uint64_t size;
        DecodeResult result;
        std::string text;
    };
    const std::string far = std::string(1, 'k') + std::string(15871, '.') + "k";
    const M4Case cases[] = {
        {"LongestMatchAndWidths", M4Writer().Literal('a').Literal('b').Match(256, 2).Match(3, 1).Bytes(), 261,
         DecodeResult::Ok, Repeat("ab", 258) + "bbb"},
        {"FarthestMatch",
         [] {
             M4Writer w;
             w.Literal('k').Literal('.');
             for (int i = 0; i < 61; ++i) w.Match(256, 1);
             return w.Match(254, 1).Match(3, 15872).Bytes();
         }(),
         15875, DecodeResult::Ok, far + ".."},
        {"MatchBeforeTheFirstByte", M4Writer().Literal('a').Match(3, 2).Bytes(), 4, DecodeResult::BadData, "a"},
        {"InputEnds", M4Writer().Literal('a').Bytes(), 4, DecodeResult::Truncated, "a"},
        {"CutInsideAMatch", M4Writer().Literal('m').Match(100, 1).Bytes(), 20, DecodeResult::Ok, std::string(20, 'm')},
    };
    for (const M4Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArjM4Decoder dec;
        Decoded d = DecodeWith(dec, c.data, c.size);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.why, c.result == DecodeResult::BadData ? err::InvalidCode : 0);
        EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), c.text);
    }
}

}  // namespace

// ---- -lh1- by hand ----------------------------------------------------------------------

namespace {

// The code of a symbol in the starting tree: symbols and then inner nodes
// are numbered in pairs, node 314 + k over nodes 2k and 2k + 1, the root 626.
void FirstSymbol(testcommon::MsbBitWriter& w, unsigned sym) {
    std::vector<unsigned> path;
    for (unsigned n = sym; n != 626; n = 314 + n / 2) path.push_back(n & 1);
    for (size_t i = path.size(); i-- > 0;) w.Put(path[i], 1);
}

TEST(Lh1, FirstMatchReadsTheRingBeforeTheData) {
    // Symbol 313 is a match of 60; the position's upper six bits 0 have the
    // code 000, then the low six bits. The ring ends in 4036 blanks, before
    // them lie 60 bytes the look-ahead had (zeros).
    for (auto [back, text] : {std::pair{60u, std::string(60, ' ')}, std::pair{4096u, std::string(60, '\0')}}) {
        testcommon::MsbBitWriter w;
        FirstSymbol(w, 313);
        const unsigned pos = back - 1;
        if (pos < 64) {
            w.Put(0, 3).Put(pos, 6);
        } else {
            w.Put(0xFF, 8).Put(pos & 0x3F, 6);  // the last 8-bit code: upper bits 63
        }
        Lh1Decoder dec;
        Decoded d = DecodeWith(dec, w.Bytes(), 60);
        EXPECT_EQ(d.result, DecodeResult::Ok);
        EXPECT_EQ(std::string(d.bytes.begin(), d.bytes.end()), text) << back;
    }
}

}  // namespace
