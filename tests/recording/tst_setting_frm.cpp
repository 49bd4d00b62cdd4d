// The settings dialog offscreen, over the media layer's device enumerator: scripted V4L2
// cameras read through the real capture filter, microphones from a private sound server.

#include "SettingsTestCameras.h"

#include "tests/support/CaughtMessageBoxes.h"
#include "tests/support/FakeV4l2Io.h"
#include "tests/support/PulseTestServer.h"

#include "app/SettingIni.h"
#include "compat/dshow/Uuids.h"
#include "recording/SettingFrm.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <linux/videodev2.h>

#include <memory>

using sc::test::FakeCamera;
using sc::test::ScopedFakeCameras;

namespace {

// Two cameras of one model, told apart by where they are plugged in: one offers YUY2 only,
// the other MJPG first and a YUY2 size after it.
FakeCamera YuyvCamera(const std::string &path) {
    // One YUYV format with three sizes and two frame intervals.
    FakeCamera camera;
    camera.path = path;
    camera.card = "USB Camera";
    // The bus info differs between the two cameras, and the ids at YuyvId and MjpegId end with it,
    // so a camera is known by where it is plugged in, not by its /dev path.
    camera.busInfo = "usb-0000:00:14.0-1";
    camera.formats = {{V4L2_PIX_FMT_YUYV, false, {{640, 480}, {1280, 720}, {1920, 1080}}, {}, {{1, 30}, {1, 15}}}};
    return camera;
}

FakeCamera MjpegCamera(const std::string &path) {
    FakeCamera camera;
    camera.path = path;
    camera.card = "USB Camera";
    camera.busInfo = "usb-0000:00:14.0-2";
    // MJPEG comes first with two sizes, then one YUYV size. The format list numbers all sizes in
    // this order: 0 and 1 for MJPEG, 2 for 320×240.
    camera.formats = {{V4L2_PIX_FMT_MJPEG, true, {{1280, 720}, {640, 480}}, {}, {{1, 30}}},
                      {V4L2_PIX_FMT_YUYV, false, {{320, 240}}, {}, {{1, 30}}}};
    return camera;
}

const QString YuyvId = QStringLiteral("@device:pnp:v4l2:usb-0000:00:14.0-1");
const QString MjpegId = QStringLiteral("@device:pnp:v4l2:usb-0000:00:14.0-2");

// Builds the text of a format list entry: the key, 64 spaces, '=' and the index. For example,
// Entry("320*240  (4:3)", 2) ends in "=2".
QString Entry(const char *key, int index) {
    return QString::fromUtf8(key) + QString(64, u' ') + u'=' + QString::number(index);
}

QStringList Items(const QComboBox *list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

// The real reader, counting how often a camera is read.
class TCountingReader final : public ICameraTypeSource {
public:
    explicit TCountingReader(int *reads) : m_reads(reads) {}
    std::vector<AM_MEDIA_TYPE> FirstPinMediaTypes(const TCaptureDevice &camera) override {
        ++*m_reads;
        return m_reader.FirstPinMediaTypes(camera);
    }

private:
    TCameraTypeReader m_reader;
    int *m_reads;
};

}  // namespace

class SettingFrmTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // m_folder is declared first, so it is built before this initializer reads its path.
    QString m_appPath = m_folder.path() + u'/';
    // Started on first use and kept for the rest of the run, so every later test shares one
    // server.
    std::unique_ptr<sc::test::PulseTestServer> m_soundServer;

    template <class T>
    static T *Child(QWidget &dialog, const char *name) {
        T *child = dialog.findChild<T *>(QLatin1String(name));
        if (!child) qFatal("no control %s", name);
        return child;
    }

    // Reading the same file name a second time returns what the dialog saved there.
    std::unique_ptr<TSettingIni> FreshSettings(const QString &name) {
        auto settings = std::make_unique<TSettingIni>(m_appPath + name, m_appPath);
        settings->Load();
        return settings;
    }

    void StartSoundServer() {
        if (!m_soundServer) m_soundServer = std::make_unique<sc::test::PulseTestServer>();
    }

private slots:
    // PULSE_SERVER points at a socket that does not exist, so no microphone is found; the test is
    // skipped where real cameras are present.
    void withoutDevicesTheListsHoldOnlyNoDevice() {
        // No sound server, no cameras.
        qputenv("PULSE_SERVER", QByteArray("unix:") + QFile::encodeName(m_appPath) + "no-such-server");
        if (TSysDevEnum(CLSID_VideoInputDeviceCategory).CountFilters() > 0) QSKIP("this machine has cameras");
        auto settings = FreshSettings(QStringLiteral("Empty.ini"));
        sc::test::CaughtMessageBoxes messages;
        TSettingFrm dialog(*settings, nullptr, nullptr, m_appPath);
        // Configuration still succeeds with no devices. Every list holds only its placeholder, the
        // indices stay 0, and the default recording folder is created.
        QVERIFY(dialog.AutoConfigure());
        for (const char *name : {"CbCam1", "cbCam2", "cbMKF"})
            QCOMPARE(Items(Child<QComboBox>(dialog, name)), QStringList{QStringLiteral("空")});
        QCOMPARE(Child<QComboBox>(dialog, "cbCam1sub")->count(), 0);
        QCOMPARE(settings->Cam1, 0);
        QCOMPARE(settings->Cam1Type, 0);
        QCOMPARE(settings->Mcf, 0);
        QCOMPARE(settings->RecordDir, m_appPath + QStringLiteral("mp4Files/"));
        QVERIFY(QFileInfo(settings->RecordDir).isDir());
        QVERIFY(messages.texts.isEmpty());
        qunsetenv("PULSE_SERVER");
    }

    void firstStartTakesTheFirstDevicesWithTheirFormats() {
        StartSoundServer();
        ScopedFakeCameras cameras({YuyvCamera("/dev/video0"), MjpegCamera("/dev/video2")});
        auto settings = FreshSettings(QStringLiteral("First.ini"));
        sc::test::CaughtMessageBoxes messages;
        TSettingFrm dialog(*settings, nullptr, nullptr, m_appPath);
        QVERIFY(dialog.AutoConfigure());
        // AutoConfigure fills and saves the settings without showing the dialog.
        QVERIFY(!dialog.isVisible());
        QVERIFY2(messages.texts.isEmpty(), qPrintable(messages.texts.join(u'|')));

        // Both cameras have the same card name; the placeholder comes first.
        QCOMPARE(Items(Child<QComboBox>(dialog, "CbCam1")),
                 (QStringList{QStringLiteral("空"), QStringLiteral("USB Camera"), QStringLiteral("USB Camera")}));
        // The first camera offers only its 640×480 and 1280×720 sizes, numbered 0 and 1.
        QCOMPARE(Items(Child<QComboBox>(dialog, "cbCam1sub")),
                 (QStringList{Entry("640*480  (4:3)", 0), Entry("1280*720  (宽屏)", 1)}));
        // The YUY2 size after the camera's MJPG ones.
        QCOMPARE(Items(Child<QComboBox>(dialog, "cbCam2sub")), QStringList{Entry("320*240  (4:3)", 2)});
        QVERIFY(Child<QComboBox>(dialog, "cbMKF")->count() >= 3);  // "空", test_sine, test_quiet

        // Saved: read back from the file.
        auto saved = FreshSettings(QStringLiteral("First.ini"));
        QCOMPARE(saved->Cam1, 1);
        QCOMPARE(saved->Cam1Id, YuyvId);
        QCOMPARE(saved->Cam1Type, 0);  // 4:3 高清 800×600: nearest 4:3 size is 640×480
        QCOMPARE(saved->Cam2, 2);
        QCOMPARE(saved->Cam2Id, MjpegId);
        // Index 2 is the second camera's YUYV 320×240 entry.
        QCOMPARE(saved->Cam2Type, 2);
        QCOMPARE(saved->Mcf, 1);
        QCOMPARE(saved->VideoIndex, 1);
    }

    // The settings name the cameras by id, with list positions from before the swap. Showing the
    // dialog finds each id at its new position, reading each chosen camera once.
    void showingReadsOnlyTheChosenCamerasAndKeepsThem() {
        StartSoundServer();
        auto settings = FreshSettings(QStringLiteral("Show.ini"));
        settings->Cam1Id = MjpegId;
        settings->Cam1 = 2;
        settings->Cam1Type = 2;
        settings->Cam2Id = YuyvId;
        settings->Cam2 = 1;
        settings->Cam2Type = 1;
        // Plugged in the other way round since the settings were saved.
        ScopedFakeCameras cameras({MjpegCamera("/dev/video0"), YuyvCamera("/dev/video2")});
        int reads = 0;
        sc::test::CaughtMessageBoxes messages;
        TSettingFrm dialog(*settings, nullptr, std::make_unique<TCountingReader>(&reads), m_appPath);
        dialog.show();
        // Positions set by the dialog itself run no change handler: one reading per camera.
        QCOMPARE(reads, 2);
        // Each camera keeps its stored format index: type 2 gives the 320×240 entry of the MJPEG
        // camera, and type 1 gives the 1280×720 entry of the YUYV camera.
        QCOMPARE(Child<QComboBox>(dialog, "CbCam1")->currentIndex(), 1);
        QCOMPARE(Child<QComboBox>(dialog, "cbCam2")->currentIndex(), 2);
        QCOMPARE(Child<QComboBox>(dialog, "cbCam1sub")->currentText(), Entry("320*240  (4:3)", 2));
        QCOMPARE(Child<QComboBox>(dialog, "cbCam2sub")->currentText(), Entry("1280*720  (宽屏)", 1));
        // Showing writes the new position into the settings at once, and rejecting puts the stored
        // values back.
        QCOMPARE(settings->Cam1, 1);
        QVERIFY(messages.texts.isEmpty());
        dialog.reject();
        QCOMPARE(settings->Cam1, 2);  // Cancel restores what was stored
        QCOMPARE(settings->Cam1Id, MjpegId);
    }

    // A stored quality of 7 selects the second entry of the 4:3 list. Clicking the 16:9 button
    // replaces the list with wide entries. Choosing the third entry updates both labels. Picking
    // the first camera again for the second slot is refused and resets that list to its
    // placeholder. OK then saves quality index 5 at 1280×720 and 2000 kbit/s.
    void choosingWideSuperTakesThe1280Format() {
        StartSoundServer();
        ScopedFakeCameras cameras({YuyvCamera("/dev/video0"), MjpegCamera("/dev/video2")});
        auto settings = FreshSettings(QStringLiteral("Wide.ini"));
        settings->VideoQuality = 7;
        sc::test::CaughtMessageBoxes messages;
        TSettingFrm dialog(*settings, nullptr, nullptr, m_appPath);
        dialog.show();
        auto *quality = Child<QComboBox>(dialog, "cbVideoQuality");
        QCOMPARE(quality->currentIndex(), 1);
        QCOMPARE(quality->currentText(), QStringLiteral("高清  (分辨率:800*600, 码流:1MBs)"));

        Child<QComboBox>(dialog, "CbCam1")->setCurrentIndex(1);  // as the teacher picks it
        QCOMPARE(Child<QComboBox>(dialog, "cbCam1sub")->count(), 2);
        Child<QRadioButton>(dialog, "rb16B9")->click();
        QCOMPARE(Items(quality), (QStringList{QStringLiteral("流畅  (分辨率:640*360, 码流:500KBs)"),
                                              QStringLiteral("高清  (分辨率:800*450, 码流:1MBs)"),
                                              QStringLiteral("超清  (分辨率:1280*720, 码流:2MBs)")}));
        quality->setCurrentIndex(2);
        QCOMPARE(Child<QLabel>(dialog, "Label17")->toolTip(), QStringLiteral("1280*720, 20帧率, 2MBs码流"));
        QCOMPARE(Child<QLabel>(dialog, "lbVideoInfo")->text(), QStringLiteral("1280*720, 20帧率, 2MBs码流"));

        Child<QComboBox>(dialog, "cbCam2")->setCurrentIndex(1);
        QCOMPARE(messages.texts, QStringList{QStringLiteral("该设备已被摄像头选中！请选择其他设备")});
        QCOMPARE(Child<QComboBox>(dialog, "cbCam2")->currentIndex(), 0);

        Child<QPushButton>(dialog, "btnOK")->click();
        QVERIFY(dialog.Confirmed());
        QVERIFY(dialog.DevicesChanged());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(settings->Cam1, 1);
        QCOMPARE(settings->Cam1Type, 1);
        QCOMPARE(settings->VideoIndex, 5);
        QCOMPARE(settings->VideoWidth, 1280);
        QCOMPARE(settings->VideoHeight, 720);
        QCOMPARE(settings->VideoKBitRate, 2000);
        QCOMPARE(settings->Cam2, 0);
    }

    // The camera is unplugged after the lists were filled. Choosing it fails to read its formats,
    // and the box names its card and id. The list goes back to the placeholder, its sizes are
    // cleared and Cam1 stays 0.
    void aCameraGoneBeforeItsFormatsAreReadIsReported() {
        StartSoundServer();
        ScopedFakeCameras cameras({YuyvCamera("/dev/video0"), MjpegCamera("/dev/video2")});
        auto settings = FreshSettings(QStringLiteral("Gone.ini"));
        sc::test::CaughtMessageBoxes messages;
        TSettingFrm dialog(*settings, nullptr, nullptr, m_appPath);
        dialog.show();
        cameras.io().unplug("/dev/video2");
        auto *list = Child<QComboBox>(dialog, "CbCam1");
        list->setCurrentIndex(2);
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY2(messages.texts[0].contains(QStringLiteral("读取摄像头格式 USB Camera (") + MjpegId + u')'),
                 qPrintable(messages.texts[0]));
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(Child<QComboBox>(dialog, "cbCam1sub")->count(), 0);
        QCOMPARE(settings->Cam1, 0);
        dialog.reject();
    }

    // OK with an empty folder keeps the dialog open, shows one box and leaves the stored folder
    // alone.
    void emptyFolderIsRefusedAndTheBrowserFillsIt() {
        StartSoundServer();
        auto settings = FreshSettings(QStringLiteral("Folder.ini"));
        sc::test::CaughtMessageBoxes messages;
        TSettingFrm dialog(*settings, nullptr, nullptr, m_appPath);
        dialog.show();
        auto *edit = Child<QLineEdit>(dialog, "edtRfile");
        edit->clear();
        Child<QPushButton>(dialog, "btnOK")->click();
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.Confirmed());
        QCOMPARE(messages.texts.size(), 1);
        QCOMPARE(settings->RecordDir, m_appPath + QStringLiteral("mp4Files/"));

        const QString chosen = m_appPath + QStringLiteral("chosen");
        QVERIFY(QDir().mkpath(chosen));
        QString title;
        // The single-shot timer runs inside the file dialog's modal loop, which the click below
        // starts; it picks the folder and accepts, so the click returns.
        QTimer::singleShot(0, this, [&] {
            auto *browser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(browser);
            title = browser->windowTitle();
            browser->selectFile(chosen);
            static_cast<QDialog *>(browser)->accept();  // QFileDialog's own accept is protected
        });
        Child<QPushButton>(dialog, "btnSavePath")->click();
        QCOMPARE(title, QStringLiteral("请选择保存文件夹"));
        // The chosen folder comes back with a trailing slash, and OK then saves it.
        QCOMPARE(edit->text(), chosen + u'/');
        Child<QPushButton>(dialog, "btnOK")->click();
        QVERIFY(dialog.Confirmed());
        QCOMPARE(settings->RecordDir, chosen + u'/');
    }

    // Slide-show mode (0) is offered only where the program says it can run; a stored one
    // shows, and is saved, as picture mode (1) there.
    void playModeOffersTheSlideShowOnlyWhereItRuns_data() {
        QTest::addColumn<bool>("available");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shownAndSaved");
        QTest::newRow("runs, slide show stored") << true << 0 << 0;
        QTest::newRow("runs, pictures stored") << true << 1 << 1;
        QTest::newRow("cannot run, slide show stored") << false << 0 << 1;
        QTest::newRow("cannot run, pictures stored") << false << 1 << 1;
    }
    void playModeOffersTheSlideShowOnlyWhereItRuns() {
        QFETCH(bool, available);
        QFETCH(int, stored);
        QFETCH(int, shownAndSaved);
        StartSoundServer();
        // Each row uses its own file name, so rows never read one another's saved settings.
        auto settings = FreshSettings(QStringLiteral("Play%1%2.ini").arg(available).arg(stored));
        settings->PPTPlayType = stored;
        sc::test::CaughtMessageBoxes messages;
        TSettingFrm dialog(*settings, nullptr, nullptr, m_appPath);
        // Availability must be set before FormShow builds the list. The slide-show item is enabled
        // only when available, while the picture item always is.
        dialog.SetSlideShowAvailable(available);
        dialog.FormShow();
        auto *list = Child<QComboBox>(dialog, "cbPPTPlayType");
        const auto *items = qobject_cast<QStandardItemModel *>(list->model());
        QVERIFY(items);
        QCOMPARE(items->item(0)->isEnabled(), available);
        QVERIFY(items->item(1)->isEnabled());
        QCOMPARE(list->currentIndex(), shownAndSaved);
        // The OK handler is called directly instead of through a click.
        dialog.btnOKClick();
        QVERIFY(dialog.Confirmed());
        QCOMPARE(settings->PPTPlayType, shownAndSaved);
    }

    void dialogPicture() {
        StartSoundServer();
        ScopedFakeCameras cameras({YuyvCamera("/dev/video0"), MjpegCamera("/dev/video2")});
        auto settings = FreshSettings(QStringLiteral("Picture.ini"));
        settings->Cam1Id = YuyvId;
        TSettingFrm dialog(*settings, nullptr, nullptr, m_appPath);
        dialog.show();
        // The dialog is rendered offscreen with grab and must be at least 400×300.
        const QImage picture = dialog.grab().toImage();
        QVERIFY(picture.width() >= 400 && picture.height() >= 300);
        // Every visible control lies inside the dialog.
        for (QWidget *child : dialog.findChildren<QWidget *>())
            if (child->isVisible() && !child->objectName().isEmpty())
                QVERIFY2(dialog.rect().contains(QRect(child->mapTo(&dialog, QPoint(0, 0)), child->size())),
                         qPrintable(child->objectName()));
        // The picture is written to disk only when this variable names a folder.
        const QByteArray target = qgetenv("STUDIOCAST_SCREENSHOT_DIR");
        if (!target.isEmpty())
            QVERIFY(picture.save(QString::fromLocal8Bit(target) + QStringLiteral("/settings-dialog.png")));
        dialog.reject();
    }
};

QTEST_MAIN(SettingFrmTest)
#include "tst_setting_frm.moc"
