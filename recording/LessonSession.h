#pragma once

// A lesson as the program records it, below any window: the preview pipeline that composes the
// sources, the recording pipeline that encodes the composed picture, and the switcher that
// chooses the recorded source. It opens the sources in their order, builds the preview from
// them, rebuilds it when a camera stalls, starts and stops recordings and closes everything at
// the end. The main window, the headless recorder, the benchmarks and the tests all drive it;
// the window only shows.

#include "app/SettingIni.h"
#include "capture/PreviewPipeline.h"
#include "capture/SourcePanels.h"
#include "recording/RecordingController.h"
#include "recording/RecordingSession.h"
#include "recording/SourceSwitcher.h"

#include <QObject>

#include <deque>
#include <functional>
#include <memory>

// The picture sources of a lesson, made and owned by whoever shows them.
struct TLessonSources {
    TCameraSource &camera1;
    TCameraSource &camera2;
    TCaptureSource &presentation;
    TCaptureSource &penBoard;
};

// What the session asks of the window around it, beyond a switch's panels and marks.
class TLessonView : public TSourceSwitchView {
public:
    // Waits between the steps of opening the sources, keeping the window alive; false when the
    // program began to close meanwhile.
    virtual bool Wait(int ms) = 0;
    // The level meter of the chosen microphone (-1: none).
    virtual void OpenMicrophoneMeter(int deviceIndex) = 0;
};

// Hands the preview's composed pictures to a recording; the one wiring of the two pipelines.
void ConnectPreviewToRecording(TPreviewPipeline &preview, TRecordingSession &recording);

class TLessonSession : public QObject, public TRecorderPort, private TPreviewPort {
    Q_OBJECT

public:
    // display: the window the composed picture is shown in (none for a headless recording).
    TLessonSession(TSettingIni &settings, TLessonSources sources, TLessonView &view, TVideoWindow *display = nullptr);
    // Closes the sources.
    ~TLessonSession() override;
    TLessonSession(const TLessonSession &) = delete;
    TLessonSession &operator=(const TLessonSession &) = delete;

    TPreviewPipeline &Preview() { return m_preview; }
    TRecordingSession &Recording() { return m_recording; }

    SourceId CurrentSource() const { return m_switcher.CurrentSource(); }
    void SelectSource(SourceId value) { m_switcher.SelectSource(value); }

    // Opens every source in its order and builds the preview; false when the view's wait said
    // that the program began to close meanwhile.
    bool OpenSources();
    void BuildPreview();
    void StopCamerasAndPreview();
    // A source stalled: stops the cameras and the preview, opens the cameras again and
    // rebuilds the preview.
    void RestartCameras();
    // A stopped recording's file is not final yet.
    bool Finishing() const { return !m_stopsFinishing.empty(); }
    // Waits until every stopped recording's file is final and runs what was to follow its stop
    // (the row), here and now: at the end of the program no event loop would run it.
    void FinishRecordings();
    // Stops every graph and capture thread. Once is enough; later calls do nothing.
    void CloseSources();
    bool Closed() const { return m_closed; }

    // What the next recording starts from.
    bool MicrophoneEnabled() const { return m_microphoneEnabled; }
    void SetVolume(int volume) { m_volume = volume; }
    void SetPresentationFile(const QString &path) { m_presentationFile = path; }

    // TRecorderPort
    TRecordingInputs Inputs() const override;
    void AttachToPreview() override { ConnectPreviewToRecording(m_preview, m_recording); }
    int StartRecording(const QString &path, bool withAudio) override;
    void StopRecording(std::function<void(bool fileKept)> finished) override;
    bool IsRecording() const override;

signals:
    // A camera (1 or 2) went away; its place in the picture is black from now on.
    void CameraLost(int camera, const QString &device);

private:
    // TPreviewPort
    TSampleGrabberEx::TSampleEvent Camera1Entry() override;
    TSampleGrabberEx::TSampleEvent Camera2Entry() override;
    TSampleGrabberEx::TSampleEvent PenEntry() override;
    bool PreviewActive() const override { return m_preview.PreviewActive(); }
    void SetLayoutMode(SourceId layout) override { m_preview.SetLayoutMode(layout); }

    void OpenCameras();
    void RecordingEnded(bool fileKept);

    TSettingIni &m_settings;
    TLessonSources m_sources;
    TLessonView &m_view;
    TPreviewPipeline m_preview;
    TRecordingSession m_recording;
    TSourceSwitcher m_switcher;
    // Completions of stops under way, in the order the recordings stopped.
    std::deque<std::function<void(bool fileKept)>> m_stopsFinishing;
    QString m_presentationFile;
    bool m_microphoneEnabled = false;
    int m_volume = 0;
    bool m_closed = false;
};
