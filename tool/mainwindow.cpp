#include "tool/mainwindow.h"

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QUrl>
#include <exception>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/message.h"
#include "platform/names.h"
#include "tool/startup.h"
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

QByteArray Local(const QString& path) { return QFile::encodeName(path); }

}  // namespace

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
}

TForm1::~TForm1() = default;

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

    Button8 = new QPushButton(QStringLiteral("&Save changes"), this);
    Button8->setGeometry(532, 74, 85, 20);

    CheckBox1 = new QCheckBox(QStringLiteral("Asociate jar files"), this);
    CheckBox1->setGeometry(520, 32, 97, 17);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(368, 72, 97, 17);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->hide();

    QWidget* order[] = {ListBox1, Edit1, Edit2, Button4, Button5, Button6, Memo2, Button8, CheckBox1, Memo1};
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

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
    }
    // The .jar association check follows here, whatever the arguments were.
    return status;
}

bool TForm1::OpenJar() {
    // Manifest extraction and the descriptor follow the listing once the archive library is bound.
    ListJar();
    return EntryCount >= 0;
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

    const QByteArray local = Local(path);
    RealTotal = ZipArchiveTotals(local.constData(), CompressedTotal);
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
    SetLabel(Label2, QStringLiteral("Files: ") + QString::number(EntryCount));
    SetLabel(Label8, QStringLiteral("Comp Ratio: ") +
                         QString::number(CompressionRatio(CompressedTotal, RealTotal)) +
                         QLatin1Char('%'));
    SetLabel(Label5, QStringLiteral("Compressed:  ") + QString::number(FindFileSize(Edit1->text())));
    SetLabel(Label7, QStringLiteral("Real Size:  ") + QString::number(RealTotal));
    SetLabel(Label6, fileNameText);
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
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
    FileName = dialog->selectedFiles().front();
    try {
        OpenJar();
    } catch (const std::exception& e) {
        ShowError(e);
    }
}

void TForm1::Button6Click() {
    TDirectoryDialog dialog(this, QStringLiteral("Select Directory"), QDir::currentPath());
    if (dialog.exec() == QDialog::Accepted) Edit2->setText(dialog.Chosen());
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    QList<QByteArray> names;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) names.append(Local(url.toLocalFile()));
    event->acceptProposedAction();
    DropFiles(names);
}

void TForm1::ShowError(const std::exception& e) {
    platform::MessageBox(kCaption, e.what(), platform::MsgButtons::Ok, platform::MsgIcon::Error, this);
}

}  // namespace kavelin
