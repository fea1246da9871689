// The progress window's widgets: a fixed-size dialog with the busy indicator,
// three path labels shortened in the middle, the progress bar and its
// percentage. TProgrss decides what it shows; the form only displays it.
#pragma once
#include <functional>
#include <string>

#include <QDialog>

class QLabel;
class QProgressBar;
class QWidget;

namespace vorpex {

class ProgressForm : public QDialog {
public:
    explicit ProgressForm(QWidget* parent);

    // The texts and positions to show; compact is the verification layout,
    // zip the zip job's.
    void Show(const std::string& caption, const std::string& ellipsis1, const std::string& ellipsis2,
              const std::string& ellipsis3, const std::string& panel1, const std::string& panel7,
              const std::string& panel13, int position, bool busy, bool compact, bool zip);

    // Starts job once the modal loop runs (a one-shot timer of interval ms),
    // then runs that loop until CloseForm. The window shows over its owner,
    // and the owner ends the job in the state it had before.
    void ExecWith(int ms, std::function<void()> job);
    void CloseForm();

protected:
    // The user cannot close the window: Escape and the window manager's
    // close request are ignored.
    void reject() override {}
    void closeEvent(QCloseEvent* e) override;

private:
    void SetPath(QLabel* label, const std::string& text);
    void PlaceOverOwner();
    void Layout(bool compact, bool zip);

    QProgressBar* animate1_;
    QLabel* panel1_;
    QLabel* ellipsis_[3];
    QLabel* panel7_;
    QProgressBar* bar_;
    QLabel* panel13_;
    bool closing_ = false;
    bool compact_ = false, zip_ = false;
};

}  // namespace vorpex
