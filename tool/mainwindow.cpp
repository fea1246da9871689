#include "tool/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/association.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/message.h"
#include "platform/names.h"
#include "platform/tempclean.h"
#include "platform/tempdir.h"
#include "tool/binding.h"
#include "tool/descriptor.h"
#include "tool/jadcheck.h"
#include "tool/startup.h"
#include "tool/timing.h"
#include "tool/zipdir/unzip.h"

namespace kavelin {

namespace {

const char* const kCaption = "Kavelin 1.3";

// List rows of a fixed height, as the form lays them out.
class FixedRowDelegate : public QStyledItemDelegate {
public:
    FixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(height_);
        return s;
    }

private:
    int height_;
};

void SetBase(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, colour);
    w->setPalette(p);
}

QLabel* MakeLabel(QWidget* parent, int left, int top, const QString& text, const QFont& font) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->move(left, top);
    label->adjustSize();
    return label;
}

void SetLabel(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

// Shows text within width pixels in font (one size for every statistics row,
// so the rows never change size from one archive to the next), else
// shortened in the middle (a name keeps its extension) and whole in the tool tip.
void FitLabel(QLabel* label, const QFont& font, const QString& text, int width) {
    const QFontMetrics metrics(font);
    const QString shown = metrics.elidedText(text, Qt::ElideMiddle, width);
    label->setFont(font);
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
    // The rows of statistics are 16 pixels apart.
    label->resize(width, std::min(metrics.height(), 16));
}

// Widest text each statistics label may take: up to the next column, the Exit
// button or the right edge of the descriptor text, 4 pixels apart.
constexpr int kColumnWidth = 421 - 283 - 4;
constexpr int kBesideExit = 533 - 4;
// Free pixels a button caption keeps on each side, so it never touches the edges.
constexpr int kButtonMargin = 5;

QByteArray Local(const QString& path) { return QFile::encodeName(path); }

// The manifest as the mask names it; the library matches it in any letter case.
const char* const kManifestMask = "meta-inf/manifest.mf";

QString MakeTempDir() {
    const std::string dir = platform::MakePrivateTempDir(platform::ProcessTempPrefix(kTempName));
    if (dir.empty())
        throw EFileError(QStringLiteral("Cannot create a temporary directory in \"%1\": %2.")
                             .arg(QDir::tempPath(), QString::fromLocal8Bit(std::strerror(errno)))
                             .toStdString());
    return QFile::decodeName(QByteArray::fromStdString(dir));
}

// Removes a private directory when the scope ends, whichever way it ends.
class TreeGuard {
public:
    explicit TreeGuard(QString& dir) : dir_(dir) {}
    ~TreeGuard() {
        platform::DeleteTree(Local(dir_).toStdString());
        dir_.clear();
    }
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;

private:
    QString& dir_;
};

}  // namespace

void TMouseUpCheckBox::mouseReleaseEvent(QMouseEvent* event) {
    QCheckBox::mouseReleaseEvent(event);
    emit MouseUp();
}

int64_t FindFileSize(const QString& path) { return platform::FindFileSize(Local(path).constData()); }

TDirectoryDialog::TDirectoryDialog(QWidget* parent, const QString& caption, const QString& start)
    : QFileDialog(parent, caption, start) {
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    // Our own dialog, so that a name typed for a directory yet to be made is taken.
    setOption(QFileDialog::DontUseNativeDialog);
}

void TDirectoryDialog::accept() {
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && !QFileInfo::exists(files.front())) {
        QDialog::accept();
        return;
    }
    QFileDialog::accept();
}

QString TDirectoryDialog::Chosen() const {
    QString dir = selectedFiles().value(0);
    while (dir.endsWith(QLatin1Char('/'))) dir.chop(1);
    return dir;
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromLatin1(kCaption));
    // The installed icon from the theme; the copy built in when kavelin is not installed.
    setWindowIcon(QIcon::fromTheme(QStringLiteral("kavelin"), QIcon(QStringLiteral(":/kavelin/kavelin-48.png"))));
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(10);
    setFont(font);
    setFixedSize(626, 426);
    CreateControls();
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    setAcceptDrops(true);

    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TForm1::ListBox1DblClick);
    connect(CheckBox1, &TMouseUpCheckBox::MouseUp, this, &TForm1::CheckBox1MouseUp);
    ListBox1->installEventFilter(this);
    // The text fields would paste a dropped file's URL: their drops of files come here.
    for (QWidget* field : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit2),
                           static_cast<QWidget*>(Memo2), Memo2->viewport(), static_cast<QWidget*>(Memo1),
                           Memo1->viewport()})
        field->installEventFilter(this);

    LibraryPaths = LibraryCandidates();
    ProgramPath = QCoreApplication::applicationFilePath();
}

TForm1::~TForm1() { FormClose(); }

void TForm1::CreateControls() {
    // Labels first: they lie beneath the other controls, as painted labels do.
    QFont bold = font();
    bold.setPixelSize(11);
    bold.setBold(true);
    Label1 = MakeLabel(this, 20, 20, QStringLiteral("Zip File"), font());
    Label3 = MakeLabel(this, 11, 79, QStringLiteral("Tree of JAR file"), bold);
    Label4 = MakeLabel(this, 283, 80, QStringLiteral("View JAD"), bold);
    Label5 = MakeLabel(this, 283, 377, QString(), bold);
    Label2 = MakeLabel(this, 283, 393, QString(), bold);
    Label6 = MakeLabel(this, 283, 409, QString(), bold);
    Label7 = MakeLabel(this, 421, 377, QString(), bold);
    Label8 = MakeLabel(this, 421, 393, QString(), bold);
    // The largest size up to the form's at which ten-digit values fit their rows.
    StatisticsFont = bold;
    for (int px = bold.pixelSize(); px > 7; --px) {
        StatisticsFont.setPixelSize(px);
        const QFontMetrics m(StatisticsFont);
        if (m.horizontalAdvance(QStringLiteral("Compressed:  9999999999")) <= kColumnWidth &&
            m.horizontalAdvance(QStringLiteral("Real Size:  9999999999")) <= 617 - 421 &&
            m.horizontalAdvance(QStringLiteral("Comp Ratio: 100%")) <= kBesideExit - 421)
            break;
    }
    for (QLabel* l : {Label5, Label2, Label6, Label7, Label8}) l->setFont(StatisticsFont);
    // In the free space right of "View JAD" and left of "Save changes".
    WarningLabel = new QLabel(this);
    WarningLabel->setGeometry(350, 78, 528 - 350, 14);
    WarningLabel->setTextFormat(Qt::PlainText);
    QPalette warningColours = WarningLabel->palette();
    warningColours.setColor(QPalette::WindowText, QColor(176, 0, 0));
    WarningLabel->setPalette(warningColours);
    WarningLabel->hide();

    ListBox1 = new QListWidget(this);
    ListBox1->setGeometry(8, 94, 267, 323);
    SetBase(ListBox1, Qt::white);
    ListBox1->setItemDelegate(new FixedRowDelegate(13, ListBox1));
    ListBox1->setUniformItemSizes(true);
    ListBox1->setToolTip(QStringLiteral("Double click or ENTER - view file"));

    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(99, 13, 412, 21);
    SetBase(Edit1, QColor(255, 255, 221));

    Edit2 = new QLineEdit(this);
    Edit2->setGeometry(99, 46, 412, 21);
    SetBase(Edit2, QColor(213, 255, 213));

    Button4 = new QPushButton(QStringLiteral("E&xit"), this);
    Button4->setGeometry(533, 397, 84, 20);
    Button5 = new QPushButton(QStringLiteral("&Open JAR"), this);
    Button5->setGeometry(10, 14, 85, 20);
    Button6 = new QPushButton(QStringLiteral("&Target Directory"), this);
    Button6->setGeometry(10, 47, 84, 20);

    Memo2 = new QPlainTextEdit(this);
    Memo2->setGeometry(283, 94, 334, 281);
    SetBase(Memo2, Qt::white);
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on, as in every other control: a tab typed here would be saved into the descriptor.
    Memo2->setTabChangesFocus(true);

    Button8 = new QPushButton(QStringLiteral("&Save changes"), this);
    Button8->setGeometry(532, 74, 85, 20);

    CheckBox1 = new TMouseUpCheckBox(QStringLiteral("Asociate jar files"), this);
    FitCheckBox();

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(368, 72, 97, 17);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);
    Memo1->hide();

    // A caption that would touch the edges ("Target Directory") takes a smaller font.
    for (QPushButton* b : {Button4, Button5, Button6, Button8}) FitButton(b);

    QWidget* order[] = {ListBox1, Edit1, Edit2, Button4, Button5, Button6, Memo2, Button8, CheckBox1, Memo1};
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

}

void TForm1::FitButton(QPushButton* button) {
    QString caption = button->text();
    caption.remove(QLatin1Char('&'));
    QFont f = font();
    for (int px = f.pixelSize(); px >= f.pixelSize() - 2; --px) {
        f.setPixelSize(px);
        if (QFontMetrics(f).horizontalAdvance(caption) + 2 * kButtonMargin <= button->width()) break;
    }
    if (f.pixelSize() != font().pixelSize()) button->setFont(f);
}

void TForm1::FitCheckBox() {
    // The form's place and width when the caption fits there; else wider,
    // moved left as far as Edit1 allows, and at last in a smaller font.
    constexpr int kLeft = 520, kTop = 32, kWidth = 97, kHeight = 17;
    const int leftmost = Edit1->geometry().right() + 4;
    const int rightmost = width() - 2;
    const QFont base = font();
    for (int px = base.pixelSize(); px >= base.pixelSize() - 2; --px) {
        QFont f = base;
        f.setPixelSize(px);
        CheckBox1->setFont(f);
        if (CheckBox1->sizeHint().width() <= rightmost - leftmost) break;
    }
    const int need = std::min(std::max(kWidth, CheckBox1->sizeHint().width()), rightmost - leftmost);
    const int left = std::clamp(rightmost - need, leftmost, kLeft);
    CheckBox1->setGeometry(left, kTop, need, kHeight);
}

QFileDialog* TForm1::OpenDialog() {
    // Made on first use: a file dialog costs start-up time the command-line road does not need.
    if (OpenDialog1 == nullptr) {
        OpenDialog1 = new QFileDialog(this, QStringLiteral("Select JAR archive to open"));
        OpenDialog1->setFileMode(QFileDialog::ExistingFile);
        OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
        OpenDialog1->setNameFilters(
            {QStringLiteral("JAR files (*.zip *.jar *.zpa)"), QStringLiteral("All files (*)")});
        OpenDialog1->selectNameFilter(OpenDialog1->nameFilters().front());
        // The window's small font and the dialog's default widths cut sizes and dates ("879...tes").
        OpenDialog1->setFont(QApplication::font());
        OpenDialog1->resize(std::max(OpenDialog1->width(), 720), std::max(OpenDialog1->height(), 440));
        if (auto* tree = OpenDialog1->findChild<QTreeView*>(QStringLiteral("treeView")))
            for (int column = 1; column < tree->header()->count(); ++column)
                tree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    return OpenDialog1;
}

std::optional<int> TForm1::odczyt_pliku(const QStringList& args) {
    std::optional<int> status;
    if (const std::optional<QString> jar = CommandLineJar(args)) {
        FileName = *jar;
        bool opened = false;
        try {
            opened = OpenJar();
        } catch (const std::exception& e) {
            ShowError(e);
        }
        close();
        status = opened ? 0 : 1;
        // The descriptor is saved all the same: a warning changes no status.
        const QByteArray jad = QFile::encodeName(DescriptorPath(Edit2->text(), ArchiveName));
        for (const QString& w : std::as_const(Warnings))
            std::fprintf(stderr, "%s: warning: %s\n", jad.constData(), w.toUtf8().constData());
    }
    // Setting the mark this way writes nothing.
    CheckBox1->setChecked(platform::IsAssociated());
    return status;
}

bool TForm1::OpenJar() {
    ListJar();
    timing::Mark("listing");
    // Entries of this archive are viewed from a directory of their own, made when first needed.
    ViewDir.clear();

    // The manifest goes to a private directory, so the clean-up can never
    // take anything the user had beside the archive.
    platform::DeleteTree(Local(ManifestDir).toStdString());
    ManifestDir = MakeTempDir();
    TreeGuard guard(ManifestDir);
    const QString archive = Edit1->text();
    QPointer<QWidget> focused = OwnFocus();
    ExtractFromArchive(Owner(), QStringLiteral("Extract ") + archive, archive, ManifestDir,
                       QLatin1String(kManifestMask), true, true, LibraryPaths);
    TakeBackKeyboard(focused);
    timing::Mark("extraction");

    try {
        const std::string found = platform::FindFileNoCase(Local(ManifestDir).toStdString(), kManifestMask);
        const QString manifest = QFile::decodeName(QByteArray::fromStdString(found));
        const QString shown = found.empty() ? QLatin1String(kManifestMask) : manifest.mid(ManifestDir.size() + 1);
        if (found.empty())
            throw EFileError(QStringLiteral("Cannot open file \"%1\" of \"%2\": the archive has no such entry or it "
                                            "could not be extracted.")
                                 .arg(shown, archive)
                                 .toStdString());
        bool latin1 = false;
        QString text = LoadTextFile(manifest, QStringLiteral("\"%1\" of \"%2\"").arg(shown, archive), latin1);
        AppendLine(text, QStringLiteral("MIDlet-Jar-Size: ") + ArchiveSizeText);
        QString shortName = ArchiveName;
        if (!shortName.isEmpty()) shortName[0] = QLatin1Char(' ');
        AppendLine(text, QStringLiteral("MIDlet-Jar-URL:") + shortName);
        DescriptorLatin1 = latin1;
        Memo2->setPlainText(ToEditorText(text));
    } catch (const std::exception& e) {
        NoDescriptor = QString::fromUtf8(e.what());
        throw;
    }
    NoDescriptor.clear();

    SaveDescriptor();
    timing::Mark("descriptor");
    return true;
}

void TForm1::SaveDescriptor() {
    // Before any archive was opened there is no name to save under.
    if (ArchiveName.isEmpty()) return;
    const QString path = DescriptorPath(Edit2->text(), ArchiveName);
    // After a failed open the box holds no descriptor: an empty .jad helps no phone.
    if (!NoDescriptor.isEmpty())
        throw EFileError(QStringLiteral("Nothing saved to \"%1\": no descriptor was made for this archive. %2")
                             .arg(path, NoDescriptor)
                             .toStdString());
    const QByteArray bytes = EncodeText(FromEditorRawText(Memo2->document()->toRawText()), DescriptorLatin1);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EFileError(
            QStringLiteral("Cannot create file \"%1\": %2.").arg(path, file.errorString()).toStdString());
    CheckSaved(bytes);
}

void TForm1::CheckSaved(const QByteArray& bytes) {
    std::vector<std::string> entries;
    entries.reserve(static_cast<size_t>(ListBox1->count()));
    for (int i = 0; i < ListBox1->count(); ++i) entries.push_back(ListBox1->item(i)->text().toStdString());
    Warnings.clear();
    for (const std::string& w :
         CheckDescriptor(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), entries))
        Warnings.append(QString::fromStdString(w));
    ShowWarnings();
}

void TForm1::ShowWarnings() {
    WarningLabel->setVisible(!Warnings.isEmpty());
    if (Warnings.isEmpty()) return;
    const QString line = Warnings.size() == 1
                             ? QStringLiteral("Warning: ") + Warnings.front()
                             : QStringLiteral("%1 warnings: %2").arg(Warnings.size()).arg(Warnings.front());
    WarningLabel->setText(WarningLabel->fontMetrics().elidedText(line, Qt::ElideRight, WarningLabel->width()));
    WarningLabel->setToolTip(QStringLiteral("A phone may refuse this descriptor:\n") +
                             Warnings.join(QLatin1Char('\n')));
}

QString TForm1::ViewDirectory() {
    if (ViewDir.isEmpty()) {
        ViewDir = MakeTempDir();
        ViewDirs.append(ViewDir);
    }
    return ViewDir;
}

void TForm1::ViewEntry() {
    const QString dir = ViewDirectory();
    const QString archive = Edit1->text();
    QPointer<QWidget> focused = OwnFocus();
    ExtractFromArchive(Owner(), QStringLiteral("Extract ") + archive, archive, dir, EntryName, true, true,
                       LibraryPaths);
    TakeBackKeyboard(focused);
    QString path = ExtractedPath(dir, EntryName);
    if (!QFileInfo::exists(path)) {
        // Written in another letter case, perhaps: take what is there.
        const std::string found =
            platform::FindFileNoCase(Local(dir).toStdString(), Local(path.mid(dir.size() + 1)).toStdString());
        if (!found.empty()) path = QFile::decodeName(QByteArray::fromStdString(found));
    }
    TempFiles.append(path);
    switch (KindOf(EntryName)) {
        case EntryKind::Text: {
            Memo1->clear();
            bool latin1 = false;
            const QString text =
                LoadTextFile(path, QStringLiteral("\"%1\" of \"%2\"").arg(EntryName, archive), latin1);
            Memo1->setPlainText(ToEditorText(text));
            Memo1->setGeometry(Memo2->geometry());
            Memo1->show();
            Memo1->raise();
            // Covered, the descriptor must take no focus: what Tab would type there gets saved.
            Memo2->hide();
            Button8->setText(QStringLiteral("Return to jad"));
            SetLabel(Label4, QStringLiteral("View TXT"));
            break;
        }
        case EntryKind::OpenWithApplication:
            OpenDocument(path);
            break;
        case EntryKind::ExtractOnly:
            break;
    }
}

void TForm1::OpenDocument(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void TForm1::FormClose() {
    for (const QString& path : std::as_const(TempFiles)) QFile::remove(path);
    TempFiles.clear();
    // The directories are ours alone: what the viewing made in them goes too.
    for (const QString& dir : std::as_const(ViewDirs)) platform::DeleteTree(Local(dir).toStdString());
    ViewDirs.clear();
    ViewDir.clear();
    platform::DeleteTree(Local(ManifestDir).toStdString());
    ManifestDir.clear();
}

void TForm1::Button8Click() {
    if (Memo1->isVisible()) {
        Memo2->show();
        Memo1->hide();
        Button8->setText(QStringLiteral("&Save changes"));
        SetLabel(Label4, QStringLiteral("View JAD"));
        return;
    }
    try {
        SaveDescriptor();
    } catch (const std::exception& e) {
        ShowError(e);
    }
}

void TForm1::ListBox1DblClick() {
    const QListWidgetItem* item = ListBox1->currentItem();
    if (item == nullptr || !item->isSelected()) return;
    EntryName = item->text();
    setWindowTitle(EntryName);
    try {
        ViewEntry();
    } catch (const std::exception& e) {
        ShowError(e);
    }
}

void TForm1::CheckBox1MouseUp() {
    if (CheckBox1->isChecked()) {
        std::string error;
        if (!platform::Associate(Local(ProgramPath).toStdString(), error)) ShowError(std::runtime_error(error));
    } else {
        platform::Dissociate();
    }
}

void TForm1::ListJar() {
    QString path = FileName;
    // A bare name is taken from the current directory, so the split below always finds a separator.
    if (!path.isEmpty() && QDir::isRelativePath(path)) path = QDir::current().absoluteFilePath(path);
    FileName = path;
    Edit1->setText(path);

    const qsizetype cut = path.size() >= 2 ? path.lastIndexOf(QLatin1Char('/'), path.size() - 2) : -1;
    if (cut >= 0) {
        ArchiveName = path.mid(cut);
        Edit2->setText(path.left(cut));
    } else {
        ArchiveName = path.isEmpty() ? QString() : QLatin1Char('/') + path;
        Edit2->clear();
    }

    ListBox1->clear();
    Memo2->clear();
    NoDescriptor = QStringLiteral("Its open did not finish.");
    Warnings.clear();
    ShowWarnings();

    const QByteArray local = Local(path);
    RealTotal = ZipArchiveTotals64(local.constData(), CompressedTotal);
    QStringList names;
    EntryCount = ListZipEntries(local.constData(), "*.*", [&names](int32_t, TZipEntryReport* r) {
        if (r->Status != rsTotals) names.append(QString::fromStdString(platform::OemNameToUtf8(r->Name)));
    });
    ListBox1->addItems(names);
    ShowStatistics();
}

void TForm1::ShowStatistics() {
    QString shortName = ArchiveName;
    if (!shortName.isEmpty()) shortName[0] = QLatin1Char(' ');
    const QString fileNameText = QStringLiteral("File Name:") + shortName;
    ArchiveSizeText = QString::number(FindFileSize(Edit1->text()));
    const QFont& font = StatisticsFont;
    FitLabel(Label2, font, QStringLiteral("Files: ") + QString::number(EntryCount), kColumnWidth);
    FitLabel(Label8, font,
             QStringLiteral("Comp Ratio: ") + QString::number(CompressionRatio64(CompressedTotal, RealTotal)) +
                 QLatin1Char('%'),
             kBesideExit - 421);
    FitLabel(Label5, font, QStringLiteral("Compressed:  ") + QString::number(FindFileSize(Edit1->text())),
             kColumnWidth);
    FitLabel(Label7, font, QStringLiteral("Real Size:  ") + QString::number(RealTotal),
             Memo2->geometry().right() + 1 - 421);
    FitLabel(Label6, font, fileNameText, kBesideExit - 283);
}

void TForm1::DropFiles(const QList<QByteArray>& names) {
    for (const QByteArray& raw : names) {
        const std::string name =
            platform::CapDroppedName(std::string_view(raw.constData(), static_cast<size_t>(raw.size())));
        if (!platform::IsJarName(name)) continue;
        FileName = QFile::decodeName(QByteArray::fromStdString(name));
        try {
            OpenJar();
        } catch (const std::exception& e) {
            // The names after a failing archive are not opened.
            ShowError(e);
            return;
        }
    }
}

void TForm1::Button4Click() { close(); }

void TForm1::Button5Click() {
    QFileDialog* dialog = OpenDialog();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        TakeBackKeyboard(Button5);
        return;
    }
    FileName = dialog->selectedFiles().front();
    try {
        OpenJar();
    } catch (const std::exception& e) {
        ShowError(e);
    }
    // The entries are what the keyboard wants next.
    TakeBackKeyboard(ListBox1);
}

void TForm1::Button6Click() {
    TDirectoryDialog dialog(this, QStringLiteral("Select Directory"), QDir::currentPath());
    if (dialog.exec() == QDialog::Accepted) Edit2->setText(dialog.Chosen());
    TakeBackKeyboard(Button6);
}

bool TForm1::TakeDrop(QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) return false;
    event->acceptProposedAction();
    if (event->type() == QEvent::Drop) {
        QList<QByteArray> names;
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile()) names.append(Local(url.toLocalFile()));
        DropFiles(names);
    }
    return true;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) { TakeDrop(event); }

void TForm1::dragMoveEvent(QDragMoveEvent* event) { TakeDrop(event); }

void TForm1::dropEvent(QDropEvent* event) { TakeDrop(event); }

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    QWidget::closeEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // Keys reach the list's handler before its own type-ahead moves the selection.
    if (watched == ListBox1 && event->type() == QEvent::KeyPress) ListBox1KeyPress(static_cast<QKeyEvent*>(event));
    const QEvent::Type type = event->type();
    if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) &&
        TakeDrop(static_cast<QDropEvent*>(event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

void TForm1::ListBox1KeyPress(const QKeyEvent* key) {
    if (!key->text().isEmpty() && key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab &&
        key->key() != Qt::Key_Delete)
        ListBox1DblClick();
}

void* TForm1::Owner() { return window(); }

void TForm1::ShowError(const std::exception& e) {
    QPointer<QWidget> focused = OwnFocus();
    platform::MessageBox(kCaption, e.what(), platform::MsgButtons::Ok, platform::MsgIcon::Error, this);
    TakeBackKeyboard(focused);
}

QWidget* TForm1::OwnFocus() const {
    QWidget* w = QApplication::focusWidget();
    if (w == nullptr) w = focusWidget();  // the one the window gives the focus back to
    return w != nullptr && w->window() == this ? w : nullptr;
}

void TForm1::TakeBackKeyboard(QWidget* want) {
    // Before the window shows (the command-line road) there is nothing to take back.
    if (!isVisible()) return;
    activateWindow();
    if (want == nullptr || want->window() != this || !want->isVisible() || !want->isEnabled() ||
        want->focusPolicy() == Qt::NoFocus)
        want = ListBox1;
    want->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace kavelin
