#include "Widgets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

void ShowModalBox(const QString &text) {
    QWidget *owner = QApplication::activeWindow();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!owner && w->isVisible())
            owner = w;
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, owner);
    box.exec();
}

TPanel::TPanel(QWidget *parent) : QFrame(parent) {
    // The old toolkit's default panel bevel: raised, one pixel.
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}

TComboBox::TComboBox(QWidget *parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // A chosen entry wider than the field shows its start, the device's name.
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (QLineEdit *field = lineEdit())
            field->setCursorPosition(0);
    });
}

namespace {
class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int height, QObject *parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height_);
        return size;
    }

private:
    int height_;
};
}  // namespace

void TComboBox::SetItemHeight(int pixels) {
    view()->setItemDelegate(new FixedHeightDelegate(pixels, this));
}

int TComboBox::ItemIndex() const {
    if (currentIndex() >= 0 && itemText(currentIndex()) == currentText())
        return currentIndex();
    return findText(currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void TComboBox::showPopup() {
    if (OnDropDown)
        OnDropDown();
    QComboBox::showPopup();
}

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // The log sits in the tab order between the list and the button: Tab
    // moves on, as it did in the old window, instead of typing a tab.
    setTabChangesFocus(true);
}

void TMemo::Clear() {
    lines_.clear();
    clear();
}

void TMemo::Add(const QString &line) {
    lines_.append(line);
    appendPlainText(line);
    if (OnAdd)
        OnAdd(line);
}

TGauge::TGauge(QWidget *parent) : QWidget(parent) {}

void TGauge::SetProgress(int value) {
    value = std::clamp(value, 0, 100);
    if (value == progress_)
        return;
    progress_ = value;
    update();
    emit progressChanged(value);
}

void TGauge::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, Qt::white);
    const int filled = r.width() * progress_ / 100;
    const QRect bar(r.left(), r.top(), filled, r.height());
    p.fillRect(bar, Qt::blue);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r);
    // The percentage reads in black on white and in white over the bar.
    const QString text = QString::number(progress_) + QLatin1Char('%');
    p.setFont(font());
    p.setPen(Qt::black);
    p.setClipRect(QRect(bar.right() + 1, r.top(), r.width(), r.height()));
    p.drawText(r, Qt::AlignCenter, text);
    p.setPen(Qt::white);
    p.setClipRect(bar);
    p.drawText(r, Qt::AlignCenter, text);
}

TBitBtn::TBitBtn(QWidget *parent) : QPushButton(parent) {}
