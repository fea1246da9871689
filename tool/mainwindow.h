// kavelin's main window: archive path, target directory, entry list,
// descriptor text and the statistics of the opened archive.
#pragma once
#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <optional>

class QCheckBox;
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

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Start-up step, run once before the event loop: the command-line rule.
    // Returns the exit status when the arguments named a JAR (opened and the
    // window closed), nothing when the window should be shown.
    std::optional<int> odczyt_pliku(const QStringList& args);

    // The open flow for FileName. For now the listing is the whole of it;
    // true when the archive was listed.
    virtual bool OpenJar();
    void ListJar();
    void ShowStatistics();
    // Opens each dropped name that passes the JAR name test, in order.
    void DropFiles(const QList<QByteArray>& names);

    // Controls, named as the form names them.
    QListWidget* ListBox1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QPushButton* Button8 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    // OpenDialog1, the open dialog with its title and filter.
    QFileDialog* OpenDialog();

    // The open dialog's file name: where every way of opening puts the path.
    QString FileName;
    QString ArchiveName;      // "/" and the archive's file name
    QString ArchiveSizeText;  // the archive's size in bytes, decimal
    QString EntryName;
    int32_t EntryCount = 0;
    int32_t CompressedTotal = 0;
    int32_t RealTotal = 0;

public slots:
    void Button4Click();
    void Button5Click();
    void Button6Click();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateControls();

    QFileDialog* OpenDialog1 = nullptr;
    void ShowError(const std::exception& e);
};

// Size of the file a search for path finds, 0 when there is none.
int64_t FindFileSize(const QString& path);

}  // namespace kavelin
