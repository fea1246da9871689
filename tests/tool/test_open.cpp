// The three ways an archive reaches the window, and what the window shows after.
#include <gtest/gtest.h>

#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "tests/tool/qtenv.h"
#include "tests/tool/zipwriter.h"
#include "tool/mainwindow.h"
#include "tool/zipdir/unzip.h"

namespace {

namespace fs = std::filesystem;
using kavelintest::WhenModal;

// Records every open, then opens as the window does.
class RecordingForm : public kavelin::TForm1 {
public:
    bool OpenJar() override {
        opened.append(FileName);
        return TForm1::OpenJar();
    }
    QStringList opened;
};

class Open : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("kavelin_open_" + std::to_string(::getpid()) + "_" + info->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Extracting moves the current directory to the archive's: leave the one about to go.
        QDir::setCurrent(QDir::tempPath());
        fs::remove_all(dir_);
    }
    QString Copy(const std::string& corpus, const std::string& as) {
        fs::copy_file(std::string(VORPEX_FIXTURES) + "/corpus/" + corpus, dir_ / as);
        return Path(as);
    }
    QString Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return Path(name);
    }
    QString Path(const std::string& name) const { return QString::fromStdString((dir_ / name).string()); }
    QString Dir() const { return QString::fromStdString(dir_.string()); }

    static QStringList Items(const QListWidget* list) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i) items.append(list->item(i)->text());
        return items;
    }
    // The five statistics labels in screen order.
    static QStringList Statistics(const kavelin::TForm1& f) {
        return {f.Label5->text(), f.Label2->text(), f.Label6->text(), f.Label7->text(), f.Label8->text()};
    }

    fs::path dir_;
};

const QStringList kGameEntries = {"META-INF/", "META-INF/MANIFEST.MF", "README.TXT", "game/",
                                  "game/Main.class", "game/Util.class", "icon.png", "readme.txt",
                                  "res/", "res/a.png"};

TEST_F(Open, CommandLineJarIsListedAndTheWindowCloses) {
    RecordingForm form;
    form.show();
    const QString jar = Copy("jar/game.jar", "Game.JaR");
    EXPECT_EQ(form.odczyt_pliku({jar}), 0);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.opened, QStringList({jar}));
    EXPECT_EQ(form.Edit1->text(), jar);
    EXPECT_EQ(form.Edit2->text(), Dir());
    EXPECT_EQ(form.ArchiveName, "/Game.JaR");
    EXPECT_EQ(Items(form.ListBox1), kGameEntries);
    EXPECT_EQ(Statistics(form), QStringList({"Compressed:  2133", "Files: 10", "File Name: Game.JaR",
                                             "Real Size:  1422", "Comp Ratio: 30%"}));
    EXPECT_EQ(form.ArchiveSizeText, "2133");
    EXPECT_EQ(form.EntryCount, 10);
    EXPECT_EQ(form.RealTotal, 1422);
    EXPECT_EQ(form.CompressedTotal, 1005);
}

TEST_F(Open, OtherCommandLinesOpenNothing) {
    const QString jar = Copy("jar/game.jar", "game.jar");
    const QString zip = Copy("jar/game.jar", "game.zip");
    for (const QStringList& args : {QStringList(), QStringList({zip}), QStringList({jar, jar}),
                                    QStringList({Path("x.jar/readme")}), QStringList({jar + " "})}) {
        RecordingForm form;
        EXPECT_EQ(form.odczyt_pliku(args), std::nullopt) << args.join(' ').toStdString();
        EXPECT_TRUE(form.opened.isEmpty());
        EXPECT_EQ(form.ListBox1->count(), 0);
        EXPECT_TRUE(form.Edit1->text().isEmpty());
    }
}

TEST_F(Open, CommandLineFailureGivesStatusOne) {
    RecordingForm form;
    EXPECT_EQ(form.odczyt_pliku({Path("missing.jar")}), 1);
    EXPECT_EQ(form.odczyt_pliku({Copy("zip/empty_archive.zip", "empty.jar")}), 1);
}

TEST_F(Open, NonZipFileShowsItsSizeAndTheResultCode) {
    RecordingForm form;
    EXPECT_EQ(form.odczyt_pliku({Write("notzip.jar", std::string(1234, 't'))}), 1);
    EXPECT_EQ(form.ListBox1->count(), 0);
    EXPECT_EQ(Statistics(form), QStringList({"Compressed:  1234", "Files: -12", "File Name: notzip.jar",
                                             "Real Size:  1234", "Comp Ratio: 0%"}));
}

TEST_F(Open, TotalsPast2GiBAreShownWhole) {
    // The central directory states 3000000281 bytes; the data itself is small.
    const QString jar = Path("big.jar");
    kavelintest::WriteStoredZip(jar.toStdString(), {{"a.bin", "aaaaaaaaaa"}, {"b.bin", std::string(20, 'b')}},
                                {2000000000u, 1000000281u});
    RecordingForm form;
    form.FileName = jar;
    form.ListJar();
    EXPECT_EQ(form.RealTotal, 3000000281);
    EXPECT_EQ(form.CompressedTotal, 30);
    EXPECT_EQ(form.Label7->text(), "Real Size:  3000000281");
    EXPECT_EQ(form.Label8->text(), "Comp Ratio: 100%");
    // Half of it packed: half saved, where 32 bits would have wrapped to a negative total.
    EXPECT_EQ(kavelin::CompressionRatio64(1500000140, 3000000281), 51);
    EXPECT_EQ(kavelin::CompressionRatio64(3000000281, 3000000281), 0);
    EXPECT_EQ(kavelin::CompressionRatio64(5, 0), 0);
}

TEST_F(Open, BareNameIsTakenFromTheCurrentDirectory) {
    Copy("jar/game.jar", "game.jar");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Dir()));
    RecordingForm form;
    EXPECT_EQ(form.odczyt_pliku({"game.jar"}), 0);
    QDir::setCurrent(before);
    EXPECT_EQ(form.Edit1->text(), Path("game.jar"));
    EXPECT_EQ(form.Edit2->text(), Dir());
    EXPECT_EQ(form.Label6->text(), "File Name: game.jar");
}

TEST_F(Open, SecondOpenReplacesEverything) {
    RecordingForm form;
    form.odczyt_pliku({Copy("jar/game.jar", "game.jar")});
    form.Memo2->setPlainText("edited");
    fs::create_directories(dir_ / "sub");
    form.odczyt_pliku({Copy("zip/stored.zip", "sub/other.jar")});
    EXPECT_EQ(Items(form.ListBox1), QStringList({"small.txt", "text.txt", "x90.bin"}));
    EXPECT_TRUE(form.Memo2->toPlainText().isEmpty());
    EXPECT_EQ(form.Edit2->text(), Path("sub"));
    EXPECT_EQ(form.Label2->text(), "Files: 3");
}

TEST_F(Open, DosNamesAreShownFromCodePage437) {
    RecordingForm form;
    form.odczyt_pliku({Copy("zip/name_cp437.zip", "dos.jar")});
    EXPECT_EQ(Items(form.ListBox1), QStringList({QString::fromUtf8("caf\u00e9_M\u00fcller.txt"), "plain.txt"}));
    form.odczyt_pliku({Copy("zip/name_utf8_flag.zip", "utf8.jar")});
    EXPECT_EQ(Items(form.ListBox1).front(), QString::fromUtf8("na\u00efve_\u65e5\u672c\u8a9e.txt"));
}

// A drag enters the window at a point and is dropped there, as a file
// manager does it. The window system hands it to the control under the point
// when that takes drops, else to the nearest parent that does.
bool Drop(QWidget& window, const QList<QUrl>& urls, QPoint at = QPoint(20, 200), const QString& text = QString()) {
    QWidget* target = window.childAt(at);
    while (target != nullptr && target != &window && !target->acceptDrops()) target = target->parentWidget();
    if (target == nullptr) target = &window;
    const QPoint local = target->mapFrom(&window, at);
    QMimeData mime;
    if (!urls.isEmpty()) mime.setUrls(urls);
    if (!text.isEmpty()) mime.setText(text);
    QDragEnterEvent enter(local, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(local, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(local), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

TEST_F(Open, DroppedJarsOpenInTurnOthersAreIgnored) {
    RecordingForm form;
    const QString a = Copy("jar/game.jar", "a.jar");
    const QString b = Write("b.txt", "text");
    const QString c = Copy("zip/stored.zip", "c.JAR");
    Drop(form, {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c),
                QUrl("https://example.invalid/d.jar")});
    EXPECT_EQ(form.opened, QStringList({a, c}));
    EXPECT_EQ(form.Edit1->text(), c);
    EXPECT_EQ(Items(form.ListBox1), QStringList({"small.txt", "text.txt", "x90.bin"}));
    EXPECT_EQ(form.Label6->text(), "File Name: c.JAR");
}

TEST_F(Open, FilesDroppedOnATextFieldOpenAsAnywhereElse) {
    const QString jar = Copy("jar/game.jar", "game.jar");
    RecordingForm form;
    form.show();
    for (QWidget* field : {static_cast<QWidget*>(form.Edit1), static_cast<QWidget*>(form.Edit2),
                           static_cast<QWidget*>(form.Memo2), static_cast<QWidget*>(form.ListBox1)}) {
        SCOPED_TRACE(field->metaObject()->className());
        form.opened.clear();
        ASSERT_TRUE(Drop(form, {QUrl::fromLocalFile(jar)}, field->geometry().center()));
        EXPECT_EQ(form.opened, QStringList({jar}));
        EXPECT_EQ(form.Edit1->text(), jar);
        EXPECT_EQ(form.Edit2->text(), Dir());
        EXPECT_TRUE(form.Memo2->toPlainText().startsWith("Manifest-Version: 1.0\n"));
    }
    // Text that is not a file still goes where it is dropped.
    form.Memo2->clear();
    EXPECT_TRUE(Drop(form, {}, form.Memo2->geometry().center(), "MIDlet-Icon: /icon.png"));
    EXPECT_EQ(form.Memo2->toPlainText(), "MIDlet-Icon: /icon.png");
    EXPECT_EQ(form.opened.size(), 1);
}

TEST_F(Open, DroppedNamesAreCutAt2048Characters) {
    RecordingForm form;
    // Cut at 2048 characters the first name ends in ".jar"; the second loses its "r".
    const QString cutToJar = "/" + QString(2043, 'x') + ".jar" + "/rest";
    const QString cutInside = "/" + QString(2044, 'y') + ".jar";
    Drop(form, {QUrl::fromLocalFile(cutToJar), QUrl::fromLocalFile(cutInside)});
    ASSERT_EQ(form.opened.size(), 1);
    EXPECT_EQ(form.opened.front(), cutToJar.left(2048));
}

TEST_F(Open, OpenButtonListsTheChosenFile) {
    RecordingForm form;
    const QString jar = Copy("jar/game.jar", "game.jar");
    WhenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(jar);
        static_cast<QDialog*>(dialog)->accept();
    });
    form.Button5Click();
    EXPECT_EQ(form.opened, QStringList({jar}));
    EXPECT_EQ(form.ListBox1->count(), 10);
}

TEST_F(Open, TargetDirectoryTakesANewNameWithoutCreatingIt) {
    RecordingForm form;
    form.Edit2->setText("before");
    const QString wanted = Path("not/yet/there");
    WhenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Select Directory");
        EXPECT_EQ(dialog->directory().absolutePath(), QDir::currentPath());
        // Typed into the name field, as a person would.
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        edit->setText(wanted);
        static_cast<QDialog*>(dialog)->accept();
    });
    form.Button6Click();
    EXPECT_EQ(form.Edit2->text(), wanted);
    EXPECT_FALSE(fs::exists(dir_ / "not"));

    fs::create_directories(dir_ / "exists");
    WhenModal([&](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        dialog->selectFile(Path("exists"));
        static_cast<QDialog*>(dialog)->accept();
    });
    form.Button6Click();
    EXPECT_EQ(form.Edit2->text(), Path("exists"));

    WhenModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    form.Button6Click();
    EXPECT_EQ(form.Edit2->text(), Path("exists"));
}

}  // namespace
