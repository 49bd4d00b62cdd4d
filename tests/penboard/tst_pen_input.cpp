// The board's pen handler with a scripted pen: starting the pen, its failure messages, and
// the events turned into drawing on a real board.
#include "penboard/FramePenDraw.h"
#include "penboard/PenInput.h"

#include "app/MsgFrm.h"
#include "compat/pen/ScriptedPenSource.h"
#include "tests/support/CaughtMessageBoxes.h"

#include <QApplication>
#include <QCursor>
#include <QTest>

namespace {

bool Inked(const QImage &page, QPoint point) { return page.pixelColor(point) != QColor(Qt::white); }

// Pad units of a board point on the 776 × 582 area (the inverse of the mapping).
QPoint Pad(int x, int y) { return {x * 9876 / 776 - 4938, y * 7407 / 582 + 2000}; }

}  // namespace

// Each test gets a fresh scripted pen source and a fresh board from init(), so the checks in one
// test never see events, traces or windows left by another.
class TestPenInput : public QObject {
    Q_OBJECT

    std::shared_ptr<pen::ScriptedPenSource> m_source;
    std::unique_ptr<TFramePenDraw> m_board;
    // Collects the modal message boxes the code under test raises, with their texts and captions,
    // so a test can check that none appeared.
    sc::test::CaughtMessageBoxes m_boxes;
    QStringList m_traces;

    // Pad units go through int16_t; every Pad() result here fits, e.g. Pad(776, 582) gives (4938,
    // 9407).
    void Emit(uint16_t type, QPoint pad) { m_source->Emit(type, int16_t(pad.x()), int16_t(pad.y())); }

    // The handler works on events posted to the pen object, so a test flushes them synchronously
    // with this before checking the board.
    void Deliver() { QCoreApplication::sendPostedEvents(&m_board->Pen()); }

    // The texts of the notifications on show.
    static QStringList Notifications() {
        // Notifications are found among the top-level windows, so they can be checked while no
        // modal box is shown.
        QStringList texts;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *notification = qobject_cast<TMsnForm *>(window)) texts << notification->Text;
        return texts;
    }

private slots:
    // The scripted source is installed before the board is built and started, so StartPen reaches
    // it; the trace hook is set after InitBoard, so only traces from StartPen onward are recorded.
    void init() {
        m_boxes.Clear();
        m_traces.clear();
        m_source = std::make_shared<pen::ScriptedPenSource>();
        pen::UseSource(m_source);
        m_board = std::make_unique<TFramePenDraw>();
        m_board->InitBoard();
        m_board->Pen().SetTrace([this](const QString &text) { m_traces << text; });
    }

    // Notifications are top-level windows that the board does not delete, so they are removed here
    // to keep the next test's Notifications() empty; the pen library is shut down before the
    // source is detached.
    void cleanup() {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (qobject_cast<TMsnForm *>(window)) delete window;
        m_board.reset();
        HCTExit();
        pen::UseSource(nullptr);
    }

    void startPenRegistersTracesAndGrabs() {
        m_board->StartPen();
        QVERIFY(m_boxes.texts.isEmpty());
        // The four expected traces are the version and product values the scripted source reports
        // on registration.
        QVERIFY(m_board->Pen().PenHandle() != 0);
        QCOMPARE(m_traces,
                 (QStringList{QStringLiteral("HctVer=1.1.19.0"), QStringLiteral("PadVer=0.0.10.11"),
                              QStringLiteral("FirmwareVer=1.2.3.4"), QStringLiteral("ProductId=12.13.14.15")}));
        QCOMPARE(m_source->Parameters().size(), size_t(1));
        // The source reports itself connected, so the port is never opened.
        QCOMPARE(m_source->PortOpens(), 0);  // connected already
        QVERIFY(m_source->Grabbed());
    }

    void withoutAPenTheTeacherIsTold() {
        m_source->present = false;
        m_board->StartPen();
        QCOMPARE(m_board->Pen().PenHandle(), HCTHANDLE(0));
        QVERIFY(m_traces.isEmpty());
        // One notification, no modal box: the board goes on with the mouse.
        QVERIFY(m_boxes.texts.isEmpty());
        QCOMPARE(Notifications(), QStringList{QStringLiteral("没有检测到数码笔")});
        QCOMPARE(m_source->PortOpens(), 0);
    }

    void aRefusedReceiverIsAnError() {
        // The failing code reaches the user as a modal error box in lowercase hex, and no
        // parameters are set.
        m_source->receiverResult = HCTRESULT(0x8004A0FF);
        m_board->StartPen();
        QCOMPARE(m_board->Pen().PenHandle(), HCTHANDLE(0));
        QCOMPARE(m_boxes.texts, QStringList{QStringLiteral("Error HCTRegisterReceiver() returned 0x8004a0ff")});
        QCOMPARE(m_boxes.captions, QStringList{QStringLiteral("错误")});
        QVERIFY(m_source->Parameters().empty());
    }

    void aPadThatCannotConnect() {
        m_source->connected = false;
        m_source->portOpenResult = HCT_E_FAIL;
        m_board->StartPen();
        // Exactly one open attempt is made; its failure becomes a notification, not a modal box.
        QCOMPARE(m_source->PortOpens(), 1);
        QVERIFY(m_boxes.texts.isEmpty());
        QCOMPARE(Notifications(), QStringList{QStringLiteral("没有连接数码笔")});
    }

    void aStrokeDrawsItsSegmentsAndTheCursorFollows() {
        m_board->StartPen();
        Emit(HCT_EVT_PENDOWN, Pad(100, 100));
        Emit(HCT_EVT_PENMOVE, Pad(140, 100));
        Emit(HCT_EVT_PENMOVE, Pad(180, 100));
        Emit(HCT_EVT_PENMOVE, Pad(220, 100));
        Emit(HCT_EVT_PENUP, Pad(220, 100));
        Deliver();
        QVERIFY(m_traces.contains(QStringLiteral("HCT_EVT_PENDOWN")));
        // Checking x = 120, 160 and 200, midway between samples, shows that whole segments are
        // drawn and not only the sampled points.
        for (int x : {120, 160, 200}) QVERIFY2(Inked(m_board->Page(1), {x, 100}), qPrintable(QString::number(x)));
        QVERIFY(!m_board->Drawing());
        // After pen-up the cursor rests on the last point, mapped from the drawing panel to screen
        // coordinates.
        QCOMPARE(QCursor::pos(), m_board->DrawingPanel()->mapToGlobal(QPoint(220, 100)));
    }

    void hoveringMovesTheCursorOnly() {
        m_board->StartPen();
        // Pen-up events are hover samples: they move the cursor but leave no ink.
        Emit(HCT_EVT_PENUP, Pad(300, 300));
        Emit(HCT_EVT_PENUP, Pad(320, 300));
        Deliver();
        QVERIFY(!Inked(m_board->Page(1), {310, 300}));
        QCOMPARE(QCursor::pos(), m_board->DrawingPanel()->mapToGlobal(QPoint(320, 300)));
    }

    void pointsOutsideAreDropped() {
        m_board->StartPen();
        // Pad(0, 0) gives exactly (-4938, 2000); a point on the board edge counts as outside, so
        // the stroke never starts and the later move draws nothing.
        Emit(HCT_EVT_PENDOWN, {-4938, 2000});  // maps to (0, 0): on the edge, outside
        Emit(HCT_EVT_PENMOVE, Pad(50, 50));
        Deliver();
        QVERIFY(!m_board->Drawing());
        QVERIFY(!Inked(m_board->Page(1), {25, 25}));

        // A pen-up outside leaves the board drawing; the next pen-down starts afresh.
        Emit(HCT_EVT_PENDOWN, Pad(400, 400));
        // The pen-up lies outside, so it is dropped and the board still reports drawing.
        Emit(HCT_EVT_PENUP, {-4938, 2000});
        Deliver();
        QVERIFY(m_board->Drawing());
        Emit(HCT_EVT_PENDOWN, Pad(500, 400));
        Emit(HCT_EVT_PENMOVE, Pad(520, 400));
        Deliver();
        // (450, 400) lies between the two pen-downs and stays white, so the second pen-down begins
        // a new stroke instead of joining the first.
        QVERIFY(!Inked(m_board->Page(1), {450, 400}));
        QVERIFY(Inked(m_board->Page(1), {510, 400}));
    }

    void statusEventsAreTraced_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("trace");
        // parameterCalls counts every parameter call since StartPen, including the one StartPen
        // makes itself; only the mouse-mode event adds a second.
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
        m_board->StartPen();
        m_traces.clear();
        m_source->Emit(uint16_t(type), int16_t(value));
        Deliver();
        QCOMPARE(m_traces, QStringList{trace});
        QCOMPARE(int(m_source->Parameters().size()), parameterCalls);
        // Whatever the event, the last parameter call the handler makes is (16, 1).
        QCOMPARE(m_source->Parameters().back(), (std::pair<uint32_t, uint32_t>(16, 1)));
    }

    void aPenBeforeTheBoardIsLaidOutDrawsNothing() {
        // Without InitBoard there are no pages to draw on, so mouse down and move create none
        // while the board still enters the drawing state.
        TFramePenDraw fresh;  // InitBoard not yet called: no pages, no size
        fresh.BoxMouseDown({10, 10});
        fresh.BoxMouseMove({20, 20});
        QCOMPARE(fresh.PageCount(), 0);
        QVERIFY(fresh.Drawing());
    }

    void noEventEndsTheHandlerAtOnce() {
        m_board->StartPen();
        m_traces.clear();
        // On an empty queue the handler returns at once, with no trace and no stroke.
        m_board->Pen().HandlePenEvents();
        QVERIFY(m_traces.isEmpty());
        QVERIFY(!m_board->Drawing());
    }

    void aFastPenIsHandledInBoundedBatches() {
        m_board->StartPen();
        m_traces.clear();
        // 44 events beyond one batch, so a single call has to leave some behind.
        const int events = TPenInput::kEventsPerMessage + 44;
        for (int i = 0; i < events; ++i) m_source->Emit(HCT_EVT_BATTERY, 15);
        m_board->Pen().HandlePenEvents();
        // One call handles exactly kEventsPerMessage events and then posts itself a message for
        // the rest.
        QCOMPARE(m_traces.size(), TPenInput::kEventsPerMessage);
        // The rest waits for the message the handler posted to itself.
        Deliver();
        QCOMPARE(m_traces.size(), events);
    }
};

QTEST_MAIN(TestPenInput)
#include "tst_pen_input.moc"
