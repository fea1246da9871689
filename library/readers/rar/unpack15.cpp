// RAR 1.5 data (unpack version 15): an adaptive scheme without transmitted
// tables. Literals, short and long matches are told apart by flag bits that
// are themselves coded; fixed prefix codes select places in byte and
// distance tables that move entries towards the front as they are used.
#include <cstring>

#include "library/base/errors.h"
#include "library/readers/rar/bitinput.h"
#include "library/readers/rar/lzwindow.h"
#include "library/readers/rar/unpacker.h"

namespace vorpex::rar {
namespace {

// A fixed prefix code: limits of the left-aligned codes per length, and the
// first place of each length.
struct FixedCode {
    unsigned start;
    const uint16_t* limits;
    const uint8_t* first;
};

const uint16_t kL1Lim[] = {0x8000, 0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF200, 0xFFFF};
const uint8_t kL1First[] = {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32};
const uint16_t kL2Lim[] = {0xA000, 0xC000, 0xD000, 0xE000, 0xEA00, 0xEE00, 0xF000, 0xF200, 0xF240, 0xFFFF};
const uint8_t kL2First[] = {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36};
const uint16_t kH0Lim[] = {0x8000, 0xC000, 0xE000, 0xF200, 0xF200, 0xF200, 0xF200, 0xF200, 0xFFFF};
const uint8_t kH0First[] = {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33};
const uint16_t kH1Lim[] = {0x2000, 0xC000, 0xE000, 0xF000, 0xF200, 0xF200, 0xF7E0, 0xFFFF};
const uint8_t kH1First[] = {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127};
const uint16_t kH2Lim[] = {0x1000, 0x2400, 0x8000, 0xC000, 0xFA00, 0xFFFF, 0xFFFF, 0xFFFF};
const uint8_t kH2First[] = {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0};
const uint16_t kH3Lim[] = {0x0800, 0x2400, 0xEE00, 0xFE80, 0xFFFF, 0xFFFF, 0xFFFF};
const uint8_t kH3First[] = {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0};
const uint16_t kH4Lim[] = {0xFF00, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
const uint8_t kH4First[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};

const FixedCode kL1{2, kL1Lim, kL1First}, kL2{3, kL2Lim, kL2First}, kH0{4, kH0Lim, kH0First},
    kH1{5, kH1Lim, kH1First}, kH2{5, kH2Lim, kH2First}, kH3{6, kH3Lim, kH3First}, kH4{8, kH4Lim, kH4First};

const uint8_t kShortLen1[16] = {1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4, 0};
const uint8_t kShortXor1[15] = {0, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0};
const uint8_t kShortLen2[16] = {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4, 0};
const uint8_t kShortXor2[15] = {0, 0x40, 0x60, 0xA0, 0xD0, 0xE0, 0xF0, 0xF8, 0xFC, 0xC0, 0x80, 0x90, 0x98, 0x9C, 0xB0};

class Unpack15 final : public Unpacker, private LzCore {
public:
    DecodeResult Decode(ByteSource& src, ByteSink& sink, const DecodeParams& p) override;

private:
    unsigned Fixed(const FixedCode& c) {
        const uint32_t field = in_.Peek() & 0xFFF0;
        unsigned len = c.start, i = 0;
        while (c.limits[i] <= field) {
            ++i;
            ++len;
        }
        in_.Skip(len);
        return ((field - (i ? c.limits[i - 1] : 0)) >> (16 - len)) + c.first[len];
    }
    // Moves a table entry one place towards the front; rebalances when a
    // counter runs over.
    static void Renumber(uint16_t* set, uint8_t* toPlace) {
        for (int i = 7; i >= 0; --i)
            for (int j = 0; j < 32; ++j, ++set) *set = static_cast<uint16_t>((*set & ~0xFF) | i);
        std::memset(toPlace, 0, 256);
        for (int i = 6; i >= 0; --i) toPlace[i] = static_cast<uint8_t>((7 - i) * 32);
    }
    void InitTables();
    void ReadFlags();
    bool NextFlag() {
        if (--flagsCnt_ < 0) {
            ReadFlags();
            flagsCnt_ = 7;
        }
        const bool set = flagBuf_ & 0x80;
        flagBuf_ <<= 1;
        return set;
    }
    void ShortMatch();
    void LongMatch();
    void Literal();
    void Match(uint32_t dist, uint32_t len) { CopyMatch(len, dist); }
    bool started_ = false;

    uint16_t chSet_[256] = {}, chSetA_[256] = {}, chSetB_[256] = {}, chSetC_[256] = {};
    uint8_t toPl_[256] = {}, toPlB_[256] = {}, toPlC_[256] = {};
    uint32_t oldDist_[4] = {};
    unsigned oldDistPtr_ = 0;
    uint32_t lastDist_ = 0, lastLength_ = 0;
    unsigned avrPlc_ = 0, avrPlcB_ = 0, avrLn1_ = 0, avrLn2_ = 0, avrLn3_ = 0;
    unsigned numHuf_ = 0, buf60_ = 0, maxDist3_ = 0, nhfb_ = 0, nlzb_ = 0;
    unsigned flagBuf_ = 0, lCount_ = 0;
    int flagsCnt_ = 0;
    bool stMode_ = false;
};

void Unpack15::InitTables() {
    for (unsigned i = 0; i < 256; ++i) {
        chSet_[i] = chSetB_[i] = static_cast<uint16_t>(i << 8);
        chSetA_[i] = static_cast<uint16_t>(i);
        chSetC_[i] = static_cast<uint16_t>(((~i + 1) & 0xFF) << 8);
    }
    std::memset(toPl_, 0, sizeof toPl_);
    std::memset(toPlB_, 0, sizeof toPlB_);
    std::memset(toPlC_, 0, sizeof toPlC_);
    Renumber(chSetB_, toPlB_);
}

void Unpack15::ReadFlags() {
    const unsigned place = Fixed(kH2);
    if (place >= 256) return;
    uint32_t flags;
    unsigned newPlace;
    for (;;) {
        flags = chSetC_[place];
        flagBuf_ = flags >> 8;
        newPlace = toPlC_[flags++ & 0xFF]++;
        if (flags & 0xFF) break;
        Renumber(chSetC_, toPlC_);
    }
    chSetC_[place] = chSetC_[newPlace];
    chSetC_[newPlace] = static_cast<uint16_t>(flags);
}

void Unpack15::ShortMatch() {
    numHuf_ = 0;
    uint32_t field = in_.Peek();
    if (lCount_ == 2) {
        in_.Skip(1);
        if (field >= 0x8000) {
            Match(lastDist_, lastLength_);
            return;
        }
        field <<= 1;
        lCount_ = 0;
    }
    field = (field >> 8) & 0xFF;
    unsigned len = 0;
    if (avrLn1_ < 37) {
        for (;; ++len) {
            const unsigned bits = len == 1 ? buf60_ + 3 : kShortLen1[len];
            if (len >= 15 || ((field ^ kShortXor1[len]) & (~(0xFFu >> bits)) & 0xFF) == 0) break;
        }
        in_.Skip(len == 1 ? buf60_ + 3 : kShortLen1[len]);
    } else {
        for (;; ++len) {
            const unsigned bits = len == 3 ? buf60_ + 3 : kShortLen2[len];
            if (len >= 15 || ((field ^ kShortXor2[len]) & (~(0xFFu >> bits)) & 0xFF) == 0) break;
        }
        in_.Skip(len == 3 ? buf60_ + 3 : kShortLen2[len]);
    }
    if (len >= 9) {
        if (len == 9) {
            ++lCount_;
            Match(lastDist_, lastLength_);
            return;
        }
        if (len == 14) {
            lCount_ = 0;
            const uint32_t l = Fixed(kL2) + 5;
            const uint32_t d = (in_.Peek() >> 1) | 0x8000;
            in_.Skip(15);
            lastLength_ = l;
            lastDist_ = d;
            Match(d, l);
            return;
        }
        lCount_ = 0;
        const unsigned kept = len;
        const uint32_t d = oldDist_[(oldDistPtr_ - (len - 9)) & 3];
        uint32_t l = Fixed(kL1) + 2;
        if (l == 0x101 && kept == 10) {
            buf60_ ^= 1;
            return;
        }
        if (d > 256) ++l;
        if (d >= maxDist3_) ++l;
        oldDist_[oldDistPtr_++] = d;
        oldDistPtr_ &= 3;
        lastLength_ = l;
        lastDist_ = d;
        Match(d, l);
        return;
    }
    lCount_ = 0;
    avrLn1_ += len;
    avrLn1_ -= avrLn1_ >> 4;
    int place = static_cast<int>(Fixed(kH2) & 0xFF);
    uint32_t d = chSetA_[place];
    if (--place != -1) {
        chSetA_[place + 1] = chSetA_[place];
        chSetA_[place] = static_cast<uint16_t>(d);
    }
    len += 2;
    oldDist_[oldDistPtr_++] = ++d;
    oldDistPtr_ &= 3;
    lastLength_ = len;
    lastDist_ = d;
    Match(d, len);
}

void Unpack15::LongMatch() {
    numHuf_ = 0;
    nlzb_ += 16;
    if (nlzb_ > 0xFF) {
        nlzb_ = 0x90;
        nhfb_ >>= 1;
    }
    const unsigned oldAvr2 = avrLn2_;
    uint32_t field = in_.Peek();
    uint32_t len;
    if (avrLn2_ >= 122) {
        len = Fixed(kL2);
    } else if (avrLn2_ >= 64) {
        len = Fixed(kL1);
    } else if (field < 0x100) {
        len = field;
        in_.Skip(16);
    } else {
        for (len = 0; ((field << len) & 0x8000) == 0; ++len) {
        }
        in_.Skip(len + 1);
    }
    avrLn2_ += len;
    avrLn2_ -= avrLn2_ >> 5;
    unsigned place;
    if (avrPlcB_ > 0x28FF)
        place = Fixed(kH2);
    else if (avrPlcB_ > 0x6FF)
        place = Fixed(kH1);
    else
        place = Fixed(kH0);
    avrPlcB_ += place;
    avrPlcB_ -= avrPlcB_ >> 8;
    uint32_t d;
    unsigned newPlace;
    for (;;) {
        d = chSetB_[place & 0xFF];
        newPlace = toPlB_[d++ & 0xFF]++;
        if (d & 0xFF) break;
        Renumber(chSetB_, toPlB_);
    }
    chSetB_[place & 0xFF] = chSetB_[newPlace];
    chSetB_[newPlace] = static_cast<uint16_t>(d);
    d = ((d & 0xFF00) | (in_.Peek() >> 8)) >> 1;
    in_.Skip(7);
    const unsigned oldAvr3 = avrLn3_;
    if (len != 1 && len != 4) {
        if (len == 0 && d <= maxDist3_) {
            ++avrLn3_;
            avrLn3_ -= avrLn3_ >> 8;
        } else if (avrLn3_ > 0) {
            --avrLn3_;
        }
    }
    len += 3;
    if (d >= maxDist3_) ++len;
    if (d <= 256) len += 8;
    maxDist3_ = oldAvr3 > 0xB0 || (avrPlc_ >= 0x2A00 && oldAvr2 < 0x40) ? 0x7F00 : 0x2001;
    oldDist_[oldDistPtr_++] = d;
    oldDistPtr_ &= 3;
    lastLength_ = len;
    lastDist_ = d;
    Match(d, len);
}

void Unpack15::Literal() {
    uint32_t field = in_.Peek();
    int place;
    if (avrPlc_ > 0x75FF)
        place = static_cast<int>(Fixed(kH4));
    else if (avrPlc_ > 0x5DFF)
        place = static_cast<int>(Fixed(kH3));
    else if (avrPlc_ > 0x35FF)
        place = static_cast<int>(Fixed(kH2));
    else if (avrPlc_ > 0x0DFF)
        place = static_cast<int>(Fixed(kH1));
    else
        place = static_cast<int>(Fixed(kH0));
    place &= 0xFF;
    if (stMode_) {
        if (place == 0 && field > 0xFFF) place = 0x100;
        if (--place == -1) {
            field = in_.Peek();
            in_.Skip(1);
            if (field & 0x8000) {
                numHuf_ = 0;
                stMode_ = false;
                return;
            }
            const uint32_t len = (field & 0x4000) ? 4 : 3;
            in_.Skip(1);
            uint32_t d = Fixed(kH2);
            d = (d << 5) | (in_.Peek() >> 11);
            in_.Skip(5);
            Match(d, len);
            return;
        }
    } else if (numHuf_++ >= 16 && flagsCnt_ == 0) {
        stMode_ = true;
    }
    avrPlc_ += static_cast<unsigned>(place);
    avrPlc_ -= avrPlc_ >> 8;
    nhfb_ += 16;
    if (nhfb_ > 0xFF) {
        nhfb_ = 0x90;
        nlzb_ >>= 1;
    }
    win_.w[ptr_] = static_cast<uint8_t>(chSet_[place & 0xFF] >> 8);
    ptr_ = (ptr_ + 1) & win_.mask_;
    ++produced_;
    uint32_t cur;
    unsigned newPlace;
    for (;;) {
        cur = chSet_[place & 0xFF];
        newPlace = toPl_[cur++ & 0xFF]++;
        if ((cur & 0xFF) > 0xA1)
            Renumber(chSet_, toPl_);
        else
            break;
    }
    chSet_[place & 0xFF] = chSet_[newPlace];
    chSet_[newPlace] = static_cast<uint16_t>(cur);
}

DecodeResult Unpack15::Decode(ByteSource& src, ByteSink& sink, const DecodeParams& p) {
    const uint64_t size = p.unpacked_size;
    const bool solid = p.solid;
    int* const why = &error_;
    if (why) *why = 0;
    if (!win_.Reserve(dictionary_)) {
        if (why) *why = err::OutOfMemory;
        return DecodeResult::Unsupported;
    }
    if (!solid || !started_) {
        std::memset(oldDist_, 0, sizeof oldDist_);
        oldDistPtr_ = 0;
        lastDist_ = lastLength_ = 0;
        avrPlcB_ = avrLn1_ = avrLn2_ = avrLn3_ = numHuf_ = buf60_ = 0;
        avrPlc_ = 0x3500;
        maxDist3_ = 0x2001;
        nhfb_ = nlzb_ = 0x80;
        InitTables();
        ptr_ = wr_ = 0;
    }
    started_ = true;
    flagsCnt_ = 0;
    flagBuf_ = 0;
    stMode_ = false;
    lCount_ = 0;
    out_.Start(sink, size);
    in_.Start(src);
    produced_ = 0;
    if (size > 0) {
        if (!in_.Ensure()) return DecodeResult::Truncated;
        ReadFlags();
        flagsCnt_ = 8;
    }
    while (produced_ < size) {
        ptr_ &= win_.mask_;
        if (!in_.Ensure()) {
            Flush();
            return DecodeResult::Truncated;
        }
        if (((wr_ - ptr_) & win_.mask_) < 270 && wr_ != ptr_ && !Flush()) return DecodeResult::WriteFailed;
        if (stMode_) {
            Literal();
            continue;
        }
        // Two flag bits choose: a long match or a literal (which of the two
        // depends on which has been winning), the other one, a short match.
        if (NextFlag()) {
            if (nlzb_ > nhfb_)
                LongMatch();
            else
                Literal();
        } else if (NextFlag()) {
            if (nlzb_ > nhfb_)
                Literal();
            else
                LongMatch();
        } else {
            ShortMatch();
        }
    }
    ptr_ &= win_.mask_;
    if (!Flush()) return DecodeResult::WriteFailed;
    return DecodeResult::Ok;
}

}  // namespace

std::unique_ptr<Unpacker> MakeUnpack15() { return std::make_unique<Unpack15>(); }

}  // namespace vorpex::rar
