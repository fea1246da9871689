// RAR 5 data (unpack version 50, and 70 with the RAR 7 distance codes):
// blocks with their own header and Huffman tables, LZ matches over a window
// of up to the declared dictionary, and the DELTA, E8, E8E9 and ARM filters
// applied as the window is written out. Positions are counted from the start
// of the (solid) stream in 64 bits; the window is a power of two that holds
// the dictionary, or all the stream can ever produce when that is less.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "library/base/errors.h"
#include "library/readers/rar/bitinput.h"
#include "library/readers/rar/filters.h"
#include "library/readers/rar/lzwindow.h"
#include "library/readers/rar/unpacker.h"

namespace vorpex::rar {
namespace {

constexpr unsigned kNC = 306, kDC50 = 64, kDC70 = 80, kLDC = 16, kRC = 44, kBC = 20;
constexpr unsigned kTableMax = kNC + kDC70 + kLDC + kRC;
// A match is at most 0x1001 bytes, and 3 more for long distances.
constexpr uint32_t kMaxMatch = 0x1004;
constexpr size_t kMaxFilters = 8192;
constexpr uint64_t kMinWindow = 256u << 10;
// Output is written at least this often, and a filter block always fits
// in front of it.
constexpr uint64_t kWriteChunk = 4u << 20;

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

struct Filter {
    Filter5 type;
    unsigned channels;
    uint64_t start;
    uint32_t length;
};

uint64_t PowerOfTwoAtLeast(uint64_t n) {
    uint64_t p = kMinWindow;
    while (p < n && p < (uint64_t{1} << 62)) p <<= 1;
    return p;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > kUnknownSize - b ? kUnknownSize : a + b; }

class Unpack50 final : public Unpacker {
public:
    DecodeResult Decode(ByteSource& src, ByteSink& sink, const DecodeParams& p) override;

private:
    bool Reserve(uint64_t need);
    bool ReadBlockHeader();
    bool ReadTables();
    bool BlockEnded() const {
        const uint64_t at = in_.Position();
        return at > blockLast_ || (at == blockLast_ && in_.BitOffset() >= blockBits_);
    }
    uint64_t ReadBits(unsigned n) {
        if (n <= 32) {
            const uint32_t v = in_.Peek32() >> (32 - n);
            in_.Skip(n);
            return v;
        }
        uint64_t v = 0;
        for (; n > 16; n -= 16) v = (v << 16) | in_.Read(16);
        return (v << n) | in_.Read(n);
    }
    uint32_t SlotToLength(unsigned slot) {
        if (slot < 8) return 2 + slot;
        const unsigned bits = slot / 4 - 1;
        return 2 + ((4u | (slot & 3)) << bits) + in_.Read(bits);
    }
    // False for a damaged filter, or one of a type to come (unknownFilter_).
    bool ReadFilter();
    bool unknownFilter_ = false;
    void Literal(uint8_t b) { win_[pos_++ & mask_] = b; }
    void CopyMatch(uint32_t len, uint64_t dist);
    // Writes what is decoded, applying the filters whose blocks are whole.
    bool Flush();
    bool WriteRange(uint64_t from, uint64_t to);
    void SetBorder() { border_ = wr_ + std::min<uint64_t>(kWriteChunk, size_ - 2 * kMaxMatch); }

    std::unique_ptr<uint8_t, FreeDeleter> win_holder_;
    uint8_t* win_ = nullptr;
    uint64_t size_ = 0, mask_ = 0;
    uint64_t pos_ = 0;        // bytes decoded in the stream
    uint64_t wr_ = 0;         // bytes of the stream written out (or passed through a filter)
    uint64_t border_ = 0;     // where decoding stops to write
    uint64_t fileStart_ = 0;  // where this entry's bytes start in the stream
    bool started_ = false;

    BitInput in_;
    EntryOutput out_;
    HuffTable ld_, dd_, ldd_, rd_, bd_;
    bool tablesRead_ = false;
    unsigned distCodes_ = kDC50;
    uint64_t blockLast_ = 0;  // position of the block's last byte
    unsigned blockBits_ = 0;  // bits of that byte that belong to the block
    bool lastBlock_ = false, tablePresent_ = false;

    uint64_t oldDist_[4] = {};
    uint32_t lastLength_ = 0;

    std::deque<Filter> filters_;
    uint64_t filterEnd_ = 0;  // end of the last filter block: the next starts there or later
    std::vector<uint8_t> filterData_, filterOut_;
};

bool Unpack50::Reserve(uint64_t need) {
    const uint64_t size = PowerOfTwoAtLeast(need);
    if (win_ && size <= size_) return true;
    if (size > memoryLimit_ || size > SIZE_MAX) return false;
    std::unique_ptr<uint8_t, FreeDeleter> fresh(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1)));
    if (!fresh) return false;
    if (win_) {
        // A solid stream asks for more: the bytes behind the decoding
        // position keep their distance from it.
        const uint64_t mask = size - 1;
        uint64_t at = pos_ - std::min(pos_, size_);
        while (at < pos_) {
            const uint64_t s = at & mask_, d = at & mask;
            const uint64_t n = std::min({pos_ - at, size_ - s, size - d});
            std::memcpy(fresh.get() + d, win_ + s, static_cast<size_t>(n));
            at += n;
        }
    }
    win_holder_ = std::move(fresh);
    win_ = win_holder_.get();
    size_ = size;
    mask_ = size - 1;
    return true;
}

bool Unpack50::ReadBlockHeader() {
    in_.AlignByte();
    if (!in_.Ensure()) return false;
    const uint32_t flags = in_.Read(8);
    const uint32_t sum = in_.Read(8);
    const unsigned count = ((flags >> 3) & 3) + 1;
    if (count == 4) return false;
    uint32_t blockSize = 0;
    for (unsigned i = 0; i < count; ++i) blockSize |= in_.Read(8) << (8 * i);
    const uint32_t expect = (0x5A ^ flags ^ blockSize ^ (blockSize >> 8) ^ (blockSize >> 16)) & 0xFF;
    if (sum != expect) return false;
    // A block of no bytes ends where it starts.
    blockLast_ = in_.Position() + blockSize - 1;
    blockBits_ = (flags & 7) + 1;
    if (blockSize == 0) blockBits_ = 8;
    lastBlock_ = flags & 0x40;
    tablePresent_ = flags & 0x80;
    return true;
}

bool Unpack50::ReadTables() {
    if (!tablePresent_) return tablesRead_;
    if (!in_.Ensure()) return false;
    uint8_t lengths[kBC];
    ReadPreLengths(in_, lengths);
    bd_.Build(lengths, kBC);
    const unsigned tableSize = kNC + distCodes_ + kLDC + kRC;
    uint8_t table[kTableMax];
    for (unsigned i = 0; i < tableSize;) {
        if (!in_.Ensure()) return false;
        const unsigned n = bd_.Decode(in_);
        if (n < 16) {
            table[i++] = static_cast<uint8_t>(n);
        } else if (n < 18) {
            uint32_t count = n == 16 ? in_.Read(3) + 3 : in_.Read(7) + 11;
            if (i == 0) return false;
            for (; count > 0 && i < tableSize; --count, ++i) table[i] = table[i - 1];
        } else {
            uint32_t count = n == 18 ? in_.Read(3) + 3 : in_.Read(7) + 11;
            for (; count > 0 && i < tableSize; --count) table[i++] = 0;
        }
    }
    ld_.Build(table, kNC);
    dd_.Build(table + kNC, distCodes_);
    ldd_.Build(table + kNC + distCodes_, kLDC);
    rd_.Build(table + kNC + distCodes_ + kLDC, kRC);
    tablesRead_ = true;
    return true;
}

bool Unpack50::ReadFilter() {
    auto number = [&] {
        const unsigned bytes = in_.Read(2) + 1;
        uint32_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) v |= in_.Read(8) << (8 * i);
        return v;
    };
    const uint32_t start = number();
    const uint32_t length = number();
    const uint32_t type = in_.Read(3);
    const unsigned channels = type == static_cast<uint32_t>(Filter5::Delta) ? in_.Read(5) + 1 : 0;
    unknownFilter_ = type > static_cast<uint32_t>(Filter5::Arm);
    if (unknownFilter_ || length == 0 || length > kMaxFilterBlock5) return false;
    const Filter f{static_cast<Filter5>(type), channels, pos_ + start, length};
    // Blocks follow one another; an overlap is damage.
    if (f.start < filterEnd_) return false;
    if (filters_.size() >= kMaxFilters) {
        if (!Flush()) return false;
        if (filters_.size() >= kMaxFilters) return false;
    }
    filters_.push_back(f);
    filterEnd_ = f.start + f.length;
    return true;
}

void Unpack50::CopyMatch(uint32_t len, uint64_t dist) {
    const uint64_t d = pos_ & mask_;
    const uint64_t s = (pos_ - dist) & mask_;
    pos_ += len;
    const uint64_t back = (d - s) & mask_;
    if (d + len <= size_ && s + len <= size_ && back != 0) {
        uint8_t* to = win_ + d;
        const uint8_t* from = win_ + s;
        if (back >= len) {
            // A distance near the window's size puts the source just ahead
            // of the target, and the two may overlap.
            std::memmove(to, from, len);
        } else if (back >= 8) {
            uint32_t i = 0;
            for (; i + 8 <= len; i += 8) std::memcpy(to + i, from + i, 8);
            for (; i < len; ++i) to[i] = from[i];
        } else {
            for (uint32_t i = 0; i < len; ++i) to[i] = from[i];
        }
        return;
    }
    for (uint64_t i = 0; i < len; ++i) win_[(d + i) & mask_] = win_[(s + i) & mask_];
}

bool Unpack50::WriteRange(uint64_t from, uint64_t to) {
    while (from < to) {
        const uint64_t at = from & mask_;
        const uint64_t n = std::min(to - from, size_ - at);
        if (!out_.Put(win_ + at, static_cast<size_t>(n))) return false;
        from += n;
    }
    return true;
}

bool Unpack50::Flush() {
    while (!filters_.empty()) {
        const Filter& f = filters_.front();
        if (f.start > wr_) {
            const uint64_t to = std::min(f.start, pos_);
            if (!WriteRange(wr_, to)) return false;
            wr_ = to;
            if (to < f.start) return true;
        }
        if (pos_ < f.start + f.length) return true;  // the block is not whole yet
        filterData_.resize(f.length);
        filterOut_.resize(f.length);
        for (uint64_t at = f.start, done = 0; done < f.length;) {
            const uint64_t idx = at & mask_;
            const uint64_t n = std::min<uint64_t>(f.length - done, size_ - idx);
            std::memcpy(filterData_.data() + done, win_ + idx, static_cast<size_t>(n));
            done += n;
            at += n;
        }
        const uint32_t offset = static_cast<uint32_t>(f.start - fileStart_);
        const uint8_t* result =
            RunFilter5(f.type, filterData_.data(), filterOut_.data(), f.length, offset, f.channels);
        if (!result) return false;
        if (!out_.Put(result, f.length)) return false;
        wr_ = f.start + f.length;
        filters_.pop_front();
    }
    if (!WriteRange(wr_, pos_)) return false;
    wr_ = pos_;
    return true;
}

DecodeResult Unpack50::Decode(ByteSource& src, ByteSink& sink, const DecodeParams& p) {
    const uint64_t size = p.unpacked_size;
    const bool solid = p.solid;
    int* const why = &error_;
    if (why) *why = 0;
    auto fail = [&](int code) {
        tablesRead_ = false;  // a later solid entry cannot go on from here
        if (why) *why = code;
        return DecodeResult::BadData;
    };
    if (!solid || !started_) {
        pos_ = wr_ = 0;
        std::memset(oldDist_, 0, sizeof oldDist_);
        lastLength_ = 0;
        tablesRead_ = false;
    }
    started_ = true;
    // The window: the dictionary, but never more than the stream can fill,
    // and room for a whole filter block in front of the writing.
    const uint64_t total = most_ == kUnknownSize ? kUnknownSize : SaturatingAdd(pos_, most_);
    uint64_t need = std::min(wideDictionary_, total);
    need = std::max(need, std::min(total, kMaxFilterBlock5 + kWriteChunk));
    // A dictionary the data can fill beyond the memory allowed is not
    // taken; an allocation that fails below it is out of memory.
    const uint64_t window = SaturatingAdd(need, 4 * kMaxMatch);
    if (window > memoryLimit_ || !Reserve(window)) {
        if (why) *why = window > memoryLimit_ ? err::UnsupportedMethod : err::OutOfMemory;
        return DecodeResult::Unsupported;
    }
    distCodes_ = version_ == 70 ? kDC70 : kDC50;
    fileStart_ = pos_;
    filters_.clear();
    filterEnd_ = pos_;
    SetBorder();
    out_.Start(sink, size);
    in_.Start(src);
    if (in_.Exhausted()) return size == 0 ? DecodeResult::Ok : DecodeResult::Truncated;
    if (!ReadBlockHeader() || !ReadTables()) return fail(err::BadBlock);

    for (;;) {
        if (!in_.Ensure()) {
            if (!Flush()) return out_.Failed() ? DecodeResult::WriteFailed : fail(err::BadBlock);
            tablesRead_ = false;
            return DecodeResult::Truncated;
        }
        if (in_.Position() >= blockLast_ && BlockEnded()) {
            if (lastBlock_) break;
            if (!ReadBlockHeader() || !ReadTables()) return fail(err::BadBlock);
            continue;
        }
        if (pos_ >= border_) {
            if (!Flush()) return out_.Failed() ? DecodeResult::WriteFailed : fail(err::BadBlock);
            if (out_.Written() > size) return fail(err::BadBlock);  // more than the header says
            SetBorder();
            // A filter block that cannot be whole before the window turns.
            if (pos_ >= border_) return fail(err::BadBlock);
        }
        const unsigned n = ld_.Decode(in_);
        if (n < 256) {
            Literal(static_cast<uint8_t>(n));
        } else if (n >= 262) {
            uint32_t len = SlotToLength(n - 262);
            const unsigned slot = dd_.Decode(in_);
            uint64_t dist = 1;
            if (slot < 4) {
                dist += slot;
            } else {
                const unsigned bits = slot / 2 - 1;
                dist += uint64_t{2u | (slot & 1)} << bits;
                if (bits >= 4) {
                    if (bits > 4) dist += ReadBits(bits - 4) << 4;
                    dist += ldd_.Decode(in_);
                } else {
                    dist += in_.Read(bits);
                }
            }
            if (dist > 0x100) {
                ++len;
                if (dist > 0x2000) {
                    ++len;
                    if (dist > 0x40000) ++len;
                }
            }
            oldDist_[3] = oldDist_[2];
            oldDist_[2] = oldDist_[1];
            oldDist_[1] = oldDist_[0];
            oldDist_[0] = dist;
            lastLength_ = len;
            CopyMatch(len, dist);
        } else if (n == 256) {
            if (!ReadFilter()) {
                if (!unknownFilter_) return fail(err::BadBlock);
                tablesRead_ = false;
                if (why) *why = err::UnsupportedMethod;
                return DecodeResult::Unsupported;
            }
        } else if (n == 257) {
            if (lastLength_) CopyMatch(lastLength_, oldDist_[0]);
        } else {
            const unsigned k = n - 258;
            const uint64_t dist = oldDist_[k];
            for (unsigned i = k; i > 0; --i) oldDist_[i] = oldDist_[i - 1];
            oldDist_[0] = dist;
            const unsigned slot = rd_.Decode(in_);
            const uint32_t len = SlotToLength(slot);
            lastLength_ = len;
            CopyMatch(len, dist);
        }
    }
    if (!Flush()) return out_.Failed() ? DecodeResult::WriteFailed : fail(err::BadBlock);
    // Filters whose blocks the data never completed, or more bytes than said.
    if (!filters_.empty() || (size != kUnknownSize && out_.Written() > size)) return fail(err::BadBlock);
    return DecodeResult::Ok;
}

}  // namespace

std::unique_ptr<Unpacker> MakeUnpack50() { return std::make_unique<Unpack50>(); }

}  // namespace vorpex::rar
