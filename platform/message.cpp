#include "platform/message.h"

#include <cstdio>
#include <string>

#ifdef VORPEX_HAVE_QT
#include <QApplication>
#include <QMessageBox>
#include <QString>
#endif

namespace platform {

namespace {

MsgAnswer Headless(std::string_view caption, std::string_view text, MsgButtons buttons) {
    std::string line;
    line.reserve(caption.size() + text.size() + 3);
    line.append(caption).append(": ").append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
}

}  // namespace

bool GuiRunning() {
#ifdef VORPEX_HAVE_QT
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    const QString name = QGuiApplication::platformName();
    return name != QLatin1String("offscreen") && name != QLatin1String("minimal");
#else
    return false;
#endif
}

MsgAnswer MessageBox(std::string_view caption, std::string_view text, MsgButtons buttons,
                     MsgIcon icon, void* owner) {
#ifdef VORPEX_HAVE_QT
    if (GuiRunning()) {
        QMessageBox box(static_cast<QWidget*>(owner));
        box.setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
        box.setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        switch (icon) {
            case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
            case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
            case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
            case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
            case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
        }
        if (buttons == MsgButtons::YesNo) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::No);
            return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return MsgAnswer::Ok;
    }
#else
    (void)icon;
    (void)owner;
#endif
    return Headless(caption, text, buttons);
}

}  // namespace platform
