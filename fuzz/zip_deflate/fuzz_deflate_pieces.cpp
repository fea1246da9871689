// Compresses arbitrary bytes in pieces, each primed with the input before
// it, and checks that the pieces joined are one stream giving them back.
// Byte 0 picks the level and how often the rest is repeated (with a
// changing byte per copy), byte 1 the piece size (at most 48 pieces) and
// the dictionary length.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "library/base/crc.h"
#include "library/base/stream.h"
#include "library/zip/deflat.h"
#include "library/zip/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int level = 1 + data[0] % 9;
    const unsigned copies = 1 + (data[0] >> 4);
    static const size_t kPieces[] = {1, 100, 4096, 40000};
    static const size_t kDicts[] = {0, 1, 300, 32768, 40000};
    size_t piece = kPieces[data[1] & 3];
    const size_t dictMax = kDicts[(data[1] >> 2) % 5];
    std::vector<uint8_t> in;
    for (unsigned c = 0; c < copies; ++c) {
        const size_t at = in.size();
        in.insert(in.end(), data + 2, data + size);
        in[at + c % (in.size() - at)] ^= static_cast<uint8_t>(c);
    }

    // Each piece resets the tables: a few dozen pieces keep a run fast.
    piece = std::max(piece, in.size() / 48 + 1);
    vorpex::zip::Deflater d;
    std::vector<uint8_t> packed;
    for (size_t at = 0; at < in.size(); at += piece) {
        const size_t n = std::min(piece, in.size() - at);
        const size_t dl = std::min(at, dictMax);
        vorpex::MemorySource src(in.data() + at, n);
        vorpex::VectorSink sink;
        const auto r = d.DeflatePiece(src, sink, level, in.data() + at - dl, dl, at + n == in.size());
        if (!r.ok || r.stored || r.uncompressed_size != n || r.compressed_size != sink.bytes.size() ||
            r.crc32 != vorpex::Crc32Of(in.data() + at, n))
            std::abort();
        packed.insert(packed.end(), sink.bytes.begin(), sink.bytes.end());
    }

    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return 0;
    std::vector<uint8_t> back(in.size() + 1);
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    const bool whole = inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in == 0 && z.total_out == in.size();
    inflateEnd(&z);
    if (!whole || !std::equal(in.begin(), in.end(), back.begin())) std::abort();
    vorpex::MemorySource src(packed.data(), packed.size());
    vorpex::VectorSink out;
    vorpex::zip::Inflater inf;
    if (inf.Run(src, out) != vorpex::zip::DecodeResult::Ok || out.bytes != in) std::abort();
    return 0;
}
