// The older ZIP methods: unshrink (method 1), unreduce (methods 2 to 5) and
// explode (method 6). Each decoder reads the entry's compressed bytes (already
// decrypted) from a source and writes the output, in pieces of at most 0x8000
// bytes, to a sink; it stops once DecodeParams::unpacked_size bytes are out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "library/base/stream.h"
#include "library/base/decoder.h"

namespace vorpex::zip {

// The ZIP code names the shared decoder shape as its own.
using vorpex::Decoder;
using vorpex::DecodeFn;
using vorpex::DecodeParams;
using vorpex::DecodeResult;

// Each call allocates its tables once; the *er classes of unshrink.h,
// unreduce.h and explode.h keep them for reuse. When the result is BadData,
// *why names the message; otherwise it is None.
DecodeResult Unshrink(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why);
DecodeResult Unreduce(ByteSource& in, ByteSink& out, const DecodeParams& p,
                      int* why);  // factor = method - 1
DecodeResult Explode(ByteSource& in, ByteSink& out, const DecodeParams& p,
                     int* why);  // flags bit 1: 8 KiB dictionary, bit 2: literal tree

inline DecodeResult Unshrink(ByteSource& in, ByteSink& out, const DecodeParams& p) {
    return Unshrink(in, out, p, nullptr);
}
inline DecodeResult Unreduce(ByteSource& in, ByteSink& out, const DecodeParams& p) {
    return Unreduce(in, out, p, nullptr);
}
inline DecodeResult Explode(ByteSource& in, ByteSink& out, const DecodeParams& p) {
    return Explode(in, out, p, nullptr);
}

// The decoder of methods 1 to 6, nullptr for any other method.
inline DecodeFn LegacyDecoderFor(uint16_t method) {
    if (method == 1) return Unshrink;
    if (method >= 2 && method <= 5) return Unreduce;
    if (method == 6) return Explode;
    return nullptr;
}

// Decodes an entry of method 1 to 6 (Unsupported for others, why = None).
inline DecodeResult DecodeLegacy(ByteSource& in, ByteSink& out, const DecodeParams& p,
                                 int* why) {
    if (why) *why = 0;
    if (p.method == 1) return Unshrink(in, out, p, why);
    if (p.method >= 2 && p.method <= 5) return Unreduce(in, out, p, why);
    if (p.method == 6) return Explode(in, out, p, why);
    return DecodeResult::Unsupported;
}

namespace legacy {

// Bit reader shared by the three methods: bits are taken from the least
// significant end of each byte, the first bit taken ending up as the least
// significant bit of the value. Once a request finds the input ended, it and
// every later request fail.
class BitReader {
public:
    void Reset(ByteSource& in) {
        in_ = &in;
        pos_ = len_ = 0;
        bits_ = 0;
        count_ = 0;
        ended_ = failed_ = false;
    }

    // k is at most 32.
    bool Get(unsigned k, uint32_t& v) {
        if (count_ < k && !Fill(k)) return false;
        v = static_cast<uint32_t>(bits_ & ((uint64_t{1} << k) - 1));
        bits_ >>= k;
        count_ -= k;
        return true;
    }

    bool Bit(uint32_t& v) {
        if (count_ == 0 && !Fill(1)) return false;
        v = static_cast<uint32_t>(bits_ & 1);
        bits_ >>= 1;
        --count_;
        return true;
    }

    // Makes at least k bits (k <= 32) available for Peek when the input has
    // them; false (without failing the reader) when it does not.
    bool Ensure(unsigned k) { return count_ >= k || (!failed_ && Refill() >= k); }
    uint32_t Peek() const { return static_cast<uint32_t>(bits_); }
    void Drop(unsigned k) {
        bits_ >>= k;
        count_ -= k;
    }

private:
    unsigned Refill() {
        while (count_ <= 56) {
            if (pos_ == len_) {
                if (ended_) break;
                len_ = in_->Pull(buf_, sizeof buf_);
                pos_ = 0;
                if (len_ == 0) {
                    ended_ = true;
                    break;
                }
            }
            bits_ |= uint64_t{buf_[pos_++]} << count_;
            count_ += 8;
        }
        return count_;
    }
    bool Fill(unsigned k) {
        if (failed_ || Refill() < k) {
            failed_ = true;
            return false;
        }
        return true;
    }

    ByteSource* in_ = nullptr;
    size_t pos_ = 0, len_ = 0;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
    bool ended_ = false, failed_ = false;
    uint8_t buf_[0x8000];
};

// Output window: 0x8000 bytes handed to the sink whenever it fills and once
// at the end. It is also the match history (both dictionaries are at most
// 8 KiB), zero at the start so that matches before the data read zeros.
class Window {
public:
    static constexpr uint32_t kSize = 0x8000;

    void Reset(ByteSink& out, uint64_t limit) {
        out_ = &out;
        std::memset(buf_, 0, sizeof buf_);
        pos_ = 0;
        left_ = limit;
        failed_ = false;
    }

    bool Done() const { return left_ == 0; }
    bool Failed() const { return failed_; }

    // False when the sink refused a piece.
    bool Put(uint8_t b) {
        if (left_ == 0) return !failed_;
        buf_[pos_++] = b;
        --left_;
        return pos_ != kSize || Flush();
    }

    // False when the sink refused a piece.
    bool PutBytes(const uint8_t* data, size_t n) {
        if (n > left_) n = static_cast<size_t>(left_);
        while (n) {
            size_t run = kSize - pos_;
            if (n < run) run = n;
            if (run <= 16) {
                // Most strings are a few bytes: cheaper than a library call.
                for (size_t i = 0; i < run; ++i) buf_[pos_ + i] = data[i];
            } else {
                std::memcpy(buf_ + pos_, data, run);
            }
            pos_ += static_cast<uint32_t>(run);
            left_ -= run;
            data += run;
            n -= run;
            if (pos_ == kSize && !Flush()) return false;
        }
        return !failed_;
    }

    // Copies len bytes starting back bytes behind the current position
    // (1 <= back <= 8192), overlapping copies repeating the pattern.
    bool Copy(uint32_t back, uint64_t len) {
        if (len > left_) len = left_;
        while (len) {
            uint32_t src = (pos_ - back) & (kSize - 1);
            uint32_t run = kSize - pos_;
            if (kSize - src < run) run = kSize - src;
            if (len < run) run = static_cast<uint32_t>(len);
            if (run > 16 && run <= back) {
                std::memcpy(buf_ + pos_, buf_ + src, run);
            } else {
                // Short, or overlapping: byte by byte repeats the pattern.
                for (uint32_t i = 0; i < run; ++i) buf_[pos_ + i] = buf_[src + i];
            }
            pos_ += run;
            left_ -= run;
            len -= run;
            if (pos_ == kSize && !Flush()) return false;
        }
        return true;
    }

    // Hands over what is pending; false when the sink refused it now or before.
    bool Finish() {
        if (failed_) return false;
        if (pos_ != 0 && !out_->Put(buf_, pos_)) failed_ = true;
        pos_ = 0;
        return !failed_;
    }

private:
    bool Flush() {
        // The bytes stay in place as history; only the position wraps.
        pos_ = 0;
        if (!failed_ && !out_->Put(buf_, kSize)) failed_ = true;
        return !failed_;
    }

    ByteSink* out_ = nullptr;
    uint32_t pos_ = 0;
    uint64_t left_ = 0;
    bool failed_ = false;
    uint8_t buf_[kSize];
};

}  // namespace legacy
}  // namespace vorpex::zip
