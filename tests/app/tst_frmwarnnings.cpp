/*
 * Widget tests for the guide overlay over a plain grey window of the main window's size. They
 * check that the overlay is a child that follows the window's size, that it blends its picture at
 * a fixed opacity, and that a click hides it without deleting it.
 */
#include "app/FrmWarnnings.h"
#include "app/Skin.h"

#include <QPointer>
#include <QTest>

namespace {

// A stand-in for the main window: its size and one plain colour.
class GreyWindow : public QWidget {
public:
    GreyWindow() {
        resize(1329, 711);
        setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(128, 128, 128));
        setPalette(palette);
    }
};

}  // namespace

class TestWarnningForm : public QObject {
    Q_OBJECT

private slots:
    void coversTheWindowAsAChild() {
        GreyWindow window;
        auto *guide = new TWarnningForm(&window);
        QVERIFY(!guide->isWindow());
        QCOMPARE(guide->geometry(), window.rect());
        window.show();
        // After a resize the child's geometry follows the window.
        window.resize(1600, 900);
        QCOMPARE(guide->geometry(), QRect(0, 0, 1600, 900));
    }

    void paintsTheGuideAtItsOpacity_data() {
        QTest::addColumn<QPoint>("point");
        QTest::newRow("dimmed presentation area") << QPoint(900, 200);
        QTest::newRow("output picture left clear") << QPoint(147, 150);
        QTest::newRow("label") << QPoint(345, 139);
        QTest::newRow("welcome text") << QPoint(700, 330);
    }
    void paintsTheGuideAtItsOpacity() {
        QFETCH(QPoint, point);
        GreyWindow window;
        (new TWarnningForm(&window))->show();
        const QImage shown = window.grab().toImage();
        const QImage guide = Skin::Picture(Skin::Guide, window.size()).toImage();
        const QRgb over = guide.pixel(point);
        // An opaque guide pixel gives 156/255 ≈ 0.612. Over grey 128 with a guide channel of 0,
        // the expected value is 128 × 0.388 ≈ 49.7, and up to 2 of rounding is allowed.
        const qreal alpha = 156 / 255.0 * qAlpha(over) / 255.0;
        auto expected = [&](int channel, int guideChannel) {
            // The guide's pixels are premultiplied.
            const qreal own = qAlpha(over) ? guideChannel * 255.0 / qAlpha(over) : 0;
            return channel * (1 - alpha) + own * alpha;
        };
        const QRgb pixel = shown.pixel(point);
        QVERIFY(qAbs(qRed(pixel) - expected(128, qRed(over))) <= 2);
        QVERIFY(qAbs(qGreen(pixel) - expected(128, qGreen(over))) <= 2);
        QVERIFY(qAbs(qBlue(pixel) - expected(128, qBlue(over))) <= 2);
    }

    void dimsTheWindowButLeavesTheExplainedAreasClear() {
        GreyWindow window;
        (new TWarnningForm(&window))->show();
        const QImage shown = window.grab().toImage();
        // A dimmed point turns dark, while the explained area shows the window's grey exactly.
        QVERIFY(qGray(shown.pixel(900, 200)) < 70);
        QCOMPARE(QColor(shown.pixel(147, 150)), QColor(128, 128, 128));
    }

    void clickHidesButKeepsIt() {
        GreyWindow window;
        window.show();
        QPointer<TWarnningForm> guide = new TWarnningForm(&window);
        guide->show();
        QTest::mouseClick(guide, Qt::LeftButton, {}, QPoint(600, 300));
        // Running pending deferred deletes before the check shows that the click did not schedule
        // one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!guide.isNull());
        QVERIFY(guide->isHidden());
    }
};

QTEST_MAIN(TestWarnningForm)
#include "tst_frmwarnnings.moc"
