// Upload tasks, their frames and the progress dialog against platform-stub on loopback.

#include "PlatformStubProcess.h"
#include "app/Messages.h"
#include "platform/tasks/ClickLabel.h"
#include "platform/tasks/FrameUploadTask.h"
#include "platform/tasks/UpLoadTaskForm.h"
#include "platform/tasks/UploadEvents.h"
#include "platform/tasks/UploadTask.h"

#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Ceiling for each QTRY wait that covers a whole transfer through the stub process; QTRY returns
// as soon as its condition holds, so a large value only costs time when a test fails.
constexpr int WaitMs = 90000;
// One mebibyte; sizes below add odd remainders to multiples of it, e.g. 3 * M + 77 = 3145805
// bytes, so the file size is not a round number.
constexpr qint64 M = 1048576;

// Stands for the history window and the progress dialog: keeps what reaches it.
class TReceiver : public QObject {
public:
    // Each list is only appended to, in arrival order, so tests compare whole sequences and read
    // the latest entry with value(size() - 1), which gives 0 rather than failing while the list is
    // still empty.
    QList<int> states;
    QList<QPair<int, int>> codes;
    QList<QPair<qint64, int>> progress;

protected:
    // dynamic_cast picks the event class; any event of another class is ignored.
    void customEvent(QEvent *event) override {
        if (const auto *state = dynamic_cast<TUploadStateEvent *>(event)) states << state->State;
        else if (const auto *code = dynamic_cast<TUploadCodeEvent *>(event))
            codes << qMakePair(code->Code, code->Value);
        else if (const auto *step = dynamic_cast<TUploadProgressEvent *>(event))
            progress << qMakePair(step->Bytes, step->Percent);
    }
};

// Used for byte-for-byte comparison of the local file with the copy the stub stored; a file that
// cannot be opened yields an empty array.
QByteArray FileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each logged request whose path is the upload servlet adds 1 through the bool-to-int conversion,
// so a restarted task can be checked for not sending the file again.
int UploadRequests(const PlatformStubProcess &stub) {
    int count = 0;
    for (const auto &entry : stub.Requests()) count += entry.value("path", "") == "/servlet/SingleUpload";
    return count;
}

}  // namespace

// Each test starts its own stub through StartStub; init and cleanup give every test a fresh
// temporary folder and receivers, and every frame made here is listed in m_frames so cleanup can
// delete those still alive.
class tst_UploadTask : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void uploadIsTransferredAndRegistered();
    void failedRegistrationIsStoredAsFailed_data();
    void failedRegistrationIsStoredAsFailed();
    void missingFileFailsAndAFreshStartSucceeds();
    void stopPausesAndStartResumes();
    void droppedConnectionIsResumed();
    void deleteDuringTransferStopsAndJoins();
    void closedDialogGetsNoMessages();
    void rateLabel_data();
    void rateLabel();
    void dialogCodeTexts_data();
    void dialogCodeTexts();

private:
    // Must run before Row, because Row reads the stub's base URL.
    void StartStub(std::vector<std::string> arguments = {});
    TUploadJob Row(const QString &name, qint64 size);
    TFrameUploadTask *NewFrame(const TUploadJob &row);

    std::unique_ptr<PlatformStubProcess> m_stub;
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<TReceiver> m_history;
    std::unique_ptr<TReceiver> m_dialog;
    // A QPointer turns null when its frame is destroyed, as after a click on its delete label, and
    // deleting the null it then yields does nothing.
    std::vector<QPointer<TFrameUploadTask>> m_frames;
};

void tst_UploadTask::init() {
    m_files = std::make_unique<QTemporaryDir>();
    m_history = std::make_unique<TReceiver>();
    m_dialog = std::make_unique<TReceiver>();
}

// Frames are deleted before the receivers they post to and before the stub and folder their
// transfers use.
void tst_UploadTask::cleanup() {
    for (const QPointer<TFrameUploadTask> &frame : m_frames) delete frame.data();
    m_frames.clear();
    m_history.reset();
    m_dialog.reset();
    m_stub.reset();
    m_files.reset();
}

void tst_UploadTask::StartStub(std::vector<std::string> arguments) {
    m_stub = std::make_unique<PlatformStubProcess>(std::move(arguments));
}

// Builds a job for the temporary folder; Folder ends in a slash so Folder + name is the file's
// path.
TUploadJob tst_UploadTask::Row(const QString &name, qint64 size) {
    TUploadJob row;
    row.Id = 41;
    row.Folder = m_files->path() + QLatin1Char('/');
    row.FileName = name;
    row.Title = QStringLiteral("第一课 分数");
    row.Speaker = QStringLiteral("王老师");
    row.Category = QStringLiteral("12");
    row.Grade = QStringLiteral("3");
    // Reads m_stub, so StartStub must have run first.
    row.PlatformUrl = QString::fromStdString(m_stub->BaseUrl());
    row.UploadUrl = row.PlatformUrl + QStringLiteral("/servlet/SingleUpload");
    // A negative size writes no file, which missingFileFailsAndAFreshStartSucceeds needs.
    if (size >= 0) {
        QFile video(row.Folder + name);
        if (video.open(QIODevice::WriteOnly)) {
            QByteArray data(int(size), Qt::Uninitialized);
            // Seeding with the size makes the content repeatable for a given size, and random
            // bytes make a piece stored at the wrong offset show up in the byte comparison.
            QRandomGenerator random{quint32(size)};
            for (char &c : data) c = char(random.generate());
            video.write(data);
        }
    }
    return row;
}

// Wires the task to both receivers and short timings, then calls Init with the job.
TFrameUploadTask *tst_UploadTask::NewFrame(const TUploadJob &row) {
    auto *frame = new TFrameUploadTask;
    // Registered for cleanup, which deletes it unless it has already gone.
    m_frames.push_back(frame);
    frame->Task().SetHistoryWindow(m_history.get());
    frame->Task().SetProgressWindow(m_dialog.get());
    OrinHttpClients::TUploadTiming timing;
    timing.retryPauseMs = 100;
    timing.stoppedPollMs = 50;
    timing.socketTimeoutMs = 2000;
    frame->Task().SetTiming(timing);
    frame->Task().Init(row);
    return frame;
}

void tst_UploadTask::uploadIsTransferredAndRegistered() {
    StartStub();
    const TUploadJob row = Row(QStringLiteral("课 一.mp4"), 3 * M + 77);
    TFrameUploadTask *frame = NewFrame(row);
    // Row leaves FileSize unset, so the next check shows Init took the size from the file on disk.
    QCOMPARE(frame->Task().State(), 0);
    QCOMPARE(frame->Task().Job().FileSize, 3 * M + 77);
    QCOMPARE(frame->StatusLabel()->text(), QStringLiteral("准备就绪 "));
    QCOMPARE(frame->size(), QSize(396, 51));
    frame->Start();
    QCOMPARE(frame->StartStopLabel()->text(), QStringLiteral("停止"));
    // Waits for the final state, then checks the complete sequence, so no extra state may have
    // arrived between.
    QTRY_COMPARE_WITH_TIMEOUT(m_history->states.value(m_history->states.size() - 1), 2, WaitMs);
    QCOMPARE(m_history->states, (QList<int>{1, 6, 2}));
    QCOMPARE(m_dialog->codes, (QList<QPair<int, int>>{{1, 0}, {5, 0}, {2, 0}}));
    QCOMPARE(frame->StatusLabel()->text(), QStringLiteral("上传完成 "));
    QVERIFY(!frame->StartStopLabel()->isEnabled());
    // At most one report per whole percent, rising, never 0 %; each made before a piece goes.
    QVERIFY(!m_dialog->progress.isEmpty());
    int last = 0;
    // Worked case: 1048576 of 3145805 bytes is 33.33 %, reported as 33; bytes stay below the total
    // because each report precedes the piece it counts.
    for (const auto &[bytes, percent] : std::as_const(m_dialog->progress)) {
        QVERIFY2(percent > last && bytes < 3 * M + 77, qPrintable(QString::number(percent)));
        QCOMPARE(percent, int(std::lround(double(bytes) * 100.0 / double(3 * M + 77))));
        last = percent;
    }
    // The stub stores the upload under the 32-character session key followed by the remote name,
    // in which the local name's space has become an underscore.
    const QString key = frame->Task().Job().UploadSession;
    QCOMPARE(key.size(), 32);
    QCOMPARE(frame->Task().RemoteFileName(), QStringLiteral("课_一.mp4"));
    QCOMPARE(FileBytes(QString::fromStdString(m_stub->UploadedFile(key.toStdString() + "课_一.mp4"))),
             FileBytes(row.LocalPath()));
    QVERIFY(frame->Task().ErrorText().isEmpty());
    // After success the worker has ended.
    QVERIFY(!frame->Task().WorkerRunning());
}

// Each row gives stub switches that make the registration endpoint fail in a different way.
void tst_UploadTask::failedRegistrationIsStoredAsFailed_data() {
    QTest::addColumn<QStringList>("switches");
    QTest::newRow("refused") << QStringList{QStringLiteral("--refuse-registration"), QStringLiteral("3")};
    QTest::newRow("server error") << QStringList{QStringLiteral("--reply-status"),
                                                 QStringLiteral("/webservice/addVideo.action=500")};
    QTest::newRow("no reply") << QStringList{QStringLiteral("--drop-first"),
                                             QStringLiteral("/webservice/addVideo.action=5")};
}

void tst_UploadTask::failedRegistrationIsStoredAsFailed() {
    QFETCH(QStringList, switches);
    std::vector<std::string> arguments;
    // The stub process takes std::string arguments.
    for (const QString &text : switches) arguments.push_back(text.toStdString());
    StartStub(arguments);
    TFrameUploadTask *frame = NewFrame(Row(QStringLiteral("r.mp4"), 5000));
    frame->Start();
    QTRY_COMPARE_WITH_TIMEOUT(m_history->states.value(m_history->states.size() - 1), 4, WaitMs);
    QCOMPARE(m_history->states, (QList<int>{1, 6, 4}));
    QCOMPARE(m_dialog->codes.last(), qMakePair(3, 0));
    QCOMPARE(frame->StatusLabel()->text(), QStringLiteral("验证错误 "));
    // The error text opens with the failing step's name and a CRLF.
    QVERIFY2(frame->Task().ErrorText().startsWith(QStringLiteral("AddVideo\r\n")),
             qPrintable(frame->Task().ErrorText()));

    // Starting again registers again without sending the file a second time.
    const int sent = UploadRequests(*m_stub);
    QCOMPARE(frame->StartStopLabel()->text(), QStringLiteral("开始"));
    QTest::mouseClick(frame->StartStopLabel(), Qt::LeftButton);
    // Five states in all: the restart adds only the last two, with no new 1 before them.
    QTRY_COMPARE_WITH_TIMEOUT(m_history->states.size(), 5, WaitMs);
    QCOMPARE(m_history->states.mid(3), (QList<int>{6, 4}));
    QCOMPARE(UploadRequests(*m_stub), sent);
}

void tst_UploadTask::missingFileFailsAndAFreshStartSucceeds() {
    StartStub();
    // Size -1: the file does not exist when the task starts.
    const TUploadJob row = Row(QStringLiteral("later.mp4"), -1);
    TFrameUploadTask *frame = NewFrame(row);
    frame->Start();
    QTRY_COMPARE_WITH_TIMEOUT(m_history->states.value(m_history->states.size() - 1), 3, WaitMs);
    QCOMPARE(m_history->states, (QList<int>{1, 3}));
    QCOMPARE(m_dialog->codes.last(), qMakePair(3, 0));
    QCOMPARE(frame->StatusLabel()->text(), QStringLiteral("网络异常 "));
    // The error names the transfer step and the upload URL.
    QVERIFY(frame->Task().ErrorText().startsWith(QStringLiteral("UploadBigFile: ") + row.UploadUrl));

    QFile video(row.LocalPath());
    // Once the file exists, a click on the same frame starts the task afresh and the whole
    // sequence repeats.
    QVERIFY(video.open(QIODevice::WriteOnly) && video.write(QByteArray(70000, 'v')) == 70000);
    video.close();
    QTest::mouseClick(frame->StartStopLabel(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_history->states.value(m_history->states.size() - 1), 2, WaitMs);
    QCOMPARE(m_history->states.mid(2), (QList<int>{1, 6, 2}));
}

// The stop must pause the transfer, keep the worker, and let a second click resume to a complete,
// byte-identical file.
void tst_UploadTask::stopPausesAndStartResumes() {
    // The reply to the second chunk comes late: the stop lands while the upload waits for it.
    StartStub({"--slow-chunk", "2", "--slow-ms", "1500"});
    const TUploadJob row = Row(QStringLiteral("stop.mp4"), 4 * M + 5);
    TFrameUploadTask *frame = NewFrame(row);
    frame->Start();
    // Waits until progress has passed one mebibyte so the click falls during the transfer.
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->progress.isEmpty() && m_dialog->progress.last().first >= M, WaitMs);
    QTest::mouseClick(frame->StartStopLabel(), Qt::LeftButton);
    // Label and state change within the click; the history event arrives later through the event
    // loop, hence the QTRY on the next check.
    QCOMPARE(frame->StartStopLabel()->text(), QStringLiteral("开始"));
    QCOMPARE(frame->Task().State(), 5);
    QTRY_COMPARE(m_history->states, (QList<int>{1, 5}));
    // Stopped: the upload goes no further, however long it waits.
    QTest::qWait(3000);
    QCOMPARE(m_history->states, (QList<int>{1, 5}));
    // Stopping pauses the worker rather than ending it.
    QVERIFY(frame->Task().WorkerRunning());
    const qint64 reached = m_dialog->progress.last().first;
    // The byte count is read after the three-second wait, so this bound shows the transfer did not
    // go on while stopped.
    QVERIFY(reached < 3 * M);

    QTest::mouseClick(frame->StartStopLabel(), Qt::LeftButton);
    QCOMPARE(frame->StartStopLabel()->text(), QStringLiteral("停止"));
    QTRY_COMPARE_WITH_TIMEOUT(m_history->states.value(m_history->states.size() - 1), 2, WaitMs);
    // Resuming adds no second 1: the task continues rather than starting over.
    QCOMPARE(m_history->states, (QList<int>{1, 5, 6, 2}));
    const QString key = frame->Task().Job().UploadSession;
    QCOMPARE(FileBytes(QString::fromStdString(m_stub->UploadedFile(key.toStdString() + "stop.mp4"))),
             FileBytes(row.LocalPath()));
}

void tst_UploadTask::droppedConnectionIsResumed() {
    // The stub drops the connection on the second chunk; the stored file still matching shows the
    // task resumed and filled the gap.
    StartStub({"--drop-chunk", "2"});
    const TUploadJob row = Row(QStringLiteral("drop.mp4"), 3 * M);
    TFrameUploadTask *frame = NewFrame(row);
    frame->Start();
    QTRY_COMPARE_WITH_TIMEOUT(m_history->states.value(m_history->states.size() - 1), 2, WaitMs);
    QCOMPARE(m_history->states, (QList<int>{1, 6, 2}));
    const QString key = frame->Task().Job().UploadSession;
    QCOMPARE(FileBytes(QString::fromStdString(m_stub->UploadedFile(key.toStdString() + "drop.mp4"))),
             FileBytes(row.LocalPath()));
}

void tst_UploadTask::deleteDuringTransferStopsAndJoins() {
    // The first chunk's reply is held for 60 s, so the delete click lands mid-transfer and must
    // not wait for it.
    StartStub({"--slow-chunk", "1", "--slow-ms", "60000"});
    TFrameUploadTask *frame = NewFrame(Row(QStringLiteral("del.mp4"), 2 * M));
    frame->Start();
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->progress.isEmpty(), WaitMs);
    QPointer<TFrameUploadTask> watched(frame);
    QTest::mouseClick(frame->DeleteLabel(), Qt::LeftButton);
    // The worker was joined within the click: nothing of the task runs any more.
    QVERIFY(!frame->Task().WorkerRunning());
    // The frame removes itself; its QPointer turns null once it is destroyed.
    QTRY_VERIFY(watched.isNull());
    // Delivers any events still pending so a late state would show in the comparison.
    QCoreApplication::processEvents();
    QCOMPARE(m_history->states, (QList<int>{1, 5}));
}

void tst_UploadTask::closedDialogGetsNoMessages() {
    StartStub({"--slow-chunk", "2", "--slow-ms", "800"});
    TFrameUploadTask *frame = NewFrame(Row(QStringLiteral("close.mp4"), 3 * M));
    auto *progress = new TUpLoadTaskForm;
    // Nothing else starts the task here, yet the gauge moves and the upload completes, so Attach
    // with true sets it going.
    progress->Attach(frame, true);
    QCOMPARE(frame->parentWidget()->objectName(), QStringLiteral("pnlFloor"));
    QVERIFY(frame->FileNameLabel()->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(frame->Gauge()->value() > 0, WaitMs);
    // The dialog goes while the task runs on; the task frame returns to its list first.
    TFrameUploadTask *taken = progress->TakeTask();
    QCOMPARE(taken, frame);
    // With the dialog gone, the task still runs to the end and reports its states to the history
    // receiver.
    delete progress;
    QTRY_COMPARE_WITH_TIMEOUT(m_history->states.value(m_history->states.size() - 1), 2, WaitMs);
    QCOMPARE(m_history->states, (QList<int>{1, 6, 2}));
}

// Worked rates: 300000 bytes in 301 ms is 996.68 bytes per ms, shown as 996 KB/s; at exactly 300
// ms or with no new bytes the label stays empty; 5000000000 bytes in 1000 ms gives 5000000 KB/s, a
// byte count past 32 bits.
void tst_UploadTask::rateLabel_data() {
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("after 301 ms") << qint64(301) << qint64(300000) << QStringLiteral("996 KB/s");
    QTest::newRow("after exactly 300 ms") << qint64(300) << qint64(300000) << QString();
    QTest::newRow("no new bytes") << qint64(1000) << qint64(0) << QString();
    QTest::newRow("beyond 4 GiB") << qint64(1000) << qint64(5000000000) << QStringLiteral("5000000 KB/s");
}

void tst_UploadTask::rateLabel() {
    QFETCH(qint64, elapsed);
    QFETCH(qint64, bytes);
    QFETCH(QString, shown);
    auto *frame = new TFrameUploadTask;
    m_frames.push_back(frame);
    TUpLoadTaskForm progress;
    qint64 now = 1000;
    // The injected clock reads `now` by reference, so advancing it after Attach sets the elapsed
    // time the dialog measures.
    progress.TickCount = [&now] { return now; };
    progress.Attach(frame, false);
    QCOMPARE(progress.size(), QSize(324, 219));
    QCOMPARE(progress.windowTitle(), QStringLiteral("文件上传"));
    now += elapsed;
    TUploadProgressEvent step(bytes, 37);
    // sendEvent delivers synchronously, so the checks below see the result at once.
    QCoreApplication::sendEvent(&progress, &step);
    QCOMPARE(progress.RateLabel()->text(), shown);
    // Gauge and status text take the event's percent whether or not a rate is shown.
    QCOMPARE(frame->Gauge()->value(), 37);
    QCOMPARE(frame->StatusLabel()->text(), QStringLiteral("37%"));
}

void tst_UploadTask::dialogCodeTexts_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << 0 << QStringLiteral("准备上传");
    // Code 1 shows the value as a percent followed by a space.
    QTest::newRow("1") << 1 << 42 << QStringLiteral("42% ");
    QTest::newRow("2") << 2 << 0 << QStringLiteral("上传完成");
    QTest::newRow("3") << 3 << 0 << QStringLiteral("上传失败");
    QTest::newRow("4") << 4 << 0 << QStringLiteral("登记失败");
    QTest::newRow("5") << 5 << 0 << QStringLiteral("登记中...");
}

void tst_UploadTask::dialogCodeTexts() {
    QFETCH(int, code);
    QFETCH(int, value);
    QFETCH(QString, text);
    auto *frame = new TFrameUploadTask;
    m_frames.push_back(frame);
    TUpLoadTaskForm progress;
    progress.Attach(frame, false);
    // The label is filled and the dialog shown first, so isVisible reports whether the code event
    // hid it; only code 2 hides it.
    progress.RateLabel()->setText(QStringLiteral("1 KB/s"));
    progress.show();
    TUploadCodeEvent event(code, value);
    QCoreApplication::sendEvent(&progress, &event);
    QCOMPARE(frame->StatusLabel()->text(), text);
    QCOMPARE(progress.RateLabel()->isVisible(), code != 2);
    // Only code 1 moves the gauge.
    if (code == 1) QCOMPARE(frame->Gauge()->value(), value);
}

QTEST_MAIN(tst_UploadTask)
#include "tst_upload_task.moc"
