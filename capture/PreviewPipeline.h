#pragma once

// The preview pipeline: the graph that composes every picture source of a lesson into the one
// picture that is shown and recorded, and the small main push graph that feeds switcher
// input 0. Frames of the source graphs enter through the five entry points, on the sources'
// streaming threads; building, stopping and layout changes run on the main thread. The
// preview frame shows it in its output window; the headless recorder runs it without one.

#include "capture/DeliverSources.h"
#include "capture/SampleGrabberExs.h"
#include "capture/SourceId.h"

#include "compat/dshow/Components.h"
#include "compat/filters/FilterInterfaces.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// Colour with red in the low byte → Y, U, V bytes.
struct TYuvColor {
    uint8_t y, u, v;
};
TYuvColor RgbToYuv(uint32_t rgb);

// Where the camera inset of modes 4 and 5 goes in an output of width × height.
struct TInsetPlacement {
    int margin;
    TSwitcherRect inset;
    TSwitcherRect border;
};
TInsetPlacement InsetPlacement(int width, int height);

inline constexpr uint32_t InsetBorderRgb = 8421504;  // grey 128, 128, 128
inline constexpr int MainPushFramesPerSecond = 20;
// A source the layout does not show still sends a picture this often into the preview, so that
// switching to it shows one at most this old, while most of the pictures nobody sees are not
// converted and composed for nothing.
inline constexpr std::chrono::milliseconds HiddenSourceRefresh{200};

class TPreviewPipeline : public QObject {
    Q_OBJECT

public:
    // display: the output window the composed picture is shown in; without one the picture
    // ends in a null renderer.
    explicit TPreviewPipeline(TVideoWindow *display = nullptr);
    // Releases the preview graph and stops the main push graph.
    ~TPreviewPipeline() override;
    TPreviewPipeline(const TPreviewPipeline &) = delete;
    TPreviewPipeline &operator=(const TPreviewPipeline &) = delete;

    void SetFrameSize(int width, int height);
    // Builds and runs the main push graph; a running one is left as it is.
    void OpenMainPush();
    // Stops and releases the main push graph (at the end of the program).
    void CloseMainPush();
    // Raises EDirectShowError with the label of the failing step; false when the built graph
    // does not run.
    bool BuildPreview(bool camera1Running, bool camera2Running, SourceId layout);
    // Composes the picture of `layout`; a value that names no source changes nothing.
    void SetLayoutMode(SourceId layout);
    void StopPreview();
    // The composed output type; E_FAIL results leave `type` empty.
    void GetConnectedMediaType(AM_MEDIA_TYPE &type);

    // The composed-frame hand-over (the event of FPreviewGrabber).
    void SetOnSample(TSampleGrabberEx::TSampleEvent handler);

    // Frame entry points, with the signature of a grabber's sample event.
    void Cam1Sample(TSampleGrabberEx *sender, IMediaSample *sample, double sampleTime);
    void Cam2Sample(TSampleGrabberEx *sender, IMediaSample *sample, double sampleTime);
    void PresentationSample(TSampleGrabberEx *sender, IMediaSample *sample, double sampleTime);
    void PenSample(TSampleGrabberEx *sender, IMediaSample *sample, double sampleTime);
    void MainPushSample(TSampleGrabberEx *sender, IMediaSample *sample, double sampleTime);
    // Camera `camera` (1 or 2) is gone and its view stopped: from now on its place in the
    // composed picture is black, as for a camera that is not running, not its last picture.
    void CameraLost(int camera);

    const TSwitcherParam &SwitcherParam() const { return m_switcherParam; }
    bool PreviewActive() const { return FilterGraphPreview.Active(); }

signals:
    // A source's push input was found paused while the preview runs (once per stall, from a
    // streaming thread): the main window recovers the preview.
    void SourceStalled();

public:
    TFilterGraph FilterGraphPreview{"FilterGraphPreview"};
    TFilter Filter3in1out{"Filter3in1out"};
    TFilter FRawYUY2Filter1{"FRawYUY2Filter1"};
    TFilter FRawYUY2Filter2{"FRawYUY2Filter2"};
    TFilter FRawYUY2FilterPPT{"FRawYUY2FilterPPT"};
    TFilter FRawYUY2FilterPen{"FRawYUY2FilterPen"};
    TFilter FRawShowFilter{"FRawShowFilter"};
    TFilter FNullShow{"FNullShow"};

    TFilterGraph FilterGraphMainPush{"FilterGraphMainPush"};
    TFilter FilterMainPush{"FilterMainPush"};
    TFilter FilterNullRender{"FilterNullRender"};

    bool PenBoardEnabled = true;
    AM_MEDIA_TYPE Camera1MediaType;
    AM_MEDIA_TYPE Camera2MediaType;
    AM_MEDIA_TYPE PresentationMediaType;
    AM_MEDIA_TYPE PenMediaType;
    AM_MEDIA_TYPE MainPushMediaType;

private:
    // One push source of the preview graph as the entry points see it: the reference is taken
    // under the lock, so a delivery never reaches a filter that StopPreview is releasing.
    struct TPushInput {
        explicit TPushInput(int input) : switcherInput(input) {}
        const int switcherInput;
        std::mutex lock;
        ComPtr<TDeliverSource> source;
        std::atomic<bool> stallReported{false};
        // When its last picture went in (steady clock, nanoseconds).
        std::atomic<int64_t> lastDelivered{0};
    };

    void Deliver(TPushInput &input, IMediaSample *sample, bool reportPause);
    ComPtr<TDeliverSource> AddPushSource(TPushInput &input, const char *filterName, const char *graphName,
                                         const QString &addLabel);
    void BuildCameraBranch(TPushInput &input, int number, const AM_MEDIA_TYPE &type, TFilter &rawFilter,
                           ComPtr<IBaseFilter> &decompressor);
    void ReleasePushSources();
    const AM_MEDIA_TYPE &InputMediaType(int input) const;

    // Set once the built graph runs: a graph passes through Paused on its way to Running, and
    // that is no stall to report.
    std::atomic<bool> m_previewRunning{false};
    TVideoWindow *m_display = nullptr;
    TSwitcherParam m_switcherParam{};
    ComPtr<IYUY2SwitcherParam> FYUY2SwitchSetting;
    ComPtr<ISetPushSource> m_mainPushSettings;
    std::unique_ptr<TSampleGrabberEx> FPreviewGrabber;
    std::unique_ptr<TSampleGrabberEx> FMainPushGrabber;
    ComPtr<IBaseFilter> FCam1MJPG;
    ComPtr<IBaseFilter> FCam2MJPG;

    TPushInput FMainSource{0};
    TPushInput FCamSource1{1};
    TPushInput FCamSource2{2};
    TPushInput FCamSourcePPT{3};
    TPushInput FCamSourcePen{4};
    // Switcher inputs the layout shows, a bit each (all until a layout is set).
    std::atomic<uint32_t> m_shownInputs{0x1F};
};
