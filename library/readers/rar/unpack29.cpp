// RAR 2.9 data (unpack versions 29 and 36): LZ blocks with four Huffman
// tables, PPMd blocks, and the standard filters applied as the window is
// written out.
#include <algorithm>
#include <cstring>
#include <vector>

#include "library/base/errors.h"
#include "library/readers/rar/bitinput.h"
#include "library/readers/rar/filters.h"
#include "library/readers/rar/lztables.h"
#include "library/readers/rar/lzwindow.h"
#include "library/readers/rar/ppmd.h"
#include "library/readers/rar/unpacker.h"

namespace vorpex::rar {
namespace {

constexpr unsigned kNC = 299, kDC = kDistSlots29, kLDC = 17, kRC = 28, kBC = 20;
constexpr unsigned kTableSize = kNC + kDC + kLDC + kRC;
constexpr size_t kMaxFilters = 8192;

// Reads the variable-length numbers of a filter record.
class CodeReader {
public:
    CodeReader(const uint8_t* p, size_t n) : data_(p, p + n) { data_.resize(n + 4, 0); size_ = n; }
    uint32_t Peek16() const {
        const size_t at = bit_ >> 3;
        if (at + 3 > data_.size()) return 0;
        const uint32_t v = (uint32_t{data_[at]} << 16) | (uint32_t{data_[at + 1]} << 8) | data_[at + 2];
        return (v >> (8 - (bit_ & 7))) & 0xFFFF;
    }
    void Skip(unsigned n) { bit_ += n; }
    bool Over() const { return (bit_ >> 3) > size_; }
    uint32_t Number() {
        const uint32_t v = Peek16();
        switch (v & 0xC000) {
            case 0: Skip(6); return (v >> 10) & 0xF;
            case 0x4000:
                if ((v & 0x3C00) == 0) {
                    Skip(14);
                    return 0xFFFFFF00u | ((v >> 2) & 0xFF);
                }
                Skip(10);
                return (v >> 6) & 0xFF;
            case 0x8000: {
                Skip(2);
                const uint32_t r = Peek16();
                Skip(16);
                return r;
            }
            default: {
                Skip(2);
                uint32_t r = Peek16() << 16;
                Skip(16);
                r |= Peek16();
                Skip(16);
                return r;
            }
        }
    }
    size_t BytePos() const { return bit_ >> 3; }

private:
    std::vector<uint8_t> data_;
    size_t size_ = 0;
    size_t bit_ = 0;
};

struct FilterDef {
    FilterKind kind = FilterKind::Unknown;
    uint32_t lastLength = 0;
};

struct PendingFilter {
    uint32_t def = 0;
    FilterKind kind = FilterKind::Unknown;
    uint32_t start = 0, length = 0;
    uint32_t r[7] = {};
    bool nextWindow = false;
};

class Unpack29 final : public Unpacker, private LzCore {
public:
    DecodeResult Decode(ByteSource& src, ByteSink& sink, const DecodeParams& p) override;

private:
    enum class Stop { None, FileEnd, Bad, NoMemory, Unsupported };

    void ResetState();
    bool ReadTables();
    bool ReadEndOfBlock(bool& fileEnd);
    bool ReadFilterLz();
    bool ReadFilterPpm();
    bool AddFilter(uint8_t first, const uint8_t* code, size_t size);
    bool Flush();
    bool WriteArea(uint32_t from, uint32_t to) { return win_.WriteTo(out_, from, to); }
    void Copy(uint32_t len, uint32_t dist) {
        win_.Copy(ptr_, len, dist);
        ptr_ &= win_.mask_;
    }
    void PushDist(uint32_t d) {
        oldDist_[3] = oldDist_[2];
        oldDist_[2] = oldDist_[1];
        oldDist_[1] = oldDist_[0];
        oldDist_[0] = d;
    }
    Stop DecodeLz();
    Stop DecodePpm();

    HuffTable ld_, dd_, ldd_, rd_, bd_;
    uint8_t oldTable_[kTableSize] = {};
    uint32_t oldDist_[4] = {}, lastLength_ = 0, prevLowDist_ = 0, lowDistRep_ = 0;
    bool tablesRead_ = false, started_ = false, ppmBlock_ = false, ppmUsable_ = false;
    int ppmEsc_ = 2;
    std::unique_ptr<PpmModel> ppm_;
    std::vector<FilterDef> defs_;
    std::vector<PendingFilter> pending_;
    uint32_t lastFilter_ = 0;
    std::unique_ptr<uint8_t[]> vm_;
    Stop stop_ = Stop::None;
    int why_ = 0;
};

void Unpack29::ResetState() {
    std::memset(oldDist_, 0, sizeof oldDist_);
    lastLength_ = prevLowDist_ = lowDistRep_ = 0;
    std::memset(oldTable_, 0, sizeof oldTable_);
    ptr_ = wr_ = 0;
    ppmEsc_ = 2;
    ppmBlock_ = false;
    tablesRead_ = false;
    defs_.clear();
    pending_.clear();
    lastFilter_ = 0;
}

bool Unpack29::ReadTables() {
    if (!in_.Ensure()) return false;
    in_.AlignByte();
    const uint32_t field = in_.Peek();
    if (field & 0x8000) {
        ppmBlock_ = true;
        if (!ppm_) ppm_ = std::make_unique<PpmModel>();
        bool memoryFailed = false;
        ppmUsable_ = ppm_->Init(in_, ppmEsc_, memoryFailed);
        if (!ppmUsable_) {
            stop_ = memoryFailed ? Stop::NoMemory : Stop::Bad;
            why_ = err::BadBlock;
        }
        return ppmUsable_;
    }
    ppmBlock_ = false;
    prevLowDist_ = lowDistRep_ = 0;
    if (!(field & 0x4000)) std::memset(oldTable_, 0, sizeof oldTable_);
    in_.Skip(2);
    uint8_t lengths[kBC];
    ReadPreLengths(in_, lengths);
    bd_.Build(lengths, kBC);
    uint8_t table[kTableSize];
    for (unsigned i = 0; i < kTableSize;) {
        if (!in_.Ensure()) return false;
        const unsigned n = bd_.Decode(in_);
        if (n < 16) {
            table[i] = static_cast<uint8_t>((n + oldTable_[i]) & 0xF);
            ++i;
        } else if (n < 18) {
            uint32_t count = n == 16 ? in_.Read(3) + 3 : in_.Read(7) + 11;
            if (i == 0) return false;
            for (; count > 0 && i < kTableSize; --count, ++i) table[i] = table[i - 1];
        } else {
            uint32_t count = n == 18 ? in_.Read(3) + 3 : in_.Read(7) + 11;
            for (; count > 0 && i < kTableSize; --count) table[i++] = 0;
        }
    }
    tablesRead_ = true;
    ld_.Build(table, kNC);
    dd_.Build(table + kNC, kDC);
    ldd_.Build(table + kNC + kDC, kLDC);
    rd_.Build(table + kNC + kDC + kLDC, kRC);
    std::memcpy(oldTable_, table, sizeof oldTable_);
    return true;
}

bool Unpack29::ReadEndOfBlock(bool& fileEnd) {
    const uint32_t field = in_.Peek();
    bool newTable;
    fileEnd = false;
    if (field & 0x8000) {
        newTable = true;
        in_.Skip(1);
    } else {
        fileEnd = true;
        newTable = field & 0x4000;
        in_.Skip(2);
    }
    tablesRead_ = !newTable;
    if (fileEnd) return true;
    return !newTable || ReadTables();
}

bool Unpack29::ReadFilterLz() {
    const uint8_t first = static_cast<uint8_t>(in_.Read(8));
    uint32_t len = (first & 7) + 1;
    if (len == 7) {
        len = in_.Read(8) + 7;
    } else if (len == 8) {
        len = in_.Read(16);
    }
    if (len == 0) return false;
    std::vector<uint8_t> code(len);
    for (uint32_t i = 0; i < len; ++i) {
        if (!in_.Ensure()) return false;
        code[i] = static_cast<uint8_t>(in_.Read(8));
    }
    return AddFilter(first, code.data(), len);
}

bool Unpack29::ReadFilterPpm() {
    const int first = ppm_->DecodeChar(in_);
    if (first < 0) return false;
    uint32_t len = (first & 7) + 1;
    if (len == 7) {
        const int b = ppm_->DecodeChar(in_);
        if (b < 0) return false;
        len = static_cast<uint32_t>(b) + 7;
    } else if (len == 8) {
        const int b1 = ppm_->DecodeChar(in_);
        if (b1 < 0) return false;
        const int b2 = ppm_->DecodeChar(in_);
        if (b2 < 0) return false;
        len = static_cast<uint32_t>(b1) * 256 + static_cast<uint32_t>(b2);
    }
    if (len == 0) return false;
    std::vector<uint8_t> code(len);
    for (uint32_t i = 0; i < len; ++i) {
        if (!in_.Ensure()) return false;
        const int c = ppm_->DecodeChar(in_);
        if (c < 0) return false;
        code[i] = static_cast<uint8_t>(c);
    }
    return AddFilter(static_cast<uint8_t>(first), code.data(), len);
}

bool Unpack29::AddFilter(uint8_t first, const uint8_t* code, size_t size) {
    CodeReader cr(code, size);
    uint32_t pos;
    if (first & 0x80) {
        pos = cr.Number();
        if (pos == 0) {
            defs_.clear();
            pending_.clear();
        } else {
            --pos;
        }
    } else {
        pos = lastFilter_;
    }
    if (pos > defs_.size() || pos > kMaxFilters) return false;
    lastFilter_ = pos;
    const bool fresh = pos == defs_.size();
    if (fresh) defs_.push_back(FilterDef{});
    if (pending_.size() > kMaxFilters) return false;
    PendingFilter f;
    f.def = pos;
    uint32_t blockStart = cr.Number();
    if (first & 0x40) blockStart += 258;
    f.start = (blockStart + ptr_) & win_.mask_;
    if (first & 0x20) {
        f.length = cr.Number();
        defs_[pos].lastLength = f.length;
    } else {
        f.length = defs_[pos].lastLength;
    }
    f.nextWindow = wr_ != ptr_ && ((wr_ - ptr_) & win_.mask_) <= blockStart;
    f.r[4] = f.length;
    if (first & 0x10) {
        const uint32_t mask = cr.Peek16() >> 9;
        cr.Skip(7);
        for (unsigned i = 0; i < 7; ++i)
            if (mask & (1u << i)) f.r[i] = cr.Number();
    }
    if (fresh) {
        const uint32_t codeSize = cr.Number();
        if (codeSize == 0 || codeSize >= 0x10000 || cr.BytePos() + codeSize > size) return false;
        std::vector<uint8_t> prog(codeSize);
        for (uint32_t i = 0; i < codeSize; ++i) {
            prog[i] = static_cast<uint8_t>(cr.Peek16() >> 8);
            cr.Skip(8);
        }
        if (cr.Over()) return false;
        uint8_t x = 0;
        for (uint32_t i = 1; i < codeSize; ++i) x ^= prog[i];
        const FilterKind kind = x == prog[0] ? IdentifyFilter(prog.data(), codeSize) : FilterKind::Unknown;
        if (kind == FilterKind::Unknown) {
            stop_ = Stop::Unsupported;
            why_ = err::UnsupportedMethod;
            return false;
        }
        defs_[pos].kind = kind;
    }
    f.kind = defs_[pos].kind;
    if (f.kind == FilterKind::Unknown) return false;
    pending_.push_back(f);
    return true;
}

bool Unpack29::Flush() {
    uint32_t border = wr_;
    uint32_t left = (ptr_ - border) & win_.mask_;
    for (size_t i = 0; i < pending_.size(); ++i) {
        PendingFilter& f = pending_[i];
        if (f.kind == FilterKind::Unknown) continue;  // already applied
        if (f.nextWindow) {
            f.nextWindow = false;
            continue;
        }
        if (((f.start - border) & win_.mask_) >= left) continue;
        if (border != f.start) {
            if (!WriteArea(border, f.start)) return false;
            border = f.start;
            left = (ptr_ - border) & win_.mask_;
        }
        if (f.length > left) {
            // The block reaches past what is decoded: it runs next time.
            for (size_t j = i; j < pending_.size(); ++j) pending_[j].nextWindow = false;
            wr_ = border;
            pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                          [](const PendingFilter& p) { return p.kind == FilterKind::Unknown; }),
                           pending_.end());
            return true;
        }
        if (!vm_) vm_.reset(new uint8_t[kFilterMemory + 4]());
        const uint32_t end = (f.start + f.length) & win_.mask_;
        const uint32_t copyLen = std::min(f.length, kFilterMemory);
        if (f.start + copyLen <= win_.Size()) {
            std::memcpy(vm_.get(), win_.w + f.start, copyLen);
        } else {
            const uint32_t part = win_.Size() - f.start;
            std::memcpy(vm_.get(), win_.w + f.start, part);
            std::memcpy(vm_.get() + part, win_.w, copyLen - part);
        }
        const uint32_t fileOffset = static_cast<uint32_t>(out_.Written());
        uint32_t size = f.r[4];
        uint8_t* data = ApplyFilter(f.kind, vm_.get(), size, f.r, fileOffset);
        if (!data) {
            stop_ = Stop::Bad;
            why_ = err::BadBlock;
            return false;
        }
        size &= kFilterMemory - 1;
        f.kind = FilterKind::Unknown;
        // Further filters on the same block take this one's output.
        while (i + 1 < pending_.size()) {
            PendingFilter& g = pending_[i + 1];
            if (g.kind == FilterKind::Unknown || g.start != f.start || g.length != size || g.nextWindow) break;
            std::memmove(vm_.get(), data, size);
            data = ApplyFilter(g.kind, vm_.get(), g.r[4], g.r, fileOffset);
            if (!data) {
                stop_ = Stop::Bad;
                why_ = err::BadBlock;
                return false;
            }
            size = g.r[4] & (kFilterMemory - 1);
            g.kind = FilterKind::Unknown;
            ++i;
        }
        if (!out_.Put(data, size)) return false;
        border = end;
        left = (ptr_ - border) & win_.mask_;
    }
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [](const PendingFilter& p) { return p.kind == FilterKind::Unknown; }),
                   pending_.end());
    if (!WriteArea(border, ptr_)) return false;
    wr_ = ptr_;
    return true;
}

Unpack29::Stop Unpack29::DecodeLz() {
    const unsigned n = ld_.Decode(in_);
    if (n < 256) {
        win_.w[ptr_++] = static_cast<uint8_t>(n);
        return Stop::None;
    }
    if (n >= 271) {
        const unsigned slot = n - 271;
        uint32_t len = kLenBase[slot] + 3u;
        if (kLenBits[slot]) len += in_.Read(kLenBits[slot]);
        const unsigned dslot = dd_.Decode(in_);
        if (dslot >= kDC) return Stop::Bad;
        uint32_t dist = kDist.base[dslot] + 1;
        const unsigned bits = kDist.bits[dslot];
        if (bits > 0) {
            if (dslot > 9) {
                if (bits > 4) {
                    dist += (in_.Peek() >> (20 - bits)) << 4;
                    in_.Skip(bits - 4);
                }
                if (lowDistRep_ > 0) {
                    --lowDistRep_;
                    dist += prevLowDist_;
                } else {
                    const unsigned low = ldd_.Decode(in_);
                    if (low == 16) {
                        lowDistRep_ = 15;
                        dist += prevLowDist_;
                    } else {
                        dist += low;
                        prevLowDist_ = low;
                    }
                }
            } else {
                dist += in_.Read(bits);
            }
        }
        if (dist >= 0x2000) {
            ++len;
            if (dist >= 0x40000) ++len;
        }
        PushDist(dist);
        lastLength_ = len;
        Copy(len, dist);
        return Stop::None;
    }
    if (n == 256) {
        bool fileEnd = false;
        if (!ReadEndOfBlock(fileEnd)) return stop_ != Stop::None ? stop_ : Stop::Bad;
        return fileEnd ? Stop::FileEnd : Stop::None;
    }
    if (n == 257) return ReadFilterLz() ? Stop::None : (stop_ != Stop::None ? stop_ : Stop::Bad);
    if (n == 258) {
        if (lastLength_) Copy(lastLength_, oldDist_[0]);
        return Stop::None;
    }
    if (n < 263) {
        const unsigned k = n - 259;
        const uint32_t dist = oldDist_[k];
        for (unsigned i = k; i > 0; --i) oldDist_[i] = oldDist_[i - 1];
        oldDist_[0] = dist;
        const unsigned slot = rd_.Decode(in_);
        if (slot >= kRC) return Stop::Bad;
        uint32_t len = kLenBase[slot] + 2u;
        if (kLenBits[slot]) len += in_.Read(kLenBits[slot]);
        lastLength_ = len;
        Copy(len, dist);
        return Stop::None;
    }
    if (n < 272) {
        const unsigned slot = n - 263;
        uint32_t dist = kShortBase[slot] + 1u;
        if (kShortBits[slot]) dist += in_.Read(kShortBits[slot]);
        PushDist(dist);
        lastLength_ = 2;
        Copy(2, dist);
        return Stop::None;
    }
    return Stop::Bad;
}

Unpack29::Stop Unpack29::DecodePpm() {
    const int ch = ppm_->DecodeChar(in_);
    if (ch < 0) {
        ppmUsable_ = false;
        return Stop::Bad;
    }
    if (ch == ppmEsc_) {
        const int next = ppm_->DecodeChar(in_);
        switch (next) {
            case 0: return ReadTables() ? Stop::None : (stop_ != Stop::None ? stop_ : Stop::Bad);
            case 2: return Stop::FileEnd;
            case 3: return ReadFilterPpm() ? Stop::None : (stop_ != Stop::None ? stop_ : Stop::Bad);
            case 4: {
                uint32_t dist = 0;
                int len = 0;
                for (int i = 0; i < 4; ++i) {
                    const int c = ppm_->DecodeChar(in_);
                    if (c < 0) return Stop::Bad;
                    if (i == 3)
                        len = c;
                    else
                        dist = (dist << 8) + static_cast<uint32_t>(c);
                }
                Copy(static_cast<uint32_t>(len) + 32, dist + 2);
                return Stop::None;
            }
            case 5: {
                const int len = ppm_->DecodeChar(in_);
                if (len < 0) return Stop::Bad;
                Copy(static_cast<uint32_t>(len) + 4, 1);
                return Stop::None;
            }
            case -1: ppmUsable_ = false; return Stop::Bad;
            default: break;  // the escape character itself
        }
    }
    win_.w[ptr_++] = static_cast<uint8_t>(ch);
    ptr_ &= win_.mask_;
    return Stop::None;
}

DecodeResult Unpack29::Decode(ByteSource& src, ByteSink& sink, const DecodeParams& p) {
    const uint64_t size = p.unpacked_size;
    const bool solid = p.solid;
    int* const why = &error_;
    if (why) *why = 0;
    stop_ = Stop::None;
    why_ = 0;
    if (!win_.Reserve(dictionary_)) {
        if (why) *why = err::OutOfMemory;
        return DecodeResult::Unsupported;
    }
    if (!solid || !started_) ResetState();
    started_ = true;
    out_.Start(sink, size);
    in_.Start(src);
    if (in_.Exhausted()) return size == 0 ? DecodeResult::Ok : DecodeResult::Truncated;
    auto fail = [&](Stop s) {
        tablesRead_ = false;  // a later solid entry cannot go on from here
        if (why) *why = why_ ? why_ : err::BadBlock;
        if (s == Stop::NoMemory && why) *why = err::OutOfMemory;
        return s == Stop::Unsupported || s == Stop::NoMemory ? DecodeResult::Unsupported : DecodeResult::BadData;
    };
    if ((!solid || !tablesRead_) && !ReadTables()) return fail(stop_ != Stop::None ? stop_ : Stop::Bad);
    if (ppmBlock_ && !ppmUsable_) return fail(Stop::Bad);

    for (;;) {
        ptr_ &= win_.mask_;
        if (!in_.Ensure()) {
            if (!Flush()) return out_.Failed() ? DecodeResult::WriteFailed : fail(stop_);
            if (out_.Full()) return DecodeResult::Ok;
            tablesRead_ = false;
            return DecodeResult::Truncated;
        }
        if (((wr_ - ptr_) & win_.mask_) < 260 && wr_ != ptr_) {
            if (!Flush()) return out_.Failed() ? DecodeResult::WriteFailed : fail(stop_);
            if (out_.Written() > out_.Size()) return DecodeResult::Ok;
        }
        const Stop s = ppmBlock_ ? DecodePpm() : DecodeLz();
        if (s == Stop::None) continue;
        if (s == Stop::FileEnd) break;
        Flush();
        return fail(s);
    }
    if (!Flush()) return out_.Failed() ? DecodeResult::WriteFailed : fail(stop_);
    return DecodeResult::Ok;
}

}  // namespace

std::unique_ptr<Unpacker> MakeUnpack29() { return std::make_unique<Unpack29>(); }

}  // namespace vorpex::rar
