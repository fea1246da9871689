// The main window as laid out: geometry, captions, colours, fonts, dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QHeaderView>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "tests/common/names.h"
#include "tests/tool/qtenv.h"
#include "tool/mainwindow.h"

namespace {

using kavelin::TForm1;

TEST(Form, WindowIsFixedSizeWithoutMaximize) {
    TForm1 form;
    EXPECT_EQ(form.windowTitle(), "Kavelin 1.3");
    EXPECT_EQ(form.size(), QSize(626, 426));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(form.acceptDrops());
    EXPECT_EQ(form.font().pixelSize(), 10);
}

TEST(Form, ControlsSitWhereTheFormPutsThem) {
    TForm1 form;
    const struct {
        QWidget* w;
        QRect r;
    } controls[] = {
        {form.ListBox1, {8, 94, 267, 323}},  {form.Edit1, {99, 13, 412, 21}},
        {form.Edit2, {99, 46, 412, 21}},     {form.Button4, {533, 397, 84, 20}},
        {form.Button5, {10, 14, 85, 20}},    {form.Button6, {10, 47, 84, 20}},
        {form.Memo2, {283, 94, 334, 281}},   {form.Button8, {532, 74, 85, 20}},
        {form.Memo1, {368, 72, 97, 17}},
    };
    for (const auto& c : controls) EXPECT_EQ(c.w->geometry(), c.r) << c.w->metaObject()->className();
    // The check box stays at its place, a few pixels to the left at most, as
    // wide as its whole caption needs.
    EXPECT_NEAR(form.CheckBox1->x(), 520, 8);
    EXPECT_EQ(form.CheckBox1->y(), 32);
    EXPECT_EQ(form.CheckBox1->height(), 17);
    EXPECT_GE(form.CheckBox1->width(), 97);
    EXPECT_GE(form.CheckBox1->width(), form.CheckBox1->sizeHint().width()) << "caption cut";
    EXPECT_LE(form.CheckBox1->geometry().right(), form.width() - 1);
    EXPECT_FALSE(form.CheckBox1->geometry().intersects(form.Edit1->geometry()));
    EXPECT_FALSE(form.CheckBox1->geometry().intersects(form.Button8->geometry()));

    const struct {
        QLabel* l;
        QPoint at;
        const char* text;
    } labels[] = {
        {form.Label1, {20, 20}, "Zip File"}, {form.Label3, {11, 79}, "Tree of JAR file"},
        {form.Label4, {283, 80}, "View JAD"}, {form.Label5, {283, 377}, ""},
        {form.Label2, {283, 393}, ""},       {form.Label6, {283, 409}, ""},
        {form.Label7, {421, 377}, ""},       {form.Label8, {421, 393}, ""},
    };
    for (const auto& c : labels) {
        EXPECT_EQ(c.l->pos(), c.at) << c.text;
        EXPECT_EQ(c.l->text(), c.text);
        EXPECT_EQ(c.l->font().bold(), c.l != form.Label1) << c.text;
        if (c.l == form.Label3 || c.l == form.Label4) {
            EXPECT_EQ(c.l->font().pixelSize(), 11);
        } else if (c.l != form.Label1) {
            // The statistics: one size, the form's or a little smaller so that ten digits fit.
            EXPECT_EQ(c.l->font().pixelSize(), form.Label5->font().pixelSize()) << c.text;
            EXPECT_GE(c.l->font().pixelSize(), 8) << c.text;
            EXPECT_LE(c.l->font().pixelSize(), 11) << c.text;
        }
    }
}

TEST(Form, CaptionsColoursAndSettings) {
    TForm1 form;
    EXPECT_EQ(form.Button4->text(), "E&xit");
    EXPECT_EQ(form.Button5->text(), "&Open JAR");
    EXPECT_EQ(form.Button6->text(), "&Target Directory");
    EXPECT_EQ(form.Button8->text(), "&Save changes");
    EXPECT_EQ(form.CheckBox1->text(), "Asociate jar files");
    EXPECT_EQ(form.ListBox1->toolTip(), "Double click or ENTER - view file");
    EXPECT_EQ(form.Edit1->palette().color(QPalette::Base), QColor(255, 255, 221));
    EXPECT_EQ(form.Edit2->palette().color(QPalette::Base), QColor(213, 255, 213));
    EXPECT_EQ(form.ListBox1->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(form.Memo2->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(form.Memo2->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_FALSE(form.Memo2->isReadOnly());
    EXPECT_TRUE(form.Memo1->isHidden());
    EXPECT_EQ(form.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    form.ListBox1->addItem("META-INF/MANIFEST.MF");
    EXPECT_EQ(form.ListBox1->sizeHintForRow(0), 13);
}

TEST(Form, IconAndCaptionsThatKeepOffTheEdges) {
    TForm1 form;
    EXPECT_FALSE(form.windowIcon().isNull());
    EXPECT_FALSE(form.windowIcon().availableSizes().isEmpty());
    for (QPushButton* b : {form.Button4, form.Button5, form.Button6, form.Button8}) {
        QString caption = b->text();
        caption.remove('&');
        EXPECT_LE(b->fontMetrics().horizontalAdvance(caption) + 10, b->width()) << caption.toStdString();
        EXPECT_GE(b->font().pixelSize(), 8) << caption.toStdString();
    }
}

TEST(Form, OpenDialogColumnsShowWholeSizes) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kavelin_columns_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "game.jar") << std::string(879, 'x');
    TForm1 form;
    form.show();
    QFileDialog* dialog = form.OpenDialog();
    dialog->setDirectory(QString::fromStdString(dir.string()));
    dialog->setViewMode(QFileDialog::Detail);
    dialog->show();
    auto* tree = dialog->findChild<QTreeView*>("treeView");
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) == 1; }, 5000));
    QApplication::processEvents();
    for (int column = 1; column < tree->header()->count(); ++column) {
        if (tree->header()->isSectionHidden(column)) continue;
        const QModelIndex cell = tree->model()->index(0, column, tree->rootIndex());
        const QString text = cell.data().toString();
        EXPECT_GE(tree->columnWidth(column), tree->fontMetrics().horizontalAdvance(text)) << text.toStdString();
    }
    dialog->hide();
    fs::remove_all(dir);
}

TEST(Form, TabLeavesTheTextBoxes) {
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    for (QPlainTextEdit* box : {form.Memo2, form.Memo1}) {
        box->show();
        box->setPlainText("MIDlet-Name: Game");
        box->setFocus();
        ASSERT_TRUE(box->hasFocus());
        QTest::keyClick(box, Qt::Key_Tab);
        EXPECT_EQ(box->toPlainText(), "MIDlet-Name: Game");
        EXPECT_FALSE(box->hasFocus());
        if (box == form.Memo2) {
            EXPECT_EQ(QApplication::focusWidget(), form.Button8);
        }
    }
}

// Statistics of a file that is not a ZIP archive: its size stands in every number.
class Statistics : public ::testing::TestWithParam<uintmax_t> {};

TEST_P(Statistics, NeverOverlapAndNeverCutWithoutASign) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kavelin_stats_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string name = "a_suite_with_a_really_long_name_that_no_label_can_hold_" + std::string(40, 'x') + ".jar";
    { std::ofstream(dir / name) << "x"; }
    fs::resize_file(dir / name, GetParam());
    TForm1 form;
    form.FileName = QString::fromStdString((dir / name).string());
    form.ListJar();
    fs::remove_all(dir);

    const QString size = QString::number(GetParam());
    const struct {
        QLabel* l;
        QPoint at;
        QString full;
    } labels[] = {
        {form.Label5, {283, 377}, "Compressed:  " + size},
        {form.Label2, {283, 393}, "Files: -12"},
        {form.Label6, {283, 409}, "File Name: " + QString::fromStdString(name)},
        {form.Label7, {421, 377}, "Real Size:  " + size},
        {form.Label8, {421, 393}, "Comp Ratio: 0%"},
    };
    for (const auto& a : labels) {
        SCOPED_TRACE(a.full.toStdString());
        EXPECT_EQ(a.l->pos(), a.at);
        EXPECT_TRUE(form.rect().contains(a.l->geometry()));
        EXPECT_LE(a.l->fontMetrics().horizontalAdvance(a.l->text()), a.l->contentsRect().width());
        if (a.l->text() != a.full) {
            EXPECT_TRUE(a.l->text().contains(QChar(0x2026)));
            EXPECT_EQ(a.l->toolTip(), a.full);
        }
        for (const auto& b : labels) {
            if (a.l != b.l) {
                EXPECT_FALSE(a.l->geometry().intersects(b.l->geometry())) << b.full.toStdString();
            }
        }
        for (const QWidget* w : {static_cast<QWidget*>(form.Button4), static_cast<QWidget*>(form.Memo2),
                                 static_cast<QWidget*>(form.ListBox1)})
            EXPECT_FALSE(a.l->geometry().intersects(w->geometry())) << w->metaObject()->className();
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Statistics, ::testing::Values(1900416u, 2147483647u, 9999999999u),
                         testcommon::CaseNames([](uintmax_t n) { return std::to_string(n); }));

// Up to ten digits the numbers show whole, all rows in the one size whatever the value.
TEST(Form, TenDigitStatisticsShowWholeInOneSize) {
    TForm1 form;
    const int px = form.Label5->font().pixelSize();
    for (const qint64 value : {qint64(7), qint64(12345678), qint64(123456789), qint64(9999999999)}) {
        form.RealTotal = value;
        form.EntryCount = 65535;
        form.ShowStatistics();
        EXPECT_EQ(form.Label7->text(), "Real Size:  " + QString::number(value));
        for (QLabel* l : {form.Label5, form.Label2, form.Label6, form.Label7, form.Label8})
            EXPECT_EQ(l->font().pixelSize(), px) << value;
    }
    const QFontMetrics m(form.Label5->font());
    EXPECT_LE(m.horizontalAdvance("Compressed:  9999999999"), form.Label5->width());
}

TEST(Form, OpenDialogTitleAndFilter) {
    TForm1 form;
    QFileDialog* dialog = form.OpenDialog();
    EXPECT_EQ(dialog->windowTitle(), "Select JAR archive to open");
    EXPECT_EQ(dialog->nameFilters(), QStringList({"JAR files (*.zip *.jar *.zpa)", "All files (*)"}));
    EXPECT_EQ(dialog->selectedNameFilter(), "JAR files (*.zip *.jar *.zpa)");
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
}

TEST(Form, ExitClosesTheWindow) {
    TForm1 form;
    form.show();
    ASSERT_TRUE(form.isVisible());
    form.Button4->click();
    EXPECT_FALSE(form.isVisible());
}

}  // namespace
