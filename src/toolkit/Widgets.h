// Qt realisations of the controls the window is built from, each offering the
// operations the upload logic uses and nothing more.
#pragma once

#include "Toolkit.h"

#include <QComboBox>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <functional>

// The platform's box as the window shows it: modal, over the window in front.
void ShowModalBox(const QString &text);

// The window class the main form derives from. Where there is a window, the
// platform's boxes are modal boxes over it.
class TForm : public QWidget, public TObject {
public:
    explicit TForm(QWidget *parent = nullptr) : QWidget(parent) { ShowBoxesWith(ShowModalBox); }
};

class TPanel : public QFrame {
public:
    explicit TPanel(QWidget *parent = nullptr);
};

// A drop-down list with an editable text field; ItemIndex -1 means nothing picked.
class TComboBox : public QComboBox {
public:
    explicit TComboBox(QWidget *parent = nullptr);
    // Item heights of the drop-down list, in pixels.
    void SetItemHeight(int pixels);
    // The item whose text the field shows; -1 when the operator typed
    // something that is no item.
    int ItemIndex() const;
    void SetItemIndex(int index) { setCurrentIndex(index); }
    // Called each time the list is about to drop down, so it can be brought
    // up to date first.
    std::function<void()> OnDropDown;
    void showPopup() override;
};

// The log. Lines keeps each added line exactly as given (a line may carry
// control characters, a line feed included); the view shows them in order.
class TMemo : public QPlainTextEdit {
public:
    explicit TMemo(QWidget *parent = nullptr);
    void Clear();
    void Add(const QString &line);
    const QStringList &Lines() const { return lines_; }
    // Told of every line as it is added, for a log kept outside the window.
    std::function<void(const QString &line)> OnAdd;

private:
    QStringList lines_;
};

// A horizontal bar 0..100 with its percentage written across it.
class TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget *parent = nullptr);
    int Progress() const { return progress_; }
    // Values outside 0..100 are clamped into that range.
    void SetProgress(int value);

signals:
    // Every new value, as it is set, even one that no repaint shows.
    void progressChanged(int value);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int progress_ = 0;
};

// A push button with the caption and integer tag the run control keeps its
// state in. Clicks reach OnClick with the button itself as Sender.
class TBitBtn : public QPushButton, public TObject {
public:
    explicit TBitBtn(QWidget *parent = nullptr);
    int Tag = 0;
    QString Caption() const { return text(); }
    void SetCaption(const QString &caption) { setText(caption); }
};
