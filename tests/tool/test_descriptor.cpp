// Descriptor building: the text rules, the path rule, saving, and what is left on disk.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "tests/tool/qtenv.h"
#include "tests/tool/zipwriter.h"
#include "tool/binding.h"
#include "tool/descriptor.h"
#include "tool/mainwindow.h"

namespace {

namespace fs = std::filesystem;
using kavelin::EntryKind;

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DescriptorText, LineBreaksBecomeCrLfAndZeroEndsTheText) {
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nb", "a\r\nb"},
        {"a\rb\r", "a\r\nb\r\n"},
        {"a\r\r\nb\n\r", "a\r\n\r\nb\r\n\r\n"},
        {QByteArray("a\nb\0c\nd", 7), "a\r\nb"},
        {QByteArray("\0a", 2), ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kavelin::NormalizeLineBreaks(c.in), c.out) << c.in.toStdString();
}

TEST(DescriptorText, AppendedLinesFollowTheEndOfTheText) {
    const struct {
        QString text, out;
    } cases[] = {
        {"", "X\r\nY\r\n"},
        {"a\r\n", "a\r\nX\r\nY\r\n"},
        {"a\r\n\r\n", "a\r\n\r\nX\r\nY\r\n"},
        {"a", "a\r\nX\r\nY"},
    };
    for (const auto& c : cases) {
        QString text = c.text;
        kavelin::AppendLine(text, "X");
        kavelin::AppendLine(text, "Y");
        EXPECT_EQ(text, c.out);
    }
}

TEST(DescriptorText, EditorRoundTripKeepsEveryByte) {
    const QByteArray cases[] = {"a\r\nb\r\n", "a\r\n\r\n", "x", "", "caf\xc3\xa9 \xc2\xa0nbsp\r\n", "caf\xe9\r\n",
                                "tab\there \xe2\x80\xa8 ls\r\n", "\xef\xbb\xbf" "Bom: 1\r\n"};
    for (const QByteArray& bytes : cases) {
        bool latin1 = false;
        const QString text = kavelin::DecodeText(bytes, latin1);
        QPlainTextEdit edit;
        edit.setPlainText(kavelin::ToEditorText(text));
        EXPECT_EQ(kavelin::EncodeText(kavelin::FromEditorRawText(edit.document()->toRawText()), latin1), bytes)
            << bytes.toStdString();
    }
}

TEST(DescriptorText, PathTakesTheLastCharacterAsD) {
    EXPECT_EQ(kavelin::DescriptorPath("/apps", "/game.jar"), "/apps/game.jad");
    EXPECT_EQ(kavelin::DescriptorPath("/apps", "/GAME.JAR"), "/apps/GAME.JAd");
    EXPECT_EQ(kavelin::DescriptorPath("/apps", "/Game.JaR"), "/apps/Game.Jad");
    EXPECT_EQ(kavelin::DescriptorPath("/x", "/x.zip"), "/x/x.zid");
    EXPECT_EQ(kavelin::DescriptorPath("", "/game.jar"), "/game.jad");
    EXPECT_EQ(kavelin::DescriptorPath("/apps", ""), "/apps");
}

TEST(DescriptorText, FileErrorsNameTheFile) {
    bool latin1 = false;
    try {
        kavelin::LoadTextFile("/nonexistent/readme.txt", "\"readme.txt\" of \"/x/game.jar\"", latin1);
        ADD_FAILURE() << "loaded a missing file";
    } catch (const kavelin::EFileError& e) {
        EXPECT_STREQ(e.what(), "Cannot open file \"readme.txt\" of \"/x/game.jar\": No such file or directory.");
    }
}

TEST(ViewerRules, KindByThirdLastCharacter) {
    const struct {
        const char* name;
        EntryKind kind;
    } cases[] = {
        {"readme.txt", EntryKind::Text},   {"README.TXT", EntryKind::ExtractOnly},
        {"icon.png", EntryKind::OpenWithApplication}, {"s.mid", EntryKind::OpenWithApplication},
        {"s.mmf", EntryKind::OpenWithApplication},    {"s.wav", EntryKind::OpenWithApplication},
        {"ICON.PNG", EntryKind::ExtractOnly},          {"a.class", EntryKind::ExtractOnly},
        {"tx", EntryKind::ExtractOnly},                {"txt", EntryKind::Text},
        {"", EntryKind::ExtractOnly},                  {"dir/", EntryKind::ExtractOnly},
    };
    for (const auto& c : cases) EXPECT_EQ(kavelin::KindOf(c.name), c.kind) << c.name;
}

TEST(ViewerRules, ExtractedPathDropsWhatCannotBeWritten) {
    EXPECT_EQ(kavelin::ExtractedPath("/t", "res/a.png"), "/t/res/a.png");
    EXPECT_EQ(kavelin::ExtractedPath("/t", "res\\a.png"), "/t/res/a.png");
    EXPECT_EQ(kavelin::ExtractedPath("/t", "/abs/../x//./y"), "/t/abs/x/y");
    EXPECT_EQ(kavelin::ExtractedPath("/t", "C:/x"), "/t/x");
}

class Descriptor : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("kavelin_jad_" + std::to_string(::getpid()) + "_" + info->name());
        fs::create_directories(dir_ / "tmp");
        // Private directories land here, so the test sees whether any is left.
        oldTmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", (dir_ / "tmp").string().c_str());
    }
    void TearDown() override {
        if (oldTmp_.isNull()) qunsetenv("TMPDIR");
        else qputenv("TMPDIR", oldTmp_);
        QDir::setCurrent(QDir::tempPath());
        fs::remove_all(dir_);
    }
    QString Copy(const std::string& corpus, const std::string& as) {
        fs::create_directories((dir_ / as).parent_path());
        fs::copy_file(std::string(VORPEX_FIXTURES) + "/corpus/" + corpus, dir_ / as);
        return Q(dir_ / as);
    }
    static QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }
    static std::string Expected(const std::string& name) {
        return Read(std::string(VORPEX_FIXTURES) + "/corpus/jar/" + name);
    }
    // No private directory of ours is left behind.
    bool TempIsEmpty() const {
        for (const auto& e : fs::directory_iterator(dir_ / "tmp"))
            if (e.path().filename().string().starts_with("kavelin-")) return false;
        return true;
    }

    fs::path dir_;
    QByteArray oldTmp_;
};

TEST_F(Descriptor, CorpusManifestsGiveTheExpectedDescriptors) {
    const struct {
        const char* jar;
        const char* expected;
    } cases[] = {
        {"game.jar", "game.expected.jad"},           {"game_crlf.jar", "game_crlf.expected.jad"},
        {"game_lf.jar", "game_lf.expected.jad"},     {"game_nofinal.jar", "game_nofinal.expected.jad"},
        {"game_emptylast.jar", "game_emptylast.expected.jad"}, {"GAME.JAR", "GAME.expected.jad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jar);
        std::string jad = c.jar;
        jad.back() = 'd';
        std::ofstream(dir_ / jad) << "an older descriptor";
        kavelin::TForm1 form;
        form.FileName = Copy(std::string("jar/") + c.jar, c.jar);
        EXPECT_TRUE(form.OpenJar());
        const std::string expected = Expected(c.expected);
        EXPECT_EQ(Read(dir_ / jad), expected);
        EXPECT_EQ(form.Memo2->toPlainText(), kavelin::ToEditorText(QString::fromStdString(expected)));
        EXPECT_TRUE(TempIsEmpty());
        EXPECT_EQ(form.Warnings, QStringList());
        EXPECT_TRUE(form.WarningLabel->isHidden());
    }
    EXPECT_FALSE(fs::exists(dir_ / "META-INF"));
    EXPECT_FALSE(fs::exists(dir_ / "meta-inf"));
}

TEST_F(Descriptor, MadeManifestsFollowTheSameRules) {
    const struct {
        const char* entry;
        std::string manifest;
        std::string head;  // the descriptor up to the size line
        bool finalBreak;
    } cases[] = {
        {"META-INF/MANIFEST.MF", "A: 1\rB: 2\r", "A: 1\r\nB: 2\r\n", true},
        {"META-INF/MANIFEST.MF", std::string("A: 1\nB\0junk\n", 12), "A: 1\r\nB", false},
        {"META-INF/MANIFEST.MF", "", "", true},
        {"META-INF/MANIFEST.MF", "N: caf\xe9\r\n", "N: caf\xe9\r\n", true},
        {"META-INF/MANIFEST.MF", "N: caf\xc3\xa9\r\n", "N: caf\xc3\xa9\r\n", true},
        {"meta-inf/manifest.mf", "Lower: case", "Lower: case", false},
        {"Meta-Inf\\Manifest.MF", "Dos: name\r\n", "Dos: name\r\n", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        const std::string name = "made" + std::to_string(n++) + ".jar";
        kavelintest::WriteStoredZip((dir_ / name).string(), {{c.entry, c.manifest}, {"a.class", "code"}});
        kavelin::TForm1 form;
        form.FileName = Q(dir_ / name);
        ASSERT_TRUE(form.OpenJar());
        const std::string size = std::to_string(fs::file_size(dir_ / name));
        const std::string expected =
            c.finalBreak ? c.head + "MIDlet-Jar-Size: " + size + "\r\nMIDlet-Jar-URL: " + name + "\r\n"
                         : c.head + "\r\nMIDlet-Jar-Size: " + size + "\r\nMIDlet-Jar-URL: " + name;
        std::string jad = name;
        jad.back() = 'd';
        EXPECT_EQ(Read(dir_ / jad), expected);
        EXPECT_TRUE(TempIsEmpty());
    }
}

TEST_F(Descriptor, WarningsShowBesideTheTextAndFollowWhatIsSaved) {
    const std::string manifest =
        "MIDlet-Name: Game\r\nMIDlet-Version: 1.0b\r\nMIDlet-1: Game, /icon.png, game.Main\r\n";
    kavelintest::WriteStoredZip((dir_ / "warn.jar").string(),
                                {{"META-INF/MANIFEST.MF", manifest}, {"icon.png", "png"}, {"game/Main.class", "code"}});
    kavelin::TForm1 form;
    form.show();
    form.FileName = Q(dir_ / "warn.jar");
    ASSERT_TRUE(form.OpenJar());
    // The descriptor itself is written as ever.
    EXPECT_EQ(Read(dir_ / "warn.jad"), manifest + "MIDlet-Jar-Size: " +
                                           std::to_string(fs::file_size(dir_ / "warn.jar")) +
                                           "\r\nMIDlet-Jar-URL: warn.jar\r\n");
    const QStringList expected = {"line 2: MIDlet-Version \"1.0b\" is not major.minor[.micro] in numbers",
                                  "MIDlet-Vendor is missing", "MicroEdition-Profile is missing",
                                  "MicroEdition-Configuration is missing"};
    EXPECT_EQ(form.Warnings, expected);
    ASSERT_TRUE(form.WarningLabel->isVisible());
    EXPECT_TRUE(form.WarningLabel->text().startsWith("4 warnings: line 2: MIDlet-Version"));
    EXPECT_LE(form.WarningLabel->fontMetrics().horizontalAdvance(form.WarningLabel->text()),
              form.WarningLabel->width());
    for (const QString& w : expected) EXPECT_TRUE(form.WarningLabel->toolTip().contains(w)) << w.toStdString();
    // In free space: it covers nothing, whichever caption Label4 has.
    EXPECT_TRUE(form.rect().contains(form.WarningLabel->geometry()));
    for (const char* caption : {"View JAD", "View TXT"}) {
        form.Label4->setText(caption);
        form.Label4->adjustSize();
        for (const QWidget* w : form.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (w != form.WarningLabel && w->isVisible()) {
                EXPECT_FALSE(w->geometry().intersects(form.WarningLabel->geometry())) << w->metaObject()->className();
            }
        }
    }

    // Saving a sound text clears them; saving a broken one brings them back.
    form.Memo2->setPlainText("MIDlet-Name: Game\nMIDlet-Vendor: Example\nMIDlet-Version: 1.0\n"
                             "MIDlet-1: Game, /icon.png, game.Main\nMicroEdition-Profile: MIDP-2.0\n"
                             "MicroEdition-Configuration: CLDC-1.1");
    form.Button8Click();
    EXPECT_EQ(form.Warnings, QStringList());
    EXPECT_FALSE(form.WarningLabel->isVisible());
    form.Memo2->setPlainText(form.Memo2->toPlainText() + "\nMIDlet-Name: Again");
    form.Button8Click();
    EXPECT_EQ(form.Warnings, QStringList({"line 7: MIDlet-Name again (first on line 1)"}));
    EXPECT_TRUE(form.WarningLabel->text().startsWith("Warning: line 7: MIDlet-Name"));
    EXPECT_TRUE(form.WarningLabel->toolTip().endsWith("\nline 7: MIDlet-Name again (first on line 1)"));
}

TEST_F(Descriptor, NoManifestMeansNoDescriptor) {
    kavelin::TForm1 form;
    form.FileName = Copy("jar/game_nomanifest.jar", "game_nomanifest.jar");
    try {
        form.OpenJar();
        ADD_FAILURE() << "opened without a manifest";
    } catch (const kavelin::EFileError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("meta-inf/manifest.mf"), std::string::npos) << what;
        EXPECT_NE(what.find((dir_ / "game_nomanifest.jar").string()), std::string::npos) << what;
    }
    EXPECT_FALSE(fs::exists(dir_ / "game_nomanifest.jad"));
    EXPECT_EQ(form.ListBox1->count(), 8);
    EXPECT_EQ(form.Label2->text(), "Files: 8");
    EXPECT_TRUE(form.Memo2->toPlainText().isEmpty());
    EXPECT_TRUE(TempIsEmpty());
    // The command-line road reports it and gives status 1.
    kavelin::TForm1 again;
    EXPECT_EQ(again.odczyt_pliku({Q(dir_ / "game_nomanifest.jar")}), 1);
}

// True while libvorpex.so is mapped into this process.
bool LibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libvorpex.so") != std::string::npos) return true;
    return false;
}

TEST_F(Descriptor, TheLibraryIsLoadedForEachExtractionOnly) {
    EXPECT_FALSE(LibraryMapped());
    kavelin::TForm1 form;
    form.FileName = Copy("jar/game.jar", "game.jar");
    ASSERT_TRUE(form.OpenJar());
    EXPECT_FALSE(LibraryMapped());
    ASSERT_TRUE(form.OpenJar());
    EXPECT_FALSE(LibraryMapped());
    EXPECT_EQ(Read(dir_ / "game.jad"), Expected("game.expected.jad"));
}

TEST_F(Descriptor, WithoutTheLibraryTheManifestCannotBeOpened) {
    kavelin::TForm1 form;
    form.LibraryPaths = {Q(dir_ / "libvorpex.so"), "/nonexistent/libvorpex.so"};
    form.FileName = Copy("jar/game.jar", "game.jar");
    EXPECT_THROW(form.OpenJar(), kavelin::EFileError);
    EXPECT_EQ(form.ListBox1->count(), 10);
    EXPECT_EQ(form.Label2->text(), "Files: 10");
    EXPECT_FALSE(fs::exists(dir_ / "game.jad"));
    // A library without the export is as good as none.
    form.LibraryPaths = {"libm.so.6"};
    EXPECT_THROW(form.OpenJar(), kavelin::EFileError);
    EXPECT_FALSE(fs::exists(dir_ / "game.jad"));
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(Descriptor, FilesBesideTheArchiveAreLeftAlone) {
    fs::create_directories(dir_ / "META-INF");
    fs::create_directories(dir_ / "meta-inf");
    std::ofstream(dir_ / "META-INF/MANIFEST.MF") << "Mine: unpacked copy\r\n";
    std::ofstream(dir_ / "meta-inf/notes.txt") << "mine too";
    kavelin::TForm1 form;
    form.FileName = Copy("jar/game.jar", "game.jar");
    ASSERT_TRUE(form.OpenJar());
    EXPECT_EQ(Read(dir_ / "game.jad"), Expected("game.expected.jad"));
    EXPECT_EQ(Read(dir_ / "META-INF/MANIFEST.MF"), "Mine: unpacked copy\r\n");
    EXPECT_EQ(Read(dir_ / "meta-inf/notes.txt"), "mine too");
}

TEST_F(Descriptor, SecondArchiveReplacesEverything) {
    kavelin::TForm1 form;
    form.FileName = Copy("jar/game.jar", "game.jar");
    ASSERT_TRUE(form.OpenJar());
    form.Memo2->setPlainText("edited");
    form.FileName = Copy("jar/game_lf.jar", "sub/game_lf.jar");
    ASSERT_TRUE(form.OpenJar());
    EXPECT_EQ(form.Edit2->text(), Q(dir_ / "sub"));
    EXPECT_EQ(form.Label6->text(), "File Name: game_lf.jar");
    EXPECT_EQ(form.Label5->text(), "Compressed:  1966");
    EXPECT_EQ(form.Memo2->toPlainText(), kavelin::ToEditorText(QString::fromStdString(Expected("game_lf.expected.jad"))));
    EXPECT_EQ(Read(dir_ / "sub/game_lf.jad"), Expected("game_lf.expected.jad"));
    EXPECT_EQ(Read(dir_ / "game.jad"), Expected("game.expected.jad"));
}

TEST_F(Descriptor, SaveChangesWritesTheShownTextWhereEdit2Points) {
    kavelin::TForm1 form;
    form.FileName = Copy("jar/game.jar", "game.jar");
    ASSERT_TRUE(form.OpenJar());
    fs::create_directories(dir_ / "other");
    form.Memo2->setPlainText(QString::fromUtf8("Edited: yes\nName: caf\u00e9"));
    form.Edit2->setText(Q(dir_ / "other"));
    form.Button8Click();
    EXPECT_EQ(Read(dir_ / "other/game.jad"), "Edited: yes\r\nName: caf\xc3\xa9");
    EXPECT_EQ(Read(dir_ / "game.jad"), Expected("game.expected.jad"));

    // A directory that is not there: the file-creation error, the text stays.
    form.Edit2->setText(Q(dir_ / "missing"));
    try {
        form.SaveDescriptor();
        ADD_FAILURE() << "saved into a missing directory";
    } catch (const kavelin::EFileError& e) {
        EXPECT_NE(std::string(e.what()).find((dir_ / "missing/game.jad").string()), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create file", 0), 0u) << e.what();
    }
    form.Button8Click();  // shown, not thrown
    EXPECT_EQ(form.Memo2->toPlainText(), QString::fromUtf8("Edited: yes\nName: caf\u00e9"));
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(Descriptor, SaveAfterAFailedOpenWritesNothingAndSaysWhy) {
    const QString noManifest = Copy("jar/game_nomanifest.jar", "game_nomanifest.jar");
    const QString game = Copy("jar/game.jar", "game.jar");
    const struct {
        QString jar;
        QStringList library;  // empty: the one beside the test
    } cases[] = {{noManifest, {}}, {game, {"/nonexistent/libvorpex.so"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jar.toStdString());
        kavelin::TForm1 form;
        if (!c.library.isEmpty()) form.LibraryPaths = c.library;
        form.FileName = c.jar;
        EXPECT_THROW(form.OpenJar(), kavelin::EFileError);
        const QString jad = kavelin::DescriptorPath(form.Edit2->text(), form.ArchiveName);
        try {
            form.SaveDescriptor();
            ADD_FAILURE() << "saved after a failed open";
        } catch (const kavelin::EFileError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Nothing saved", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("Cannot open file"), std::string::npos) << e.what();
        }
        form.Memo2->setPlainText("typed");
        form.Button8Click();
        EXPECT_FALSE(QFileInfo::exists(jad));
        // A later good open saves again.
        form.LibraryPaths = kavelin::LibraryCandidates();
        form.FileName = game;
        ASSERT_TRUE(form.OpenJar());
        form.Button8Click();
        EXPECT_EQ(Read(dir_ / "game.jad"), Expected("game.expected.jad"));
        fs::remove(dir_ / "game.jad");
    }
}

TEST_F(Descriptor, SaveBeforeAnyOpenWritesNothing) {
    kavelin::TForm1 form;
    form.Edit2->setText(Q(dir_));
    form.Memo2->setPlainText("text");
    form.Button8Click();
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // only tmp
}

}  // namespace
