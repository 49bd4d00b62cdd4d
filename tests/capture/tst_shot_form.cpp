// The photo form against the program's test cameras (STUDIOCAST_TEST_CAMERAS=1): borrowing a
// running camera view, opening a camera itself, the shot, the shot button and the device chosen
// on the next showing.
#include "capture/FrameCamera.h"
#include "capture/FrmShots.h"
#include "compat/dshow/v4l2/TestCameras.h"
#include "tests/support/CaughtMessageBoxes.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <atomic>

namespace {

// Display names of the two test cameras; they also select the entry in the device list.
constexpr char kYuy2Camera[] = "Test Camera YUY2";
constexpr char kMjpgCamera[] = "Test Camera MJPG";

// Picks entry `text` as the teacher would: the list reports its activation.
void Choose(QComboBox *list, const QString &text) {
    const int index = list->findText(text);
    QVERIFY(index >= 0);
    list->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated, which Qt sends only for user picks, so it is
    // emitted by hand to reach the form's reaction.
    emit list->activated(index);
}

// The test picture: yellow in the second of eight bars, blue in the seventh, a dark panel below.
// Each bar is looked at in two places further apart than the sweeping bar is wide.
void VerifyTestPicture(const QImage &photo) {
    QCOMPARE(photo.format(), QImage::Format_RGB888);
    // Each colour test samples one third of the way down, at two fractions of the width, and
    // passes if either point matches; at width 640, 0.14 and 0.23 give x 89 and 147, inside the
    // second bar (80–160).
    auto anyOf = [&](double left, double right, auto test) {
        const int y = photo.height() / 3;
        return test(photo.pixelColor(int(photo.width() * left), y)) ||
               test(photo.pixelColor(int(photo.width() * right), y));
    };
    QVERIFY(anyOf(0.14, 0.23, [](QColor c) { return c.red() > 140 && c.green() > 140 && c.blue() < 90; }));
    // For the seventh bar (480–560 at width 640), 0.765 and 0.86 give x 489 and 550.
    QVERIFY(anyOf(0.765, 0.86, [](QColor c) { return c.blue() > 140 && c.red() < 90 && c.green() < 90; }));
    // The panel is checked at the centre, three rows above the bottom edge.
    const QColor panel = photo.pixelColor(photo.width() / 2, photo.height() - 3);
    QVERIFY2(panel.red() < 60 && panel.green() < 60 && panel.blue() < 60, qPrintable(panel.name()));
}

}  // namespace

class TestShotForm : public QObject {
    Q_OBJECT

    sc::test::CaughtMessageBoxes m_messages;

private slots:
    // Every test needs the test cameras, so the run stops at once without the variable.
    void initTestCase() { QVERIFY2(sc::v4l2::testCamerasEnabled(), "the test runs with STUDIOCAST_TEST_CAMERAS=1"); }
    void init() { m_messages.Clear(); }
    // Message boxes are caught instead of shown; any that appeared are printed as a warning, and
    // several tests require none.
    void cleanup() {
        if (!m_messages.texts.isEmpty()) qWarning() << "message boxes:" << m_messages.texts;
    }

    void theFormHasItsSizeAndTexts() {
        TShotForm form;
        // The form's fixed layout: a 640 × 480 picture area, the device list, labels and a 300 ms
        // open timer.
        QCOMPARE(form.size(), QSize(642, 630));
        QCOMPARE(form.windowTitle(), QStringLiteral("拍照"));
        QCOMPARE(form.pnl_Header->height(), 36);
        QCOMPARE(form.pnlTop->size(), QSize(640, 480));
        QCOMPARE(form.CbCam1->width(), 210);
        QCOMPARE(form.Label1->text(), QStringLiteral("连接中......."));
        QCOMPARE(form.Label7->text(), QStringLiteral("设备：  "));
        QCOMPARE(form.Label2->text(), QStringLiteral("拍照   "));
        QCOMPARE(form.tmrOpenBefore->interval(), 300);
        QVERIFY(!form.btnShot->isEnabled());
    }

    void borrowsTheFramesOfARunningCameraView_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("node");
        QTest::addColumn<int>("formatIndex");
        QTest::addColumn<QSize>("size");
        // Format 0 of each camera gives the photo size expected in the last column, 640 × 480 or
        // 1280 × 720.
        QTest::newRow("YUY2") << QString(kYuy2Camera) << "/dev/virtual-video0" << 0 << QSize(640, 480);
        // MJPG frames pass a decompressor on their way to the grabber.
        QTest::newRow("MJPG") << QString(kMjpgCamera) << "/dev/virtual-video1" << 0 << QSize(1280, 720);
    }
    void borrowsTheFramesOfARunningCameraView() {
        QFETCH(QString, name);
        QFETCH(QString, node);
        QFETCH(int, formatIndex);
        QFETCH(QSize, size);
        TFrameShowCam view;
        std::atomic<int> previewFrames{0};
        // Counting the view's own frames shows whether it keeps streaming while lent out and
        // after.
        view.SetOnSample([&](TSampleGrabberEx *, IMediaSample *, double) { ++previewFrames; });
        view.OpenCamera(name, 0, formatIndex);
        QVERIFY(view.CameraActive());

        TShotForm form;
        form.SetCameraViews({&view});
        // The form preselects LastDevice, so it finds the view running this camera and borrows it.
        form.LastDevice = name;
        form.show();
        QVERIFY(!form.btnShot->isEnabled());  // no picture yet
        // QTRY_VERIFY polls with a timeout; the button turns on only once a picture has come
        // through.
        QTRY_VERIFY(form.btnShot->isEnabled());
        QCOMPARE(form.BorrowedView(), &view);
        QCOMPARE(form.CbCam1->currentText(), name);
        QVERIFY(form.lbHint->isHidden());
        // The device is open once, in the view, which goes on running.
        QCOMPARE(sc::v4l2::testCameraIo().openDescriptors(node.toStdString()), 1);
        QVERIFY(view.CameraActive());
        const int before = previewFrames;
        QTRY_VERIFY(previewFrames >= before + 3);

        // Screenshots are saved only when the folder variable is set.
        const QString folder = qEnvironmentVariable("STUDIOCAST_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            form.grab().save(QDir(folder).filePath("shot-form-" + QString(QTest::currentDataTag()) + ".png"));

        // Taking the shot closes the form with mrOk and stores the picture in Photo at the camera
        // format's size.
        form.btnShot->click();
        QCOMPARE(form.result(), TShotForm::mrOk);
        QVERIFY(form.isHidden());
        QCOMPARE(form.Photo.size(), size);
        VerifyTestPicture(form.Photo);
        // Closing gave the view back: no borrower, the form's graph released, the view runs.
        QVERIFY(!form.BorrowedView());
        QVERIFY(!form.Graph().Active());
        QVERIFY(view.CameraActive());
        const int afterClose = previewFrames;
        QTRY_VERIFY(previewFrames >= afterClose + 3);
        QVERIFY(m_messages.texts.isEmpty());
    }

    void borrowingAndClosingRepeatedlyWhileTheViewStreams() {
        TFrameShowCam view;
        view.OpenCamera(kYuy2Camera, 0, 3);  // 320 × 240 at 15 frames a second
        TShotForm form;
        form.SetCameraViews({&view});
        form.LastDevice = kYuy2Camera;
        // Each round borrows the running view and gives it back on cancel, with no photo kept; the
        // view is still running after three rounds.
        for (int round = 0; round < 3; ++round) {
            form.show();
            QTRY_VERIFY(form.btnShot->isEnabled());
            QCOMPARE(form.BorrowedView(), &view);
            form.btnExit->click();
            QCOMPARE(form.result(), TShotForm::mrCancel);
            QVERIFY(!form.BorrowedView());
            QVERIFY(form.Photo.isNull());
        }
        QVERIFY(view.CameraActive());
    }

    void opensTheCameraItselfWhenNoViewRunsIt_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        // No format is set: the first format the grabber takes as it is (the MJPG camera's YUY2
        // run), as the graph builder tries direct connections before converters.
        QTest::newRow("YUY2 camera") << QString(kYuy2Camera) << QSize(640, 480);
        QTest::newRow("MJPG camera") << QString(kMjpgCamera) << QSize(640, 480);
    }
    void opensTheCameraItselfWhenNoViewRunsIt() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        // This view never opened a camera, so it cannot be lent; the form opens the chosen device
        // in its own graph and releases it after the shot.
        TFrameShowCam stoppedView;  // a view of another camera, not running
        TShotForm form;
        form.SetCameraViews({&stoppedView});
        form.LastDevice = name;
        form.show();
        QTRY_VERIFY(form.btnShot->isEnabled());
        QVERIFY(!form.BorrowedView());
        QCOMPARE(form.CbCam1->currentText(), name);
        form.btnShot->click();
        QCOMPARE(form.result(), TShotForm::mrOk);
        QCOMPARE(form.Photo.size(), size);
        VerifyTestPicture(form.Photo);
        QVERIFY(!form.Graph().Active());
        QVERIFY(m_messages.texts.isEmpty());
    }

    void showingAgainSelectsTheDeviceUsedLast() {
        TShotForm form;
        form.show();
        QTRY_VERIFY(form.btnShot->isEnabled());
        QCOMPARE(form.CbCam1->currentIndex(), form.CbCam1->findText(kYuy2Camera));  // nothing used yet: entry 0
        // Switching devices reopens the camera and records the new name in LastDevice.
        Choose(form.CbCam1, kMjpgCamera);
        QTRY_VERIFY(form.btnShot->isEnabled());
        QCOMPARE(form.LastDevice, QString(kMjpgCamera));
        form.btnExit->click();

        form.show();
        QTRY_VERIFY(form.btnShot->isEnabled());
        QCOMPARE(form.CbCam1->currentText(), QString(kMjpgCamera));
        form.btnExit->click();

        // The device used last is gone: the first entry.
        form.LastDevice = QStringLiteral("Unplugged Camera");
        // Changing the name and clearing the id leave nothing that matches an entry in the list.
        form.LastDeviceId.clear();
        form.show();
        QTRY_VERIFY(form.btnShot->isEnabled());
        QCOMPARE(form.CbCam1->currentIndex(), 0);
        form.btnExit->click();
    }

    void theShotButtonWaitsForTheFirstPicture() {
        TShotForm form;
        form.LastDevice = kYuy2Camera;
        form.show();
        // Right after show the button is off; the graph becomes active first and the first picture
        // arrives later.
        QVERIFY(!form.btnShot->isEnabled());
        QTRY_VERIFY(form.Graph().Active());
        QTRY_VERIFY(form.btnShot->isEnabled());
        QVERIFY(form.Graph().HasPicture());
        // Closing the camera turns the button off again and drops the latest picture.
        form.CloseCamera();
        QVERIFY(!form.btnShot->isEnabled());
        QVERIFY(form.Graph().LatestPicture().isNull());
    }

    void escapeAndTheCloseButtonCancel_data() {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Escape") << true;
        QTest::newRow("window close") << false;
    }
    void escapeAndTheCloseButtonCancel() {
        QFETCH(bool, byEscape);
        TShotForm form;
        form.LastDevice = kYuy2Camera;
        form.show();
        QTRY_VERIFY(form.btnShot->isEnabled());
        // Both routes must cancel, release the graph and close the YUY2 device, leaving zero open
        // descriptors.
        if (byEscape) QTest::keyClick(&form, Qt::Key_Escape);
        else form.close();
        QCOMPARE(form.result(), TShotForm::mrCancel);
        QVERIFY(form.isHidden());
        QVERIFY(!form.Graph().Active());
        QCOMPARE(sc::v4l2::testCameraIo().openDescriptors("/dev/virtual-video0"), 0);
        QVERIFY(form.Photo.isNull());
    }

    void withoutAnyCameraTheHintSaysSo() {
        // With the variable at 0 no camera is listed; it is set back to 1 at the end for the tests
        // after this one.
        qputenv(sc::v4l2::kTestCamerasVariable, "0");
        TShotForm form;
        form.show();
        // The hint shows once the search finds no device; the list stays empty and the shot button
        // off.
        QTRY_VERIFY(!form.lbHint->isHidden());
        QCOMPARE(form.Label1->text(), QStringLiteral("没有检测到拍照设备"));
        QCOMPARE(form.CbCam1->count(), 0);
        QVERIFY(!form.btnShot->isEnabled());
        form.btnExit->click();
        QVERIFY(form.Photo.isNull());
        qputenv(sc::v4l2::kTestCamerasVariable, "1");
    }
};

// Builds an application object and runs each private slot as a test, data rows included.
QTEST_MAIN(TestShotForm)
#include "tst_shot_form.moc"
