#include "library/dispatch.h"

#include <iterator>
#include <string_view>
#include <type_traits>

#include "library/detect/formats.h"
#include "library/readers/unarc.h"
#include "library/readers/unarj.h"
#include "library/readers/unbh.h"
#include "library/readers/unha.h"
#include "library/readers/uncab.h"
#include "library/readers/ungzip.h"
#include "library/readers/unlha.h"
#include "library/readers/unrar.h"
#include "library/readers/untar.h"
#include "library/readers/unzoo.h"
#include "library/zip/unzip.h"

namespace vorpex {

namespace {

// A row whose reader is not written yet.
struct NoReader;

// Settings a reader takes in the jobs beyond its defaults.
void Setup(TUnBase&) {}
void Setup(TUnZIP& z) {
    z.SetZipCmntBufSize(2000);
    z.SetPasswords(PasswordsSetting());
    z.ProgressNotify = TProgressNotify::Five;
}
void Setup(TUnRAR& r) { r.ProgressNotify = TProgressNotify::Five; }

template <class Reader>
std::unique_ptr<TUnBase> Make(TObject* owner) {
    if constexpr (std::is_same_v<Reader, NoReader>) {
        return nullptr;
    } else {
        auto x = std::make_unique<Reader>(owner);
        Setup(*x);
        return x;
    }
}

using Factory = std::unique_ptr<TUnBase> (*)(TObject*);

// The reader of each row of the table, in its order.
#define FORMAT(id, name, types, walk, headerSize, offer, reader, ...) &Make<reader>,
constexpr Factory kReaders[] = {
#include "library/formats.inc"
};
#undef FORMAT

// Whether each row has a reader, in the table's order.
#define FORMAT(id, name, types, walk, headerSize, offer, reader, ...) !std::is_same_v<reader, NoReader>,
constexpr bool kHasReader[] = {
#include "library/formats.inc"
};
#undef FORMAT

}  // namespace

bool ReadByCommandOnly(TArcType type) {
    const FormatRow* f = FormatOf(type);
    if (!f) return false;
    const size_t row = static_cast<size_t>(f - Formats().data());
    return row < std::size(kHasReader) && kHasReader[row] && !f->Tests();
}

// Types without a reader are refused like unsupported types.
std::unique_ptr<TUnBase> CreateExtractor(TArcType type, TObject* owner) {
    const FormatRow* f = FormatOf(type);
    if (!f) return nullptr;
    const size_t row = static_cast<size_t>(f - Formats().data());
    return row < std::size(kReaders) ? kReaders[row](owner) : nullptr;
}

}  // namespace vorpex
