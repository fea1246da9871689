// RAR 2.0 data (unpack versions 20 and 26): LZ with three Huffman tables,
// or the multimedia mode, where up to four channels of samples are coded as
// differences from an adaptive predictor.
#include <cstdlib>
#include <cstring>

#include "library/base/errors.h"
#include "library/readers/rar/bitinput.h"
#include "library/readers/rar/lztables.h"
#include "library/readers/rar/lzwindow.h"
#include "library/readers/rar/unpacker.h"

namespace vorpex::rar {
namespace {

constexpr unsigned kNC = 298, kDC = kDistSlots20, kRC = 28, kBC = 19, kMC = 257;
constexpr unsigned kMaxTable = kMC * 4;

struct Channel {
    int k[5] = {};
    int d1 = 0, d2 = 0, d3 = 0, d4 = 0;
    int lastDelta = 0;
    unsigned dif[11] = {};
    unsigned count = 0;
    unsigned lastChar = 0;
};

class Unpack20 final : public Unpacker, private LzCore {
public:
    DecodeResult Decode(ByteSource& src, ByteSink& sink, const DecodeParams& p) override;

private:
    bool ReadTables();
    void ReadLastTables();
    uint8_t Sample(unsigned delta);
    void Match(uint32_t len, uint32_t dist) {
        oldDist_[oldDistPtr_++ & 3] = dist;
        lastDist_ = dist;
        lastLength_ = len;
        CopyMatch(len, dist);
    }
    HuffTable ld_, dd_, rd_, bd_, md_[4];
    uint8_t oldTable_[kMaxTable] = {};
    uint32_t oldDist_[4] = {};
    unsigned oldDistPtr_ = 0;
    uint32_t lastDist_ = 0, lastLength_ = 0;
    bool audio_ = false, tablesRead_ = false, started_ = false;
    unsigned channels_ = 1, curChannel_ = 0;
    int channelDelta_ = 0;
    Channel ch_[4];
};

bool Unpack20::ReadTables() {
    if (!in_.Ensure()) return false;
    const uint32_t field = in_.Peek();
    audio_ = field & 0x8000;
    if (!(field & 0x4000)) std::memset(oldTable_, 0, sizeof oldTable_);
    in_.Skip(2);
    unsigned tableSize;
    if (audio_) {
        channels_ = ((field >> 12) & 3) + 1;
        if (curChannel_ >= channels_) curChannel_ = 0;
        in_.Skip(2);
        tableSize = kMC * channels_;
    } else {
        tableSize = kNC + kDC + kRC;
    }
    uint8_t lengths[kBC];
    for (unsigned i = 0; i < kBC; ++i) lengths[i] = static_cast<uint8_t>(in_.Read(4));
    bd_.Build(lengths, kBC);
    uint8_t table[kMaxTable];
    for (unsigned i = 0; i < tableSize;) {
        if (!in_.Ensure()) return false;
        const unsigned n = bd_.Decode(in_);
        if (n < 16) {
            table[i] = static_cast<uint8_t>((n + oldTable_[i]) & 0xF);
            ++i;
        } else if (n == 16) {
            uint32_t count = in_.Read(2) + 3;
            if (i == 0) return false;
            for (; count > 0 && i < tableSize; --count, ++i) table[i] = table[i - 1];
        } else {
            uint32_t count = n == 17 ? in_.Read(3) + 3 : in_.Read(7) + 11;
            for (; count > 0 && i < tableSize; --count) table[i++] = 0;
        }
    }
    tablesRead_ = true;
    if (audio_) {
        for (unsigned c = 0; c < channels_; ++c) md_[c].Build(table + c * kMC, kMC);
    } else {
        ld_.Build(table, kNC);
        dd_.Build(table + kNC, kDC);
        rd_.Build(table + kNC + kDC, kRC);
    }
    std::memcpy(oldTable_, table, tableSize);
    return true;
}

// The entry's data may end with the switch to the next entry's tables.
void Unpack20::ReadLastTables() {
    if (in_.Exhausted() || !in_.Ensure()) return;
    if (audio_) {
        if (md_[curChannel_].Decode(in_) == 256) ReadTables();
    } else if (ld_.Decode(in_) == 269) {
        ReadTables();
    }
}

uint8_t Unpack20::Sample(unsigned delta) {
    Channel& v = ch_[curChannel_];
    ++v.count;
    v.d4 = v.d3;
    v.d3 = v.d2;
    v.d2 = v.lastDelta - v.d1;
    v.d1 = v.lastDelta;
    int predicted = 8 * static_cast<int>(v.lastChar) + v.k[0] * v.d1 + v.k[1] * v.d2 + v.k[2] * v.d3 +
                    v.k[3] * v.d4 + v.k[4] * channelDelta_;
    predicted = (predicted >> 3) & 0xFF;
    const unsigned c = static_cast<unsigned>(predicted) - delta;
    const int d = static_cast<int>(static_cast<uint32_t>(static_cast<int8_t>(delta)) << 3);
    const int terms[11] = {d,         d - v.d1, d + v.d1, d - v.d2, d + v.d2,      d - v.d3,
                           d + v.d3, d - v.d4, d + v.d4, d - channelDelta_, d + channelDelta_};
    for (int t = 0; t < 11; ++t) v.dif[t] += static_cast<unsigned>(std::abs(terms[t]));
    channelDelta_ = v.lastDelta = static_cast<int8_t>(c - v.lastChar);
    v.lastChar = c & 0xFF;
    if ((v.count & 0x1F) == 0) {
        unsigned best = v.dif[0], which = 0;
        v.dif[0] = 0;
        for (unsigned t = 1; t < 11; ++t) {
            if (v.dif[t] < best) {
                best = v.dif[t];
                which = t;
            }
            v.dif[t] = 0;
        }
        if (which) {
            int& k = v.k[(which - 1) / 2];
            if (which & 1) {
                if (k >= -16) --k;
            } else if (k < 16) {
                ++k;
            }
        }
    }
    return static_cast<uint8_t>(c);
}

DecodeResult Unpack20::Decode(ByteSource& src, ByteSink& sink, const DecodeParams& p) {
    const uint64_t size = p.unpacked_size;
    const bool solid = p.solid;
    int* const why = &error_;
    if (why) *why = 0;
    if (!win_.Reserve(dictionary_)) {
        if (why) *why = err::OutOfMemory;
        return DecodeResult::Unsupported;
    }
    if (!solid || !started_) {
        audio_ = false;
        channels_ = 1;
        curChannel_ = 0;
        channelDelta_ = 0;
        for (Channel& c : ch_) c = Channel{};
        std::memset(oldTable_, 0, sizeof oldTable_);
        std::memset(oldDist_, 0, sizeof oldDist_);
        oldDistPtr_ = 0;
        lastDist_ = lastLength_ = 0;
        ptr_ = wr_ = 0;
        tablesRead_ = false;
    }
    started_ = true;
    out_.Start(sink, size);
    in_.Start(src);
    produced_ = 0;
    if (in_.Exhausted()) return size == 0 ? DecodeResult::Ok : DecodeResult::Truncated;
    auto bad = [&] {
        tablesRead_ = false;
        if (why) *why = err::BadBlock;
        return DecodeResult::BadData;
    };
    if ((!solid || !tablesRead_) && !ReadTables()) return bad();

    while (produced_ < size) {
        ptr_ &= win_.mask_;
        if (!in_.Ensure()) {
            Flush();
            tablesRead_ = false;
            return DecodeResult::Truncated;
        }
        if (((wr_ - ptr_) & win_.mask_) < 270 && wr_ != ptr_ && !Flush()) return DecodeResult::WriteFailed;
        if (audio_) {
            const unsigned n = md_[curChannel_].Decode(in_);
            if (n == 256) {
                if (!ReadTables()) return bad();
                continue;
            }
            win_.w[ptr_++] = Sample(n);
            if (++curChannel_ == channels_) curChannel_ = 0;
            ++produced_;
            continue;
        }
        const unsigned n = ld_.Decode(in_);
        if (n < 256) {
            win_.w[ptr_++] = static_cast<uint8_t>(n);
            ++produced_;
        } else if (n > 269) {
            const unsigned slot = n - 270;
            if (slot >= 28) return bad();
            uint32_t len = kLenBase[slot] + 3u;
            if (kLenBits[slot]) len += in_.Read(kLenBits[slot]);
            const unsigned dslot = dd_.Decode(in_);
            if (dslot >= kDC) return bad();
            uint32_t dist = kDist.base[dslot] + 1;
            if (kDist.bits[dslot]) dist += in_.Read(kDist.bits[dslot]);
            if (dist >= 0x2000) {
                ++len;
                if (dist >= 0x40000) ++len;
            }
            Match(len, dist);
        } else if (n == 269) {
            if (!ReadTables()) return bad();
        } else if (n == 256) {
            Match(lastLength_, lastDist_);
        } else if (n < 261) {
            const uint32_t dist = oldDist_[(oldDistPtr_ - (n - 256)) & 3];
            const unsigned slot = rd_.Decode(in_);
            if (slot >= kRC) return bad();
            uint32_t len = kLenBase[slot] + 2u;
            if (kLenBits[slot]) len += in_.Read(kLenBits[slot]);
            if (dist >= 0x101) {
                ++len;
                if (dist >= 0x2000) {
                    ++len;
                    if (dist >= 0x40000) ++len;
                }
            }
            Match(len, dist);
        } else {
            const unsigned slot = n - 261;
            uint32_t dist = kShortBase[slot] + 1u;
            if (kShortBits[slot]) dist += in_.Read(kShortBits[slot]);
            Match(2, dist);
        }
    }
    ReadLastTables();
    ptr_ &= win_.mask_;
    if (!Flush()) return DecodeResult::WriteFailed;
    return DecodeResult::Ok;
}

}  // namespace

std::unique_ptr<Unpacker> MakeUnpack20() { return std::make_unique<Unpack20>(); }

}  // namespace vorpex::rar
