/*
 * Wires a lesson's sources into the preview pipeline and the preview into the recording, and runs
 * their life: open, build, restart, stop and close. Each source's sample callback calls into a
 * TPreviewPipeline member, and the preview's callback feeds the recording. These callbacks hold
 * references, so they are cleared before the objects they reach stop. Stops are asynchronous: each
 * completion waits in m_stopsFinishing and runs, oldest first, when the recording reports Stopped
 * on this object's thread.
 */
#include "recording/LessonSession.h"

#include "app/Log.h"

#include <QCoreApplication>

#include <utility>

namespace {
// Wraps a pipeline member such as Cam1Sample as a sample callback; the pipeline is captured by
// reference, so the callback is valid only while that pipeline lives.
template <class Entry>
TSampleGrabberEx::TSampleEvent EntryOf(TPreviewPipeline &pipeline, Entry entry) {
    return [&pipeline, entry](TSampleGrabberEx *sender, IMediaSample *sample, double time) {
        (pipeline.*entry)(sender, sample, time);
    };
}
}  // namespace

void ConnectPreviewToRecording(TPreviewPipeline &preview, TRecordingSession &recording) {
    // The recording takes the composed picture's media type before any sample reaches it.
    preview.GetConnectedMediaType(recording.VideoMediaType);
    preview.SetOnSample([&recording](TSampleGrabberEx *sender, IMediaSample *sample, double time) {
        recording.FrameSample(sender, sample, time);
    });
}

TLessonSession::TLessonSession(TSettingIni &settings, TLessonSources sources, TLessonView &view, TVideoWindow *display)
    : m_settings(settings),
      m_sources(sources),
      m_view(view),
      m_preview(display),
      m_recording(settings),
      m_switcher(sources.camera1, sources.camera2, sources.presentation, sources.penBoard,
                 static_cast<TPreviewPort &>(*this), view) {
    // The pipeline reports from its own threads; the completions run on this object's thread.
    connect(&m_recording, &TRecordingSession::Stopped, this,
            [this](const TRecordingResult &result) { RecordingEnded(result.ok || result.fileKept); });
    // A structured binding cannot be captured directly, hence the init-capture of number below;
    // camera 1 reports as 1, camera 2 as 2.
    for (const auto &[camera, number] : {std::pair{&sources.camera1, 1}, std::pair{&sources.camera2, 2}}) {
        camera->SetOnCameraLost([this, number = number](const QString &device) {
            // The recording goes on with the other sources; the lost camera's place turns black
            // rather than holding its last picture.
            m_preview.CameraLost(number);
            Notice(QStringLiteral("摄像头已断开: %1%2")
                       .arg(device, IsRecording() ? QStringLiteral("，录制继续") : QString()));
            emit CameraLost(number, device);
        });
    }
}

TLessonSession::~TLessonSession() { CloseSources(); }

bool TLessonSession::OpenSources() {
    // Mcf counts from 1 for the first microphone; 0 means none, and the meter then gets -1.
    m_microphoneEnabled = m_settings.Mcf >= 1;
    m_view.OpenMicrophoneMeter(m_settings.Mcf - 1);
    m_preview.OpenMainPush();
    // Each wait returns false once the program began closing, and the opening stops there with no
    // preview built.
    if (!m_view.Wait(1000)) return false;
    // The settings hold camera numbers from 1; the source gets a 0-based index along with the
    // name, the id and the format index.
    m_sources.camera1.OpenCameraById(m_settings.Cam1Name, m_settings.Cam1Id, m_settings.Cam1 - 1, m_settings.Cam1Type);
    if (!m_view.Wait(1000)) return false;
    m_sources.camera2.OpenCameraById(m_settings.Cam2Name, m_settings.Cam2Id, m_settings.Cam2 - 1, m_settings.Cam2Type);
    // Captures already running are left as they are, so opening again does not restart them.
    if (!m_sources.presentation.CaptureActive()) m_sources.presentation.StartCapture();
    if (!m_sources.penBoard.CaptureActive()) m_sources.penBoard.StartCapture();
    // The switcher picks a source before BuildPreview reads CurrentSource for the layout.
    m_switcher.ChooseOnOpen();
    if (!m_view.Wait(500)) return false;
    BuildPreview();
    return true;
}

void TLessonSession::OpenCameras() {
    m_sources.camera1.OpenCameraById(m_settings.Cam1Name, m_settings.Cam1Id, m_settings.Cam1 - 1, m_settings.Cam1Type);
    m_sources.camera2.OpenCameraById(m_settings.Cam2Name, m_settings.Cam2Id, m_settings.Cam2 - 1, m_settings.Cam2Type);
}

void TLessonSession::BuildPreview() {
    m_preview.SetFrameSize(m_settings.VideoWidth, m_settings.VideoHeight);
    const bool camera1 = m_sources.camera1.CameraActive();
    const bool camera2 = m_sources.camera2.CameraActive();
    // Only a camera that opened gets a callback and a media type, and the preview is told which
    // ones did.
    if (camera1) {
        m_sources.camera1.SetOnSample(Camera1Entry());
        m_sources.camera1.GetConnectedMediaType(m_preview.Camera1MediaType);
    }
    if (camera2) {
        m_sources.camera2.SetOnSample(Camera2Entry());
        m_sources.camera2.GetConnectedMediaType(m_preview.Camera2MediaType);
    }
    m_sources.presentation.SetOnSample(EntryOf(m_preview, &TPreviewPipeline::PresentationSample));
    m_sources.presentation.GetCaptureMediaType(m_preview.PresentationMediaType);
    m_sources.penBoard.SetOnSample(PenEntry());
    m_sources.penBoard.GetCaptureMediaType(m_preview.PenMediaType);
    m_preview.PenBoardEnabled = true;
    const SourceId source = CurrentSource();
    // With no source chosen, the layout falls back to the pen board.
    m_preview.BuildPreview(camera1, camera2, source != SourceId::None ? source : SourceId::PenBoard);
}

void TLessonSession::StopCamerasAndPreview() {
    // The sources stop delivering before the preview's inputs go.
    m_sources.camera1.SetOnSample(nullptr);
    m_sources.camera2.SetOnSample(nullptr);
    m_sources.camera1.StopCamera();
    m_sources.camera2.StopCamera();
    m_preview.StopPreview();
}

void TLessonSession::RestartCameras() {
    m_view.Sleep(1000);
    StopCamerasAndPreview();
    m_view.Sleep(1000);
    OpenCameras();
    BuildPreview();
}

void TLessonSession::FinishRecordings() {
    if (!Finishing()) return;
    m_recording.StopRecording();
    // Stopped reaches this object as a queued call; delivering the posted MetaCall events here
    // runs RecordingEnded, and with it the completion, before this returns.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TLessonSession::CloseSources() {
    // The flag is set before any step, so a step that throws is not tried again by a later call
    // such as the destructor's.
    if (m_closed) return;
    m_closed = true;
    try {
        m_sources.presentation.SetOnSample(nullptr);
        m_sources.penBoard.SetOnSample(nullptr);
        m_sources.presentation.Close();
        m_sources.presentation.StopCapture();
        m_sources.penBoard.StopCapture();
        StopCamerasAndPreview();
        m_preview.SetOnSample(nullptr);
        m_preview.CloseMainPush();
        m_view.OpenMicrophoneMeter(-1);
    } catch (const std::exception &error) {
        Notice(QStringLiteral("关闭程序出错：") + QString::fromUtf8(error.what()));
    }
}

TRecordingInputs TLessonSession::Inputs() const {
    return {m_microphoneEnabled, m_volume, CurrentSource(), m_presentationFile};
}

int TLessonSession::StartRecording(const QString &path, bool withAudio) {
    return m_recording.StartRecording(path, withAudio);
}

void TLessonSession::StopRecording(std::function<void(bool fileKept)> finished) {
    // The completion is queued before the stop begins, so a Stopped that arrives at once still
    // finds it.
    m_stopsFinishing.push_back(std::move(finished));
    m_recording.StopRecordingAsync();
}

bool TLessonSession::IsRecording() const { return m_recording.Recording(); }

void TLessonSession::RecordingEnded(bool fileKept) {
    if (m_stopsFinishing.empty()) return;
    const auto finished = std::move(m_stopsFinishing.front());
    // Removed before it runs, so the queue is consistent should the completion start or finish
    // another stop.
    m_stopsFinishing.pop_front();
    finished(fileKept);
}

TSampleGrabberEx::TSampleEvent TLessonSession::Camera1Entry() {
    return EntryOf(m_preview, &TPreviewPipeline::Cam1Sample);
}

TSampleGrabberEx::TSampleEvent TLessonSession::Camera2Entry() {
    return EntryOf(m_preview, &TPreviewPipeline::Cam2Sample);
}

TSampleGrabberEx::TSampleEvent TLessonSession::PenEntry() { return EntryOf(m_preview, &TPreviewPipeline::PenSample); }
