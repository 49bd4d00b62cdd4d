// The recording controller's states over a fake recorder, with the real database file.

#include "recording/RecordingController.h"

#include "app/DataModule.h"
#include "app/SettingIni.h"
#include "library/RecordDatabase.h"
#include "tests/support/CaughtMessageBoxes.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Stands in for the recording port: it keeps what the controller asked for and lets a test make
// the start fail or the stop report that no file was kept.
class FakeRecorder : public TRecorderPort {
public:
    void AttachToPreview() override { ++attached; }
    // The path and audio flag are stored before the failure check, so a test can read what was
    // requested even when the start is refused.
    int StartRecording(const QString &path, bool withAudio) override {
        startedPath = path;
        startedWithAudio = withAudio;
        if (failStart) return -1;
        recording = true;
        // An empty file is created at the requested path so that later checks find it on disk, as
        // playback does; a failed open makes the start fail as well.
        QFile file(path);  // the pipeline's file
        return file.open(QIODevice::WriteOnly) ? 0 : -1;
    }
    // The callback runs at once, inside the call, so everything the controller does on completion
    // has already happened when Stop returns.
    void StopRecording(std::function<void(bool)> finished) override {
        recording = false;
        ++stops;
        finished(keepFile);
    }
    bool IsRecording() const override { return recording; }

    // Counts the AttachToPreview calls; the states rows expect it to stay at 1 after a second
    // click on start.
    int attached = 0;
    int stops = 0;
    bool recording = false;
    bool failStart = false;
    // Passed to the stop callback; false means no file was kept, so no row should be written.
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
    // Collects the texts of message boxes instead of showing them; Clear in init keeps each test's
    // list separate.
    sc::test::CaughtMessageBoxes m_boxes;
    QDateTime m_clock;
    // The environment lambdas read these fields through this at call time, so a test can change
    // them after the controller has been built.
    int m_micPresent = 1;
    int m_volume = 80;
    int m_currentSource = 1;
    int m_covers = 0;
    QString m_presentation;
    QStringList m_opened;
    // A new temporary folder for each test gives each test its own database file, so rows from one
    // test never reach another.
    std::unique_ptr<QTemporaryDir> m_appFolder;
    std::unique_ptr<QTemporaryDir> m_lockFolder;
    std::unique_ptr<TRDM> m_dataModule;
    std::unique_ptr<QWidget> m_window;
    TRecordingController::TControls m_controls;
    std::unique_ptr<FakeRecorder> m_recorder;
    std::unique_ptr<TRecordingController> m_controller;
};

void tst_RecordingController::init() {
    m_boxes.Clear();
    m_opened.clear();
    m_clock = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    m_covers = 0;
    m_micPresent = 1;
    m_volume = 80;
    m_currentSource = 1;
    m_presentation.clear();
    m_appFolder = std::make_unique<QTemporaryDir>();
    m_lockFolder = std::make_unique<QTemporaryDir>();
    // The application folder is passed with a trailing slash; the database file sits under it, as
    // the insert-failure test relies on.
    m_dataModule = std::make_unique<TRDM>(m_appFolder->path() + u'/', m_lockFolder->path());
    // A failing QVERIFY here stops the test before any controller is built on a database that did
    // not start.
    QVERIFY(m_dataModule->Started);
    m_window = std::make_unique<QWidget>();
    m_controls = {};
    // The buttons are parented to the window, which owns and deletes them; m_controls only holds
    // the pointers.
    for (QAbstractButton **button : {&m_controls.btnStart, &m_controls.btnStop, &m_controls.btnPlayBack,
                                     &m_controls.btnSetting, &m_controls.btnHistory, &m_controls.btnUpLoad})
        *button = new QPushButton(m_window.get());
    m_controls.btnRecording = new QWidget(m_window.get());
    m_controls.imgRecordHint = new QWidget(m_window.get());
    m_controls.lbRecordTime = new QLabel(QStringLiteral("00:00:00"), m_window.get());
    // The controls start in the look the idle row expects: indicator hidden, stop and playback
    // disabled.
    m_controls.btnRecording->hide();
    m_controls.btnStop->setEnabled(false);
    m_controls.btnPlayBack->setEnabled(false);
    // The window is shown so that isVisible on the indicator reflects only its own hidden state;
    // children of a hidden window always report false.
    m_window->show();
    m_recorder = std::make_unique<FakeRecorder>();
    TRecordingController::TEnvironment environment;
    environment.micEnabled = [this] { return m_micPresent != 0; };
    environment.volume = [this] { return m_volume; };
    environment.grabCover = [this] {
        ++m_covers;
        // The cover uses the controller's own size constants; m_covers counts each grab so the
        // tests can tell when a cover was taken.
        QImage cover(TRecordingController::CoverWidth, TRecordingController::CoverHeight, QImage::Format_RGB32);
        cover.fill(Qt::darkCyan);
        return cover;
    };
    environment.currentSource = [this] { return m_currentSource; };
    environment.presentationFile = [this] { return m_presentation; };
    environment.now = [this] { return m_clock; };
    // Records the path instead of opening anything and reports success.
    environment.openFile = [this](const QString &file) {
        m_opened << file;
        return true;
    };
    m_controller = std::make_unique<TRecordingController>(*m_recorder, m_controls, environment);
}

void tst_RecordingController::cleanup() {
    // The controller is destroyed first, before the recorder and widgets it was given, and the
    // database goes last.
    m_controller.reset();
    m_recorder.reset();
    m_window.reset();
    m_dataModule.reset();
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
    // Each tick toggles the indicator and shows the time measured at the tick before it. Ticks
    // come every 3.5 s: the first tick shows 0 s, and the second tick, at 7 s, shows the 3 s
    // measured at 3.5 s. After a stop the clock reads zero again and playback is enabled.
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
    // The steps are cumulative: a row's state is reached by replaying the actions of every row up
    // to and including it.
    QStringList steps;
    const QStringList tags{"idle",
                           "recording",
                           "a second click on start",
                           "first tick shows the previous measure",
                           "second tick",
                           "idle after a recording",
                           "a second stop changes nothing"};
    // Kept parallel to tags; the idle row adds no action.
    const QStringList actions{"", "start", "start", "tick", "tick", "stop", "stop"};
    for (int i = 0; i < tags.size(); ++i) {
        if (!actions[i].isEmpty()) steps << actions[i];
        if (tags[i] == row) break;
    }
    for (const QString &step : steps) {
        // Only a tick moves the fake clock, by 3.5 s, before Tick runs; start and stop happen at
        // the current time.
        m_clock = m_clock.addMSecs(step == "tick" ? 3500 : 0);
        if (step == "start") m_controller->Start();
        if (step == "tick") m_controller->Tick();
        if (step == "stop") m_controller->Stop();
    }
    QFETCH(QString, startHint);
    QFETCH(bool, startEnabled);
    QFETCH(bool, stopEnabled);
    QFETCH(bool, playBackEnabled);
    QFETCH(bool, settingEnabled);
    QFETCH(bool, indicatorShown);
    QFETCH(bool, timerOn);
    QFETCH(QString, clock);
    QCOMPARE(m_controls.btnStart->toolTip(), startHint);
    QCOMPARE(m_controls.btnStart->isEnabled(), startEnabled);
    QCOMPARE(m_controls.btnStop->isEnabled(), stopEnabled);
    QCOMPARE(m_controls.btnPlayBack->isEnabled(), playBackEnabled);
    QCOMPARE(m_controls.btnSetting->isEnabled(), settingEnabled);
    // The history button follows the same column as the settings button; both are disabled while
    // recording.
    QCOMPARE(m_controls.btnHistory->isEnabled(), settingEnabled);
    QCOMPARE(m_controls.btnRecording->isVisible(), indicatorShown);
    QCOMPARE(m_controller->RecordTimer().isActive(), timerOn);
    QCOMPARE(m_controls.lbRecordTime->text(), clock);
    // A second stop never reaches the recorder, and a second start never attaches the preview
    // again, so both counts stay at 1.
    QCOMPARE(m_recorder->stops, steps.count("stop") > 0 ? 1 : 0);
    QCOMPARE(m_recorder->attached, steps.count("start") > 0 ? 1 : 0);
}

void tst_RecordingController::noMicrophoneOrSilenceRefusesToStart_data() {
    QTest::addColumn<int>("mic");
    QTest::addColumn<int>("level");
    // A missing microphone and a zero volume each lead to the same refusal.
    QTest::newRow("no microphone") << 0 << 80;
    QTest::newRow("volume at 0") << 1 << 0;
}

void tst_RecordingController::noMicrophoneOrSilenceRefusesToStart() {
    QFETCH(int, mic);
    QFETCH(int, level);
    m_micPresent = mic;
    m_volume = level;
    // The refusal shows one box, does not attach the preview and leaves the controller idle.
    m_controller->Start();
    QCOMPARE(m_boxes.texts, QStringList{QStringLiteral("不存在音频信号源，请设置麦克风设备！")});
    QCOMPARE(m_recorder->attached, 0);
    QVERIFY(!m_controller->Recording());
}

// When the recorder fails to start, the controller stays idle: the timer is off, settings stay
// enabled, no cover is taken, and a later Stop neither reaches the recorder nor writes a row.
void tst_RecordingController::aFailedStartLeavesIdle() {
    m_recorder->failStart = true;
    m_controller->Start();
    QVERIFY(!m_controller->Recording());
    QVERIFY(!m_controller->RecordTimer().isActive());
    QVERIFY(m_controls.btnSetting->isEnabled());
    QCOMPARE(m_covers, 0);
    m_controller->Stop();
    QCOMPARE(m_recorder->stops, 0);
    QCOMPARE(CountRecordings(*m_dataModule, QString()), std::optional<int>(0));
}

// The fake clock is not moved, so both starts fall in the same second. The name is built from that
// time, and the second file gets a _2 suffix instead of overwriting the first. Each video gets its
// own cover beside it, with .jpg added to the full name.
void tst_RecordingController::twoRecordingsInOneSecondKeepBothFiles() {
    m_controller->Start();
    m_controller->Stop();
    const QString first = m_recorder->startedPath;
    m_controller->Start();
    m_controller->Stop();
    const QString second = m_recorder->startedPath;
    const QString folder = SettingIni->RecordDir;
    QCOMPARE(first, folder + QStringLiteral("260304050607.mp4"));
    QCOMPARE(second, folder + QStringLiteral("260304050607_2.mp4"));
    QVERIFY(QFile::exists(first + QStringLiteral(".jpg")));
    QVERIFY(QFile::exists(second + QStringLiteral(".jpg")));
    QCOMPARE(SettingIni->LastRecordFile, second);
}

// The clock carries on from one case to the next. With no presentation, the video name comes from
// the stop time: 0.9 s of recording plus 1 s puts it in the second after the start's. With a
// presentation, the name is its base name without the suffix. Period is the whole seconds at the
// last tick: 900 ms gives 0 and 61900 ms gives 61.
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
        m_presentation = c.presentation;
        m_controller->Start();
        m_clock = m_clock.addMSecs(c.recordedMs);
        m_controller->Tick();
        m_clock = m_clock.addSecs(1);  // the stop happens a second later; Period is the last tick's
        m_controller->Stop();
        // A non-negative RID shows the row was stored; the insert-failure test expects -1.
        const TRecordData &row = m_controller->RecordData();
        QVERIFY(row.RID >= 0);
        QCOMPARE(row.VideoName, c.videoName);
        QCOMPARE(row.Period, c.period);
        QCOMPARE(row.RFilePath, SettingIni->RecordDir);
        QCOMPARE(row.RFileName, QFileInfo(m_recorder->startedPath).fileName());
        QCOMPARE(SettingIni->LastRecordFile, m_recorder->startedPath);
        QVERIFY(m_recorder->startedWithAudio);
        // The elapsed time is reset to 0 after a stop.
        QCOMPARE(m_controller->RecordElapsedMs(), 0);
    }
    int rows = 0;
    // One row for each case.
    ListRecordings(*m_dataModule, QString(), [&rows](const TRecordData &) { ++rows; });
    QCOMPARE(rows, 2);
}

// The first recording creates the table. A trigger added through a separate connection then aborts
// every insert. The second stop must still set the last file, report a single box naming the
// video's path, leave RID at -1 and end the recording.
void tst_RecordingController::aFailedInsertStillKeepsTheVideoReachable() {
    m_controller->Start();
    m_controller->Stop();  // the table exists from here on
    m_controller->Start();
    {
        // The database refuses the next row, as a full disk would.
        QSqlDatabase saboteur = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("saboteur"));
        // Opens the same database file as the controller, under the application folder.
        saboteur.setDatabaseName(m_appFolder->path() + QStringLiteral("/Record.mdb"));
        QVERIFY(saboteur.open());
        QVERIFY(
            QSqlQuery(saboteur).exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON FRecord BEGIN SELECT "
                                                    "RAISE(ABORT, 'database or disk is full'); END")));
        saboteur.close();
    }
    // The connection is removed only after the scoped QSqlDatabase object is destroyed, so Qt does
    // not see it still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("saboteur"));
    m_controller->Stop();
    QCOMPARE(m_controller->RecordData().RID, -1);
    QCOMPARE(SettingIni->LastRecordFile, m_recorder->startedPath);
    QCOMPARE(m_boxes.texts.size(), 1);
    QVERIFY2(m_boxes.texts[0].contains(m_recorder->startedPath), qPrintable(m_boxes.texts[0]));
    QVERIFY(!m_controller->Recording());
}

// keepFile is set only after the start, so only the stop reports the missing file: no row is
// written and the last recorded file keeps its previous value.
void tst_RecordingController::aRecordingThatKeptNoFileGetsNoRow() {
    m_controller->Start();
    m_recorder->keepFile = false;
    const QString lastBefore = SettingIni->LastRecordFile;
    m_controller->Stop();
    QVERIFY(!m_controller->Recording());
    QCOMPARE(CountRecordings(*m_dataModule, QString()), std::optional<int>(0));
    QCOMPARE(SettingIni->LastRecordFile, lastBefore);
}

// A stored last file that does not exist gets a box and is not opened. After a recording, playback
// opens the file the fake recorder created.
void tst_RecordingController::playBack() {
    SettingIni->LastRecordFile = m_appFolder->path() + QStringLiteral("/gone.mp4");
    m_controller->PlayBack();
    QCOMPARE(m_boxes.texts, QStringList{QStringLiteral("文件不存在 或 已被删除!")});
    m_controller->Start();
    m_controller->Stop();
    m_controller->PlayBack();
    QCOMPARE(m_opened, QStringList{m_recorder->startedPath});
}

// Starting on source 6 grabs one cover and marks a retake. The first source change takes it, and
// the second takes none. A start on source 1 grabs its cover but marks no retake, so the source
// change after it leaves the count at 3.
void tst_RecordingController::theCoverIsRetakenOnceAfterStartingOnTheBoard() {
    m_currentSource = 6;
    m_controller->Start();
    QCOMPARE(m_covers, 1);
    QVERIFY(m_controller->CoverRetake());
    m_controller->SourceChanged();
    m_controller->SourceChanged();
    QCOMPARE(m_covers, 2);
    m_controller->Stop();
    m_currentSource = 1;
    m_controller->Start();
    m_controller->SourceChanged();
    QCOMPARE(m_covers, 3);
    m_controller->Stop();
}

QTEST_MAIN(tst_RecordingController)
#include "tst_recordingcontroller.moc"
