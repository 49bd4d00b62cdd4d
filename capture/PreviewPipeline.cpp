/*
 * Composes the preview picture. Five push sources feed a switcher filter: the main push picture
 * directly, and cameras 1 and 2, the presentation and the pen board each through a raw-video
 * filter. The switcher's output passes a sample grabber and another raw filter into the display
 * window or a null renderer. A second graph, FilterGraphMainPush, produces the main picture, and
 * its grabber's samples go into FMainSource. Samples from other threads arrive through Deliver,
 * which reads each input's source under that input's lock, so StopPreview can cut off every entry
 * before the graph stops. SetLayoutMode picks the shown inputs and places the camera inset for the
 * combined layouts.
 */
#include "capture/PreviewPipeline.h"

#include "capture/DSUtilEx.h"

#include "app/Log.h"
#include "compat/com/ClassRegistry.h"
#include "compat/dshow/Devices.h"
#include "compat/dshow/Uuids.h"

#include <cmath>
#include <cstdlib>

// Red is the low byte and blue the third. The studio-range BT.601 coefficients are truncated, not
// rounded: white 0xFFFFFF gives y 234.9999 → 234, with u and v 128; black gives 16, 128, 128.
TYuvColor RgbToYuv(uint32_t rgb) {
    const long double r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
    const long double y = 0.256788L * r + 0.504129L * g + 0.097906L * b + 16;
    const long double u = -0.148223L * r - 0.290993L * g + 0.439216L * b + 128;
    const long double v = 0.439216L * r - 0.367788L * g - 0.071427L * b + 128;
    return {uint8_t(std::trunc(y)), uint8_t(std::trunc(u)), uint8_t(std::trunc(v))};
}

TInsetPlacement InsetPlacement(int width, int height) {
    TInsetPlacement placement{};
    // lrint rounds ties to even in the default rounding mode: 800 / 320 = 2.5 gives 2.
    placement.margin = 4 * int(std::lrint(double(width) / 320.0));
    // x0 + 4 − x0 % 4 goes to the next multiple of 4 strictly above x0. For 640 × 480: x0 = 426 →
    // 428, minus margin 8 gives x 420; h0 = 160 → 164; the inset is 420, 8, width 212, height 164.
    const int x0 = 2 * (width / 3);
    const int x = x0 + 4 - x0 % 4 - placement.margin;
    const int h0 = height / 3;
    placement.inset = {x, placement.margin, width - x - placement.margin, h0 + 4 - h0 % 4};
    // Only at widths 800 and 1280 is the border as wide as the inset; elsewhere it is 2 pixels
    // narrower (210 for 640).
    const int borderWidth = (width == 800 || width == 1280) ? placement.inset.width : placement.inset.width - 2;
    placement.border = {x, placement.margin, borderWidth, placement.inset.height};
    return placement;
}

namespace {

std::string FilterMoniker(REFCLSID clsid) { return SoftwareMonikerName(CLSID_LegacyAmFilterCategory, clsid); }

TSwitcherRect WholePicture(const AM_MEDIA_TYPE &type) {
    const BITMAPINFOHEADER *header = type.BitmapHeader();
    if (!header) return {0, 0, 0, 0};
    // Bottom-up bitmaps store a negative biHeight, so its magnitude is used; a type without a
    // bitmap header gives an empty rectangle.
    return {0, 0, header->biWidth, std::abs(header->biHeight)};
}

}  // namespace

TPreviewPipeline::TPreviewPipeline(TVideoWindow *display) : m_display(display) {
    RegisterOutsideFilters();

    Filter3in1out.SetMonikerName(FilterMoniker(CLSID_YUY2Switcher));
    // All five raw-video filters are bound by the same moniker name and join the preview graph.
    for (TFilter *raw : {&FRawYUY2Filter1, &FRawYUY2Filter2, &FRawYUY2FilterPPT, &FRawYUY2FilterPen, &FRawShowFilter}) {
        raw->SetMonikerName(FilterMoniker(CLSID_RawVideoFilter));
        raw->SetFilterGraph(&FilterGraphPreview);
    }
    Filter3in1out.SetFilterGraph(&FilterGraphPreview);
    // Without a display the chain ends in a null renderer; BuildPreview connects to whichever was
    // set up here.
    if (m_display) {
        m_display->SetFilterGraph(&FilterGraphPreview);
    } else {
        FNullShow.SetMonikerName(FilterMoniker(CLSID_NullRenderer));
        FNullShow.SetFilterGraph(&FilterGraphPreview);
    }

    FilterMainPush.SetMonikerName(FilterMoniker(CLSID_MainPushSource));
    FilterNullRender.SetMonikerName(FilterMoniker(CLSID_NullRenderer));
    FilterMainPush.SetFilterGraph(&FilterGraphMainPush);
    FilterNullRender.SetFilterGraph(&FilterGraphMainPush);
}

TPreviewPipeline::~TPreviewPipeline() {
    // The preview goes first, cutting off its push sources, then the main push graph, then the
    // preview grabber's handler.
    StopPreview();
    CloseMainPush();
    if (FPreviewGrabber) FPreviewGrabber->SetOnSample(nullptr);
}

void TPreviewPipeline::SetFrameSize(int width, int height) {
    // Only stores the values; the switcher receives them at the next BuildPreview through
    // SetParam, and SetLayoutMode sizes its layers from width and height.
    m_switcherParam.header0 = 16;
    m_switcherParam.width = width;
    m_switcherParam.height = height;
    m_switcherParam.header12 = 25;
}

void TPreviewPipeline::OpenMainPush() {
    // Only a running graph is left alone; an active graph in another state goes through the build
    // again.
    if (FilterGraphMainPush.Active() && FilterGraphMainPush.State() == State_Running) return;

    if (!FMainPushGrabber) FMainPushGrabber = std::make_unique<TSampleGrabberEx>("FMainPushGrabber");
    FilterGraphMainPush.SetActive(true);
    FMainPushGrabber->SetFilterGraph(&FilterGraphMainPush);

    CheckDSResult(FilterMainPush.QueryInterface(&m_mainPushSettings), "SetPush...");
    // The result of SetPush is not checked.
    m_mainPushSettings->SetPush(MainPushFramesPerSecond);

    ICaptureGraphBuilder2 *builder = FilterGraphMainPush.CaptureGraphBuilder();
    const ComPtr<IBaseFilter> grabberFilter = FMainPushGrabber->GetFilter();
    // Neither RenderStream result is checked; a failed chain shows only as the graph not running
    // or as an empty media type.
    builder->RenderStream(nullptr, nullptr, FilterMainPush.GetFilter().Get(), nullptr, grabberFilter.Get());
    builder->RenderStream(nullptr, nullptr, grabberFilter.Get(), nullptr, FilterNullRender.GetFilter().Get());

    // Not a failure of the build: the picture stays black, which the log then explains.
    if (!FilterGraphMainPush.Play()) Notice(QStringLiteral("FilterGraphMainPush: the graph did not run"));
    // BuildPreview gives FMainSource's pin this type, so OpenMainPush has to come before it.
    MainPushMediaType = AM_MEDIA_TYPE();
    FMainPushGrabber->GetConnectedMediaType(&MainPushMediaType);
    // The handler is set last; samples the grabber passes before this point are not delivered.
    FMainPushGrabber->SetOnSample(
        [this](TSampleGrabberEx *sender, IMediaSample *sample, double time) { MainPushSample(sender, sample, time); });
}

void TPreviewPipeline::CloseMainPush() {
    // The grabber's handler delivers into the preview: it is gone before the frame is.
    if (FMainPushGrabber) FMainPushGrabber->SetOnSample(nullptr);
    FilterGraphMainPush.Stop();
    FilterGraphMainPush.SetActive(false);
    m_mainPushSettings = nullptr;
}

ComPtr<TDeliverSource> TPreviewPipeline::AddPushSource(TPushInput &input, const char *filterName, const char *graphName,
                                                       const QString &addLabel) {
    // With no graph builder the add counts as E_POINTER. Only an added source is published to the
    // input, under its lock and with the stall flag cleared; the source is returned either way.
    ComPtr<TDeliverSource> source(new TDeliverSource(filterName));
    const HRESULT added = FilterGraphPreview.GraphBuilder()
                              ? FilterGraphPreview.GraphBuilder()->AddFilter(source.Get(), graphName)
                              : E_POINTER;
    // An empty label skips the check; camera branches pass one.
    if (!addLabel.isEmpty()) CheckDSResult(added, addLabel);
    if (SUCCEEDED(added)) {
        std::lock_guard lock(input.lock);
        input.source = source;
        input.stallReported = false;
    }
    return source;
}

void TPreviewPipeline::BuildCameraBranch(TPushInput &input, int number, const AM_MEDIA_TYPE &type, TFilter &rawFilter,
                                         ComPtr<IBaseFilter> &decompressor) {
    const QString cam = QStringLiteral("FCamSource%1").arg(number);
    const QByteArray filterName = cam.toUtf8();
    const QByteArray graphName = QStringLiteral("CamSource%1").arg(number).toUtf8();
    // Adding camera branches is not checked: a failure shows at the connection that needs it.
    ComPtr<TDeliverSource> source = AddPushSource(input, filterName.constData(), graphName.constData(), QString());
    const HRESULT pinSet = source->SetPin(0, "out1", &type);
    // A pin failure raises only for camera 1; camera 2 goes on and fails at its first connection.
    if (number == 1) CheckDSResult(pinSet, "FCamSource1.SetPin");
    CheckDSResult(ConfigffdshowRaw(rawFilter.GetFilter().Get(), kRawOutputYuy2),
                  QStringLiteral("ConfigffdshowRaw FRawRGB32Filter%1").arg(number));

    IGraphBuilder *graph = FilterGraphPreview.GraphBuilder();
    // MJPG output gets an MJPEG decoder between the source and the raw filter. The decoder is kept
    // in the caller's reference (FCam1MJPG or FCam2MJPG) until StopPreview.
    if (SubtypeName(type.subtype) == "MJPG") {
        const QString mjpg = QStringLiteral("FCam%1MJPG").arg(number);
        CheckDSResult(CoCreate(CLSID_MjpegDec, &decompressor), QStringLiteral("create  ") + mjpg);
        graph->AddFilter(decompressor.Get(), mjpg.toUtf8().constData());
        CheckDSResult(ConnectPins(graph, source.Get(), decompressor.Get(), 0, 0), cam + " --> " + mjpg);
        CheckDSResult(ConnectFilters(decompressor.Get(), &rawFilter, 0, 0),
                      number == 1 ? mjpg + " --> FRawYUY2Filter1" : mjpg + " --> FRawRGB32Filter2");
    } else {
        CheckDSResult(ConnectFilters(source.Get(), &rawFilter, 0, 0),
                      number == 1 ? cam + " --> FRawYUY2Filter1" : cam + " --> FRawRGB32Filter2");
    }
    // The camera number is also its switcher input: camera 1 → input 1, camera 2 → input 2.
    CheckDSResult(ConnectFilters(&rawFilter, &Filter3in1out, 0, number),
                  number == 1 ? QStringLiteral(" 1 --> 3to1") : QStringLiteral(" 2 --> 3to1"));
}

bool TPreviewPipeline::BuildPreview(bool camera1Running, bool camera2Running, SourceId layout) {
    // Every layer is disabled before SetParam, so a build starts with no layers; SetLayoutMode
    // enables those a combined layout needs.
    for (TSwitcherLayer &layer : m_switcherParam.layers) layer.enabled = 0;
    FilterGraphPreview.SetActive(true);

    CheckDSResult(Filter3in1out.QueryInterface(&FYUY2SwitchSetting),
                  "Filter3in1out.QueryInterface(IYUY2SwitcherParam, FYUY2SwitchSetting)");
    CheckDSResult(FYUY2SwitchSetting->SetParam(&m_switcherParam), "FYUY2SwitchSetting.SetParam");

    ComPtr<TDeliverSource> mainSource =
        AddPushSource(FMainSource, "FMainSource", "FMainSource", "AddFilter FMainSource");
    CheckDSResult(mainSource->SetPin(0, "out1", &MainPushMediaType), "FMainSource.SetPin");
    // The switcher's inputs: 0 main picture, 1 and 2 cameras, 3 presentation, 4 pen board.
    CheckDSResult(ConnectFilters(mainSource.Get(), &Filter3in1out, 0, 0), " 0 --> 3to1");

    ComPtr<TDeliverSource> presentation =
        AddPushSource(FCamSourcePPT, "FCamSourcePPT", "CamSourcePPT", "AddFilter FCamSourcePPT");
    CheckDSResult(presentation->SetPin(0, "out1", &PresentationMediaType), "FCamSourcePPT.SetPin");
    CheckDSResult(ConfigffdshowRaw(FRawYUY2FilterPPT.GetFilter().Get(), kRawOutputYuy2),
                  "ConfigffdshowRaw FRawRGB32Filterppt");
    CheckDSResult(ConnectFilters(presentation.Get(), &FRawYUY2FilterPPT, 0, 0), "FCamSourcePPT --> FRawYUY2FilterPPT");
    CheckDSResult(ConnectFilters(&FRawYUY2FilterPPT, &Filter3in1out, 0, 3), " 3 --> 3to1");

    // Without the pen board, input 4 stays unconnected.
    if (PenBoardEnabled) {
        ComPtr<TDeliverSource> pen =
            AddPushSource(FCamSourcePen, "FCamSourcePen", "CamSourcePen", "AddFilter FCamSourcePen");
        CheckDSResult(pen->SetPin(0, "out1", &PenMediaType), "FCamSourcePen.SetPin");
        CheckDSResult(ConfigffdshowRaw(FRawYUY2FilterPen.GetFilter().Get(), kRawOutputYuy2),
                      "ConfigffdshowRaw FRawRGB32FilterPen");
        CheckDSResult(ConnectFilters(pen.Get(), &FRawYUY2FilterPen, 0, 0), "FCamSourcePen --> FRawYUY2FilterPen");
        CheckDSResult(ConnectFilters(&FRawYUY2FilterPen, &Filter3in1out, 0, 4), " 4 --> n to 1");
    }
    // A camera branch is built only for a running camera, and its media type must be set before
    // this call.
    if (camera1Running) BuildCameraBranch(FCamSource1, 1, Camera1MediaType, FRawYUY2Filter1, FCam1MJPG);
    if (camera2Running) BuildCameraBranch(FCamSource2, 2, Camera2MediaType, FRawYUY2Filter2, FCam2MJPG);

    if (!FPreviewGrabber) FPreviewGrabber = std::make_unique<TSampleGrabberEx>("FPreviewGrabber");
    FPreviewGrabber->SetFilterGraph(&FilterGraphPreview);
    CheckDSResult(ConnectFilters(&Filter3in1out, FPreviewGrabber.get(), 0, 0), "Filter3in1out --> FPreviewGrabber");
    CheckDSResult(ConfigffdshowRaw(FRawShowFilter.GetFilter().Get(), kRawOutputYuy2),
                  "ConfigffdshowRaw FRawShowFilter");
    CheckDSResult(ConnectFilters(FPreviewGrabber.get(), &FRawShowFilter, 0, 0), "FPreviewGrabber --> FRawShowFilter");
    if (m_display) CheckDSResult(ConnectFilters(&FRawShowFilter, m_display, 0, 0), "FRawShowFilter --> recordwindow1");
    else CheckDSResult(ConnectFilters(&FRawShowFilter, &FNullShow, 0, 0), "FRawShowFilter --> FNullShow");

    // A graph that did not run is only logged: the preview still counts as running and the layout
    // is applied, but false is returned.
    const bool running = FilterGraphPreview.Play();
    if (!running) Notice(QStringLiteral("FilterGraphPreview: the graph did not run"));
    m_previewRunning = true;
    SetLayoutMode(layout);
    return running;
}

// Any number other than 1 to 4 gives the main push type.
const AM_MEDIA_TYPE &TPreviewPipeline::InputMediaType(int input) const {
    switch (input) {
    case 1:
        return Camera1MediaType;
    case 2:
        return Camera2MediaType;
    case 3:
        return PresentationMediaType;
    case 4:
        return PenMediaType;
    default:
        return MainPushMediaType;
    }
}

void TPreviewPipeline::SetLayoutMode(SourceId layout) {
    // Before BuildPreview, or after StopPreview, there is no switcher interface and nothing
    // changes.
    if (!FYUY2SwitchSetting) return;
    switch (layout) {
    case SourceId::Camera1:
    case SourceId::Camera2:
    case SourceId::Presentation: {
        // The switcher's inputs 1 to 3 are these sources, in this order.
        const int input = int(layout);
        FYUY2SwitchSetting->SetMode(input);
        // m_shownInputs holds one bit per switcher input; Deliver throttles the inputs whose bit
        // is clear.
        m_shownInputs = 1u << input;
        break;
    }
    case SourceId::PenBoard:
        FYUY2SwitchSetting->SetMode(4);
        m_shownInputs = 1u << 4;
        break;
    case SourceId::PresentationWithCamera:
    case SourceId::DocumentWithCamera: {
        const int W = m_switcherParam.width, H = m_switcherParam.height;
        // The presentation or camera 2 fills the picture, and camera 1 always sits in the inset.
        const int fullInput = layout == SourceId::PresentationWithCamera ? 3 : 2;
        TSwitcherLayer &full = m_switcherParam.layers[0];
        full.enabled = -1;
        full.input = fullInput;
        full.sourceRect = WholePicture(InputMediaType(fullInput));
        full.destRect = {0, 0, W, H};

        const TInsetPlacement placement = InsetPlacement(W, H);
        // The border colour is given both as RGB and as YUV, converted once here.
        const TYuvColor grey = RgbToYuv(InsetBorderRgb);
        TSwitcherLayer &inset = m_switcherParam.layers[1];
        inset.enabled = -1;
        inset.input = 1;
        inset.sourceRect = WholePicture(Camera1MediaType);
        inset.destRect = placement.inset;
        inset.borderOn = 1;
        inset.borderRect = placement.border;
        inset.borderThickness = 2;
        inset.borderRgb = InsetBorderRgb;
        inset.borderYuv[0] = grey.y;
        inset.borderYuv[1] = grey.u;
        inset.borderYuv[2] = grey.v;
        // The combined layouts send only the layers and call no SetMode.
        FYUY2SwitchSetting->SetLayers(m_switcherParam.layers);
        m_shownInputs = (1u << fullInput) | (1u << 1);
        break;
    }
    default:
        // Other layouts change nothing, and m_shownInputs keeps its last value.
        break;
    }
}

void TPreviewPipeline::ReleasePushSources() {
    for (TPushInput *input : {&FMainSource, &FCamSource1, &FCamSource2, &FCamSourcePPT, &FCamSourcePen}) {
        // Each input is cleared under its own lock, so a concurrent Deliver gets either the old
        // source, which its copy keeps alive, or null.
        std::lock_guard lock(input->lock);
        input->source = nullptr;
    }
}

void TPreviewPipeline::StopPreview() {
    // Entry points lose their way in before the graph goes; one already delivering keeps its
    // own reference, and the stopping filter lets it return.
    m_previewRunning = false;
    ReleasePushSources();
    FilterGraphPreview.Stop();
    FilterGraphPreview.SetActive(false);
    // The switcher interface and the MJPEG decoders are held only for one built graph.
    FYUY2SwitchSetting = nullptr;
    FCam1MJPG = nullptr;
    FCam2MJPG = nullptr;
}

void TPreviewPipeline::GetConnectedMediaType(AM_MEDIA_TYPE &type) {
    type = AM_MEDIA_TYPE();
    if (FPreviewGrabber) FPreviewGrabber->GetConnectedMediaType(&type);
}

void TPreviewPipeline::SetOnSample(TSampleGrabberEx::TSampleEvent handler) {
    if (!FPreviewGrabber) FPreviewGrabber = std::make_unique<TSampleGrabberEx>("FPreviewGrabber");
    FPreviewGrabber->SetOnSample(std::move(handler));
}

void TPreviewPipeline::Deliver(TPushInput &input, IMediaSample *sample, bool reportPause) {
    // The source is copied under the lock and used outside it, so DeliverSample never runs while
    // the lock is held.
    ComPtr<TDeliverSource> source;
    {
        std::lock_guard lock(input.lock);
        source = input.source;
    }
    if (!source || !FilterGraphPreview.Active()) return;
    FILTER_STATE state = State_Stopped;
    // If the state cannot be read, the sample is dropped without a report.
    if (FAILED(source->GetState(0, &state))) return;
    if (state == State_Paused) {
        // Once per stall: the main window recovers the preview, a flood would only queue up.
        if (reportPause && m_previewRunning && !input.stallReported.exchange(true)) emit SourceStalled();
        return;
    }
    if (state != State_Running) return;
    // Running again clears the flag, so the next pause reports once more.
    input.stallReported = false;
    // A null sample still takes part in the state and stall checks, but delivers nothing.
    if (!sample) return;
    using std::chrono::nanoseconds;
    const int64_t now =
        std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const bool shown = m_shownInputs & (1u << input.switcherInput);
    // A hidden input gets at most one sample per HiddenSourceRefresh, and shown inputs get every
    // sample. Because lastDelivered changes only on delivery, the throttling counts from the last
    // sample sent.
    if (!shown && now - input.lastDelivered < nanoseconds(HiddenSourceRefresh).count()) return;
    input.lastDelivered = now;
    // The source's sample itself goes on: its bytes are read, never copied, on the way in.
    source->DeliverSample(0, sample, 0);
}

void TPreviewPipeline::CameraLost(int camera) {
    // Numbers other than 1 and 2 are ignored.
    if (camera != 1 && camera != 2) return;
    TPushInput &input = camera == 1 ? FCamSource1 : FCamSource2;
    ComPtr<TDeliverSource> source;
    {
        std::lock_guard lock(input.lock);
        source = input.source;
    }
    // The end of its stream reaches the switcher, which then forgets the camera's picture.
    if (source) source->DeliverEndOfStream(0);
}

void TPreviewPipeline::Cam1Sample(TSampleGrabberEx *, IMediaSample *sample, double) {
    Deliver(FCamSource1, sample, true);
}
void TPreviewPipeline::Cam2Sample(TSampleGrabberEx *, IMediaSample *sample, double) {
    Deliver(FCamSource2, sample, true);
}
void TPreviewPipeline::PresentationSample(TSampleGrabberEx *, IMediaSample *sample, double) {
    Deliver(FCamSourcePPT, sample, true);
}
void TPreviewPipeline::PenSample(TSampleGrabberEx *, IMediaSample *sample, double) {
    Deliver(FCamSourcePen, sample, true);
}
void TPreviewPipeline::MainPushSample(TSampleGrabberEx *, IMediaSample *sample, double) {
    // The main push input never reports a stall.
    Deliver(FMainSource, sample, false);
}
