// The snapshot tool on a real X server (run under Xvfb): a coloured window on the screen, the
// tool started as the board starts it, a drag made with the X test extension; the tool
// writes the dragged part of the screen to its file and ends.
#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

class TestSnapshotX11 : public QObject {
    Q_OBJECT

private slots:
    void theDraggedAreaIsWrittenToTheFile() {
        Display *display = XOpenDisplay(nullptr);
        QVERIFY2(display, "no X display (run under xvfb-run)");
        QWidget background;
        background.setWindowFlag(Qt::FramelessWindowHint);
        background.setAutoFillBackground(true);
        QPalette palette = background.palette();
        palette.setColor(QPalette::Window, QColor(100, 150, 200));
        background.setPalette(palette);
        background.setGeometry(0, 0, 640, 480);
        background.show();
        QVERIFY(QTest::qWaitForWindowExposed(&background));
        QApplication::sync();

        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("shot.png"));
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/studiocast-snapshot"), {file});
        QVERIFY(tool.waitForStarted());
        QByteArray output;
        while (!output.contains("ready") && tool.waitForReadyRead(20000)) output += tool.readAllStandardOutput();
        QVERIFY2(output.contains("ready"), output.constData());

        XTestFakeMotionEvent(display, -1, 50, 40, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeMotionEvent(display, -1, 150, 120, CurrentTime);
        XTestFakeMotionEvent(display, -1, 250, 190, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);

        QTRY_VERIFY_WITH_TIMEOUT(tool.state() == QProcess::NotRunning, 20000);
        QCOMPARE(tool.exitCode(), 0);
        const QImage shot(file);
        QCOMPARE(shot.size(), QSize(200, 150));
        QCOMPARE(shot.pixelColor(100, 75), QColor(100, 150, 200));
        XCloseDisplay(display);
    }
};

QTEST_MAIN(TestSnapshotX11)
#include "tst_snapshot_x11.moc"
