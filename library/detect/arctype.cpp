#include "library/detect/arctype.h"

namespace vorpex {

const char* const ArcTypeNames[kArcTypeCount] = {
    "Not avail.", "Unsupport.", "File Error", "Unknown   ", "ARC       ", "ARC SFX   ", "ARJ       ",
    "ARJ SFX   ", "BH        ", "BH  SFX   ", "CAB       ", "GZip      ", "HA        ", "LHA       ",
    "LHA SFX   ", "LZH       ", "LZH SFX\t",   "PAK       ", "PAK SFX   ", "RAR       ", "RAR SFX   ",
    "TAR       ", "ZIP       ", "ZIP SFX   ", "ZIP250    ", "ZIP250 SFX", "ZOO       ",
};

TArcType ClassifySignature(SigContext context, uint32_t sig, int64_t& archiveStart) {
    const bool exe = context == SigContext::InsideExe;
    const uint16_t lo = static_cast<uint16_t>(sig & 0xFFFF);
    const uint16_t hi = static_cast<uint16_t>(sig >> 16);
    auto pick = [exe](TArcType plain, TArcType inside) { return exe ? inside : plain; };
    if (sig == 0x04034B50u) return pick(atZIP, atZipExe);
    if (sig == 0x4643534Du) return pick(atCAB, atNA);
    if (sig == 0x50000000u) return pick(atZip250, atZip250Exe);
    if (sig == 0x07054842u) return pick(atBH, atBHExe);
    if (lo == 0x4148) return pick(atHA, atNA);
    if (lo == 0x8B1F || lo == 0x9D1F || lo == 0x9E1F || lo == 0x1E1F || lo == 0xA01F) return pick(atGZip, atNA);
    if (lo == 0xEA60) return pick(atARJ, atArjExe);
    if (lo == 0x4F5A) return pick(atZOO, atNA);
    if (hi == 0x6C2D) return pick(atLHA, atLhaExe);
    if (lo == 0x6152) return pick(atRAR, atRarExe);
    if (lo == 0x0A1A || lo == 0x0B1A) return pick(atPAK, atPakExe);
    // An ARC archive opens with the marker and the method of its first entry,
    // which may be any of 1 to 9, not only the crunched and squashed ones.
    if ((lo & 0xFF) == 0x1A && (lo >> 8) >= 1 && (lo >> 8) <= 9) return pick(atARC, atArcExe);
    if (lo == 0x92B7 || lo == 0xDFB7) {
        archiveStart = 7717;
        return atArcExe;
    }
    return atUnknown;
}

namespace {
const char* Pick(int n, std::initializer_list<std::pair<int, const char*>> table) {
    for (const auto& [k, v] : table)
        if (k == n) return v;
    return "Unknown";
}
}  // namespace

std::string MethodName(TArcType type, int m, unsigned zipFlags) {
    switch (type) {
        case atARC:
        case atArcExe:
            return Pick(m, {{1, "Stored"}, {2, "Stored"}, {3, "Packed"}, {4, "Squeezed"}, {5, "crunched"},
                            {6, "crunched"}, {7, "crunched"}, {8, "Crunched"}, {9, "Squashed"}, {10, "Pack10"},
                            {11, "Pack11"}, {12, "Pack12"}});
        case atARJ:
        case atArjExe:
            return Pick(m, {{0, "Stored"}, {1, "Most"}, {2, "2nd Most"}, {3, "2nd Fast"}, {4, "Fastest"}});
        case atBH:
        case atBHExe:
            return Pick(m, {{0, "Stored"}, {1, "Fused"}, {2, "Deflate"}});
        case atCAB:
            return Pick(m, {{0, "Stored"}, {1, "MSZIP"}, {3487, "LZX"}, {5490, "LZX"}});
        case atGZip:
            return Pick(m, {{0, "Stored"}, {1, "Compress"}, {2, "Packed"}, {3, "Lzh"}, {8, "Deflate"}});
        case atHA:
            return Pick(m, {{0, "Cpy"}, {1, "Asc"}, {2, "HSC"}, {14, "Dir"}, {15, "Special"}});
        case atLHA:
        case atLhaExe:
        case atLZH:
        case atLzhExe:
            return Pick(m, {{'0', "Stored"}, {'1', "Frozen-1"}, {'2', "Frozen-2"}, {'3', "Frozen-3"},
                            {'4', "Frozen-4"}, {'5', "Frozen-5"}});
        case atPAK:
        case atPakExe:
            return Pick(m, {{1, "Stored"}, {2, "Stored"}, {3, "RLE"}, {4, "Squeezed"}, {5, "FIXEDLEN"},
                            {6, "FIXEDLEN"}, {7, "FIXEDLEN"}, {8, "VARIBLE"}, {9, "VARIBLE"}, {10, "Crushed"},
                            {11, "Distill"}});
        case atRAR:
        case atRarExe:
            return Pick(m, {{'0', "Stored"}, {'1', "Fastest"}, {'2', "Fast"}, {'3', "Normal"}, {'4', "Good"},
                            {'5', "Best"}});
        case atTAR:
            return Pick(m, {{0, "Stored"}});
        case atZIP:
        case atZipExe:
        case atZip250:
        case atZip250Exe:
            if (m == 8) {
                const bool b1 = zipFlags & 2, b2 = zipFlags & 4;
                return std::string("Deflate") + (b1 && b2 ? "S" : b2 ? "F" : b1 ? "X" : "N");
            }
            return Pick(m, {{0, "Stored"}, {1, "Shrunk"}, {2, "Reduce-1"}, {3, "Reduce-2"}, {4, "Reduce-3"},
                            {5, "Reduce-4"}, {6, "Imploded"}, {7, "Tokened"}});
        case atZOO:
            return Pick(m, {{0, "Stored"}, {1, "Fastest"}, {2, "Greatest"}});
        default:
            return "Unknown";
    }
}

}  // namespace vorpex
