#include "tool/startup.h"

#include <QFile>
#include <cstdlib>

#include "platform/names.h"

namespace kavelin {

std::optional<QString> CommandLineJar(const QStringList& args) {
    if (args.size() != 1) return std::nullopt;
    const QByteArray name = QFile::encodeName(args.front());
    if (!platform::IsJarName(std::string_view(name.constData(), static_cast<size_t>(name.size()))))
        return std::nullopt;
    return args.front();
}

void ChooseHeadlessPlatform(int argc, char** argv) {
    auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
    if (argc != 2 || !platform::IsJarName(argv[1])) return;
    if (set(std::getenv("DISPLAY")) || set(std::getenv("WAYLAND_DISPLAY"))) return;
    if (set(std::getenv("QT_QPA_PLATFORM"))) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace kavelin
