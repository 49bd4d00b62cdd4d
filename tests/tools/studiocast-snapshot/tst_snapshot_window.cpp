// The snapshot window on the offscreen platform: what a drag chooses, and the ways to cancel.
#include "SnapshotWindow.h"

#include <QPainter>
#include <QTest>

#include <optional>

// Tests TSnapshotWindow against a 400x300 white screen with a blue 200x100 block at (100, 50); the
// callback receives the chosen picture.
class TestSnapshotWindow : public QObject {
    Q_OBJECT

    static QImage Screen() {
        QImage screen(400, 300, QImage::Format_RGB32);
        screen.fill(Qt::white);
        QPainter(&screen).fillRect(100, 50, 200, 100, QColor(10, 90, 200));
        return screen;
    }

private slots:
    // The press is at the blue block's bottom-right corner; halfway the selection is already
    // normalised to (200, 100, 100x50), and releasing at the top-left corner yields exactly the
    // blue block, both corner pixels blue.
    void aDragChoosesThatPartOfTheFrozenScreen() {
        std::optional<QImage> chosen;
        TSnapshotWindow window(Screen(), [&](const QImage &picture) { chosen = picture; });
        QCOMPARE(window.size(), QSize(400, 300));
        // Dragged from the bottom-right to the top-left: the rectangle is the same.
        QTest::mousePress(&window, Qt::LeftButton, {}, {300, 150});
        QTest::mouseMove(&window, {200, 100});
        QCOMPARE(window.Selection(), QRect(200, 100, 100, 50));
        QTest::mouseRelease(&window, Qt::LeftButton, {}, {100, 50});
        QVERIFY(chosen.has_value());
        QCOMPARE(chosen->size(), QSize(200, 100));
        QCOMPARE(chosen->pixelColor(0, 0), QColor(10, 90, 200));
        QCOMPARE(chosen->pixelColor(199, 99), QColor(10, 90, 200));
    }

    // Releasing at (500, 400), outside the 400x300 screen, stops the selection at the edge: 350 to
    // 400 by 250 to 300, which is 50x50.
    void aDragPastTheEdgeStopsAtIt() {
        std::optional<QImage> chosen;
        TSnapshotWindow window(Screen(), [&](const QImage &picture) { chosen = picture; });
        QTest::mousePress(&window, Qt::LeftButton, {}, {350, 250});
        QTest::mouseRelease(&window, Qt::LeftButton, {}, {500, 400});
        QVERIFY(chosen.has_value());
        QCOMPARE(chosen->size(), QSize(50, 50));
    }

    // The row value picks the way cancelling below ends the window.
    void cancelling_data() {
        QTest::addColumn<int>("way");
        QTest::newRow("escape") << 0;
        QTest::newRow("right button") << 1;
        QTest::newRow("click without a drag") << 2;
    }

    // Every way must call the callback exactly once with a null image; the 1x1 starting image
    // shows that the null came from the callback. Another Escape afterwards must not call it
    // again.
    void cancelling() {
        QFETCH(int, way);
        int calls = 0;
        QImage chosen(1, 1, QImage::Format_RGB32);
        TSnapshotWindow window(Screen(), [&](const QImage &picture) {
            ++calls;
            chosen = picture;
        });
        if (way == 0) QTest::keyClick(&window, Qt::Key_Escape);
        else if (way == 1) QTest::mouseClick(&window, Qt::RightButton, {}, {20, 20});
        else QTest::mouseClick(&window, Qt::LeftButton, {}, {20, 20});
        QCOMPARE(calls, 1);
        QVERIFY(chosen.isNull());
        QTest::keyClick(&window, Qt::Key_Escape);  // finished: nothing more
        QCOMPARE(calls, 1);
    }
};

QTEST_MAIN(TestSnapshotWindow)
#include "tst_snapshot_window.moc"
