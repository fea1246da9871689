#include "library/detect/peres.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vorpex {
namespace {

constexpr unsigned kMaxSections = 96;
constexpr unsigned kMaxDirEntries = 4096;

struct Section {
    uint32_t va, vsize, rawSize, rawPtr;
};

struct PeImage {
    std::vector<Section> sections;
    uint32_t resRva = 0, resSize = 0;

    // File offset of an RVA range of n bytes inside one section's raw data.
    bool Map(uint32_t rva, uint32_t n, int64_t& off) const {
        for (const Section& s : sections) {
            uint64_t span = s.vsize > s.rawSize ? s.vsize : s.rawSize;
            if (rva >= s.va && static_cast<uint64_t>(rva) < static_cast<uint64_t>(s.va) + span) {
                uint64_t delta = rva - s.va;
                if (delta + n > s.rawSize) return false;
                off = static_cast<int64_t>(s.rawPtr) + static_cast<int64_t>(delta);
                return true;
            }
        }
        return false;
    }
};

bool LoadPe(const RandomReader& r, PeImage& pe) {
    uint8_t mz[64];
    if (!r.ReadExact(0, mz, sizeof mz) || mz[0] != 'M' || mz[1] != 'Z') return false;
    const int64_t lfanew = Le32(mz + 0x3C);
    uint8_t nt[24];
    if (!r.ReadExact(lfanew, nt, sizeof nt) || nt[0] != 'P' || nt[1] != 'E' || nt[2] || nt[3]) return false;
    const unsigned nsec = Le16(nt + 6);
    const unsigned optSize = Le16(nt + 20);
    if (nsec == 0 || nsec > kMaxSections) return false;
    std::vector<uint8_t> opt(optSize);
    if (optSize && !r.ReadExact(lfanew + 24, opt.data(), optSize)) return false;
    if (optSize >= 2) {
        const unsigned magic = Le16(opt.data());
        size_t countAt = magic == 0x20B ? 108 : magic == 0x10B ? 92 : 0;
        if (countAt && countAt + 4 <= optSize) {
            const uint32_t count = Le32(opt.data() + countAt);
            const size_t dirAt = countAt + 4 + 2 * 8;  // entry 2: resources
            if (count > 2 && dirAt + 8 <= optSize) {
                pe.resRva = Le32(opt.data() + dirAt);
                pe.resSize = Le32(opt.data() + dirAt + 4);
            }
        }
    }
    std::vector<uint8_t> tab(static_cast<size_t>(nsec) * 40);
    if (!r.ReadExact(lfanew + 24 + optSize, tab.data(), tab.size())) return false;
    for (unsigned i = 0; i < nsec; ++i) {
        const uint8_t* s = tab.data() + i * 40;
        pe.sections.push_back({Le32(s + 12), Le32(s + 8), Le32(s + 16), Le32(s + 20)});
    }
    return true;
}

// The OffsetToData of the entry with `id` in the directory at dirOff (offsets
// relative to the resource root); with id < 0, the first entry by ID.
bool FindEntry(const RandomReader& r, int64_t root, uint32_t resSize, uint32_t dirOff, long id, uint32_t& out) {
    uint8_t hdr[16];
    if (static_cast<uint64_t>(dirOff) + 16 > resSize || !r.ReadExact(root + dirOff, hdr, 16)) return false;
    const unsigned named = Le16(hdr + 12), ids = Le16(hdr + 14);
    const unsigned total = named + ids;
    if (total > kMaxDirEntries) return false;
    for (unsigned i = 0; i < total; ++i) {
        uint64_t at = static_cast<uint64_t>(dirOff) + 16 + static_cast<uint64_t>(i) * 8;
        uint8_t e[8];
        if (at + 8 > resSize || !r.ReadExact(root + static_cast<int64_t>(at), e, 8)) return false;
        const uint32_t name = Le32(e), data = Le32(e + 4);
        if (name & 0x80000000u) continue;  // named entry
        if (id < 0 || name == static_cast<uint32_t>(id)) {
            out = data;
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> PeStringResource(const RandomReader& r, unsigned id, size_t maxChars) {
    PeImage pe;
    if (!LoadPe(r, pe) || pe.resRva == 0 || pe.resSize < 16) return std::nullopt;
    int64_t root = 0;
    // The resource section may be shorter in the file than its declared size.
    uint32_t resSize = pe.resSize;
    while (resSize >= 16 && !pe.Map(pe.resRva, resSize, root)) resSize /= 2;
    if (resSize < 16 || !pe.Map(pe.resRva, resSize, root)) return std::nullopt;

    uint32_t typeDir, nameDir, langData;
    if (!FindEntry(r, root, resSize, 0, 6, typeDir) || !(typeDir & 0x80000000u)) return std::nullopt;
    if (!FindEntry(r, root, resSize, typeDir & 0x7FFFFFFFu, static_cast<long>((id >> 4) + 1), nameDir) ||
        !(nameDir & 0x80000000u))
        return std::nullopt;
    if (!FindEntry(r, root, resSize, nameDir & 0x7FFFFFFFu, -1, langData) || (langData & 0x80000000u))
        return std::nullopt;
    uint8_t de[8];
    if (static_cast<uint64_t>(langData) + 8 > resSize || !r.ReadExact(root + langData, de, 8)) return std::nullopt;
    const uint32_t dataRva = Le32(de), dataSize = Le32(de + 4);
    int64_t blockOff = 0;
    if (!pe.Map(dataRva, dataSize, blockOff)) return std::nullopt;

    // A block holds 16 counted UTF-16 strings; skip to ours.
    int64_t pos = blockOff;
    const int64_t end = blockOff + dataSize;
    for (unsigned i = 0; i < (id & 15); ++i) {
        uint8_t len[2];
        if (pos + 2 > end || !r.ReadExact(pos, len, 2)) return std::nullopt;
        pos += 2 + 2 * static_cast<int64_t>(Le16(len));
    }
    uint8_t len[2];
    if (pos + 2 > end || !r.ReadExact(pos, len, 2)) return std::nullopt;
    size_t n = Le16(len);
    if (pos + 2 + 2 * static_cast<int64_t>(n) > end) return std::nullopt;
    if (n > maxChars) n = maxChars;
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c[2];
        if (!r.ReadExact(pos + 2 + 2 * static_cast<int64_t>(i), c, 2)) return std::nullopt;
        const unsigned ch = Le16(c);
        text.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
    }
    return text;
}

int64_t PeOverlayOffset(const RandomReader& r) {
    PeImage pe;
    if (!LoadPe(r, pe)) return -1;
    int64_t end = 0;
    for (const Section& s : pe.sections)
        if (s.rawSize) end = std::max<int64_t>(end, static_cast<int64_t>(s.rawPtr) + s.rawSize);
    return end > 0 ? end : -1;
}

int64_t ElfImageEnd(const RandomReader& r) {
    uint8_t h[64];
    if (!r.ReadExact(0, h, 52) || std::memcmp(h, "\x7F" "ELF", 4) != 0) return -1;
    const bool wide = h[4] == 2;
    if ((h[4] != 1 && !wide) || (h[5] != 1 && h[5] != 2)) return -1;
    if (wide && !r.ReadExact(0, h, 64)) return -1;
    const bool big = h[5] == 2;
    auto u16 = [big](const uint8_t* p) { return big ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0]; };
    auto u32 = [&](const uint8_t* p) {
        return big ? u16(p) << 16 | u16(p + 2) : u16(p + 2) << 16 | u16(p);
    };
    auto u64 = [&](const uint8_t* p) {
        return big ? uint64_t(u32(p)) << 32 | u32(p + 4) : uint64_t(u32(p + 4)) << 32 | u32(p);
    };
    auto addr = [&](const uint8_t* p) { return wide ? u64(p) : uint64_t(u32(p)); };
    const int64_t size = r.Size();
    const uint64_t phoff = addr(h + (wide ? 0x20 : 0x1C)), shoff = addr(h + (wide ? 0x28 : 0x20));
    const uint32_t phentsize = u16(h + (wide ? 0x36 : 0x2A)), phnum = u16(h + (wide ? 0x38 : 0x2C));
    const uint32_t shentsize = u16(h + (wide ? 0x3A : 0x2E)), shnum = u16(h + (wide ? 0x3C : 0x30));
    const uint32_t phMin = wide ? 56 : 32, shMin = wide ? 64 : 40;
    uint64_t end = wide ? 64 : 52;
    // Every piece must lie within the file; anything else is no image of ours.
    auto extend = [&](uint64_t off, uint64_t len) {
        if (off > static_cast<uint64_t>(size) || len > static_cast<uint64_t>(size) - off) return false;
        end = std::max(end, off + len);
        return true;
    };
    if (phnum) {
        if (phentsize < phMin || !extend(phoff, uint64_t(phentsize) * phnum)) return -1;
        for (uint32_t i = 0; i < phnum; ++i) {
            uint8_t p[56];
            if (!r.ReadExact(static_cast<int64_t>(phoff + uint64_t(i) * phentsize), p, phMin)) return -1;
            const uint64_t off = wide ? u64(p + 8) : u32(p + 4), len = wide ? u64(p + 0x20) : u32(p + 0x10);
            if (!extend(off, len)) return -1;
        }
    }
    if (shnum) {
        if (shentsize < shMin || !extend(shoff, uint64_t(shentsize) * shnum)) return -1;
        for (uint32_t i = 0; i < shnum; ++i) {
            uint8_t sh[64];
            if (!r.ReadExact(static_cast<int64_t>(shoff + uint64_t(i) * shentsize), sh, shMin)) return -1;
            if (u32(sh + 4) == 8) continue;  // SHT_NOBITS: nothing in the file
            const uint64_t off = wide ? u64(sh + 0x18) : u32(sh + 0x10), len = wide ? u64(sh + 0x20) : u32(sh + 0x14);
            if (!extend(off, len)) return -1;
        }
    }
    return static_cast<int64_t>(end);
}

}  // namespace vorpex
