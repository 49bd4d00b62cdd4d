// The board's pen handler with a scripted pen: starting the pen, its failure messages, and
// the events turned into drawing on a real board.
#include "penboard/FramePenDraw.h"
#include "penboard/PenInput.h"

#include "app/MessageBox.h"
#include "app/MsgFrm.h"
#include "compat/pen/ScriptedPenSource.h"

#include <QApplication>
#include <QCursor>
#include <QTest>

namespace {

struct Box {
    QString text, caption;
    bool operator==(const Box &) const = default;
};

bool Inked(const QImage &page, QPoint point) { return page.pixelColor(point) != QColor(Qt::white); }

// Pad units of a board point on the 776 × 582 area (the inverse of the mapping).
QPoint Pad(int x, int y) { return {x * 9876 / 776 - 4938, y * 7407 / 582 + 2000}; }

}  // namespace

class TestPenInput : public QObject {
    Q_OBJECT

    std::shared_ptr<pen::ScriptedPenSource> source;
    std::unique_ptr<TFramePenDraw> board;
    QList<Box> boxes;
    QStringList traces;

    void Emit(uint16_t type, QPoint pad) { source->Emit(type, int16_t(pad.x()), int16_t(pad.y())); }

    void Deliver() { QCoreApplication::sendPostedEvents(&board->Pen()); }

    // The texts of the notifications on show.
    static QStringList Notifications() {
        QStringList texts;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *notification = qobject_cast<TMsnForm *>(window)) texts << notification->Text;
        return texts;
    }

private slots:
    void init() {
        boxes.clear();
        traces.clear();
        SetMessageBoxPresenter([this](const QString &text, const QString &caption) { boxes.append({text, caption}); });
        source = std::make_shared<pen::ScriptedPenSource>();
        pen::UseSource(source);
        board = std::make_unique<TFramePenDraw>();
        board->InitBoard();
        board->Pen().SetTrace([this](const QString &text) { traces << text; });
    }

    void cleanup() {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (qobject_cast<TMsnForm *>(window)) delete window;
        board.reset();
        HCTExit();
        pen::UseSource(nullptr);
        SetMessageBoxPresenter({});
    }

    void startPenRegistersTracesAndGrabs() {
        board->StartPen();
        QVERIFY(boxes.isEmpty());
        QVERIFY(board->Pen().PenHandle() != 0);
        QCOMPARE(traces, (QStringList{QStringLiteral("HctVer=1.1.19.0"), QStringLiteral("PadVer=0.0.10.11"),
                                      QStringLiteral("FirmwareVer=1.2.3.4"), QStringLiteral("ProductId=12.13.14.15")}));
        QCOMPARE(source->Parameters().size(), size_t(1));
        QCOMPARE(source->PortOpens(), 0);  // connected already
        QVERIFY(source->Grabbed());
    }

    void withoutAPenTheTeacherIsTold() {
        source->present = false;
        board->StartPen();
        QCOMPARE(board->Pen().PenHandle(), HCTHANDLE(0));
        QVERIFY(traces.isEmpty());
        // One notification, no modal box: the board goes on with the mouse.
        QVERIFY(boxes.isEmpty());
        QCOMPARE(Notifications(), QStringList{QStringLiteral("没有检测到数码笔")});
        QCOMPARE(source->PortOpens(), 0);
    }

    void aRefusedReceiverIsAnError() {
        source->receiverResult = HCTRESULT(0x8004A0FF);
        board->StartPen();
        QCOMPARE(board->Pen().PenHandle(), HCTHANDLE(0));
        QCOMPARE(
            boxes,
            (QList<Box>{{QStringLiteral("Error HCTRegisterReceiver() returned 0x8004a0ff"), QStringLiteral("错误")}}));
        QVERIFY(source->Parameters().empty());
    }

    void aPadThatCannotConnect() {
        source->connected = false;
        source->portOpenResult = HCT_E_FAIL;
        board->StartPen();
        QCOMPARE(source->PortOpens(), 1);
        QVERIFY(boxes.isEmpty());
        QCOMPARE(Notifications(), QStringList{QStringLiteral("没有连接数码笔")});
    }

    void aStrokeDrawsItsSegmentsAndTheCursorFollows() {
        board->StartPen();
        Emit(HCT_EVT_PENDOWN, Pad(100, 100));
        Emit(HCT_EVT_PENMOVE, Pad(140, 100));
        Emit(HCT_EVT_PENMOVE, Pad(180, 100));
        Emit(HCT_EVT_PENMOVE, Pad(220, 100));
        Emit(HCT_EVT_PENUP, Pad(220, 100));
        Deliver();
        QVERIFY(traces.contains(QStringLiteral("HCT_EVT_PENDOWN")));
        for (int x : {120, 160, 200}) QVERIFY2(Inked(board->Page(1), {x, 100}), qPrintable(QString::number(x)));
        QVERIFY(!board->Drawing());
        QCOMPARE(QCursor::pos(), board->DrawingPanel()->mapToGlobal(QPoint(220, 100)));
    }

    void hoveringMovesTheCursorOnly() {
        board->StartPen();
        Emit(HCT_EVT_PENUP, Pad(300, 300));
        Emit(HCT_EVT_PENUP, Pad(320, 300));
        Deliver();
        QVERIFY(!Inked(board->Page(1), {310, 300}));
        QCOMPARE(QCursor::pos(), board->DrawingPanel()->mapToGlobal(QPoint(320, 300)));
    }

    void pointsOutsideAreDropped() {
        board->StartPen();
        Emit(HCT_EVT_PENDOWN, {-4938, 2000});  // maps to (0, 0): on the edge, outside
        Emit(HCT_EVT_PENMOVE, Pad(50, 50));
        Deliver();
        QVERIFY(!board->Drawing());
        QVERIFY(!Inked(board->Page(1), {25, 25}));

        // A pen-up outside leaves the board drawing; the next pen-down starts afresh.
        Emit(HCT_EVT_PENDOWN, Pad(400, 400));
        Emit(HCT_EVT_PENUP, {-4938, 2000});
        Deliver();
        QVERIFY(board->Drawing());
        Emit(HCT_EVT_PENDOWN, Pad(500, 400));
        Emit(HCT_EVT_PENMOVE, Pad(520, 400));
        Deliver();
        QVERIFY(!Inked(board->Page(1), {450, 400}));
        QVERIFY(Inked(board->Page(1), {510, 400}));
    }

    void statusEventsAreTraced_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("trace");
        QTest::addColumn<int>("parameterCalls");
        QTest::newRow("low signal") << HCT_EVT_LOWSIGNAL << 0 << QStringLiteral("LOWSIGNAL") << 1;
        QTest::newRow("battery normal") << HCT_EVT_BATTERY << 15 << QStringLiteral("BATTERY: Normal") << 1;
        QTest::newRow("battery low") << HCT_EVT_BATTERY << 3 << QStringLiteral("BATTERY: Low") << 1;
        QTest::newRow("connected") << HCT_EVT_CONNECTED << 0 << QStringLiteral("Connected") << 1;
        QTest::newRow("pen mode") << HCT_EVT_MODE << 1 << QStringLiteral("HCTMode_Pen") << 1;
        QTest::newRow("mouse mode") << HCT_EVT_MODE << 2 << QStringLiteral("HCTMode_Mouse") << 2;
    }

    void statusEventsAreTraced() {
        QFETCH(int, type);
        QFETCH(int, value);
        QFETCH(QString, trace);
        QFETCH(int, parameterCalls);
        board->StartPen();
        traces.clear();
        source->Emit(uint16_t(type), int16_t(value));
        Deliver();
        QCOMPARE(traces, QStringList{trace});
        QCOMPARE(int(source->Parameters().size()), parameterCalls);
        QCOMPARE(source->Parameters().back(), (std::pair<uint32_t, uint32_t>(16, 1)));
    }

    void aPenBeforeTheBoardIsLaidOutDrawsNothing() {
        TFramePenDraw fresh;  // InitBoard not yet called: no pages, no size
        fresh.BoxMouseDown({10, 10});
        fresh.BoxMouseMove({20, 20});
        QCOMPARE(fresh.PageCount(), 0);
        QVERIFY(fresh.Drawing());
    }

    void noEventEndsTheHandlerAtOnce() {
        board->StartPen();
        traces.clear();
        board->Pen().HandlePenEvents();
        QVERIFY(traces.isEmpty());
        QVERIFY(!board->Drawing());
    }

    void aFastPenIsHandledInBoundedBatches() {
        board->StartPen();
        traces.clear();
        const int events = TPenInput::kEventsPerMessage + 44;
        for (int i = 0; i < events; ++i) source->Emit(HCT_EVT_BATTERY, 15);
        board->Pen().HandlePenEvents();
        QCOMPARE(traces.size(), TPenInput::kEventsPerMessage);
        // The rest waits for the message the handler posted to itself.
        Deliver();
        QCOMPARE(traces.size(), events);
    }
};

QTEST_MAIN(TestPenInput)
#include "tst_pen_input.moc"
