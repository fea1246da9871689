#include "library/detect/arctype.h"

#include <string>

#include "library/detect/formats.h"

namespace vorpex {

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

const char* ArcTypeId(int type) {
    static const char* const kIds[kArcTypeCount] = {
        "atNA",     "atUnsupported", "atFileError", "atUnknown", "atARC",    "atArcExe", "atARJ",
        "atArjExe", "atBH",          "atBHExe",     "atCAB",     "atGZip",   "atHA",     "atLHA",
        "atLhaExe", "atLZH",         "atLzhExe",    "atPAK",     "atPakExe", "atRAR",    "atRarExe",
        "atTAR",    "atZIP",         "atZipExe",    "atZip250",  "atZip250Exe", "atZOO"};
    return type >= 0 && type < kArcTypeCount ? kIds[type] : "atUnknown";
}

bool CanExtract(int type) {
    const FormatRow* f = FormatOf(type);
    return f && f->Extracts();
}

bool CanTest(int type) {
    const FormatRow* f = FormatOf(type);
    return f && f->Tests();
}

std::string MethodName(TArcType type, int m, unsigned zipFlags, int aesStrength) {
    const FormatRow* f = FormatOf(type);
    if (!f) return "Unknown";
    for (const MethodText& t : f->methods) {
        if (t.number != m) continue;
        std::string text = t.text;
        // ZIP's Deflate carries the option its flags give.
        if (f == FormatOf(atZIP) && m == 8) {
            const bool b1 = zipFlags & 2, b2 = zipFlags & 4;
            text += b1 && b2 ? "S" : b2 ? "F" : b1 ? "X" : "N";
        }
        if (aesStrength >= 1 && aesStrength <= 3) text += "+AES-" + std::to_string(64 + 64 * aesStrength);
        return text;
    }
    return "Unknown";
}

}  // namespace vorpex
