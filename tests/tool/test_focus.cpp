// The keyboard stays with the window: after each dialog closes, by a key or
// by a button, the window is active again with a sensible widget focused.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <unistd.h>

#include "tests/tool/qtenv.h"
#include "tool/mainwindow.h"

namespace {

namespace fs = std::filesystem;
using kavelintest::WhenModal;

class Focus : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kavelin_focus_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        fs::copy_file(std::string(VORPEX_FIXTURES) + "/corpus/jar/game.jar", dir_ / "game.jar",
                      fs::copy_options::overwrite_existing);
        form_.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    }
    void TearDown() override {
        QDir::setCurrent(QDir::tempPath());
        fs::remove_all(dir_);
    }
    QString Jar() const { return QString::fromStdString((dir_ / "game.jar").string()); }
    // The keyboard reaches the window: active, a widget of it focused, and Tab moves on.
    void ExpectKeyboardIn(QWidget* expected) {
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), &form_);
        EXPECT_EQ(QApplication::focusWidget(), expected)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        if (QWidget* w = QApplication::focusWidget()) {
            QTest::keyClick(w, Qt::Key_Tab);
            EXPECT_NE(QApplication::focusWidget(), w);
        }
    }
    kavelin::TForm1 form_;
    fs::path dir_;
};

// Alt+O, the path typed, Enter: the way that lost the keyboard.
TEST_F(Focus, OpenDialogAcceptedWithEnterGivesTheListTheKeys) {
    form_.Button5->setFocus();
    WhenModal([&](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(Jar());
        QTest::keyClick(edit, Qt::Key_Return);
    });
    // The mnemonic clicks the button a moment later: wait for the open to be done.
    QTest::keyClick(form_.windowHandle(), Qt::Key_O, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_.ListBox1->count() == 10; }, 10000));
    ExpectKeyboardIn(form_.ListBox1);
}

TEST_F(Focus, OpenDialogCancelledGivesTheButtonBack) {
    form_.Button5->setFocus();
    WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    form_.Button5->click();
    ExpectKeyboardIn(form_.Button5);
}

TEST_F(Focus, TargetDirectoryDialogGivesTheButtonBack) {
    for (bool accept : {true, false}) {
        form_.Button6->setFocus();
        WhenModal([&](QWidget* w) {
            auto* dialog = static_cast<QFileDialog*>(w);
            dialog->selectFile(QString::fromStdString(dir_.string()));
            if (accept) static_cast<QDialog*>(dialog)->accept();
            else static_cast<QDialog*>(dialog)->reject();
        });
        form_.Button6->click();
        ExpectKeyboardIn(form_.Button6);
    }
    EXPECT_EQ(form_.Edit2->text(), QString::fromStdString(dir_.string()));
}

}  // namespace
