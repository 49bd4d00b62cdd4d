// The recording controller's states over a fake recorder, with the real database file.

#include "recording/RecordingController.h"

#include "app/DataModule.h"
#include "app/MessageBox.h"
#include "app/SettingIni.h"
#include "library/RecordDatabase.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

class FakeRecorder : public TRecorderPort {
public:
    void AttachToPreview() override { ++attached; }
    int StartRecording(const QString &path, bool withAudio) override {
        startedPath = path;
        startedWithAudio = withAudio;
        if (failStart) return -1;
        recording = true;
        QFile file(path);  // the pipeline's file
        return file.open(QIODevice::WriteOnly) ? 0 : -1;
    }
    void StopRecording(std::function<void(bool)> finished) override {
        recording = false;
        ++stops;
        finished(keepFile);
    }
    bool IsRecording() const override { return recording; }

    int attached = 0;
    int stops = 0;
    bool recording = false;
    bool failStart = false;
    bool keepFile = true;
    bool startedWithAudio = false;
    QString startedPath;
};

}  // namespace

class tst_RecordingController : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void states_data();
    void states();
    void noMicrophoneOrSilenceRefusesToStart_data();
    void noMicrophoneOrSilenceRefusesToStart();
    void aFailedStartLeavesIdle();
    void twoRecordingsInOneSecondKeepBothFiles();
    void stopWritesTheRowWithTheRecordingsNames();
    void aFailedInsertStillKeepsTheVideoReachable();
    void aRecordingThatKeptNoFileGetsNoRow();
    void playBack();
    void theCoverIsRetakenOnceAfterStartingOnTheBoard();

private:
    QStringList boxes;
    QDateTime clock;
    int micPresent = 1;
    int volume = 80;
    int currentSource = 1;
    int covers = 0;
    QString presentation;
    QStringList opened;
    std::unique_ptr<QTemporaryDir> appFolder;
    std::unique_ptr<QTemporaryDir> lockFolder;
    std::unique_ptr<TRDM> dataModule;
    std::unique_ptr<QWidget> window;
    TRecordingController::TControls controls;
    std::unique_ptr<FakeRecorder> recorder;
    std::unique_ptr<TRecordingController> controller;
};

void tst_RecordingController::init() {
    boxes.clear();
    opened.clear();
    clock = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    covers = 0;
    micPresent = 1;
    volume = 80;
    currentSource = 1;
    presentation.clear();
    SetMessageBoxPresenter([this](const QString &text, const QString &) { boxes << text; });
    appFolder = std::make_unique<QTemporaryDir>();
    lockFolder = std::make_unique<QTemporaryDir>();
    dataModule = std::make_unique<TRDM>(appFolder->path() + u'/', lockFolder->path());
    QVERIFY(dataModule->Started);
    window = std::make_unique<QWidget>();
    controls = {};
    for (QAbstractButton **button : {&controls.btnStart, &controls.btnStop, &controls.btnPlayBack, &controls.btnSetting,
                                     &controls.btnHistory, &controls.btnUpLoad})
        *button = new QPushButton(window.get());
    controls.btnRecording = new QWidget(window.get());
    controls.imgRecordHint = new QWidget(window.get());
    controls.lbRecordTime = new QLabel(QStringLiteral("00:00:00"), window.get());
    controls.btnRecording->hide();
    controls.btnStop->setEnabled(false);
    controls.btnPlayBack->setEnabled(false);
    window->show();
    recorder = std::make_unique<FakeRecorder>();
    TRecordingController::TEnvironment environment;
    environment.micEnabled = [this] { return micPresent != 0; };
    environment.volume = [this] { return volume; };
    environment.grabCover = [this] {
        ++covers;
        QImage cover(TRecordingController::CoverWidth, TRecordingController::CoverHeight, QImage::Format_RGB32);
        cover.fill(Qt::darkCyan);
        return cover;
    };
    environment.currentSource = [this] { return currentSource; };
    environment.presentationFile = [this] { return presentation; };
    environment.now = [this] { return clock; };
    environment.openFile = [this](const QString &file) {
        opened << file;
        return true;
    };
    controller = std::make_unique<TRecordingController>(*recorder, controls, environment);
}

void tst_RecordingController::cleanup() {
    controller.reset();
    recorder.reset();
    window.reset();
    dataModule.reset();
    SetMessageBoxPresenter({});
}

// The states of the controller, each row one step from the previous: what the buttons,
// indicators, clock and timer show.
void tst_RecordingController::states_data() {
    QTest::addColumn<QString>("startHint");
    QTest::addColumn<bool>("startEnabled");
    QTest::addColumn<bool>("stopEnabled");
    QTest::addColumn<bool>("playBackEnabled");
    QTest::addColumn<bool>("settingEnabled");
    QTest::addColumn<bool>("indicatorShown");
    QTest::addColumn<bool>("timerOn");
    QTest::addColumn<QString>("clock");
    QTest::newRow("idle") << "开始录制" << true << false << false << true << false << false << "00:00:00";
    QTest::newRow("recording") << "暂停" << false << true << false << false << true << true << "00:00:00";
    QTest::newRow("a second click on start") << "暂停" << false << true << false << false << true << true << "00:00:00";
    QTest::newRow("first tick shows the previous measure")
        << "暂停" << false << true << false << false << false << true << "00:00:00";
    QTest::newRow("second tick") << "暂停" << false << true << false << false << true << true << "00:00:03";
    QTest::newRow("idle after a recording")
        << "开始录制" << true << false << true << true << false << false << "00:00:00";
    QTest::newRow("a second stop changes nothing")
        << "开始录制" << true << false << true << true << false << false << "00:00:00";
}

void tst_RecordingController::states() {
    // Each row runs the steps of the rows before it first.
    const QString row = QString::fromUtf8(QTest::currentDataTag());
    QStringList steps;
    const QStringList tags{"idle",
                           "recording",
                           "a second click on start",
                           "first tick shows the previous measure",
                           "second tick",
                           "idle after a recording",
                           "a second stop changes nothing"};
    const QStringList actions{"", "start", "start", "tick", "tick", "stop", "stop"};
    for (int i = 0; i < tags.size(); ++i) {
        if (!actions[i].isEmpty()) steps << actions[i];
        if (tags[i] == row) break;
    }
    for (const QString &step : steps) {
        clock = clock.addMSecs(step == "tick" ? 3500 : 0);
        if (step == "start") controller->Start();
        if (step == "tick") controller->Tick();
        if (step == "stop") controller->Stop();
    }
    QFETCH(QString, startHint);
    QFETCH(bool, startEnabled);
    QFETCH(bool, stopEnabled);
    QFETCH(bool, playBackEnabled);
    QFETCH(bool, settingEnabled);
    QFETCH(bool, indicatorShown);
    QFETCH(bool, timerOn);
    QFETCH(QString, clock);
    QCOMPARE(controls.btnStart->toolTip(), startHint);
    QCOMPARE(controls.btnStart->isEnabled(), startEnabled);
    QCOMPARE(controls.btnStop->isEnabled(), stopEnabled);
    QCOMPARE(controls.btnPlayBack->isEnabled(), playBackEnabled);
    QCOMPARE(controls.btnSetting->isEnabled(), settingEnabled);
    QCOMPARE(controls.btnHistory->isEnabled(), settingEnabled);
    QCOMPARE(controls.btnRecording->isVisible(), indicatorShown);
    QCOMPARE(controller->RecordTimer().isActive(), timerOn);
    QCOMPARE(controls.lbRecordTime->text(), clock);
    QCOMPARE(recorder->stops, steps.count("stop") > 0 ? 1 : 0);
    QCOMPARE(recorder->attached, steps.count("start") > 0 ? 1 : 0);
}

void tst_RecordingController::noMicrophoneOrSilenceRefusesToStart_data() {
    QTest::addColumn<int>("mic");
    QTest::addColumn<int>("level");
    QTest::newRow("no microphone") << 0 << 80;
    QTest::newRow("volume at 0") << 1 << 0;
}

void tst_RecordingController::noMicrophoneOrSilenceRefusesToStart() {
    QFETCH(int, mic);
    QFETCH(int, level);
    micPresent = mic;
    volume = level;
    controller->Start();
    QCOMPARE(boxes, QStringList{QStringLiteral("不存在音频信号源，请设置麦克风设备！")});
    QCOMPARE(recorder->attached, 0);
    QVERIFY(!controller->Recording());
}

void tst_RecordingController::aFailedStartLeavesIdle() {
    recorder->failStart = true;
    controller->Start();
    QVERIFY(!controller->Recording());
    QVERIFY(!controller->RecordTimer().isActive());
    QVERIFY(controls.btnSetting->isEnabled());
    QCOMPARE(covers, 0);
    controller->Stop();
    QCOMPARE(recorder->stops, 0);
    QCOMPARE(CountRecordings(QString()), std::optional<int>(0));
}

void tst_RecordingController::twoRecordingsInOneSecondKeepBothFiles() {
    controller->Start();
    controller->Stop();
    const QString first = recorder->startedPath;
    controller->Start();
    controller->Stop();
    const QString second = recorder->startedPath;
    const QString folder = SettingIni->RecordDir;
    QCOMPARE(first, folder + QStringLiteral("260304050607.mp4"));
    QCOMPARE(second, folder + QStringLiteral("260304050607_2.mp4"));
    QVERIFY(QFile::exists(first + QStringLiteral(".jpg")));
    QVERIFY(QFile::exists(second + QStringLiteral(".jpg")));
    QCOMPARE(SettingIni->LastRecordFile, second);
}

void tst_RecordingController::stopWritesTheRowWithTheRecordingsNames() {
    struct Case {
        QString presentation, videoName;
        qint64 recordedMs;
        int period;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("260304-050608"), 900, 0},
        {QStringLiteral("/home/t/课件/lesson one.pptx"), QStringLiteral("lesson one"), 61900, 61},
    };
    for (const Case &c : cases) {
        presentation = c.presentation;
        controller->Start();
        clock = clock.addMSecs(c.recordedMs);
        controller->Tick();
        clock = clock.addSecs(1);  // the stop happens a second later; Period is the last tick's
        controller->Stop();
        const TRecordData &row = controller->RecordData();
        QVERIFY(row.RID >= 0);
        QCOMPARE(row.VideoName, c.videoName);
        QCOMPARE(row.Period, c.period);
        QCOMPARE(row.RFilePath, SettingIni->RecordDir);
        QCOMPARE(row.RFileName, QFileInfo(recorder->startedPath).fileName());
        QCOMPARE(SettingIni->LastRecordFile, recorder->startedPath);
        QVERIFY(recorder->startedWithAudio);
        QCOMPARE(controller->RecordElapsedMs(), 0);
    }
    int rows = 0;
    ListRecordings(QString(), [&rows](const TRecordData &) { ++rows; });
    QCOMPARE(rows, 2);
}

void tst_RecordingController::aFailedInsertStillKeepsTheVideoReachable() {
    controller->Start();
    controller->Stop();  // the table exists from here on
    controller->Start();
    {
        // The database refuses the next row, as a full disk would.
        QSqlDatabase saboteur = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("saboteur"));
        saboteur.setDatabaseName(appFolder->path() + QStringLiteral("/Record.mdb"));
        QVERIFY(saboteur.open());
        QVERIFY(
            QSqlQuery(saboteur).exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON FRecord BEGIN SELECT "
                                                    "RAISE(ABORT, 'database or disk is full'); END")));
        saboteur.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("saboteur"));
    controller->Stop();
    QCOMPARE(controller->RecordData().RID, -1);
    QCOMPARE(SettingIni->LastRecordFile, recorder->startedPath);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].contains(recorder->startedPath), qPrintable(boxes[0]));
    QVERIFY(!controller->Recording());
}

void tst_RecordingController::aRecordingThatKeptNoFileGetsNoRow() {
    controller->Start();
    recorder->keepFile = false;
    const QString lastBefore = SettingIni->LastRecordFile;
    controller->Stop();
    QVERIFY(!controller->Recording());
    QCOMPARE(CountRecordings(QString()), std::optional<int>(0));
    QCOMPARE(SettingIni->LastRecordFile, lastBefore);
}

void tst_RecordingController::playBack() {
    SettingIni->LastRecordFile = appFolder->path() + QStringLiteral("/gone.mp4");
    controller->PlayBack();
    QCOMPARE(boxes, QStringList{QStringLiteral("文件不存在 或 已被删除!")});
    controller->Start();
    controller->Stop();
    controller->PlayBack();
    QCOMPARE(opened, QStringList{recorder->startedPath});
}

void tst_RecordingController::theCoverIsRetakenOnceAfterStartingOnTheBoard() {
    currentSource = 6;
    controller->Start();
    QCOMPARE(covers, 1);
    QVERIFY(controller->CoverRetake());
    controller->SourceChanged();
    controller->SourceChanged();
    QCOMPARE(covers, 2);
    controller->Stop();
    currentSource = 1;
    controller->Start();
    controller->SourceChanged();
    QCOMPARE(covers, 3);
    controller->Stop();
}

QTEST_MAIN(tst_RecordingController)
#include "tst_recordingcontroller.moc"
