/*
 * Drives a recording's life from the main window's controls through a TRecorderPort. Start checks
 * the inputs, names the files, starts the pipeline, takes the cover and starts the half-second
 * timer. Tick updates the clock and blinks the indicators. Stop begins an asynchronous stop whose
 * completion, RecordingFinished, writes the database row. The start button's tooltip holds the
 * recording state, and m_stopsUnderWay counts stops whose files are not final yet; both gate Start
 * and the buttons.
 */
#include "recording/RecordingController.h"

#include "app/DataModule.h"
#include "app/Errors.h"
#include "app/Log.h"
#include "app/MessageBox.h"
#include "app/SettingIni.h"
#include "library/RecordDatabase.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>

namespace {
const QString ZeroTime = QStringLiteral("00:00:00");

QString Hint(const char *text) { return QString::fromUtf8(text); }

// "hh:mm:ss"; the hours wrap after a day.
QString ClockText(qint64 ms) {
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg((seconds / 3600) % 24, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void SetEnabled(QWidget *widget, bool enabled) {
    if (widget) widget->setEnabled(enabled);
}

void SetVisible(QWidget *widget, bool visible) {
    if (widget) widget->setVisible(visible);
}
}  // namespace

TRecordingController::TRecordingController(TSettingIni &settings, TRDM &dataModule, TRecorderPort &recorder,
                                           TControls controls, TEnvironment environment, QObject *parent)
    : QObject(parent),
      m_settings(settings),
      m_dataModule(dataModule),
      m_recorder(recorder),
      m_controls(controls),
      m_environment(std::move(environment)) {
    m_recordTimer.setInterval(TimerMs);
    connect(&m_recordTimer, &QTimer::timeout, this, &TRecordingController::Tick);
    m_controls.btnStart->setToolTip(Hint(IdleHint));
}

// True only while the tooltip equals the recording hint; only the constructor, Start and Stop set
// it here.
bool TRecordingController::Recording() const { return m_controls.btnStart->toolTip() == Hint(RecordingHint); }

QString TRecordingController::FreeRecordFileName(const QString &folder) const {
    // Paths join folder and name with nothing between, so the folder string must end in its
    // separator.
    const QString stem = m_environment.now().toString(QStringLiteral("yyMMddhhmmss"));
    // Two recordings within one second would otherwise share a name, and the second would
    // overwrite the first while its row still points there.
    QString name = stem + QStringLiteral(".mp4");
    // For example, when stem.mp4 or stem.mp4.jpg exists, stem_2.mp4 is tried, then stem_3.mp4,
    // until neither the video's name nor its cover's is taken.
    for (int n = 2; QFileInfo::exists(folder + name) || QFileInfo::exists(folder + name + QStringLiteral(".jpg")); ++n)
        name = QStringLiteral("%1_%2.mp4").arg(stem).arg(n);
    return name;
}

int TRecordingController::PrepareRecording(bool withAudio) {
    const QString folder = m_settings.RecordDir;
    if (!QDir().mkpath(folder)) {
        Notice(QStringLiteral("录制文件目录无法创建：") + folder);
        ShowMessageBox(QStringLiteral("无法创建录制文件目录：\r\n") + folder);
        return -1;
    }
    m_recordFolder = folder;
    m_recordFileName = FreeRecordFileName(folder);
    const QString videoPath = folder + m_recordFileName;
    // The cover sits beside the video under the video's full name plus .jpg, which is the name
    // FreeRecordFileName also checks.
    m_coverFileName = videoPath + QStringLiteral(".jpg");
    m_recorder.AttachToPreview();
    Notice(QStringLiteral("FramePreview1.GetConnectedMediaType"));
    Notice(QStringLiteral("FramePreview1.OnSample"));
    // 0 on success and -1 after a failure the pipeline has shown; Start goes no further on
    // anything but 0.
    return m_recorder.StartRecording(videoPath, withAudio);
}

void TRecordingController::Start() {
    // A new recording waits until the last one's file is final: the pipeline records one at a time.
    if (Recording() || Saving()) return;
    const TRecordingInputs inputs = m_recorder.Inputs();
    // A recording needs a microphone and a volume above 0; otherwise nothing is prepared.
    if (!inputs.microphoneEnabled || inputs.volume == 0) {
        ShowMessageBox(QStringLiteral("不存在音频信号源，请设置麦克风设备！"));
        return;
    }
    if (PrepareRecording(inputs.microphoneEnabled) != 0) return;
    // The cover comes after the pipeline starts, because TakeCover does nothing unless the
    // recorder reports recording.
    TakeCover();
    m_coverRetake = inputs.source == SourceId::PenBoard;
    m_controls.lbRecordTime->setText(ZeroTime);
    m_recordStart = m_environment.now();
    m_recordTimer.start();

    m_controls.btnStart->setToolTip(Hint(RecordingHint));
    m_controls.btnStop->setToolTip(QStringLiteral("结束录制"));
    m_controls.btnStart->setEnabled(false);
    m_controls.btnStop->setEnabled(true);
    SetEnabled(m_controls.btnPlayBack, false);
    SetEnabled(m_controls.btnSetting, false);
    SetEnabled(m_controls.btnHistory, false);
    SetVisible(m_controls.btnRecording, true);
    emit RecordingChanged(true);
}

void TRecordingController::Tick() {
    if (!Recording()) return;
    // The display shows what the previous tick measured.
    m_controls.lbRecordTime->setText(ClockText(m_recordElapsedMs));
    m_recordElapsedMs = m_recordStart.msecsTo(m_environment.now());
    // Each 500 ms tick flips both indicators, so they blink with a one-second period.
    if (m_controls.imgRecordHint) m_controls.imgRecordHint->setVisible(!m_controls.imgRecordHint->isVisible());
    if (m_controls.btnRecording) m_controls.btnRecording->setVisible(!m_controls.btnRecording->isVisible());
}

void TRecordingController::Stop() {
    if (!Recording()) return;
    m_recordTimer.stop();
    m_controls.lbRecordTime->setText(ZeroTime);
    m_controls.btnStart->setToolTip(Hint(IdleHint));
    m_controls.btnStop->setToolTip(QString());
    m_controls.btnStop->setEnabled(false);
    // The file is finished off the GUI thread; its row is written once it is final, and until
    // then neither a new recording nor play back can use it.
    const TFinishedRecording recording{m_recordFolder, m_recordFileName, m_recordElapsedMs};
    // The completion may run after this controller is gone; the QPointer makes it do nothing then.
    QPointer<TRecordingController> self(this);
    // Counted before the stop begins, so Saving() is already true when btnStart is enabled below,
    // unless the completion ran at once.
    ++m_stopsUnderWay;
    m_recorder.StopRecording([self, recording](bool fileKept) {
        if (self) self->RecordingFinished(recording, fileKept);
    });
    m_controls.btnStart->setEnabled(!Saving());
    SetEnabled(m_controls.btnUpLoad, true);
    SetEnabled(m_controls.btnSetting, true);
    SetEnabled(m_controls.btnHistory, true);
    SetVisible(m_controls.btnRecording, false);
    m_recordElapsedMs = 0;
    m_recordStart = m_environment.now();
    m_coverRetake = false;
    emit RecordingChanged(false);
}

void TRecordingController::RecordingFinished(const TFinishedRecording &recording, bool fileKept) {
    // Start and play back are enabled again only when the last stop under way has finished.
    --m_stopsUnderWay;
    if (!Saving()) {
        m_controls.btnStart->setEnabled(!Recording());
        SetEnabled(m_controls.btnPlayBack, true);
        emit SavingFinished();
    }
    // A recording that left no playable file gets no row; the pipeline has told why.
    if (!fileKept) return;
    // RID stays -1 unless the insert succeeds, so after a failed insert SaveForUpload refuses.
    m_recordData.RID = -1;
    SaveRecording(recording);
    // Set also when the row could not be written: the video itself is complete.
    m_settings.LastRecordFile = recording.folder + recording.fileName;
}

void TRecordingController::SaveRecording(const TFinishedRecording &recording) {
    m_recordData.RFileName = recording.fileName;
    const QString presentation = m_recorder.Inputs().presentationFile;
    // For example, a last presentation named lesson.v2.pptx titles the row lesson.v2; with none
    // imported, the title is the current time as yyMMdd-hhmmss.
    m_recordData.VideoName = presentation.isEmpty() ? m_environment.now().toString(QStringLiteral("yyMMdd-hhmmss"))
                                                    : QFileInfo(presentation).completeBaseName();
    m_recordData.Speaker.clear();
    m_recordData.RFilePath = recording.folder;
    m_recordData.CreateUserGuid = m_dataModule.UserGuid;
    m_recordData.userGuid = m_recordData.CreateUserGuid;
    // Whole seconds, truncated: 65 432 ms gives 65.
    m_recordData.Period = qint32(recording.elapsedMs / 1000);
    m_recordData.GradeGuid.clear();
    m_recordData.CategoryGuid.clear();
    try {
        m_recordData.RID = InsertRecording(m_dataModule, m_recordData);
    } catch (const TAppError &error) {
        const QString video = m_recordData.RFilePath + m_recordData.RFileName;
        Notice(QStringLiteral("录制记录保存失败：") + video + QStringLiteral("：") + error.Message());
        ShowMessageBox(QStringLiteral("录制的视频已保存：\r\n") + video +
                       QStringLiteral("\r\n但无法写入录制记录，历史录制中不会列出它。\r\n") + error.Message());
    }
}

void TRecordingController::TakeCover() {
    if (!IsRecording()) return;
    const QImage cover = m_environment.grabCover();
    // A cover that cannot be written leaves the recording running: the video matters, the
    // history shows a placeholder instead.
    if (cover.isNull() || !cover.save(m_coverFileName, "JPG", CoverQuality))
        Notice(QStringLiteral("封面保存失败：") + m_coverFileName);
}

void TRecordingController::SourceChanged() {
    // Clearing the flag first makes the retake happen at most once per recording.
    if (!m_coverRetake) return;
    m_coverRetake = false;
    TakeCover();
}

void TRecordingController::PlayBack() {
    const QString file = m_settings.LastRecordFile;
    // An empty path and a file that is gone give the same message.
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        ShowMessageBox(QStringLiteral("文件不存在 或 已被删除!"));
        return;
    }
    if (!m_environment.openFile(file)) Notice(QStringLiteral("无法打开文件：") + file);
}

void TRecordingController::SaveForUpload() {
    if (m_recordData.RID < 0) {
        ShowMessageBox(QStringLiteral("请先录制后，再上传！"));
        return;
    }
    if (!QFileInfo::exists(m_recordData.RFilePath + m_recordData.RFileName)) {
        ShowMessageBox(QStringLiteral("视频文件已被删除！"));
        return;
    }
    // Period is in seconds, so it goes back as milliseconds, 65 → 65 000; SaveRecording then
    // inserts one more row titled from the current presentation or time.
    SaveRecording({m_recordData.RFilePath, m_recordData.RFileName, qint64(m_recordData.Period) * 1000});
    if (m_recordData.RID >= 0) UpdateRecordingInfo(m_dataModule, m_recordData);
}
