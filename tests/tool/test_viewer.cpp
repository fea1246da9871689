// Viewing entries: which ones are shown, handed on or only extracted; the
// overlay's two states; what the clean-up at close takes and what it leaves.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "tests/tool/qtenv.h"
#include "tool/mainwindow.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Records what would be handed to the desktop instead of starting anything.
class ViewerForm : public kavelin::TForm1 {
public:
    void OpenDocument(const QString& path) override { handedOn.append(path); }
    QStringList handedOn;
};

class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("kavelin_view_" + std::to_string(::getpid()) + "_" + info->name());
        fs::create_directories(dir_);
        fs::copy_file(std::string(VORPEX_FIXTURES) + "/corpus/jar/game.jar", dir_ / "game.jar");
        form_ = std::make_unique<ViewerForm>();
        form_->show();
        form_->FileName = QString::fromStdString((dir_ / "game.jar").string());
        ASSERT_TRUE(form_->OpenJar());
        jad_ = Read(dir_ / "game.jad");
    }
    void TearDown() override {
        form_.reset();
        QDir::setCurrent(QDir::tempPath());
        fs::remove_all(dir_);
    }
    void Select(const QString& name) {
        const QList<QListWidgetItem*> items = form_->ListBox1->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << name.toStdString();
        form_->ListBox1->setCurrentItem(items.front());
    }
    void DoubleClick(const QString& name) {
        Select(name);
        QListWidgetItem* item = form_->ListBox1->currentItem();
        form_->ListBox1->scrollToItem(item);
        const QPoint at = form_->ListBox1->visualItemRect(item).center();
        QTest::mouseClick(form_->ListBox1->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(form_->ListBox1->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    std::unique_ptr<ViewerForm> form_;
    fs::path dir_;
    std::string jad_;
};

TEST_F(Viewer, NothingSelectedNothingHappens) {
    form_->ListBox1->setCurrentItem(nullptr);
    form_->ListBox1->clearSelection();
    form_->ListBox1DblClick();
    EXPECT_EQ(form_->windowTitle(), "Kavelin 1.3");
    EXPECT_TRUE(form_->TempFiles.isEmpty());
}

TEST_F(Viewer, TextEntryIsShownOverTheDescriptorAndHiddenAgain) {
    DoubleClick("readme.txt");
    EXPECT_EQ(form_->windowTitle(), "readme.txt");
    EXPECT_EQ(form_->EntryName, "readme.txt");
    ASSERT_EQ(form_->TempFiles.size(), 1);
    const QString path = form_->TempFiles.front();
    EXPECT_FALSE(path.startsWith(QString::fromStdString(dir_.string())));
    ASSERT_TRUE(form_->Memo1->isVisible());
    EXPECT_EQ(form_->Memo1->geometry(), form_->Memo2->geometry());
    // The archive also holds README.TXT, listed first: the exact name is the one shown.
    EXPECT_TRUE(path.endsWith("/readme.txt"));
    EXPECT_EQ(form_->Memo1->toPlainText(), "Lower-case readme of the test MIDlet suite.\n");
    EXPECT_EQ(form_->Button8->text(), "Return to jad");
    EXPECT_EQ(form_->Label4->text(), "View TXT");

    // In this state the button only hides the overlay: nothing is saved.
    form_->Memo2->setPlainText("edited, not saved");
    form_->Button8->click();
    EXPECT_FALSE(form_->Memo1->isVisible());
    EXPECT_EQ(form_->Button8->text(), "&Save changes");
    EXPECT_EQ(form_->Label4->text(), "View JAD");
    EXPECT_EQ(Read(dir_ / "game.jad"), jad_);
    EXPECT_EQ(form_->Memo2->toPlainText(), "edited, not saved");
}

TEST_F(Viewer, TheCoveredDescriptorTakesNoFocusAndNoTyping) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    Select("readme.txt");
    form_->ListBox1->setFocus();
    QTest::keyClick(form_->ListBox1, Qt::Key_Return);
    ASSERT_TRUE(form_->Memo1->isVisible());
    const QString jad = form_->Memo2->toPlainText();
    // Round the whole tab chain and further: the covered box is never reached.
    bool reachedMemo1 = false;
    for (int i = 0; i < 24; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), form_->Memo2) << "after " << i + 1 << " tabs";
        reachedMemo1 |= QApplication::focusWidget() == form_->Memo1;
    }
    EXPECT_TRUE(reachedMemo1);
    form_->Memo2->setFocus();
    EXPECT_FALSE(form_->Memo2->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), "typed");
    EXPECT_EQ(form_->Memo2->toPlainText(), jad);

    // Uncovered, it takes the focus again.
    form_->Button8->click();
    form_->Memo2->setFocus();
    EXPECT_TRUE(form_->Memo2->hasFocus());
}

TEST_F(Viewer, UpperCaseNamesAreOnlyExtracted) {
    DoubleClick("README.TXT");
    EXPECT_FALSE(form_->Memo1->isVisible());
    EXPECT_TRUE(form_->handedOn.isEmpty());
    ASSERT_EQ(form_->TempFiles.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(form_->TempFiles.front()));
    EXPECT_TRUE(form_->TempFiles.front().endsWith("/README.TXT"));
}

TEST_F(Viewer, MediaGoesToTheDesktopAndStaysUntilClose) {
    DoubleClick("res/a.png");
    ASSERT_EQ(form_->handedOn.size(), 1);
    const QString path = form_->handedOn.front();
    EXPECT_TRUE(path.endsWith("/res/a.png"));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(form_->TempFiles, QStringList({path}));
    EXPECT_FALSE(form_->Memo1->isVisible());
    EXPECT_FALSE(fs::exists(dir_ / "res"));
    form_->close();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).path()));
    EXPECT_TRUE(form_->TempFiles.isEmpty());
}

TEST_F(Viewer, CharacterKeysViewArrowsOnlyMove) {
    Select("readme.txt");
    form_->ListBox1->setFocus();
    QTest::keyClick(form_->ListBox1, Qt::Key_Down);
    EXPECT_TRUE(form_->TempFiles.isEmpty());
    Select("icon.png");
    QTest::keyClick(form_->ListBox1, Qt::Key_A);
    EXPECT_EQ(form_->handedOn.size(), 1);
    Select("readme.txt");
    QTest::keyClick(form_->ListBox1, Qt::Key_Return);
    EXPECT_TRUE(form_->Memo1->isVisible());
    EXPECT_EQ(form_->windowTitle(), "readme.txt");
    QTest::keyClick(form_->ListBox1, Qt::Key_Tab);
    EXPECT_EQ(form_->TempFiles.size(), 2);
}

TEST_F(Viewer, CloseDeletesWhatWasViewedAndNothingOfTheUsers) {
    fs::create_directories(dir_ / "res");
    std::ofstream(dir_ / "readme.txt") << "mine";
    std::ofstream(dir_ / "res/a.png") << "mine too";
    DoubleClick("readme.txt");
    DoubleClick("readme.txt");
    DoubleClick("res/a.png");
    ASSERT_EQ(form_->TempFiles.size(), 3);
    EXPECT_EQ(form_->TempFiles[0], form_->TempFiles[1]);
    const QString viewDir = QFileInfo(form_->TempFiles[0]).path();
    form_->close();
    EXPECT_FALSE(QFileInfo::exists(viewDir));
    EXPECT_EQ(Read(dir_ / "readme.txt"), "mine");
    EXPECT_EQ(Read(dir_ / "res/a.png"), "mine too");
    EXPECT_EQ(Read(dir_ / "game.jad"), jad_);
}

TEST_F(Viewer, ViewedFilesOfEveryArchiveStayUntilClose) {
    DoubleClick("README.TXT");
    const QString first = form_->TempFiles.front();
    fs::copy_file(dir_ / "game.jar", dir_ / "again.jar");
    form_->FileName = QString::fromStdString((dir_ / "again.jar").string());
    ASSERT_TRUE(form_->OpenJar());
    DoubleClick("README.TXT");
    ASSERT_EQ(form_->TempFiles.size(), 2);
    EXPECT_NE(form_->TempFiles[1], first);
    EXPECT_TRUE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(form_->TempFiles[1]));
    form_->close();
    EXPECT_FALSE(QFileInfo::exists(first));
}

TEST_F(Viewer, WithoutTheLibraryTextIsNotShown) {
    form_->LibraryPaths = {"/nonexistent/libvorpex.so"};
    DoubleClick("readme.txt");
    EXPECT_FALSE(form_->Memo1->isVisible());
    EXPECT_EQ(form_->Button8->text(), "&Save changes");
    EXPECT_EQ(form_->TempFiles.size(), 1);
    DoubleClick("icon.png");
    EXPECT_EQ(form_->handedOn.size(), 1);  // handed on all the same; nothing opens
}

}  // namespace
