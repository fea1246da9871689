// The main window as laid out: geometry, captions, colours, fonts, dialogs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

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
        {form.CheckBox1, {520, 32, 97, 17}}, {form.Memo1, {368, 72, 97, 17}},
    };
    for (const auto& c : controls) EXPECT_EQ(c.w->geometry(), c.r) << c.w->metaObject()->className();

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
        if (c.l != form.Label1) {
            EXPECT_EQ(c.l->font().pixelSize(), 11);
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
