/*
 * Builds the pen board's DirectShow graph: the panel capture filter feeds the sample grabber,
 * which feeds the null renderer. The constructor names and attaches the filters. Start activates
 * the graph, configures the panel through ISetPushPanel, connects the filters and plays. Stop
 * releases the graph and the panel interface, and the other calls do nothing while the graph is
 * inactive.
 */
#include "BoardCapture.h"

#include "capture/DSUtilEx.h"

#include "compat/dshow/Devices.h"
#include "compat/dshow/Uuids.h"

namespace {
constexpr int kBoardFramesPerSecond = 20;

std::string FilterMoniker(REFCLSID clsid) { return SoftwareMonikerName(CLSID_LegacyAmFilterCategory, clsid); }
}  // namespace

TBoardCapture::TBoardCapture() {
    RegisterOutsideFilters();
    FilterPPtCap.SetMonikerName(FilterMoniker(CLSID_PanelCapture));
    Filter1.SetMonikerName(FilterMoniker(CLSID_NullRenderer));
    FRawYUY2FilterPPT.SetMonikerName(FilterMoniker(CLSID_RawVideoFilter));
    // All three filters belong to the same graph, so RenderStream can connect them and activating
    // the graph takes them along.
    for (TFilter *filter : {&FilterPPtCap, &Filter1, &FRawYUY2FilterPPT}) filter->SetFilterGraph(&FilterGraphPPT);
}

TBoardCapture::~TBoardCapture() { Stop(); }

void TBoardCapture::Start(uintptr_t panelWindow, QSize panelSize, uintptr_t ownerWindow, const QImage *picture) {
    // The grabber is made only once, on the first Start, with whatever handler SetOnSample stored
    // beforehand.
    if (!FGrabber) {
        FGrabber = std::make_unique<TSampleGrabberEx>("FGrabber");
        FGrabber->SetOnSample(m_onSample);
    }
    // SetActive and Play report only true or false. E_FAIL makes CheckDSResult raise the same
    // named error as the COM steps.
    if (!FilterGraphPPT.SetActive(true)) CheckDSResult(E_FAIL, QStringLiteral("FilterGraphPPT.Active"));
    FGrabber->SetFilterGraph(&FilterGraphPPT);
    CheckDSResult(FilterPPtCap.QueryInterface(&FPushPanel),
                  QStringLiteral("FilterPPtCap QueryInterface ISetPushPanel"));
    CheckDSResult(FPushPanel->SetPanel(panelWindow, panelSize.width(), panelSize.height()), QStringLiteral("SetPanel"));
    CheckDSResult(FPushPanel->SetFrameRate(kBoardFramesPerSecond), QStringLiteral("SetFrameRate"));
    CheckDSResult(FPushPanel->SetOwnerWindow(ownerWindow), QStringLiteral("SetOwnerWindow"));
    CheckDSResult(FPushPanel->SetPicture(picture), QStringLiteral("SetPicture"));
    ICaptureGraphBuilder2 *builder = FilterGraphPPT.CaptureGraphBuilder();
    const ComPtr<IBaseFilter> grabber = FGrabber->GetFilter();
    // The panel's output goes to the grabber, then the grabber's output to the null renderer, so
    // frames pass through the grabber's handler.
    CheckDSResult(builder->RenderStream(nullptr, nullptr, FilterPPtCap.GetFilter().Get(), nullptr, grabber.Get()),
                  QStringLiteral("FilterPPtCap --> FGrabber"));
    CheckDSResult(builder->RenderStream(nullptr, nullptr, grabber.Get(), nullptr, Filter1.GetFilter().Get()),
                  QStringLiteral("FGrabber --> Filter1"));
    if (!FilterGraphPPT.Play()) CheckDSResult(E_FAIL, QStringLiteral("FilterGraphPPT.Play"));
}

void TBoardCapture::SetPicture(const QImage *picture) {
    if (Active() && FPushPanel) FPushPanel->SetPicture(picture);
}

void TBoardCapture::Run() {
    if (Active()) FilterGraphPPT.Play();
}

void TBoardCapture::Pause() {
    if (Active()) FilterGraphPPT.Pause();
}

void TBoardCapture::Stop() {
    FilterGraphPPT.Stop();
    FilterGraphPPT.SetActive(false);
    // Releasing the panel interface makes SetPicture a no-op until the next Start.
    FPushPanel = nullptr;
}

void TBoardCapture::SetOnSample(TSampleGrabberEx::TSampleEvent handler) {
    // The handler is kept so that a grabber created later in Start still receives it.
    m_onSample = handler;
    if (FGrabber) FGrabber->SetOnSample(std::move(handler));
}

void TBoardCapture::GetCaptureMediaType(AM_MEDIA_TYPE &type) {
    // The type is reset first, so without a grabber the caller gets an empty media type.
    type = AM_MEDIA_TYPE();
    if (FGrabber) FGrabber->GetConnectedMediaType(&type);
}
