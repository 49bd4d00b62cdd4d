// The camera view against the program's test cameras (STUDIOCAST_TEST_CAMERAS=1) and scripted
// cameras of one model: opening by id and name, the hint, the blink, the error message, the
// frame hand-over and a camera unplugged while it runs.
#include "capture/DSUtilEx.h"
#include "capture/FrameCamera.h"
#include "compat/dshow/Uuids.h"
#include "compat/dshow/v4l2/TestCameras.h"
#include "tests/support/CaughtMessageBoxes.h"
#include "tests/support/FakeV4l2Io.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

namespace {

struct FrameCounter {
    // Atomic because the sample handler may run on a thread other than the test's, which polls
    // this count.
    std::atomic<int> frames{0};
    TSampleGrabberEx::TSampleEvent Handler() {
        // The handler captures this, so the counter must outlive the view it is given to.
        return [this](TSampleGrabberEx *, IMediaSample *, double) { ++frames; };
    }
};

// A screenshot is saved only when STUDIOCAST_SCREENSHOT_DIR is set. Otherwise nothing is written
// and the returned path is empty.
QString SavedScreenshot(QWidget &widget, const QString &name) {
    const QString folder = qEnvironmentVariable("STUDIOCAST_SCREENSHOT_DIR");
    if (folder.isEmpty()) return {};
    const QString path = QDir(folder).filePath(name);
    widget.grab().save(path);
    return path;
}

}  // namespace

class TestFrameCamera : public QObject {
    Q_OBJECT

    sc::test::CaughtMessageBoxes m_messages;

private slots:
    void initTestCase() { QVERIFY2(sc::v4l2::testCamerasEnabled(), "the test runs with STUDIOCAST_TEST_CAMERAS=1"); }
    // Messages caught in one test function must not show up in the next one's checks.
    void init() { m_messages.Clear(); }

    void opensByNameInTheChosenFormat_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("formatIndex");
        QTest::addColumn<QString>("subtype");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // On the YUY2 test camera, format 0 is 640x480, format 2 is 1280x720 and format 4, the
        // last, is 320x240. Indices 5, 999 and -1 all open format 0.
        QTest::newRow("YUY2 format 2") << "Test Camera YUY2" << 2 << "YUY2" << 1280 << 720;
        QTest::newRow("YUY2 last format") << "Test Camera YUY2" << 4 << "YUY2" << 320 << 240;
        QTest::newRow("YUY2 beyond the list: format 0") << "Test Camera YUY2" << 5 << "YUY2" << 640 << 480;
        QTest::newRow("YUY2 far beyond the list: format 0") << "Test Camera YUY2" << 999 << "YUY2" << 640 << 480;
        QTest::newRow("YUY2 index -1: format 0") << "Test Camera YUY2" << -1 << "YUY2" << 640 << 480;
        QTest::newRow("MJPG format 0") << "Test Camera MJPG" << 0 << "MJPG" << 1280 << 720;
        // The MJPG test camera's list is longer. Its format 5 is a YUY2 mode of 320x240, so the
        // connected subtype follows the chosen format rather than the camera's name.
        QTest::newRow("MJPG camera, its YUY2 run") << "Test Camera MJPG" << 5 << "YUY2" << 320 << 240;
    }
    void opensByNameInTheChosenFormat() {
        QFETCH(QString, name);
        QFETCH(int, formatIndex);
        QFETCH(QString, subtype);
        QFETCH(int, width);
        QFETCH(int, height);
        TFrameShowCam view;
        FrameCounter counter;
        view.SetOnSample(counter.Handler());
        // The stored position only says "a camera is chosen": the name decides.
        view.OpenCamera(name, 7, formatIndex);
        QVERIFY(view.CameraActive());
        QVERIFY(view.lbHint->isHidden());
        QCOMPARE(view.CurrentDevice(), name);
        QVERIFY(view.CurrentDeviceId().startsWith("@device:pnp:v4l2:platform:test-camera-"));
        AM_MEDIA_TYPE type;
        view.GetConnectedMediaType(type);
        QCOMPARE(QString::fromStdString(SubtypeName(type.subtype)), subtype);
        QVERIFY(type.BitmapHeader());
        QCOMPARE(int(type.BitmapHeader()->biWidth), width);
        // The height is compared without its sign, since a bottom-up bitmap stores it as a
        // negative number.
        QCOMPARE(std::abs(int(type.BitmapHeader()->biHeight)), height);
        // Whatever format is chosen, the frame time is set to CaptureFrameDuration.
        QCOMPARE(type.AvgTimePerFrame(), CaptureFrameDuration);
        QTRY_VERIFY(counter.frames >= 3);
        QVERIFY(m_messages.texts.isEmpty());
        view.StopCamera();
        QVERIFY(!view.CameraActive());
    }

    void showsTheHintWithoutOpening_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("deviceIndex");
        // A device index of -1 means no camera was chosen, so the hint shows even though the name
        // exists.
        QTest::newRow("no camera chosen") << "Test Camera YUY2" << -1;
        QTest::newRow("a name no longer present") << "Unplugged Camera" << 0;
    }
    void showsTheHintWithoutOpening() {
        QFETCH(QString, name);
        QFETCH(int, deviceIndex);
        TFrameShowCam view;
        // The hint is hidden first, so that showing it is something OpenCamera has to do.
        view.lbHint->hide();
        view.OpenCamera(name, deviceIndex, 0);
        QVERIFY(!view.lbHint->isHidden());
        QVERIFY(!view.CameraActive());
        QVERIFY(view.CurrentDevice().isEmpty());
        QVERIFY(m_messages.texts.isEmpty());
    }

    void aCameraInUseGivesTheMessageAndStaysClosed() {
        TFrameShowCam first, second;
        first.OpenCamera("Test Camera YUY2", 0, 0);
        QVERIFY(first.CameraActive());
        second.OpenCamera("Test Camera YUY2", 0, 0);
        QVERIFY(!second.CameraActive());
        QVERIFY(second.CurrentDevice().isEmpty());
        // The message names the camera and asks the user to check whether another program is using
        // it. It appears once, for the second view only.
        QCOMPARE(m_messages.texts,
                 QStringList{QStringLiteral("打开Test Camera YUY2出错，\r\n请检查是否被其他程序占用。")});
        QVERIFY(first.CameraActive());
    }

    void twoCamerasOfOneModelResolveByIdAndPosition() {
        // Two cameras share one name and differ only in bus path and device node, so only the id
        // or the position can tell them apart.
        sc::test::ScopedFakeCameras twins({sc::v4l2::testCamera("Twin Camera", "usb-0000:00:14.0-1", "/dev/video40"),
                                           sc::v4l2::testCamera("Twin Camera", "usb-0000:00:14.0-2", "/dev/video41")});
        const TSysDevEnum devices(CLSID_VideoInputDeviceCategory);
        const int a = devices.FindDevice("", "Twin Camera", 0), b = devices.FindDevice("", "Twin Camera", 1);
        QVERIFY(a >= 0 && b > a);
        const QString idA = QString::fromStdString(devices.DeviceId(a)),
                      idB = QString::fromStdString(devices.DeviceId(b));
        QVERIFY(idA != idB);

        // By id, whatever the stored position.
        TFrameShowCam camera1, camera2;
        // The ids are given crosswise to the stored position 0, which shows that the id alone
        // picks the device.
        camera1.OpenCameraById("Twin Camera", idB, 0, 0);
        camera2.OpenCameraById("Twin Camera", idA, 0, 0);
        QVERIFY(camera1.CameraActive());
        QVERIFY(camera2.CameraActive());
        QCOMPARE(camera1.CurrentDeviceId(), idB);
        QCOMPARE(camera2.CurrentDeviceId(), idA);
        QVERIFY(m_messages.texts.isEmpty());
        camera1.StopCamera();
        camera2.StopCamera();

        // Without an id: the stored position picks among devices of the name.
        camera1.OpenCamera("Twin Camera", b, 0);
        QCOMPARE(camera1.CurrentDeviceId(), idB);
        // An id that is gone falls back to the name.
        camera2.OpenCameraById("Twin Camera", "@device:pnp:v4l2:usb-elsewhere", a, 0);
        QCOMPARE(camera2.CurrentDeviceId(), idA);
        QVERIFY(m_messages.texts.isEmpty());
    }

    void anUnpluggedCameraIsReportedByNameStoppedAndHinted() {
        sc::test::ScopedFakeCameras cameras(
            {sc::v4l2::testCamera("Desk Camera", "usb-0000:00:14.0-3", "/dev/video42"),
             sc::v4l2::testCamera("Document Camera", "usb-0000:00:14.0-4", "/dev/video43")});
        TFrameShowCam unplugged, staying;
        QStringList lost;
        unplugged.SetOnCameraLost([&](const QString &device) { lost << device; });
        staying.SetOnCameraLost([&](const QString &device) { lost << device; });
        FrameCounter frames, otherFrames;
        unplugged.SetOnSample(frames.Handler());
        staying.SetOnSample(otherFrames.Handler());
        unplugged.OpenCamera("Desk Camera", 0, 0);
        staying.OpenCamera("Document Camera", 0, 0);
        QVERIFY(unplugged.CameraActive() && staying.CameraActive());
        QTRY_VERIFY(frames.frames >= 2);

        // Simulates removal of the first camera's device node while both views stream.
        cameras.io().unplug("/dev/video42");
        QTRY_COMPARE(lost, QStringList{QStringLiteral("Desk Camera")});
        QVERIFY(!unplugged.CameraActive());
        QVERIFY(unplugged.CurrentDevice().isEmpty());
        QVERIFY(unplugged.lbHint->isVisibleTo(&unplugged));
        // Zero open descriptors shows the lost camera's device file was closed, not left open.
        QCOMPARE(cameras.io().openDescriptors("/dev/video42"), 0);
        // The other camera goes on.
        const int before = otherFrames.frames;
        QTRY_VERIFY(otherFrames.frames >= before + 3);
        QVERIFY(staying.CameraActive());
        // The still running camera never triggers the lost callback.
        QCOMPARE(lost.size(), 1);
        QVERIFY(m_messages.texts.isEmpty());
        staying.StopCamera();
    }

    void blinkTogglesTheHintFourTimesAndEndsAsItStarted_data() {
        QTest::addColumn<bool>("hintShown");
        QTest::newRow("hint shown") << true;
        QTest::newRow("hint hidden") << false;
    }
    void blinkTogglesTheHintFourTimesAndEndsAsItStarted() {
        QFETCH(bool, hintShown);
        TFrameShowCam view;
        view.lbHint->setVisible(hintShown);
        // The blink timer fires every 300 ms.
        QCOMPARE(view.TimerHint->interval(), 300);
        QList<bool> seen;
        // Records the hint's visibility at each timer tick. Four ticks alternate it, so an even
        // count ends in the starting state.
        connect(view.TimerHint, &QTimer::timeout, &view, [&] { seen << !view.lbHint->isHidden(); });
        view.BlinkNoCameraHint();
        QVERIFY(view.TimerHint->isActive());
        QTRY_VERIFY(!view.TimerHint->isActive());
        QCOMPARE(seen, (QList<bool>{!hintShown, hintShown, !hintShown, hintShown}));
        // A second blink counts from the start again.
        seen.clear();
        view.BlinkNoCameraHint();
        QTRY_VERIFY(!view.TimerHint->isActive());
        QCOMPARE(seen.size(), 4);
    }

    void blinkOnARunningCameraDoesNothing() {
        TFrameShowCam view;
        view.OpenCamera("Test Camera YUY2", 0, 0);
        QVERIFY(view.CameraActive());
        view.BlinkNoCameraHint();
        // With a camera running the blink never starts, and the hidden hint stays hidden.
        QVERIFY(!view.TimerHint->isActive());
        QVERIFY(view.lbHint->isHidden());
    }

    void handOverStopsWhenDetached() {
        TFrameShowCam view;
        FrameCounter toPreview, toPhoto;
        view.SetOnSample(toPreview.Handler());
        view.OpenCamera("Test Camera YUY2", 0, 4);
        // A second hand-over, separate from the preview's handler, is attached only after opening.
        view.SetOnSampleEx(toPhoto.Handler());
        QTRY_VERIFY(toPhoto.frames >= 2);
        // Passing nullptr detaches the second hand-over while the preview keeps receiving.
        view.SetOnSampleEx(nullptr);
        const int photoFrames = toPhoto.frames;
        const int previewFrames = toPreview.frames;
        QTRY_VERIFY(toPreview.frames >= previewFrames + 3);
        QCOMPARE(toPhoto.frames.load(), photoFrames);
        // Reopening clears the photo form's hand-over, the preview's stays.
        view.SetOnSampleEx(toPhoto.Handler());
        // Reopening drops the second hand-over attached just before, while the first handler keeps
        // counting.
        view.OpenCamera("Test Camera YUY2", 0, 4);
        const int afterReopen = toPhoto.frames;
        const int previewAfterReopen = toPreview.frames;
        QTRY_VERIFY(toPreview.frames >= previewAfterReopen + 3);
        QCOMPARE(toPhoto.frames.load(), afterReopen);
    }

    void clicksOnThePictureOrTheHintAreReported() {
        TFrameShowCam view;
        view.show();
        QSignalSpy clicked(&view, &TFrameShowCam::clicked);
        // No camera opens here, so the visible picture is Image1.
        view.OpenCamera("nothing", -1, 0);
        QTest::mouseClick(view.Image1, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
        view.OpenCamera("Test Camera YUY2", 0, 0);
        QTest::mouseClick(view.vwShowCam, Qt::LeftButton, {}, QPoint(100, 100));
        QCOMPARE(clicked.count(), 2);
        // Right clicks are not reported.
        QTest::mouseClick(view.vwShowCam, Qt::RightButton, {}, QPoint(100, 100));
        QCOMPARE(clicked.count(), 2);
    }

    void theViewShowsTheMovingTestPicture() {
        TFrameShowCam view;
        view.SetCaption(QStringLiteral("高拍仪"));
        view.show();
        const QImage hint = view.grab().toImage();
        SavedScreenshot(view, "camera-view-hint.png");
        view.OpenCamera("Test Camera YUY2", 0, 0);
        QVERIFY(view.CameraActive());
        // The picture reaches the window: the yellow bar (second of eight) at the top.
        auto yellowShown = [&] {
            // The point at three sixteenths of the width is the middle of the second of eight
            // equal bars, spanning 2/16 to 4/16.
            const QColor colour = view.grab().toImage().pixelColor(view.width() * 3 / 16, view.height() / 3);
            return colour.red() > 140 && colour.green() > 140 && colour.blue() < 90;
        };
        QTRY_VERIFY(yellowShown());
        const QColor hintColour = hint.pixelColor(view.width() * 3 / 16, view.height() / 3);
        // Before a camera opens, the same point shows the hint view's plain background.
        QCOMPARE(hintColour, QColor(231, 235, 238));
        QCOMPARE(view.Panel2->text(), QStringLiteral("高拍仪"));
        SavedScreenshot(view, "camera-view.png");
    }
};

// Builds the Qt test runner that executes every private slot in order, with init before each test
// function.
QTEST_MAIN(TestFrameCamera)
#include "tst_frame_camera.moc"
