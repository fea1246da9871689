#include "library/progrss_form.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

namespace vorpex {

namespace {
constexpr int kWidth = 404;
constexpr int kHeight = 162;

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QLabel* MakeLabel(QWidget* parent, const QColor& color) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}
}  // namespace

ProgressForm::ProgressForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Progrss"));
    setWindowTitle(QStringLiteral("Please wait..."));
    // Dialog border, no close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    QFont f = font();
    f.setPixelSize(10);
    setFont(f);
    // Over the owner when there is one (ExecWith), else at the form's place.
    move(196, 179);

    animate1_ = new QProgressBar(this);
    animate1_->setTextVisible(false);
    animate1_->setRange(0, 1);
    animate1_->setValue(0);

    panel1_ = MakeLabel(this, Qt::black);
    for (QLabel*& l : ellipsis_) {
        l = MakeLabel(this, Qt::black);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->setToolTip(QStringLiteral("|"));
    }
    panel7_ = MakeLabel(this, Qt::blue);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    panel13_ = MakeLabel(this, Qt::black);
    QFont small = font();
    small.setPixelSize(11);
    panel7_->setFont(small);
    panel13_->setFont(small);
    Layout(false, false);
}

void ProgressForm::Layout(bool compact, bool zip) {
    compact_ = compact;
    zip_ = zip;
    int height = kHeight;
    if (compact) height -= 27;
    else if (zip) height -= 17;
    setFixedSize(kWidth, height);

    animate1_->setGeometry(16, 23, 221, 16);
    const int top = 63;  // below the animation strip
    const int pathsHeight = compact ? 20 : zip ? 40 : 46;
    panel1_->setGeometry(0, top, 20, pathsHeight);
    if (compact) {
        ellipsis_[0]->setGeometry(20, top, kWidth - 20, 19);
    } else {
        ellipsis_[0]->setGeometry(20, top, kWidth - 20, 15);
        ellipsis_[1]->setGeometry(20, top + 15, kWidth - 20, 15);
        ellipsis_[2]->setGeometry(20, top + 30, kWidth - 20, 16);
    }
    ellipsis_[1]->setVisible(!compact);
    ellipsis_[2]->setVisible(!compact && !zip);
    // Progress area: margins of 11 above and 12 on each side.
    const int area = top + pathsHeight + 11;
    panel7_->setGeometry(12, area, kWidth - 24, 17);
    bar_->setGeometry(12, area, kWidth - 24, 17);
    panel13_->setGeometry(12, area + 17, kWidth - 24 - 105, 13);
}

void ProgressForm::SetPath(QLabel* label, const std::string& text) {
    const QString full = Q(text);
    const QString shown = label->fontMetrics().elidedText(full, Qt::ElideMiddle, label->width());
    if (label->text() != shown) label->setText(shown);
    label->setToolTip(full.isEmpty() ? QStringLiteral("|") : full);
}

void ProgressForm::Show(const std::string& caption, const std::string& ellipsis1, const std::string& ellipsis2,
                        const std::string& ellipsis3, const std::string& panel1, const std::string& panel7,
                        const std::string& panel13, int position, bool busy, bool compact, bool zip) {
    if (windowTitle() != Q(caption)) setWindowTitle(Q(caption));
    if (compact != compact_ || zip != zip_) Layout(compact, zip);
    SetPath(ellipsis_[0], ellipsis1);
    SetPath(ellipsis_[1], ellipsis2);
    SetPath(ellipsis_[2], ellipsis3);
    panel1_->setText(Q(panel1));
    panel7_->setText(Q(panel7));
    panel7_->setVisible(!panel7.empty());
    panel13_->setText(Q(panel13));
    bar_->setValue(position);
    if (busy) animate1_->setRange(0, 0);
    else {
        animate1_->setRange(0, 1);
        animate1_->setValue(0);
    }
}

void ProgressForm::PlaceOverOwner() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (owner == nullptr || !owner->isVisible()) return;
    QRect r = frameGeometry();
    r.moveCenter(owner->frameGeometry().center());
    if (const QScreen* s = owner->screen()) {
        // Whole on the owner's screen, even when the owner is partly off it.
        const QRect screen = s->availableGeometry();
        r.moveLeft(std::clamp(r.left(), screen.left(), std::max(screen.left(), screen.right() - r.width() + 1)));
        r.moveTop(std::clamp(r.top(), screen.top(), std::max(screen.top(), screen.bottom() - r.height() + 1)));
    }
    move(r.topLeft());
}

void ProgressForm::ExecWith(int ms, std::function<void()> job) {
    closing_ = false;
    // A window manager that minimizes the progress window minimizes its
    // owner with it: the owner is given back as it was when the job ends.
    QPointer<QWidget> owner = parentWidget() ? parentWidget()->window() : nullptr;
    const bool ownerShown = owner && owner->isVisible() && !owner->isMinimized();
    const Qt::WindowStates ownerState = owner ? owner->windowState() : Qt::WindowStates();
    PlaceOverOwner();
    QTimer::singleShot(ms, this, [this, job = std::move(job)] {
        job();
        if (!closing_) CloseForm();
    });
    exec();
    if (owner && ownerShown) {
        if (owner->isMinimized() || !owner->isVisible()) {
            owner->setWindowState(ownerState);
            owner->show();
        }
        owner->activateWindow();
    }
}

void ProgressForm::CloseForm() {
    closing_ = true;
    done(0);
}

void ProgressForm::closeEvent(QCloseEvent* e) {
    if (!closing_) e->ignore();
    else QDialog::closeEvent(e);
}

}  // namespace vorpex
