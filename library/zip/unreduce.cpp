#include "library/zip/unreduce.h"

#include <memory>

namespace vorpex::zip {

namespace {

// Bits of a follower index for a set of n bytes (1 <= n <= 32).
uint8_t IndexBits(unsigned n) {
    uint8_t b = 1;
    while ((1u << b) < n) ++b;
    return b;
}

}  // namespace

DecodeResult Unreducer::Fail(int e) {
    error_ = e;
    if (!window_.Finish()) return DecodeResult::WriteFailed;
    return DecodeResult::BadData;
}

DecodeResult Unreducer::Decode(ByteSource& in, ByteSink& out, const DecodeParams& p) {
    error_ = 0;
    bits_.Reset(in);
    window_.Reset(out, p.unpacked_size);
    if (p.method < 2 || p.method > 5) return DecodeResult::Unsupported;
    if (p.unpacked_size == 0) return DecodeResult::Ok;

    const unsigned factor = p.method - 1u;
    const uint32_t len_mask = 0xFFu >> factor;  // 0x7F, 0x3F, 0x1F, 0x0F
    const unsigned dist_shift = 8 - factor;

    auto truncated = [&] {
        return window_.Finish() ? DecodeResult::Truncated : DecodeResult::WriteFailed;
    };

    // Follower sets, stored for byte values 255 down to 0.
    for (int b = 255; b >= 0; --b) {
        uint32_t n;
        if (!bits_.Get(6, n)) return truncated();
        if (n > kMaxFollowers) return Fail(err::BadBlock);
        count_[b] = static_cast<uint8_t>(n);
        index_bits_[b] = n ? IndexBits(n) : 0;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t v;
            if (!bits_.Get(8, v)) return truncated();
            followers_[b][i] = static_cast<uint8_t>(v);
        }
    }

    enum { kPlain, kMarker, kExtraLength, kDistance } state = kPlain;
    uint32_t last = 0, v_byte = 0, length = 0;
    while (!window_.Done()) {
        uint32_t c;
        const unsigned n = count_[last];
        if (bits_.Ensure(9)) {
            // Every form of a byte fits in 9 bits: take it straight from them.
            const uint32_t v = bits_.Peek();
            if (n == 0) {
                c = v & 0xFF;
                bits_.Drop(8);
            } else if (v & 1) {
                c = (v >> 1) & 0xFF;
                bits_.Drop(9);
            } else {
                const unsigned b = index_bits_[last];
                const uint32_t i = (v >> 1) & ((1u << b) - 1);
                bits_.Drop(1 + b);
                if (i >= n) return Fail(err::BadBlock);
                c = followers_[last][i];
            }
        } else if (n == 0) {
            if (!bits_.Get(8, c)) break;
        } else {
            uint32_t literal;
            if (!bits_.Bit(literal)) break;
            if (literal) {
                if (!bits_.Get(8, c)) break;
            } else {
                uint32_t i;
                if (!bits_.Get(index_bits_[last], i)) break;
                if (i >= n) return Fail(err::BadBlock);
                c = followers_[last][i];
            }
        }
        last = c;

        switch (state) {
        case kPlain:
            if (c == 0x90) {
                state = kMarker;
            } else if (!window_.Put(static_cast<uint8_t>(c))) {
                return DecodeResult::WriteFailed;
            }
            break;
        case kMarker:
            if (c == 0) {
                if (!window_.Put(0x90)) return DecodeResult::WriteFailed;
                state = kPlain;
            } else {
                v_byte = c;
                length = c & len_mask;
                state = length == len_mask ? kExtraLength : kDistance;
            }
            break;
        case kExtraLength:
            length += c;
            state = kDistance;
            break;
        case kDistance: {
            // At most 16 * 256 back: always inside the 4 KiB dictionary.
            uint32_t back = ((v_byte >> dist_shift) << 8) + c + 1;
            if (!window_.Copy(back, length + 3)) return DecodeResult::WriteFailed;
            state = kPlain;
            break;
        }
        }
    }
    if (!window_.Finish()) return DecodeResult::WriteFailed;
    return window_.Done() ? DecodeResult::Ok : DecodeResult::Truncated;
}

}  // namespace vorpex::zip

namespace vorpex::zip {

DecodeResult Unreduce(ByteSource& in, ByteSink& out, const DecodeParams& p, int* why) {
    auto d = std::make_unique<Unreducer>();
    DecodeResult r = d->Decode(in, out, p);
    if (why) *why = d->Error();
    return r;
}

}  // namespace vorpex::zip
