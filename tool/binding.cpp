#include "tool/binding.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdint>
#include <dlfcn.h>

#include "library/vorpex.h"

namespace kavelin {

namespace {

// Unloads on every way out of the call, exceptions included.
class Loaded {
public:
    explicit Loaded(void* handle) : handle_(handle) {}
    ~Loaded() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    void* get() const { return handle_; }

private:
    void* handle_;
};

void* Load(const QStringList& candidates) {
    for (const QString& c : candidates) {
        if (c.isEmpty()) continue;
        if (void* h = ::dlopen(QFile::encodeName(c).constData(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
    return nullptr;
}

int32_t Flag(bool b) { return b ? -1 : 0; }

}  // namespace

QStringList LibraryCandidates() {
    QStringList list;
    if (QCoreApplication::instance() != nullptr)
        list.append(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kLibraryName));
    list.append(QLatin1String(kLibraryName));
    return list;
}

void ExtractFromArchive(void* owner, const QString& caption, const QString& archive, const QString& target,
                        const QString& mask, bool useStoredDirs, bool overwrite, const QStringList& candidates) {
    Loaded lib(Load(candidates));
    if (lib.get() == nullptr) return;
    auto extract = reinterpret_cast<VorpexExtractFn>(::dlsym(lib.get(), "_Extract"));
    if (extract == nullptr) return;
    const QByteArray c = caption.toUtf8();
    const QByteArray a = QFile::encodeName(archive);
    const QByteArray t = QFile::encodeName(target);
    const QByteArray m = QFile::encodeName(mask);
    extract(owner, c.constData(), a.constData(), t.constData(), m.constData(), Flag(useStoredDirs), Flag(overwrite));
}

}  // namespace kavelin
