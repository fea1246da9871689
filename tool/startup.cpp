#include "tool/startup.h"

#include <QFile>
#include <cstdlib>

#include "platform/names.h"
#include "platform/tempclean.h"
#include "platform/tempdir.h"

namespace kavelin {

namespace {

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

}  // namespace

std::optional<QString> CommandLineJar(const QStringList& args) {
    if (args.size() != 1) return std::nullopt;
    const QByteArray name = QFile::encodeName(args.front());
    if (!platform::IsJarName(std::string_view(name.constData(), static_cast<size_t>(name.size()))))
        return std::nullopt;
    return args.front();
}

bool ShowsNoWindow(std::string_view platform) {
    // "offscreen:fontengine=freetype": options follow the name.
    platform = platform.substr(0, platform.find(':'));
    return platform == "offscreen" || platform == "minimal";
}

StartRoad ChooseStartRoad(int argc, char** argv) {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen != nullptr && *chosen != '\0') {
        if (!ShowsNoWindow(chosen)) return StartRoad::Window;
    } else if (Set("DISPLAY") || Set("WAYLAND_DISPLAY")) {
        return StartRoad::Window;
    }
    // Nothing can show the window: only the command-line road is left.
    if (argc != 2 || !platform::IsJarName(argv[1])) return StartRoad::Usage;
    if (chosen == nullptr || *chosen == '\0') ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return StartRoad::Headless;
}

ScratchRuntimeDir::ScratchRuntimeDir(bool wanted) {
    if (!wanted || Set("XDG_RUNTIME_DIR")) return;
    dir_ = platform::MakePrivateTempDir(platform::ProcessTempPrefix(kTempName));
    if (!dir_.empty()) ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
}

ScratchRuntimeDir::~ScratchRuntimeDir() {
    if (dir_.empty()) return;
    ::unsetenv("XDG_RUNTIME_DIR");
    platform::DeleteTree(dir_);
}

}  // namespace kavelin
