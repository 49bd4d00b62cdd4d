#pragma once

// The life of a recording as the main window drives it: the checks before a start, the file
// and cover names, the running clock and the blinking indicators, the stop with its database
// row, play back and the hidden upload button's row. The recording itself is done by the
// pipeline behind a TRecorderPort; the controls are the main window's own.

#include "capture/SourceId.h"
#include "library/RecordData.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QAbstractButton;
class QLabel;
class QWidget;
class TRDM;
class TSettingIni;

// What a recording starts from, read once at its start.
struct TRecordingInputs {
    bool microphoneEnabled = false;
    int volume = 0;  // 0 ... 100
    SourceId source = SourceId::None;
    // The presentation imported last: its name titles the recording.
    QString presentationFile;
};

// What the controller needs of the recording pipeline.
class TRecorderPort {
public:
    virtual ~TRecorderPort() = default;
    virtual TRecordingInputs Inputs() const = 0;
    // Takes the composed picture's type from the preview and hands the preview's frames to
    // the recording (frames are dropped while nothing records).
    virtual void AttachToPreview() = 0;
    // 0 when recording, -1 after a failure the pipeline has already shown.
    virtual int StartRecording(const QString &path, bool withAudio) = 0;
    // Begins the stop; `finished` runs on the GUI thread once the file is final, telling whether
    // a playable file was kept.
    virtual void StopRecording(std::function<void(bool fileKept)> finished) = 0;
    virtual bool IsRecording() const = 0;
};

class TRecordingController : public QObject {
    Q_OBJECT

public:
    static constexpr int TimerMs = 500;
    static constexpr int CoverWidth = 252;
    static constexpr int CoverHeight = 189;
    static constexpr int CoverQuality = 75;

    // The main window's controls this controller drives.
    struct TControls {
        QAbstractButton *btnStart = nullptr;
        QAbstractButton *btnStop = nullptr;
        QAbstractButton *btnPlayBack = nullptr;
        QAbstractButton *btnSetting = nullptr;
        QAbstractButton *btnHistory = nullptr;
        QAbstractButton *btnUpLoad = nullptr;
        QWidget *btnRecording = nullptr;
        QWidget *imgRecordHint = nullptr;
        QLabel *lbRecordTime = nullptr;
    };
    // What it asks of the window around it.
    struct TEnvironment {
        // The output window's picture, CoverWidth × CoverHeight.
        std::function<QImage()> grabCover;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
        // Opens a file with the desktop's program for its type.
        std::function<bool(const QString &)> openFile;
    };

    TRecordingController(TSettingIni &settings, TRDM &dataModule, TRecorderPort &recorder, TControls controls,
                         TEnvironment environment, QObject *parent = nullptr);

    // The state lives in the start button's hint, as the guards of other windows read it.
    bool Recording() const;
    bool IsRecording() const { return m_recorder.IsRecording(); }
    // A stopped recording's file is not final yet (its row not written).
    bool Saving() const { return m_stopsUnderWay > 0; }

    void Start();
    void Stop();
    void Tick();
    void PlayBack();
    // The hidden upload button: one more row for the last video.
    void SaveForUpload();
    // The pen board was on show when the recording started: the next change of source
    // takes the cover again.
    void SourceChanged();

    const TRecordData &RecordData() const { return m_recordData; }
    const QString &RecordFileName() const { return m_recordFileName; }
    const QString &CoverFileName() const { return m_coverFileName; }
    qint64 RecordElapsedMs() const { return m_recordElapsedMs; }
    bool CoverRetake() const { return m_coverRetake; }
    QTimer &RecordTimer() { return m_recordTimer; }

    static constexpr const char *IdleHint = "开始录制";
    static constexpr const char *RecordingHint = "暂停";

signals:
    // A recording began or ended (the window's busy state and guards follow it).
    void RecordingChanged(bool recording);
    // Every stopped recording's file is final and its row written.
    void SavingFinished();

private:
    // What the row of a stopped recording is made of, kept until its file is final.
    struct TFinishedRecording {
        QString folder;
        QString fileName;
        qint64 elapsedMs = 0;
    };

    int PrepareRecording(bool withAudio);
    // A name of the start's second that no earlier recording in the folder uses.
    QString FreeRecordFileName(const QString &folder) const;
    void TakeCover();
    void SaveRecording(const TFinishedRecording &recording);
    void RecordingFinished(const TFinishedRecording &recording, bool fileKept);

    TSettingIni &m_settings;
    TRDM &m_dataModule;
    TRecorderPort &m_recorder;
    TControls m_controls;
    TEnvironment m_environment;
    QTimer m_recordTimer;
    QString m_recordFolder;
    QString m_recordFileName;
    QString m_coverFileName;
    QDateTime m_recordStart;
    qint64 m_recordElapsedMs = 0;
    bool m_coverRetake = false;
    int m_stopsUnderWay = 0;
    TRecordData m_recordData;
};
