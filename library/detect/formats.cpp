#include "library/detect/formats.h"

namespace vorpex {

namespace {

#define TYPES(...) TypeBits({__VA_ARGS__})

// The method names of each row.
#define FORMAT(id, name, types, walk, headerSize, offer, reader, ...) \
    constexpr MethodText k##id##Methods[] = {__VA_ARGS__};
#include "library/formats.inc"
#undef FORMAT

#define FORMAT(id, name, types, walk, headerSize, offer, reader, ...) \
    FormatRow{name, types, walk, headerSize, Offer::offer, k##id##Methods},
constexpr FormatRow kFormats[] = {
#include "library/formats.inc"
};
#undef FORMAT
#undef TYPES

// No type value belongs to two rows.
constexpr bool Disjoint() {
    uint32_t seen = 0;
    for (const FormatRow& f : kFormats) {
        if (seen & f.types) return false;
        seen |= f.types;
    }
    return true;
}
static_assert(Disjoint(), "a type value in two rows of library/formats.inc");

}  // namespace

std::span<const FormatRow> Formats() { return kFormats; }

const FormatRow* FormatOf(int type) {
    for (const FormatRow& f : kFormats)
        if (f.Has(type)) return &f;
    return nullptr;
}

}  // namespace vorpex
