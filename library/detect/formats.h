// The record of each archive format, from the one table in
// library/formats.inc: its name, type values, lister walk, the jobs offered
// for it and its method names. The readers of the rows are in
// library/dispatch.h (CreateExtractor), which reads the same table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "library/base/awkmain.h"
#include "library/detect/walk.h"

namespace vorpex {

// The jobs offered for a format.
enum class Offer : uint8_t { List, Test, Extract };

struct MethodText {
    int number;
    const char* text;
};

struct FormatRow {
    const char* name;
    uint32_t types;  // TypeBits of its TArcType values
    WalkResult (*walk)(const WalkContext&, WalkSink&);
    int headerSize;  // the lister's HeaderSize
    Offer offer;
    std::span<const MethodText> methods;

    bool Has(int type) const { return HasType(types, type); }
    bool Tests() const { return offer != Offer::List; }
    bool Extracts() const { return offer == Offer::Extract; }
};

// Every row, in the table's order.
std::span<const FormatRow> Formats();
// The row of a type value; null for values no format has (atNA, atUnknown, ...).
const FormatRow* FormatOf(int type);

}  // namespace vorpex
