#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "library/base/crc.h"
#include "library/zip/crypt.h"
#include "library/zip/inflate.h"
#include "tests/common/bitwriter.h"
#include "tests/common/zlib.h"

using vorpex::MemorySource;
using vorpex::VectorSink;
using vorpex::zip::DecodeResult;
using vorpex::zip::Inflater;
using Bytes = std::vector<uint8_t>;

namespace {

using testcommon::RawDeflate;

// Records every piece the sink receives. Given room, it also lends that much
// memory of its own (Space), as a caller decoding into its buffer would, and
// refuses what does not fit there.
class PieceSink final : public vorpex::ByteSink {
public:
    explicit PieceSink(size_t room = 0) : mem_(room) {}
    bool Put(const uint8_t* d, size_t n) override {
        if (fail_after_ >= 0 && static_cast<int>(pieces.size()) >= fail_after_) return false;
        if (!mem_.empty()) {
            if (n > mem_.size() - used_) return false;
            if (d == mem_.data() + used_)
                inPlace++;
            else
                std::memcpy(mem_.data() + used_, d, n);
            used_ += n;
        }
        pieces.push_back(n);
        bytes.insert(bytes.end(), d, d + n);
        return true;
    }
    uint8_t* Space(size_t& n) override {
        n = mem_.size() - used_;
        return mem_.empty() ? nullptr : mem_.data() + used_;
    }
    // What was handed over is still there as it was.
    bool Intact() const { return mem_.empty() || std::equal(bytes.begin(), bytes.end(), mem_.begin()); }
    int fail_after_ = -1;
    std::vector<size_t> pieces;
    Bytes bytes;
    size_t inPlace = 0;

private:
    Bytes mem_;
    size_t used_ = 0;
};

// Hands out the input a few bytes at a time, to cross every refill edge.
class TrickleSource final : public vorpex::ByteSource {
public:
    TrickleSource(const Bytes& b, size_t step) : b_(b), step_(step) {}
    size_t Pull(uint8_t* dst, size_t max) override {
        size_t n = std::min({max, step_, b_.size() - pos_});
        std::memcpy(dst, b_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const Bytes& b_;
    size_t step_, pos_ = 0;
};

// Lends the input in chunks that end at fixed boundaries, as a buffered
// reader would. Each view lives in its own block, wiped and freed at the
// next call, so a view used past its life shows up as wrong bytes (or as a
// use after free under ASan).
class LendingSource final : public vorpex::ByteSource {
public:
    LendingSource(const Bytes& b, size_t chunk) : b_(b), chunk_(chunk) {}
    ~LendingSource() override { Drop(); }
    size_t Pull(uint8_t* dst, size_t max) override {
        Drop();
        size_t n = std::min(max, b_.size() - pos_);
        std::memcpy(dst, b_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    const uint8_t* Borrow(size_t& n) override {
        Drop();
        n = std::min(chunk_ - pos_ % chunk_, b_.size() - pos_);
        if (!n) return nullptr;
        view_ = new uint8_t[n];
        viewSize_ = n;
        std::memcpy(view_, b_.data() + pos_, n);
        return view_;
    }
    void Consume(size_t n) override {
        EXPECT_LE(n, viewSize_);
        Drop();
        pos_ += n;
    }
    size_t Position() const { return pos_; }

private:
    void Drop() {
        if (!view_) return;
        std::memset(view_, 0xEE, viewSize_);
        delete[] view_;
        view_ = nullptr;
        viewSize_ = 0;
    }
    const Bytes& b_;
    size_t chunk_, pos_ = 0;
    uint8_t* view_ = nullptr;
    size_t viewSize_ = 0;
};

DecodeResult Decode(Inflater& inf, const Bytes& stream, PieceSink& sink) {
    MemorySource src(stream.data(), stream.size());
    return inf.Run(src, sink);
}

Bytes Text(size_t n, uint32_t seed) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta, ", "eta. ", "theta "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % 8];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

Bytes Random(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    return b;
}

// Bits written LSB first, for hand-made streams; Huffman codes MSB first.
struct BitWriter : testcommon::LsbBitWriter {
    void Code(uint32_t code, unsigned n) { PutMsbFirst(code, n); }
};

// Fixed-code literal or length symbol.
void FixedSym(BitWriter& w, unsigned sym) {
    if (sym < 144) w.Code(0x30 + sym, 8);
    else if (sym < 256) w.Code(0x190 + sym - 144, 9);
    else if (sym < 280) w.Code(sym - 256, 7);
    else w.Code(0xC0 + sym - 280, 8);
}

// Fixed-code distance with its extra bits.
void FixedDist(BitWriter& w, size_t dist) {
    static const unsigned base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    unsigned c = 29;
    while (base[c] > dist) --c;
    w.Code(c, 5);
    if (c >= 4) w.Put(static_cast<uint32_t>(dist - base[c]), c / 2 - 1);
}

}  // namespace

TEST(Inflate, EmptyFixedBlockGivesNoOutput) {
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    FixedSym(w, 256);
    Inflater inf;
    PieceSink sink;
    EXPECT_EQ(Decode(inf, w.Bytes(), sink), DecodeResult::Ok);
    EXPECT_TRUE(sink.pieces.empty());
    EXPECT_EQ(inf.TotalOut(), 0u);
}

TEST(Inflate, StoredBlocks) {
    Bytes data = Text(70000, 1);
    // Three stored blocks by hand: 0 bytes, 40000 bytes, the rest (final).
    Bytes s;
    auto block = [&](size_t from, size_t n, bool final) {
        s.push_back(final ? 1 : 0);
        s.push_back(static_cast<uint8_t>(n));
        s.push_back(static_cast<uint8_t>(n >> 8));
        s.push_back(static_cast<uint8_t>(~n));
        s.push_back(static_cast<uint8_t>(~n >> 8));
        s.insert(s.end(), data.begin() + from, data.begin() + from + n);
    };
    block(0, 0, false);
    block(0, 40000, false);
    block(40000, data.size() - 40000, true);
    Inflater inf;
    PieceSink sink;
    EXPECT_EQ(Decode(inf, s, sink), DecodeResult::Ok);
    EXPECT_EQ(sink.bytes, data);
    // zlib level 0 makes stored blocks behind a bit-level header too.
    PieceSink sink2;
    EXPECT_EQ(Decode(inf, RawDeflate(data, 0), sink2), DecodeResult::Ok);
    EXPECT_EQ(sink2.bytes, data);
}

TEST(Inflate, LongStoredBlocksKeepTheHistoryForLaterMatches) {
    // Stored blocks of these sizes, then a fixed block copying from as far
    // as 32768 back: the first copy starts in the oldest block that counts.
    const std::vector<std::vector<size_t>> layouts = {
        {65535, 65535}, {10000, 32000}, {500, 32268}, {40000, 2000, 2100, 2200, 2300, 2400, 2500, 2600, 2700, 2800, 2900, 3000, 3100},
        {32768}, {5000, 1000, 30000},
    };
    for (const auto& sizes : layouts) {
        size_t total = 0;
        for (size_t n : sizes) total += n;
        Bytes data = Random(total, 21);
        BitWriter w;
        size_t at = 0;
        for (size_t n : sizes) {
            w.Put(0, 1);
            w.Put(0, 2);
            w.Put(0, 5);  // to the byte boundary
            w.Put(static_cast<uint32_t>(n), 16);
            w.Put(static_cast<uint32_t>(~n & 0xFFFF), 16);
            w.Append(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
            at += n;
        }
        w.Put(1, 1);
        w.Put(1, 2);
        Bytes want = data;
        for (size_t dist : {32768, 24000, 12345, 3000, 700}) {
            FixedSym(w, 285);
            FixedDist(w, dist);
            for (int i = 0; i < 258; ++i) want.push_back(want[want.size() - dist]);
        }
        FixedSym(w, 256);
        Inflater inf;
        // Through the window, and into memory the sink lends when there is
        // enough output for that.
        for (size_t room : {size_t{0}, want.size()}) {
            auto check = [&](vorpex::ByteSource& src, const std::string& how) {
                PieceSink sink(room);
                ASSERT_EQ(inf.Run(src, sink), DecodeResult::Ok) << how;
                EXPECT_TRUE(sink.bytes == want) << how << " first block " << sizes[0] << " room " << room;
                EXPECT_TRUE(sink.Intact());
                for (size_t n : sink.pieces) EXPECT_LE(n, 0x8000u);
            };
            MemorySource whole(w.Bytes().data(), w.Bytes().size());
            check(whole, "memory");
            for (size_t chunk : {size_t{4099}, size_t{65536}}) {
                LendingSource lend(w.Bytes(), chunk);
                check(lend, "lent " + std::to_string(chunk));
            }
            for (size_t step : {size_t{1} << 20, size_t{1000}, size_t{7}}) {
                TrickleSource src(w.Bytes(), step);
                check(src, "pulled " + std::to_string(step));
            }
        }
    }
    Bytes data = Random(2 * 65535, 21);
    BitWriter w;
    for (int b = 0; b < 2; ++b) {
        w.Put(0, 1);
        w.Put(0, 2);
        w.Put(0, 5);
        w.Put(65535, 16);
        w.Put(0, 16);
        w.Append(data.begin() + b * 65535, data.begin() + (b + 1) * 65535);
    }
    Inflater inf;
    // Cut inside the second stored block: what arrived is kept.
    Bytes cut(w.Bytes().begin(), w.Bytes().begin() + 65535 + 5 + 40000);
    PieceSink sink;
    MemorySource src(cut.data(), cut.size());
    EXPECT_EQ(inf.Run(src, sink), DecodeResult::Truncated);
    ASSERT_LE(sink.bytes.size(), data.size());
    EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), data.begin()));
    EXPECT_GE(sink.bytes.size(), 65535u + 40000u - 5u);
}

TEST(Inflate, RoundTripsZlibStreams) {
    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes mixed = Text(50000, 3);
    Bytes rnd = Random(20000, 4);
    mixed.insert(mixed.end(), rnd.begin(), rnd.end());
    Bytes runs;
    for (int i = 0; i < 3000; ++i) runs.insert(runs.end(), static_cast<size_t>(i % 97 + 1), static_cast<uint8_t>(i));
    std::vector<Case> cases = {
        {"one byte", Bytes{0x42}},
        {"text", Text(300000, 2)},
        {"random", Random(100000, 5)},
        {"mixed", mixed},
        {"runs", runs},
        {"zeros", Bytes(200000, 0)},
    };
    Inflater inf;  // one decoder for every stream
    for (const auto& c : cases) {
        for (int level : {1, 6, 9}) {
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
                Bytes z = RawDeflate(c.data, level, strategy);
                PieceSink sink;
                ASSERT_EQ(Decode(inf, z, sink), DecodeResult::Ok) << c.name << " level " << level;
                ASSERT_EQ(sink.bytes, c.data) << c.name << " level " << level << " strategy " << strategy;
                for (size_t n : sink.pieces) EXPECT_LE(n, 0x8000u);
                // Into memory the sink lends, exactly as large as the output.
                PieceSink mem(c.data.size());
                ASSERT_EQ(Decode(inf, z, mem), DecodeResult::Ok) << c.name << " level " << level;
                ASSERT_EQ(mem.bytes, c.data) << c.name << " level " << level << " strategy " << strategy;
                EXPECT_TRUE(mem.Intact()) << c.name;
                EXPECT_EQ(mem.inPlace > 0, c.data.size() >= 0x10000) << c.name;
                for (size_t n : mem.pieces) EXPECT_LE(n, 0x8000u);
                // Slow input path: a few bytes per pull.
                TrickleSource slow(z, 3);
                VectorSink vs;
                ASSERT_EQ(inf.Run(slow, vs), DecodeResult::Ok) << c.name;
                ASSERT_EQ(vs.bytes, c.data) << c.name;
            }
        }
    }
}

TEST(Inflate, MatchAcrossWindowSlide) {
    // Random data repeated with a 30000-byte period: every match reaches back
    // 30000 bytes, across the points where the output buffer slides (past
    // 256 KiB of output, then every 256 KiB).
    Bytes unit = Random(30000, 9);
    Bytes data;
    for (int i = 0; i < 20; ++i) data.insert(data.end(), unit.begin(), unit.end());
    const Bytes z = RawDeflate(data, 9);
    Inflater inf;
    PieceSink sink;
    ASSERT_EQ(Decode(inf, z, sink), DecodeResult::Ok);
    EXPECT_EQ(sink.bytes, data);
    // From a source that only copies, everything passes through the window:
    // whole pieces as each fills, whatever slides underneath.
    TrickleSource copying(z, 5000);
    PieceSink pieces;
    ASSERT_EQ(inf.Run(copying, pieces), DecodeResult::Ok);
    EXPECT_EQ(pieces.bytes, data);
    ASSERT_FALSE(pieces.pieces.empty());
    for (size_t i = 0; i + 1 < pieces.pieces.size(); ++i) EXPECT_EQ(pieces.pieces[i], 0x8000u) << i;
}

TEST(Inflate, Length258AtDistance1) {
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    FixedSym(w, 'x');
    FixedSym(w, 285);  // length 258, no extra bits
    w.Code(0, 5);      // distance code 0: distance 1
    FixedSym(w, 256);
    Inflater inf;
    PieceSink sink;
    ASSERT_EQ(Decode(inf, w.Bytes(), sink), DecodeResult::Ok);
    EXPECT_EQ(sink.bytes, Bytes(259, 'x'));
}

TEST(Inflate, Exactly0x8000BytesIsOnePiece) {
    Bytes data = Text(0x8000, 7);
    Inflater inf;
    PieceSink sink;
    ASSERT_EQ(Decode(inf, RawDeflate(data, 6), sink), DecodeResult::Ok);
    EXPECT_EQ(sink.pieces, std::vector<size_t>{0x8000});
    EXPECT_EQ(sink.bytes, data);
}

TEST(Inflate, DistanceBeforeStartReadsZeros) {
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    FixedSym(w, 'a');
    FixedSym(w, 257);  // length 3
    w.Code(29, 5);     // distance 24577 + 13 extra bits
    w.Put(0, 13);
    FixedSym(w, 'b');
    FixedSym(w, 258);  // length 4
    FixedDist(w, 7);   // two bytes before the start, then the stream's own
    FixedSym(w, 256);
    Inflater inf;
    for (size_t room : {size_t{0}, size_t{0x10000}}) {
        PieceSink sink(room);
        ASSERT_EQ(Decode(inf, w.Bytes(), sink), DecodeResult::Ok) << room;
        EXPECT_EQ(sink.bytes, (Bytes{'a', 0, 0, 0, 'b', 0, 0, 'a', 0})) << room;
    }
}

TEST(Inflate, MalformedStreamsFailWithTheirClass) {
    struct Case {
        const char* name;
        Bytes stream;
        int error;
    };
    std::vector<Case> cases;
    {
        BitWriter w;  // block type 3
        w.Put(1, 1);
        w.Put(3, 2);
        w.Put(0, 16);
        cases.push_back({"block type 3", w.Bytes(), vorpex::err::BadBlock});
    }
    cases.push_back({"stored length check", Bytes{1, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'}, vorpex::err::BadBlock});
    {
        BitWriter w;  // fixed block with length symbol 286
        w.Put(1, 1);
        w.Put(1, 2);
        FixedSym(w, 286);
        w.Put(0, 16);
        cases.push_back({"fixed symbol 286", w.Bytes(), vorpex::err::BadBlock});
    }
    {
        BitWriter w;  // fixed block with distance code 30
        w.Put(1, 1);
        w.Put(1, 2);
        FixedSym(w, 'a');
        FixedSym(w, 257);
        w.Code(30, 5);
        w.Put(0, 16);
        cases.push_back({"fixed distance 30", w.Bytes(), vorpex::err::BadBlock});
    }
    {
        BitWriter w;  // dynamic block whose code-length code is over-subscribed
        w.Put(1, 1);
        w.Put(2, 2);
        w.Put(0, 5);
        w.Put(0, 5);
        w.Put(15, 4);  // 19 code-length code lengths
        for (int i = 0; i < 19; ++i) w.Put(1, 3);
        w.Put(0, 32);
        cases.push_back({"over-subscribed", w.Bytes(), vorpex::err::IncompleteCodeSet});
    }
    {
        BitWriter w;  // code-length code incomplete: two codes of length 2
        w.Put(1, 1);
        w.Put(2, 2);
        w.Put(0, 5);
        w.Put(0, 5);
        w.Put(0, 4);
        w.Put(2, 3);
        w.Put(2, 3);
        w.Put(0, 3);
        w.Put(0, 3);
        w.Put(0, 32);
        cases.push_back({"incomplete", w.Bytes(), vorpex::err::IncompleteCodeSet});
    }
    {
        // Code lengths: symbols 16, 17, 18, 0 get 2 bits each (complete).
        // 257 literal codes + 1 distance: write 17 x (18: 138 zeros) = too many.
        BitWriter w;
        w.Put(1, 1);
        w.Put(2, 2);
        w.Put(0, 5);
        w.Put(0, 5);
        w.Put(0, 4);
        for (int i = 0; i < 4; ++i) w.Put(2, 3);
        for (int i = 0; i < 3; ++i) {
            w.Code(2, 2);  // symbol 18 (codes: 0->00, 16->01, 17->10, 18->11 by symbol order 0,16,17,18)
            w.Put(127, 7);
        }
        w.Put(0, 32);
        cases.push_back({"repeat past end", w.Bytes(), vorpex::err::IncompleteCodeSet});
    }
    Inflater inf;
    for (const auto& c : cases) {
        PieceSink sink;
        EXPECT_EQ(Decode(inf, c.stream, sink), DecodeResult::BadData) << c.name;
        EXPECT_EQ(inf.Error(), c.error) << c.name;
    }
}

TEST(Inflate, TruncatedInputEndsAsTruncatedAndKeepsWhatWasDecoded) {
    Bytes data = Text(200000, 11);
    Bytes z = RawDeflate(data, 6);
    Inflater inf;
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, z.size() / 3, z.size() / 2, z.size() - 1}) {
        Bytes part(z.begin(), z.begin() + static_cast<long>(cut));
        PieceSink sink;
        DecodeResult r = Decode(inf, part, sink);
        EXPECT_TRUE(r == DecodeResult::Truncated || r == DecodeResult::BadData) << cut;
        // Zero padding past the end may decode a few symbols before the cut is
        // noticed; everything before them is the real data.
        size_t n = sink.bytes.size(), slack = 64 * 258;
        ASSERT_LE(n, data.size() + slack) << cut;
        size_t sure = n > slack ? n - slack : 0;
        EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.begin() + static_cast<long>(sure), data.begin())) << cut;
    }
    // A cut stored block.
    PieceSink sink;
    EXPECT_EQ(Decode(inf, Bytes{1, 5, 0, 0xFA, 0xFF, 'a', 'b'}, sink), DecodeResult::Truncated);
    EXPECT_EQ(sink.bytes, (Bytes{'a', 'b'}));
}

TEST(Inflate, WriteFailuresInsideAndAtTheEnd) {
    Bytes data = Text(100000, 12);
    Bytes z = RawDeflate(data, 6);
    Inflater inf;
    // The same through the window and straight into the sink's memory.
    for (size_t room : {size_t{0}, size_t{200000}}) {
        PieceSink inside(room);
        inside.fail_after_ = 1;  // the second 0x8000 piece is refused
        EXPECT_EQ(Decode(inf, z, inside), DecodeResult::WriteFailed) << room;
        EXPECT_FALSE(inf.FinalFlushFailed()) << room;
        EXPECT_EQ(inf.Error(), vorpex::err::WriteError) << room;
        PieceSink atEnd(room);
        atEnd.fail_after_ = 3;  // three full pieces pass, the closing one is refused
        EXPECT_EQ(Decode(inf, z, atEnd), DecodeResult::WriteFailed) << room;
        EXPECT_TRUE(inf.FinalFlushFailed()) << room;
        EXPECT_TRUE(std::equal(atEnd.bytes.begin(), atEnd.bytes.end(), data.begin())) << room;
    }
    // Memory that runs out: what fits is handed over, then the sink refuses.
    PieceSink small(70000);
    EXPECT_EQ(Decode(inf, z, small), DecodeResult::WriteFailed);
    EXPECT_FALSE(inf.FinalFlushFailed());
    EXPECT_EQ(small.bytes, Bytes(data.begin(), data.begin() + 0x10000));
    EXPECT_TRUE(small.Intact());
}

TEST(Crypt, KnownVectorAndCheckByte) {
    // Encrypt with the same cipher (encryption runs UpdateKeys on the plain byte).
    const std::string pw = "secret";
    Bytes plain = Text(1000, 13);
    uint32_t crc = vorpex::Crc32Of(plain.data(), plain.size());
    Bytes header(12, 0x55);
    header[11] = static_cast<uint8_t>(crc >> 24);
    vorpex::zip::ZipKeys enc;
    enc.InitKeys(pw);
    Bytes cipher;
    auto encrypt = [&](uint8_t p) {
        uint8_t c = p ^ enc.DecryptByte();
        enc.UpdateKeys(p);
        cipher.push_back(c);
    };
    for (uint8_t b : header) encrypt(b);
    for (uint8_t b : plain) encrypt(b);

    vorpex::zip::ZipKeys dec;
    uint8_t buf[24];
    std::memcpy(buf + 12, cipher.data(), 12);
    EXPECT_FALSE(dec.CheckHeader(buf, 12, 0, "", 0, crc));
    EXPECT_TRUE(dec.CheckHeader(buf, 12, 0, pw, 0, crc));
    Bytes rest(cipher.begin() + 12, cipher.end());
    MemorySource ms(rest.data(), rest.size());
    vorpex::zip::DecryptingSource ds(ms, dec);
    Bytes got(rest.size());
    EXPECT_EQ(ds.Pull(got.data(), got.size()), got.size());
    EXPECT_EQ(got, plain);
    // The second half stays untouched, so another try sees the same bytes.
    EXPECT_EQ(0, std::memcmp(buf + 12, cipher.data(), 12));
    int passes = 0;
    for (int i = 0; i < 512; ++i)
        passes += dec.CheckHeader(buf, 12, 0, "wrong" + std::to_string(i), 0, crc) ? 1 : 0;
    EXPECT_LT(passes, 10);
    // Flag bit 3: the check byte is the high byte of the DOS time.
    EXPECT_TRUE(dec.CheckHeader(buf, 12, 0x08, pw, static_cast<uint32_t>(crc >> 24) << 8, 0));
    // A 255-character password is used whole.
    std::string longPw(255, 'p');
    vorpex::zip::ZipKeys a, b;
    a.InitKeys(longPw);
    b.InitKeys(longPw.substr(0, 254));
    EXPECT_NE(a.key0(), b.key0());
}

TEST(Inflate, KeptHistoryServesTheNextStream) {
    Bytes first = Text(50000, 31), second = Text(40000, 31);  // same words: many back references
    Bytes z1 = RawDeflate(first, 6);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    ASSERT_EQ(deflateSetDictionary(&z, first.data() + first.size() - 32768, 32768), Z_OK);
    Bytes z2(deflateBound(&z, second.size()) + 16);
    z.next_in = second.data();
    z.avail_in = static_cast<uInt>(second.size());
    z.next_out = z2.data();
    z.avail_out = static_cast<uInt>(z2.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    z2.resize(z.total_out);
    deflateEnd(&z);

    Inflater inf;
    // The first stream through the window or into the sink's memory.
    for (size_t room : {size_t{0}, first.size()}) {
        PieceSink a(room), b;
        ASSERT_EQ(Decode(inf, z1, a), DecodeResult::Ok);
        MemorySource s2(z2.data(), z2.size());
        ASSERT_EQ(inf.Run(s2, b, true), DecodeResult::Ok);
        EXPECT_EQ(a.bytes, first) << room;
        EXPECT_EQ(b.bytes, second) << room;
    }
    PieceSink fresh;
    // Without the history the same stream cannot come out right.
    MemorySource s3(z2.data(), z2.size());
    inf.Run(s3, fresh);
    EXPECT_NE(fresh.bytes, second);
}

namespace {

// One raw stream of segments, each at its own level (0: stored blocks), with
// the history kept across them so later segments can match into earlier ones.
Bytes Segmented(const std::vector<std::pair<int, Bytes>>& segs, Bytes& all) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, segs.front().first, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(1 << 22);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    for (size_t i = 0; i < segs.size(); ++i) {
        if (i) {
            EXPECT_EQ(deflateParams(&z, segs[i].first, Z_DEFAULT_STRATEGY), Z_OK);
        }
        z.next_in = const_cast<Bytef*>(segs[i].second.data());
        z.avail_in = static_cast<uInt>(segs[i].second.size());
        const bool last = i + 1 == segs.size();
        EXPECT_EQ(deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
        EXPECT_EQ(z.avail_in, 0u);
        all.insert(all.end(), segs[i].second.begin(), segs[i].second.end());
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes Tail(const Bytes& b, size_t n) { return Bytes(b.end() - static_cast<long>(n), b.end()); }

}  // namespace

TEST(Inflate, StoredDataFromABorrowingSourceServesLaterMatches) {
    // Long and short stored runs between compressed segments that copy from
    // them: matches reach into stored bytes that went straight to the sink.
    Bytes a = Random(100000, 41), shortRun = Random(1000, 42), c = Random(5000, 43), e = Random(70000, 44);
    Bytes b = Tail(a, 20000), as = Tail(a, 10000);
    b.insert(b.end(), shortRun.begin(), shortRun.end());
    b.insert(b.end(), as.begin(), as.end());
    Bytes d = c;
    d.insert(d.end(), b.end() - 9000, b.end());
    Bytes f = Tail(e, 30000);
    Bytes data;
    Bytes z = Segmented({{6, a}, {6, shortRun}, {6, b}, {1, c}, {9, d}, {0, e}, {1, f}}, data);
    // The copies compress to almost nothing only through the back references.
    ASSERT_LT(z.size(), a.size() + shortRun.size() + c.size() + e.size() + 2000);

    Inflater inf;
    // Memory lent by the sink runs out in the middle of the last stored run.
    for (size_t room : {size_t{0}, data.size(), size_t{200000}}) {
        auto check = [&](vorpex::ByteSource& src, const char* how) {
            PieceSink sink(room);
            const DecodeResult r = inf.Run(src, sink);
            const size_t got = sink.bytes.size();
            if (room == 0 || room >= data.size()) {
                ASSERT_EQ(r, DecodeResult::Ok) << how << " " << room;
                EXPECT_EQ(got, data.size()) << how << " " << room;
            } else {
                ASSERT_EQ(r, DecodeResult::WriteFailed) << how << " " << room;
                EXPECT_GT(got + 0x8000, room) << how;
            }
            EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), data.begin())) << how << " " << room;
            EXPECT_TRUE(sink.Intact());
            EXPECT_EQ(inf.TotalOut(), got) << how;
            for (size_t n : sink.pieces) {
                EXPECT_TRUE(n > 0 && n <= 0x8000u) << how << " piece " << n;
            }
        };
        MemorySource whole(z.data(), z.size());
        check(whole, "memory");
        for (size_t chunk : {size_t{1} << 20, size_t{40000}, size_t{5000}, size_t{37}, size_t{3}}) {
            LendingSource lend(z, chunk);
            check(lend, ("lent in chunks of " + std::to_string(chunk)).c_str());
        }
        TrickleSource trickle(z, 1000);
        check(trickle, "pulled");
    }
}

TEST(Inflate, StoredDataFromABorrowingSourceIsKeptForTheNextStream) {
    Bytes first = Random(50000, 51), second = Tail(first, 30000);
    Bytes z1 = RawDeflate(first, 0);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    ASSERT_EQ(deflateSetDictionary(&z, first.data() + first.size() - 32768, 32768), Z_OK);
    Bytes z2(deflateBound(&z, second.size()) + 16);
    z.next_in = second.data();
    z.avail_in = static_cast<uInt>(second.size());
    z.next_out = z2.data();
    z.avail_out = static_cast<uInt>(z2.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    z2.resize(z.total_out);
    deflateEnd(&z);
    ASSERT_LT(z2.size(), 1000u);

    Inflater inf;
    for (size_t chunk : {size_t{1} << 20, size_t{6000}}) {
        PieceSink a, b;
        LendingSource s1(z1, chunk), s2(z2, chunk);
        ASSERT_EQ(inf.Run(s1, a), DecodeResult::Ok);
        ASSERT_EQ(inf.Run(s2, b, true), DecodeResult::Ok);
        EXPECT_TRUE(a.bytes == first) << chunk;
        EXPECT_TRUE(b.bytes == second) << chunk;
    }
}

TEST(Inflate, CutOrRefusedStoredDataFromABorrowingSource) {
    Bytes data = Random(150000, 61);
    Bytes z = RawDeflate(data, 0);
    // Level 0 gives byte-aligned stored blocks: every data byte before the
    // cut comes out.
    auto dataBefore = [&](size_t cut) {
        size_t p = 0, count = 0;
        while (p + 5 <= cut) {
            const size_t n = z[p + 1] | z[p + 2] << 8;
            count += std::min(n, cut - (p + 5));
            p += 5 + n;
        }
        return count;
    };
    Inflater inf;
    for (size_t cut : {size_t{3}, size_t{70000}, z.size() - 1}) {
        Bytes part(z.begin(), z.begin() + static_cast<long>(cut));
        for (size_t chunk : {size_t{1} << 20, size_t{9000}}) {
            LendingSource src(part, chunk);
            PieceSink sink;
            EXPECT_EQ(inf.Run(src, sink), DecodeResult::Truncated) << cut;
            const size_t want = dataBefore(cut);
            ASSERT_EQ(sink.bytes.size(), want) << cut << " " << chunk;
            EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), data.begin())) << cut;
            for (size_t n : sink.pieces) EXPECT_LE(n, 0x8000u);
        }
    }
    // A refused piece ends the stream as a write failure inside the blocks.
    MemorySource src(z.data(), z.size());
    PieceSink refusing;
    refusing.fail_after_ = 2;
    EXPECT_EQ(inf.Run(src, refusing), DecodeResult::WriteFailed);
    EXPECT_FALSE(inf.FinalFlushFailed());
    EXPECT_EQ(inf.Error(), vorpex::err::WriteError);
    EXPECT_TRUE(std::equal(refusing.bytes.begin(), refusing.bytes.end(), data.begin()));
}

// What follows a stream (a gzip trailer, the next member) starts where
// BytesUsed says, however the input arrived and whatever kind of block ended it.
TEST(InflateBytesUsed, PointsBehindTheLastBlock) {
    std::mt19937 rng(7);
    Bytes text;
    for (int i = 0; i < 300000; ++i) text.push_back(static_cast<uint8_t>("abcdefgh \n"[rng() % 10]));
    Bytes noise(70000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    struct Case {
        const char* name;
        Bytes stream;
    };
    const std::vector<Case> cases = {
        {"empty fixed", RawDeflate({}, 6)},
        {"dynamic", RawDeflate(text, 9)},
        {"fixed", RawDeflate(Bytes(text.begin(), text.begin() + 100), 6, Z_FIXED)},
        {"stored", RawDeflate(noise, 0)},
    };
    const Bytes trailer = {0x1F, 0x8B, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const Case& c : cases) {
        Bytes in = c.stream;
        in.insert(in.end(), trailer.begin(), trailer.end());
        for (size_t step : {size_t{1}, size_t{7}, size_t{4096}, in.size()}) {
            Inflater inf;
            VectorSink out;
            TrickleSource pulled(in, step);
            ASSERT_EQ(inf.Run(pulled, out), DecodeResult::Ok) << c.name << " step " << step;
            EXPECT_EQ(inf.BytesUsed(), c.stream.size()) << c.name << " step " << step;
            LendingSource lent(in, step);
            ASSERT_EQ(inf.Run(lent, out), DecodeResult::Ok) << c.name << " lent " << step;
            EXPECT_EQ(inf.BytesUsed(), c.stream.size()) << c.name << " lent " << step;
        }
        MemorySource whole(in.data(), in.size());
        Inflater inf;
        VectorSink out;
        ASSERT_EQ(inf.Run(whole, out), DecodeResult::Ok) << c.name;
        EXPECT_EQ(inf.BytesUsed(), c.stream.size()) << c.name;
    }
}

namespace {

// One step of a hand-made Deflate64 stream: a literal (dist 0, len the byte)
// or a match.
struct Step {
    size_t len, dist;
};

struct Case64 {
    const char* name;
    size_t stored;  // random bytes in a stored block first
    std::vector<Step> steps;
};

// The stream (the stored block, then one final fixed block) and its output;
// a distance before the first byte reads zeros.
std::pair<Bytes, Bytes> Build64(const Case64& c) {
    static const unsigned lenBase[28] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,
                                         27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
    static const unsigned distBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,   17,   25,   33,
                                          49,   65,   97,   129,   193,   257,   385,   513,  769,  1025, 1537,
                                          2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577, 32769, 49153};
    BitWriter w;
    Bytes want = Random(c.stored, 21);
    if (c.stored) {
        w.Put(0, 3);
        const Bytes head = {static_cast<uint8_t>(c.stored), static_cast<uint8_t>(c.stored >> 8),
                            static_cast<uint8_t>(~c.stored), static_cast<uint8_t>(~c.stored >> 8)};
        w.Append(head.begin(), head.end());
        w.Append(want.begin(), want.end());
    }
    w.Put(1, 1);
    w.Put(1, 2);
    for (const Step& s : c.steps) {
        if (s.dist == 0) {
            FixedSym(w, static_cast<unsigned>(s.len));
            want.push_back(static_cast<uint8_t>(s.len));
            continue;
        }
        if (s.len > 257) {
            FixedSym(w, 285);  // 3 plus 16 extra bits
            w.Put(static_cast<uint32_t>(s.len - 3), 16);
        } else {
            unsigned k = 27;
            while (lenBase[k] > s.len) --k;
            FixedSym(w, 257 + k);
            if (k >= 8) w.Put(static_cast<uint32_t>(s.len - lenBase[k]), k / 4 - 1);
        }
        unsigned d = 31;
        while (distBase[d] > s.dist) --d;
        w.Code(d, 5);
        if (d >= 4) w.Put(static_cast<uint32_t>(s.dist - distBase[d]), d / 2 - 1);
        for (size_t i = 0; i < s.len; ++i) {
            const size_t at = want.size();
            want.push_back(s.dist <= at ? want[at - s.dist] : 0);
        }
    }
    FixedSym(w, 256);
    return {w.Bytes(), want};
}

const Case64 kCases64[] = {
    {"Length285Extra16", 0, {{'x', 0}, {1003, 1}, {65538, 1}}},
    {"Distances30And31", 60000, {{10, 40000}, {20, 32769}, {300, 49153}, {258, 65536}, {257, 7}}},
    // Enough output that the window slides under matches reaching 50000 back.
    {"LongMatchesAcrossSlides", 50000, {{65538, 50000}, {65538, 50000}, {65538, 50000}, {65538, 50000},
                                        {65538, 50000}, {65538, 50000}, {4, 3}}},
    {"BeforeTheStartReadsZeros", 0, {{'a', 0}, {5, 60000}, {4, 3}}},
};

class Inflate64Test : public ::testing::TestWithParam<Case64> {};

TEST_P(Inflate64Test, DecodesThroughWindowAndDirect) {
    const auto [stream, want] = Build64(GetParam());
    Inflater inf;
    // Through the window, from a whole buffer and from a trickle; straight
    // into the sink's memory.
    PieceSink window, direct(1u << 20), trickled;
    MemorySource whole(stream.data(), stream.size()), again(stream.data(), stream.size());
    TrickleSource trickle(stream, 7);
    ASSERT_EQ(inf.Run64(whole, window), DecodeResult::Ok);
    ASSERT_EQ(inf.Run64(trickle, trickled), DecodeResult::Ok);
    ASSERT_EQ(inf.Run64(again, direct), DecodeResult::Ok);
    EXPECT_EQ(inf.BytesUsed(), stream.size());
    for (const PieceSink* s : {&window, &trickled, &direct}) {
        EXPECT_EQ(s->bytes, want);
        for (size_t n : s->pieces) EXPECT_LE(n, 0x8000u);
    }
    EXPECT_TRUE(direct.Intact());
    // Plain Deflate has neither distance code 30 nor 31 and reads 285 as 258.
    if (GetParam().stored) {
        PieceSink plain;
        EXPECT_NE(Decode(inf, stream, plain), DecodeResult::Ok);
    }
}

// A dynamic block whose length code 285 and distance codes 30 and 31 are 15
// bits long: such a match takes 60 bits, more than one refill holds.
TEST(Inflate64, LongCodesWithTheirExtraBits) {
    // Complete codes of lengths 1, 2, ..., 14, 15, 15.
    std::vector<uint8_t> lit(286, 0), dist(32, 0);
    const unsigned litSyms[16] = {'x', 256, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 284, 285};
    for (unsigned i = 0; i < 16; ++i) lit[litSyms[i]] = static_cast<uint8_t>(i < 15 ? i + 1 : 15);
    for (unsigned i = 0; i < 14; ++i) dist[i] = static_cast<uint8_t>(i + 1);
    dist[30] = dist[31] = 15;
    // Canonical codes, as the decoder rebuilds them.
    auto codes = [](const std::vector<uint8_t>& lens) {
        unsigned count[16] = {}, next[16] = {};
        for (uint8_t l : lens) count[l]++;
        count[0] = 0;
        for (unsigned b = 1, c = 0; b < 16; ++b) next[b] = c = (c + count[b - 1]) << 1;
        std::vector<uint32_t> out(lens.size());
        for (size_t i = 0; i < lens.size(); ++i)
            if (lens[i]) out[i] = next[lens[i]]++;
        return out;
    };
    const std::vector<uint32_t> litCode = codes(lit), distCode = codes(dist);
    BitWriter w;
    w.Put(1, 1);
    w.Put(2, 2);
    w.Put(286 - 257, 5);
    w.Put(32 - 1, 5);
    w.Put(19 - 4, 4);
    // Code-length code: 4 bits for each of 0 to 15, none for the repeats.
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (unsigned o : order) w.Put(o < 16 ? 4 : 0, 3);
    for (uint8_t l : lit) w.Code(l, 4);
    for (uint8_t l : dist) w.Code(l, 4);
    Bytes want;
    auto literal = [&] {
        w.Code(litCode['x'], lit['x']);
        want.push_back('x');
    };
    // Matches at every alignment of the bit buffer: 0 to 7 literals between.
    for (unsigned round = 0; round < 24; ++round) {
        for (unsigned k = 0; k < round % 8; ++k) literal();
        const size_t len = 3 + round * 7, far = 32769 + round * 1000 + (round & 1 ? 16384 : 0);
        w.Code(litCode[285], 15);
        w.Put(static_cast<uint32_t>(len - 3), 16);
        const unsigned d = far >= 49153 ? 31 : 30;
        w.Code(distCode[d], 15);
        w.Put(static_cast<uint32_t>(far - (d == 31 ? 49153 : 32769)), 14);
        for (size_t i = 0; i < len; ++i) {
            const size_t at = want.size();
            want.push_back(far <= at ? want[at - far] : 0);
        }
    }
    w.Code(litCode[256], lit[256]);
    Inflater inf;
    MemorySource src(w.Bytes().data(), w.Bytes().size());
    PieceSink sink;
    ASSERT_EQ(inf.Run64(src, sink), DecodeResult::Ok);
    EXPECT_EQ(sink.bytes, want);
    EXPECT_EQ(inf.BytesUsed(), w.Bytes().size());
}

INSTANTIATE_TEST_SUITE_P(Deflate64, Inflate64Test, ::testing::ValuesIn(kCases64),
                         [](const ::testing::TestParamInfo<Case64>& i) { return std::string(i.param.name); });

}  // namespace
