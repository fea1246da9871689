// Start-up rules of kavelin that do not need the window.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <QString>
#include <QStringList>

namespace kavelin {

// The command-line rule: exactly one argument that passes the JAR name test.
std::optional<QString> CommandLineJar(const QStringList& args);

// How a start goes, decided before Qt starts.
enum class StartRoad {
    Window,    // a display, or a platform that shows windows: Qt as usual
    Headless,  // no window possible, one JAR: the descriptor, exit
    Usage,     // no window possible and nothing to do without one: the usage line, status 2
};

// Qt platforms (QT_QPA_PLATFORM values) that never show a window.
bool ShowsNoWindow(std::string_view platform);

// A platform chosen in QT_QPA_PLATFORM decides; without one, a display
// (DISPLAY or WAYLAND_DISPLAY) does. When nothing can show the window, exactly
// one JAR argument is the headless road (on Qt's offscreen platform unless one
// of the windowless platforms was chosen) and anything else the usage error.
// Must run before the QApplication is created.
StartRoad ChooseStartRoad(int argc, char** argv);

// Our private directories in $TMPDIR are named kTempName-<pid>-XXXXXX.
inline constexpr const char* kTempName = "kavelin";

// What a start without a display and without a JAR prints before it ends with status 2.
inline constexpr const char* kUsage = "kavelin: no display to show the window on; usage: kavelin FILE.jar\n";

// Qt asks for the runtime directory while it starts and warns on every run
// when XDG_RUNTIME_DIR is not set. A headless run then gets a private one,
// removed again when this goes.
class ScratchRuntimeDir {
public:
    explicit ScratchRuntimeDir(bool wanted);
    ~ScratchRuntimeDir();
    ScratchRuntimeDir(const ScratchRuntimeDir&) = delete;
    ScratchRuntimeDir& operator=(const ScratchRuntimeDir&) = delete;

private:
    std::string dir_;
};

}  // namespace kavelin
