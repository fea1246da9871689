// Unshrink on hand-built code streams: the cases the corpus does not show.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <algorithm>
#include <utility>
#include <vector>

#include "library/zip/unshrink.h"
#include "tests/zip_legacy/support.h"

using vorpex::zip::DecodeResult;

namespace {

struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, unsigned>> codes;  // value, bits
    uint64_t size;
    DecodeResult result;
    int error;
    std::string text;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<uint8_t> Encode(const std::vector<std::pair<uint32_t, unsigned>>& codes) {
    legacy_test::BitWriter w;
    for (auto [v, bits] : codes) w.Put(v, bits);
    return w.Bytes();
}

using C = std::pair<uint32_t, unsigned>;
C L(char c) { return {static_cast<uint8_t>(c), 9}; }
C K(uint32_t code, unsigned bits = 9) { return {code, bits}; }

// One shared prefix: a b 257(ab) c d leaves 257 with a child (259 = abc) and
// 258 (ba), 259, 260 (cd) as leaves.
std::vector<C> BeforeClear() { return {L('a'), L('b'), K(257), L('c'), L('d')}; }

std::vector<C> Concat(std::vector<C> a, const std::vector<C>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Case kCases[] = {
    {"Literals", {L('h'), L('i')}, 2, DecodeResult::Ok, 0, "hi"},
    // 257 is named while being defined: previous string + its own first byte.
    {"CodeBeingDefined", {L('a'), K(257)}, 3, DecodeResult::Ok, 0, "aaa"},
    {"CodeBeingDefinedAfterStrings", {L('a'), L('b'), K(257), K(259)}, 7, DecodeResult::Ok,
     0, "abababa"},
    // After the clear 258, 259, 260 come back lowest first: 'e' defines 258
    // (de), 258 defines 259 (ed), 259 defines 260; 257 survived the clear and
    // 262 is the code being defined (ab + a).
    {"PartialClearReusesLowestFirst",
     Concat(BeforeClear(), {K(256), K(2), L('e'), K(258), K(259), K(257), K(262)}), 16,
     DecodeResult::Ok, 0, "ababcdedeedababa"},
    {"CodeSizeGrows", {L('a'), K(256), K(1), K('b', 10), K(257, 10)}, 4, DecodeResult::Ok,
     0, "abab"},
    {"StopsAtUnpackedSize", {L('a'), L('b'), L('c')}, 2, DecodeResult::Ok, 0, "ab"},
    {"StopsInsideAString", {L('a'), L('b'), K(257)}, 3, DecodeResult::Ok, 0, "aba"},
    {"EmptyEntryReadsNothing", {}, 0, DecodeResult::Ok, 0, ""},
    {"InputEndsEarly", {L('a'), L('b')}, 10, DecodeResult::Truncated, 0, "ab"},
    {"NoFirstCode", {}, 5, DecodeResult::BadData, vorpex::err::BadBlock, ""},
    {"FirstCodeNotAByte", {K(300)}, 5, DecodeResult::BadData, vorpex::err::BadBlock, ""},
    {"UnknownCommand", {L('a'), K(256), K(3), L('b')}, 5, DecodeResult::BadData,
     vorpex::err::BadBlock, "a"},
    {"CodeAboveTable",
     {L('a'), K(256), K(1), K(256, 10), K(1, 10), K(256, 11), K(1, 11), K(256, 12), K(1, 12),
      K(256, 13), K(1, 13), K(8192, 14)},
     5, DecodeResult::BadData, vorpex::err::InvalidCode, "a"},
    // 300 is decoded as the code being defined, but 257 is what gets defined;
    // 'b' then adds 258 under the still free 300.
    {"ChainThroughFreeCode", {L('a'), K(300), L('b'), K(258)}, 9, DecodeResult::BadData,
     vorpex::err::InvalidCode, "aaab"},
    // 258 decoded while 257 is next: then 'b' defines 258 under itself, and
    // naming 258 walks a loop until the stack is full. What came before is out.
    {"LoopOverflowsStack", {L('a'), K(258), L('b'), K(258)}, 100, DecodeResult::BadData,
     vorpex::err::StackOverflow, "aaab"},
};

class UnshrinkCases : public ::testing::TestWithParam<Case> {};

TEST_P(UnshrinkCases, Decodes) {
    const Case& c = GetParam();
    auto d = legacy_test::RunLegacy(Encode(c.codes), 1, c.size);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.error, c.error);
    EXPECT_EQ(d.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(Unshrink, UnshrinkCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Unshrink, CommandNeedsNoTrailingCode) {
    // A command whose argument is cut off ends the stream like any code.
    auto bytes = Encode({L('a'), K(256)});
    auto d = legacy_test::RunLegacy(bytes, 1, 4);
    EXPECT_EQ(d.result, DecodeResult::Truncated);
    EXPECT_EQ(d.text, "a");
}

TEST(Unshrink, ReusedDecoderStartsClean) {
    vorpex::zip::Unshrinker u;
    auto first = Encode(Concat(BeforeClear(), {K(256), K(2), L('e'), K(258)}));
    auto second = Encode({L('x'), K(257)});
    vorpex::zip::DecodeParams p;
    p.method = 1;
    for (int round = 0; round < 2; ++round) {
        vorpex::MemorySource a(first.data(), first.size());
        vorpex::VectorSink out_a;
        p.unpacked_size = 9;
        EXPECT_EQ(u.Decode(a, out_a, p), DecodeResult::Ok);
        EXPECT_EQ(std::string(out_a.bytes.begin(), out_a.bytes.end()), "ababcdede");
        vorpex::MemorySource b(second.data(), second.size());
        vorpex::VectorSink out_b;
        p.unpacked_size = 3;
        EXPECT_EQ(u.Decode(b, out_b, p), DecodeResult::Ok);
        EXPECT_EQ(std::string(out_b.bytes.begin(), out_b.bytes.end()), "xxx");
    }
}

// The table and free list kept the plain way: partial clears walk the whole
// table. The decoder keeps them as bitmaps; both must agree on any stream.
class ReferenceUnshrink {
public:
    ReferenceUnshrink() {
        for (int c = 0; c < 256; ++c) byte_[c] = static_cast<uint8_t>(c);
        for (int c = 257; c < 8192; ++c) free_list_.push_back(c);
    }

    legacy_test::Decoded Run(const std::vector<uint8_t>& data, uint64_t size) {
        size_t bitpos = 0;
        auto get = [&](unsigned k, uint32_t& v) {
            if (bitpos + k > data.size() * 8) return false;
            v = 0;
            for (unsigned i = 0; i < k; ++i, ++bitpos)
                v |= uint32_t((data[bitpos / 8] >> (bitpos % 8)) & 1) << i;
            return true;
        };
        legacy_test::Decoded d{DecodeResult::Ok, 0, ""};
        auto fail = [&](int e) {
            d.result = DecodeResult::BadData;
            d.error = e;
            d.text = out_.substr(0, size);
            return d;
        };
        unsigned bits = 9;
        uint32_t code;
        if (!get(9, code) || code > 255) return fail(vorpex::err::BadBlock);
        Start(code);
        while (out_.size() < size) {
            if (!get(bits, code)) break;
            if (code == 256) {
                uint32_t cmd;
                if (!get(bits, cmd)) break;
                if (cmd == 1) ++bits;
                else if (cmd == 2) Clear();
                else return fail(vorpex::err::BadBlock);
                continue;
            }
            if (code > 8191) return fail(vorpex::err::InvalidCode);
            if (int e = Code(static_cast<int>(code)); e != 0) return fail(e);
        }
        d.text = out_.substr(0, size);
        if (out_.size() < size) d.result = DecodeResult::Truncated;
        return d;
    }

    void Start(uint32_t code) {
        prev_ = static_cast<int>(code);
        lead_ = static_cast<uint8_t>(code);
        out_ += static_cast<char>(lead_);
    }
    int Code(int code) {
        std::string stack;
        int c = code;
        if (c >= 257 && parent_[c] < 0) {
            stack += static_cast<char>(lead_);
            c = prev_;
        }
        while (c > 256) {
            if (stack.size() == 8192) return vorpex::err::StackOverflow;
            stack += static_cast<char>(byte_[c]);
            c = parent_[c];
        }
        if (c < 0) return vorpex::err::InvalidCode;
        lead_ = byte_[c];
        out_ += static_cast<char>(lead_);
        out_.append(stack.rbegin(), stack.rend());
        if (next_ < free_list_.size()) {
            int n = free_list_[next_++];
            parent_[n] = prev_;
            byte_[n] = lead_;
            ++count_[prev_];
        }
        prev_ = code;
        return 0;
    }
    void Clear() {
        std::vector<int> collected;
        for (int c = 257; c < 8192; ++c)
            if (count_[c] == 0) collected.push_back(c);
        for (size_t i = collected.size(); i-- > 0;) {
            int c = collected[i];
            if (parent_[c] >= 0) --count_[parent_[c]];
            parent_[c] = -1;
            byte_[c] = 0;
            count_[c] = 0;
        }
        free_list_ = collected;
        next_ = 0;
    }
    // Whether a code names a string now (the code being defined included).
    bool Names(int code) const {
        int c = code;
        if (c >= 257 && parent_[c] < 0) {
            if (next_ >= free_list_.size() || free_list_[next_] != c) return false;
            c = prev_;
        }
        for (int steps = 0; c > 256 && steps < 8192; ++steps) c = parent_[c];
        return c >= 0 && c < 256;
    }

private:
    std::vector<int> parent_ = std::vector<int>(8192, -1), count_ = std::vector<int>(8192, 0);
    std::vector<uint8_t> byte_ = std::vector<uint8_t>(8192, 0);
    std::vector<int> free_list_;
    size_t next_ = 0;
    int prev_ = 0;
    uint8_t lead_ = 0;
    std::string out_;
};

// Streams of codes that name strings, with partial clears and code size
// steps; now and then a code that names nothing.
std::vector<uint8_t> RandomStream(uint32_t seed) {
    std::mt19937 rng(seed);
    ReferenceUnshrink model;
    legacy_test::BitWriter w;
    unsigned bits = 9;
    uint32_t first = 'a' + rng() % 4;
    w.Put(first, 9);
    model.Start(first);
    const int codes = 500 + static_cast<int>(rng() % 6000);
    for (int i = 0; i < codes; ++i) {
        unsigned r = rng() % 1000;
        if (r < 8) {
            w.Put(256, bits).Put(2, bits);
            model.Clear();
            continue;
        }
        if (r < 10 && bits < 13) {
            w.Put(256, bits).Put(1, bits);
            ++bits;
            continue;
        }
        int code = static_cast<int>('a' + rng() % 4);
        if (r >= 500) {
            int pick = 257 + static_cast<int>(rng() % ((1u << bits) - 257));
            if (r >= 998 || model.Names(pick)) code = pick;
        }
        w.Put(static_cast<uint32_t>(code), bits);
        if (model.Code(code) != 0) break;
    }
    return w.Bytes();
}

TEST(Unshrink, AgreesWithPlainTableOnRandomStreams) {
    vorpex::zip::Unshrinker u;
    int complete = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        auto data = RandomStream(seed);
        const uint64_t size = 1u << 24;
        auto want = ReferenceUnshrink().Run(data, size);
        vorpex::MemorySource in(data.data(), data.size());
        vorpex::VectorSink out;
        vorpex::zip::DecodeParams p;
        p.method = 1;
        p.unpacked_size = size;
        ASSERT_EQ(u.Decode(in, out, p), want.result);
        ASSERT_EQ(u.Error(), want.error);
        ASSERT_EQ(std::string(out.bytes.begin(), out.bytes.end()), want.text);
        if (want.result == DecodeResult::Truncated) ++complete;
    }
    // Streams that decode to their end are the ones that exercise the clears.
    EXPECT_GT(complete, 100);
}

}  // namespace
