// One QApplication on the offscreen platform for every test of the program.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

namespace kavelintest {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = new QApplication(argc_, argv_);
        // The association check at start-up reads the XDG files: never the real home's.
        home_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", home_->filePath("data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home_->filePath("config").toLocal8Bit());
    }
    void TearDown() override {
        delete app_;
        home_.reset();
    }

private:
    int argc_ = 1;
    char arg0_[8] = "kavelin";
    char* argv_[2] = {arg0_, nullptr};
    QApplication* app_ = nullptr;
    std::unique_ptr<QTemporaryDir> home_;
};

inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs act on the next modal dialog once it is up (dialogs block in exec()).
inline void WhenModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start(5);
}

}  // namespace kavelintest

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
