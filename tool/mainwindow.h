// kavelin's main window: archive path, target directory, entry list,
// descriptor text and the statistics of the opened archive.
#pragma once
#include <QCheckBox>
#include <QFileDialog>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <optional>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace kavelin {

// Directory chooser that also takes the name of a directory that does not
// exist yet; nothing is created on disk.
class TDirectoryDialog : public QFileDialog {
    Q_OBJECT
public:
    TDirectoryDialog(QWidget* parent, const QString& caption, const QString& start);
    // The chosen directory without a trailing separator.
    QString Chosen() const;

public slots:
    void accept() override;
};

// A check box that reports every mouse release, after a left click has toggled it.
class TMouseUpCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

signals:
    void MouseUp();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Start-up step, run once before the event loop: the command-line rule,
    // then the association check. Returns the exit status when the arguments
    // named a JAR (opened and the window closed), nothing when the window
    // should be shown.
    std::optional<int> odczyt_pliku(const QStringList& args);

    // The open flow for FileName: listing, manifest, descriptor text, saving.
    // True when the descriptor was saved; a file error is thrown as EFileError.
    virtual bool OpenJar();
    void ListJar();
    void ShowStatistics();
    // Opens each dropped name that passes the JAR name test, in order.
    void DropFiles(const QList<QByteArray>& names);
    // Extracts EntryName and shows it, hands it to the desktop or only keeps it.
    void ViewEntry();
    // Saves Memo2's text to the descriptor path; throws EFileError.
    void SaveDescriptor();
    // The clean-up at close: viewed files and the private directories go.
    void FormClose();
    // Hands a file to the desktop's default application.
    virtual void OpenDocument(const QString& path);

    // Controls, named as the form names them.
    QListWidget* ListBox1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QPushButton* Button8 = nullptr;
    TMouseUpCheckBox* CheckBox1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    // What a phone may reject in the descriptor saved last: one line beside
    // "View JAD", every warning in its tool tip; hidden when there is none.
    QLabel* WarningLabel = nullptr;
    // OpenDialog1, the open dialog with its title and filter.
    QFileDialog* OpenDialog();

    // The open dialog's file name: where every way of opening puts the path.
    QString FileName;
    QString ArchiveName;      // "/" and the archive's file name
    QString ArchiveSizeText;  // the archive's size in bytes, decimal
    QString EntryName;
    int32_t EntryCount = 0;
    // 64 bits: the sums of a JAR past 2 GiB would wrap in 32.
    int64_t CompressedTotal = 0;
    int64_t RealTotal = 0;
    // Why the archive open now gave no descriptor (its open failed); empty
    // once it gave one. "Save changes" then writes nothing and says this.
    QString NoDescriptor;
    // Warnings about the descriptor saved last (CheckDescriptor).
    QStringList Warnings;
    // Files extracted for viewing, in viewing order (a path may repeat).
    QStringList TempFiles;
    // Where libvorpex.so is looked for; the program's directory, then the search path.
    QStringList LibraryPaths;
    // The program the .jar association starts.
    QString ProgramPath;

public slots:
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button8Click();
    void ListBox1DblClick();
    // Every key that types a character views the selected entry; Tab still moves the focus.
    void ListBox1KeyPress(const QKeyEvent* key);
    void CheckBox1MouseUp();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void FitCheckBox();
    void FitButton(QPushButton* button);
    // Checks the saved bytes against the listed entries and shows the result.
    void CheckSaved(const QByteArray& bytes);
    void ShowWarnings();
    // Takes a drag or drop of URLs (opening the files at the drop); false for anything else.
    bool TakeDrop(QDropEvent* event);

    QFileDialog* OpenDialog1 = nullptr;
    void ShowError(const std::exception& e);
    // After a dialog, a message box or the library's progress window: the
    // window active again and want focused (the list when want cannot be).
    // Under a window manager the keyboard may otherwise stay with the closed window.
    void TakeBackKeyboard(QWidget* want);
    // The focused widget when it is one of ours, else null.
    QWidget* OwnFocus() const;
    void* Owner();
    // Private directory the entries of the open archive are viewed from, made on first use.
    QString ViewDirectory();
    QString ViewDir;            // for the archive open now
    QStringList ViewDirs;       // every one made since start
    QString ManifestDir;        // only while OpenJar runs
    bool DescriptorLatin1 = false;
    QFont StatisticsFont;  // one size for every row, at which ten digits fit
};

// Size of the file a search for path finds, 0 when there is none.
int64_t FindFileSize(const QString& path);

}  // namespace kavelin
