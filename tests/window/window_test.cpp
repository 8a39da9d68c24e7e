// The window as the operator first sees it, and the toolkit pieces under it.
#include "WindowRig.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>

namespace {

TEST(Window, IsTheFixedDialogItWasDrawnAs) {
    WindowRig rig;
    TForm1 &f = *rig.form;
    EXPECT_EQ(f.windowTitle(), "Simple upload program(20020930)");
    EXPECT_EQ(f.size(), QSize(688, 142));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(f.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(f.windowFlags() & Qt::WindowCloseButtonHint);

    struct Place {
        QWidget *widget;
        QRect rect;
        int fontPixels;
    };
    // Positions are relative to each widget's parent. The panel fills the whole 688 by 142 window,
    // so the other four lie within its area.
    const Place places[] = {
        {f.Panel1, QRect(0, 0, 688, 142), 11},       {f.gaugePercent, QRect(128, 6, 445, 27), 16},
        {f.cbSerialPort, QRect(2, 4, 115, 28), 16},  {f.Memo1, QRect(4, 44, 675, 85), 11},
        {f.BitBtn2, QRect(580, 0, 99, 37), 24},
    };
    for (const Place &p : places) {
        EXPECT_EQ(p.widget->geometry(), p.rect) << p.widget->metaObject()->className();
        // pixelSize() gives -1 for a font sized in points, so this also proves that the sizes are
        // set in pixels and do not follow the screen's resolution.
        EXPECT_EQ(p.widget->font().pixelSize(), p.fontPixels) << p.widget->metaObject()->className();
    }
    EXPECT_TRUE(f.BitBtn2->font().bold());
    EXPECT_EQ(f.cbSerialPort->count(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(f.cbSerialPort->itemText(i), QStringLiteral("COM%1").arg(i + 1));
    EXPECT_TRUE(f.cbSerialPort->isEditable());
    // Tab order: the list, the log, the button (inner editors in between are theirs).
    std::vector<QWidget *> order;
    QWidget *w = f.cbSerialPort;
    // The focus chain is a ring, so twelve steps may come round to the same widget again. The find
    // keeps only the first visit, and widgets other than these three are passed over.
    for (int i = 0; i < 12; ++i, w = w->nextInFocusChain())
        if ((w == f.cbSerialPort || w == f.Memo1 || w == f.BitBtn2) &&
            std::find(order.begin(), order.end(), w) == order.end())
            order.push_back(w);
    EXPECT_EQ(order, (std::vector<QWidget *>{f.cbSerialPort, f.Memo1, f.BitBtn2}));
}

TEST(Window, TabInTheLogMovesOnInsteadOfTyping) {
    WindowRig rig;
    TForm1 &f = *rig.form;
    f.show();
    f.activateWindow();
    // Activation may arrive from the window system some time after the call, so events are pumped
    // for up to 100 short turns.
    for (int i = 0; i < 100 && !f.isActiveWindow(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, not as Key_Tab with a modifier.
    const struct {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget *next;
    } cases[] = {{"Tab", Qt::Key_Tab, Qt::NoModifier, f.BitBtn2},
                 {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, f.cbSerialPort}};
    for (const auto &c : cases) {
        // Each case starts from the log again, since the one before moved the focus away.
        f.Memo1->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(f.focusWidget(), f.Memo1);
        // With its text, as a keyboard sends it: a log that takes the key types it.
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QStringLiteral("\t"));
        QApplication::sendEvent(f.Memo1, &press);
        QWidget *now = f.focusWidget();
        EXPECT_TRUE(now == c.next || (now && now->parentWidget() == c.next)) << c.what;  // the list's own editor counts
        EXPECT_TRUE(f.Memo1->toPlainText().isEmpty()) << c.what;
    }
}

TEST(PortList, TypedTextSelectsTheItemItNamesOrNone) {
    WindowRig rig;
    TComboBox &list = *rig.form->cbSerialPort;
    // The match is exact and minds the case: COM3 gives index 2, com3 gives -1. Empty text names
    // no item either.
    const std::pair<const char *, int> cases[] = {{"COM3", 2}, {"COM6", 5}, {"com3", -1}, {"COM7", -1}, {"", -1}};
    for (const auto &[typed, index] : cases) {
        // Selects a real item first, so an expected -1 has to come from the typed text and not
        // from the case before.
        list.SetItemIndex(0);
        list.setEditText(typed);
        EXPECT_EQ(list.ItemIndex(), index) << typed;
    }
    list.SetItemIndex(4);
    EXPECT_EQ(list.ItemIndex(), 4);
}

TEST(Gauge, ClampsToItsRange) {
    TGauge gauge;
    // The pairs sit on and just beyond both ends: 100 stays 100, while 101 and 100000 both show
    // 100.
    const std::pair<int, int> cases[] = {{-5, 0}, {0, 0}, {45, 45}, {100, 100}, {101, 100}, {100000, 100}};
    for (const auto &[set, shown] : cases) {
        gauge.SetProgress(set);
        EXPECT_EQ(gauge.Progress(), shown) << set;
    }
}

TEST(Memo, KeepsLinesAsAddedAndClears) {
    TMemo memo;
    memo.Add("one");
    memo.Add(QStringLiteral("12: [\nCD]"));
    // Two entries, not three: the line break inside the second does not split it, so Lines()
    // cannot be had by cutting the shown text at its breaks.
    EXPECT_EQ(memo.Lines(), (QStringList{"one", "12: [\nCD]"}));
    memo.Clear();
    EXPECT_TRUE(memo.Lines().isEmpty());
    EXPECT_TRUE(memo.toPlainText().isEmpty());
}

TEST(RequestToEnd, WaitsUntilControlIsBackInTheMainLoop) {
    // The request made inside a handler must not tear down the nested loop it
    // runs in (as a message box's would be); the program ends afterwards.
    TQtPlatform &qt = static_cast<TQtPlatform &>(Platform());
    bool nestedLoopRanToItsEnd = false;
    bool quitAfterHandler = false;
    // A zero timer fires only once the main loop below is running, so the handler truly runs
    // inside it.
    QTimer::singleShot(0, [&] {
        // Held until the handler returns, so both the request to end and the nested loop fall
        // within the busy time.
        TBusyScope busy;
        qt.Terminate();
        QEventLoop nested;
        // Gives the nested loop 50 ms in which a premature quit would show: the loop would end
        // before this timer sets its flag.
        QTimer::singleShot(50, &nested, [&] {
            nestedLoopRanToItsEnd = true;
            nested.quit();
        });
        nested.exec();
        quitAfterHandler = true;
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Should the request get lost, the main loop would never return. After five seconds this ends
    // it with 7, which the check for 0 tells apart from a proper end.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(5000);
    const int rc = QCoreApplication::exec();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(nestedLoopRanToItsEnd);
    EXPECT_TRUE(quitAfterHandler);
}

}  // namespace
