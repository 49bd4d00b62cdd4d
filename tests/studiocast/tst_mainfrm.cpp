// The main window as the program makes it, on the offscreen platform: the layout of every
// control, the first start with the test cameras and a private sound server, a recording
// through the real graphs into a file, a cover and a database row, and a camera unplugged
// while recording (black in its place, not its last picture).

#include "studiocast/ApplicationWindows.h"
#include "studiocast/MainFrm.h"

#include "tests/support/CaughtMessageBoxes.h"
#include "tests/support/PulseTestServer.h"
#include "app/DataModule.h"
#include "app/Log.h"
#include "app/MsgFrm.h"
#include "app/SettingIni.h"
#include "capture/FramePreviews.h"
#include "capture/VolumeForm.h"
#include "compat/dshow/v4l2/TestCameras.h"
#include "library/RecordDatabase.h"
#include "platform/login/Teacher.h"
#include "recording/FrameRecords.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

class tst_MainFrm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void shortVersion();
    void layout_data();
    void layout();
    void firstStartOpensTheTestCamerasAndChoosesCamera1();
    void theVolumePopUpOpensAboveTheMicrophoneButton();
    void recordsThroughTheRealGraphs();
    void guardsWhileRecording();
    void aCameraUnpluggedWhileRecordingIsShownAndTheRecordingGoesOn();
    // Last: it closes the window.
    void closingRightAfterStopKeepsTheLesson();

private:
    QWidget *Control(const QString &name) const;
    // The luma bytes of the recording's first picture, or of one of its last half second.
    static QByteArray PictureLuma(const QString &video, bool last);

    std::unique_ptr<sc::test::PulseTestServer> m_sound;
    QTemporaryDir m_appFolder;
    QTemporaryDir m_lockFolder;
    sc::test::CaughtMessageBoxes m_boxes;
    std::unique_ptr<TRDM> m_dataModule;
    TTeacher m_teacher;
    std::unique_ptr<TMainFrm> m_window;
};

void tst_MainFrm::initTestCase() {
    qputenv("STUDIOCAST_TEST_CAMERAS", "1");
    m_sound = std::make_unique<sc::test::PulseTestServer>();
    m_dataModule = std::make_unique<TRDM>(m_appFolder.path() + u'/', m_lockFolder.path());
    QVERIFY(m_dataModule->Started);
    QVERIFY(m_dataModule->Settings().IsFirstUse);
    m_window = std::make_unique<TMainFrm>(*m_dataModule, m_teacher, ProgramParts(m_dataModule->Settings()));
}

void tst_MainFrm::cleanupTestCase() {
    if (m_window) m_window->CloseSources();
    m_window.reset();
    m_dataModule.reset();
    m_sound.reset();
}

// The bottom bar first: the presentation's tools reuse some of its names.
QWidget *tst_MainFrm::Control(const QString &name) const {
    if (QWidget *inBar = m_window->PnlDown->findChild<QWidget *>(name)) return inBar;
    return m_window->findChild<QWidget *>(name);
}

void tst_MainFrm::shortVersion() {
    QCOMPARE(ShortVersion(QStringLiteral("1.6.8.1")), QStringLiteral("8.1"));
    QCOMPARE(m_window->PnlTop->lbVer->text(), ShortVersion(QStringLiteral(STUDIOCAST_VERSION)));
    QCOMPARE(QStringLiteral(STUDIOCAST_VERSION).count(QLatin1Char('.')), 3);
}

void tst_MainFrm::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");  // in the window's coordinates
    const auto row = [](const char *name, int x, int y, int w, int h) {
        QTest::newRow(name) << QString::fromLatin1(name) << QRect(x, y, w, h);
    };
    row("PnlTop", 0, 0, 1329, 32);
    row("Image2", 13, 4, 119, 30);
    row("lbVer", 136, 9, 24, 15);
    row("btnInfo", 1244, 2, 30, 27);
    row("btnMin", 1274, 2, 26, 27);
    row("btnClose", 1300, 2, 27, 27);
    row("PnlLeft", 0, 32, 293, 625);
    row("FramePreview1", 19, 46, 256, 219);
    row("RecordWindow1", 19, 46, 256, 192);
    row("Pnl_RD1", 27, 273, 240, 182);
    row("FrameShowCam1", 31, 277, 232, 174);
    row("Pnl_RD3", 27, 462, 240, 182);
    row("FrameShowCam2", 31, 466, 232, 174);
    row("PnlRight", 293, 32, 1036, 625);
    row("Pnl_RD2", 298, 44, 806, 606);
    row("TransPanel1", 301, 47, 800, 600);
    row("pnlPPTCauge", 527, 223, 331, 69);
    row("pnl_PenDraw", 293, 33, 1036, 625);
    row("PnlDown", 0, 657, 1329, 54);
    row("FrameRecord1", 0, 661, 197, 60);
    row("btnRecording", 26, 672, 20, 20);
    row("btnPen", 500, 669, 90, 28);
    row("btnPPT", 591, 669, 90, 28);
    row("btnPinP_ppt", 681, 669, 90, 28);
    row("btnPinp_gpy", 771, 669, 90, 28);
    row("btnMcf", 1130, 668, 31, 32);
    row("btnLeadinPPT", 1180, 668, 31, 32);
    row("btnHistory", 1230, 668, 31, 32);
    row("btnSetting", 1280, 668, 31, 32);
}

void tst_MainFrm::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QWidget *control = Control(name);
    QVERIFY2(control, qPrintable(name));
    const QPoint topLeft = control->mapTo(m_window.get(), QPoint(0, 0));
    QCOMPARE(QRect(topLeft, control->size()), geometry);
}

void tst_MainFrm::firstStartOpensTheTestCamerasAndChoosesCamera1() {
    m_window->show();
    QCOMPARE(m_window->size(), QSize(TMainFrm::FormWidth, TMainFrm::FormHeight));
    QVERIFY(m_window->Busy());  // until the sources are open
    QVERIFY(!m_window->btnSetting->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->Busy(), 30000);
    // This machine has no tablet: the pen's start says so in a notification, not in a box.
    QVERIFY2(m_boxes.texts.isEmpty(), qPrintable(m_boxes.texts.join('\n')));
    // The first start took the first camera, the second as document camera, the first microphone.
    QCOMPARE(m_dataModule->Settings().Cam1, 1);
    QCOMPARE(m_dataModule->Settings().Cam2, 2);
    QCOMPARE(m_dataModule->Settings().Mcf, 1);
    QVERIFY(m_dataModule->Settings().Cam1Type >= 0);
    QCOMPARE(m_window->CurrentSource(), SourceId::Camera1);
    QVERIFY(m_window->Session().Preview().PreviewActive());
    QVERIFY(m_window->btnSetting->isEnabled());
    QVERIFY(m_window->FrameRecord1->btnStart->isEnabled());
    QCOMPARE(m_window->Pnl_RD1->styleSheet().contains(QStringLiteral("#448efe")), true);
}

void tst_MainFrm::theVolumePopUpOpensAboveTheMicrophoneButton() {
    m_window->move(40, 30);
    QTest::mouseClick(m_window->btnMcf, Qt::LeftButton);
    QTRY_VERIFY(m_window->VolumeForm->isVisible());
    const QPoint button = m_window->btnMcf->mapToGlobal(QPoint(0, 0));
    const QRect popUp = m_window->VolumeForm->frameGeometry();
    QCOMPARE(popUp.left(), button.x());
    QCOMPARE(popUp.bottom() + 1, button.y() - 2);
    m_window->VolumeForm->hide();
}

void tst_MainFrm::recordsThroughTheRealGraphs() {
    QTest::mouseClick(m_window->FrameRecord1->btnStart, Qt::LeftButton);
    QVERIFY2(m_window->IsRecording(), qPrintable(m_boxes.texts.join('\n')));
    QCOMPARE(m_window->FrameRecord1->btnStart->toolTip(), QStringLiteral("暂停"));
    const QString video = m_dataModule->Settings().RecordDir + m_window->Recorder().RecordFileName();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->lbRecordTime->text(), QStringLiteral("00:00:02"), 10000);
    // Switching sources while recording changes what is recorded, nothing else.
    m_window->SelectSource(SourceId::Camera2);
    QCOMPARE(m_window->CurrentSource(), SourceId::Camera2);
    QTest::qWait(600);
    QTest::mouseClick(m_window->FrameRecord1->btnStop, Qt::LeftButton);
    QVERIFY(!m_window->IsRecording());
    QCOMPARE(m_window->lbRecordTime->text(), QStringLiteral("00:00:00"));
    // The file is finished off the GUI thread; its row follows once it is final.
    QTRY_COMPARE_WITH_TIMEOUT(m_dataModule->Settings().LastRecordFile, video, 20000);
    QVERIFY2(QFileInfo(video).size() > 10000, qPrintable(video));
    const QImage cover(video + QStringLiteral(".jpg"));
    QCOMPARE(cover.size(), QSize(252, 189));
    QCOMPARE(CountRecordings(*m_dataModule, QString()), std::optional<int>(1));
    QVERIFY(m_window->FrameRecord1->btnPlayBack->isEnabled());
}

void tst_MainFrm::guardsWhileRecording() {
    m_boxes.Clear();
    QTest::mouseClick(m_window->FrameRecord1->btnStart, Qt::LeftButton);
    QVERIFY(m_window->IsRecording());
    QTest::mouseClick(m_window->PnlTop->btnClose, Qt::LeftButton);
    QVERIFY(m_window->isVisible());
    QVERIFY(m_window->IsRecording());
    m_window->btnSetting->setEnabled(true);  // disabled while recording; the handler still guards
    QTest::mouseClick(m_window->btnSetting, Qt::LeftButton);
    QCOMPARE(
        m_boxes.texts,
        (QStringList{QStringLiteral("        程序正在录制中...        \r\n\r\n        请先停止录制再退出.        "),
                     QStringLiteral("录制中无法进行该操作！")}));
    QTest::qWait(1500);
    QTest::mouseClick(m_window->FrameRecord1->btnStop, Qt::LeftButton);
    QVERIFY(!m_window->IsRecording());
    QTRY_COMPARE_WITH_TIMEOUT(CountRecordings(*m_dataModule, QString()), std::optional<int>(2), 20000);
}

void tst_MainFrm::aCameraUnpluggedWhileRecordingIsShownAndTheRecordingGoesOn() {
    m_boxes.Clear();
    m_window->SelectSource(SourceId::Camera1);
    QTest::mouseClick(m_window->FrameRecord1->btnStart, Qt::LeftButton);
    QVERIFY(m_window->IsRecording());
    const QString video = m_dataModule->Settings().RecordDir + m_window->Recorder().RecordFileName();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->lbRecordTime->text(), QStringLiteral("00:00:01"), 10000);

    // The teacher's camera is pulled out.
    sc::v4l2::testCameraIo().unplug("/dev/virtual-video0");
    auto guard = qScopeGuard([] { sc::v4l2::testCameraIo().plugIn("/dev/virtual-video0"); });
    const QString shown = QStringLiteral("摄像头“Test Camera YUY2”已断开，录制继续。");
    const auto notification = [&]() -> TMsnForm * {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *note = qobject_cast<TMsnForm *>(widget); note && note->Text == shown) return note;
        return nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(notification(), 10000);
    if (const QString folder = qEnvironmentVariable("STUDIOCAST_SCREENSHOT_DIR"); !folder.isEmpty()) {
        QTest::qWait(1500);  // the notification has slid in
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(folder).filePath(QStringLiteral("camera-lost.png")));
    }
    QFile log(m_dataModule->Settings().AppFolder() + QStringLiteral("Logs/") + LogFileNameFor(QDate::currentDate()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("摄像头已断开: Test Camera YUY2，录制继续")));
    QVERIFY(m_boxes.texts.isEmpty());

    // The recording goes on with the other sources and ends as usual.
    QVERIFY(m_window->IsRecording());
    QTRY_COMPARE_WITH_TIMEOUT(m_window->lbRecordTime->text(), QStringLiteral("00:00:03"), 10000);
    QTest::mouseClick(m_window->FrameRecord1->btnStop, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_dataModule->Settings().LastRecordFile, video, 20000);
    QCOMPARE(CountRecordings(*m_dataModule, QString()), std::optional<int>(3));
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("v:0"), QStringLiteral("-count_frames"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), video});
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitCode(), 0);
    // 20 pictures a second for the 3 s and more it ran: the pictures went on after the loss.
    QVERIFY2(probe.readAllStandardOutput().trimmed().toInt() >= 55, qPrintable(video));
    // The camera was recorded alone: first its pictures, after the loss black, not the last
    // picture it sent frozen.
    const auto brightest = [](const QByteArray &luma) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(luma.constData());
        return luma.isEmpty() ? -1 : int(*std::max_element(bytes, bytes + luma.size()));
    };
    QCOMPARE_GT(brightest(PictureLuma(video, false)), 40);  // the camera's picture before the loss
    const int lastBrightest = brightest(PictureLuma(video, true));
    QCOMPARE_GE(lastBrightest, 0);
    QCOMPARE_LE(lastBrightest, 20);  // black after the loss
}

void tst_MainFrm::closingRightAfterStopKeepsTheLesson() {
    m_boxes.Clear();
    QTest::mouseClick(m_window->FrameRecord1->btnStart, Qt::LeftButton);
    QVERIFY(m_window->IsRecording());
    const QString video = m_dataModule->Settings().RecordDir + m_window->Recorder().RecordFileName();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->lbRecordTime->text(), QStringLiteral("00:00:02"), 10000);
    QTest::mouseClick(m_window->FrameRecord1->btnStop, Qt::LeftButton);
    // Until the file is final, play back would play the lesson before and a start would wait.
    QVERIFY(!m_window->FrameRecord1->btnPlayBack->isEnabled());
    QVERIFY(!m_window->FrameRecord1->btnStart->isEnabled());
    // The window manager closes the window while the file is being finished.
    QVERIFY(m_window->close());
    QCOMPARE(m_dataModule->Settings().LastRecordFile, video);
    QCOMPARE(CountRecordings(*m_dataModule, QString()), std::optional<int>(4));
    QVERIFY(m_boxes.texts.isEmpty());
}

QByteArray tst_MainFrm::PictureLuma(const QString &video, bool last) {
    QProcess decode;
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error")};
    if (last) arguments << QStringLiteral("-sseof") << QStringLiteral("-0.5");
    arguments << QStringLiteral("-i") << video << QStringLiteral("-frames:v") << QStringLiteral("1")
              << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt")
              << QStringLiteral("gray") << QStringLiteral("-");
    decode.start(QStringLiteral("ffmpeg"), arguments);
    if (!decode.waitForFinished(60000) || decode.exitCode() != 0) return {};
    return decode.readAllStandardOutput();
}

QTEST_MAIN(tst_MainFrm)
#include "tst_mainfrm.moc"
