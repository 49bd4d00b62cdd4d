#pragma once

// What the main window asks of the two picture sources that live in its right panel and run
// capture graphs of their own: the presentation and the pen board. The window places their
// widgets, attaches their frames to the preview, runs the graph of the source on show and
// pauses the other, and stops both at exit. The sources reach back to the window only
// through TMainWindowHost.

#include "capture/SampleGrabberExs.h"
#include "capture/SourceId.h"

#include "compat/dshow/MediaType.h"

#include <QString>

#include <functional>

class QCursor;
class QWidget;
class TFrameShowCam;

// A source whose frames come from a capture graph it owns.
class TCaptureSource {
public:
    virtual ~TCaptureSource() = default;

    // Whether the source can be recorded now (a presentation is open; the board always is).
    virtual bool SourceAvailable() const = 0;
    virtual bool CaptureActive() const = 0;
    // Builds and runs the capture graph; raises EDirectShowError with the failing step.
    virtual bool StartCapture() = 0;
    virtual void RunCapture() = 0;
    virtual void PauseCapture() = 0;
    // Stops and releases the graph and joins its threads (at exit, before windows go).
    virtual void StopCapture() = 0;
    // The frame hand-over to the preview; null detaches. Once it returns, the previous
    // handler is not running and will not be called again.
    virtual void SetOnSample(TSampleGrabberEx::TSampleEvent handler) = 0;
    virtual void GetCaptureMediaType(AM_MEDIA_TYPE &type) = 0;
    // The source was chosen while it cannot be recorded: show the teacher how to make it
    // available.
    virtual void HintUnavailable() {}
    // At the end, before the capture stops: closes what the source opened (a lesson).
    virtual void Close() {}
};

// A camera view as the main window sees it (camera 1, the teacher; camera 2, the document
// camera).
class TCameraSource {
public:
    virtual ~TCameraSource() = default;

    // The camera graph runs.
    virtual bool CameraActive() const = 0;
    // device index -1: no camera chosen; otherwise the name (and stable id) decide the device.
    virtual void OpenCamera(const QString &deviceName, int deviceIndex, int formatIndex) = 0;
    // The same, preferring among the devices of that name the one whose stable id
    // (TSysDevEnum::DeviceId) is deviceId, so that two cameras of one model both open. A
    // source without device ids opens by name.
    virtual void OpenCameraById(const QString &deviceName, const QString &deviceId, int deviceIndex, int formatIndex) {
        (void)deviceId;
        OpenCamera(deviceName, deviceIndex, formatIndex);
    }
    virtual void StopCamera() = 0;
    // Called on the main thread when the open camera goes away (unplugged); the source has
    // stopped it. With the device's name.
    virtual void SetOnCameraLost(std::function<void(const QString &device)> handler) = 0;
    virtual void BlinkNoCameraHint() = 0;
    // The frame hand-over to the preview, as TCaptureSource::SetOnSample.
    virtual void SetOnSample(TSampleGrabberEx::TSampleEvent handler) = 0;
    virtual void GetConnectedMediaType(AM_MEDIA_TYPE &type) = 0;
};

// What a source panel may ask of the main window.
class TMainWindowHost {
public:
    virtual ~TMainWindowHost() = default;

    virtual void SetBusy() = 0;
    virtual void ClearBusy() = 0;
    virtual bool IsRecording() const = 0;
    virtual SourceId CurrentSource() const = 0;
    virtual void SelectSource(SourceId value) = 0;
    // The presentation imported last (its name becomes the recording's default title).
    virtual void SetPresentationFile(const QString &path) = 0;
    // The loading panel "PPT加载中..." over the presentation area; the import puts its
    // progress gauge in it and shows it.
    virtual QWidget *LoadingPanel() = 0;
    // Shows or hides the transparent click-catcher over the presentation area.
    virtual void ShowTransPanel(bool visible) = 0;
    // The area the presentation panel fills, on the screen (paging by wheel tests it).
    virtual QWidget *PresentationArea() = 0;
    // The presentation embedded another program's window (the slide show) in its panel: what
    // lies over the panel (the pen board) must stay over that window too.
    virtual void PresentationWindowEmbedded() {}
};

// The presentation (PowerPoint-like slides with ink): the panel fills the presentation area
// (800 × 600), the slide list stands at its right (208 × 616).
class TPresentationSource : public TCaptureSource {
public:
    virtual QWidget *PanelWidget() = 0;
    virtual QWidget *SlideListWidget() = 0;

    // The PPTPlayType setting at start (stored only) and on a change from the settings.
    virtual void InitPlayType(int playType) = 0;
    virtual int PlayType() const = 0;
    virtual void SetPlayType(int playType) = 0;
    virtual bool NotifyFullScreen(bool fullScreen) = 0;
    virtual void BlinkLeadIn() = 0;
    void HintUnavailable() override { BlinkLeadIn(); }
    // The import button of the bottom bar (and the panel's own): asks for a file and opens it.
    virtual void Import() = 0;
    virtual void ClosePPT() = 0;
    void Close() override { ClosePPT(); }
    // Paging input the main window receives while the presentation is recorded.
    virtual void HandlePageKey(int qtKey) = 0;
    virtual void HandleWheel(int angleDelta) = 0;
    // Whether slide-show mode (PPTPlayType 0) can run here; the settings offer it only then.
    virtual bool SlideShowAvailable() { return false; }
    // The presentation became the source in slide-show mode: the keyboard goes to the show.
    virtual void FocusSlideShow() {}
};

// The pen board: the panel (902 × 582) lies over the right panel while the board is on view.
class TPenBoardSource : public TCaptureSource {
public:
    virtual QWidget *PanelWidget() = 0;

    // Lays the board out (every show of the main window).
    virtual void InitBoard() = 0;
    virtual void AddCamera(TFrameShowCam *view) = 0;
    virtual void SetPenCursor(const QCursor &cursor) = 0;
};
