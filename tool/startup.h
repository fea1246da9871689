// Start-up rules of kavelin that do not need the window.
#pragma once
#include <optional>
#include <QString>
#include <QStringList>

namespace kavelin {

// The command-line rule: exactly one argument that passes the JAR name test.
std::optional<QString> CommandLineJar(const QStringList& args);

// With a JAR to open and no display (neither DISPLAY nor WAYLAND_DISPLAY),
// selects Qt's offscreen platform, unless a platform was chosen already.
// Must run before the QApplication is created.
void ChooseHeadlessPlatform(int argc, char** argv);

}  // namespace kavelin
