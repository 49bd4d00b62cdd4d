/*
 * Builds and runs the panel capture graph. The constructor binds the panel capture filter and a
 * null renderer to FilterGraphPPT by their software moniker names. Start activates the graph,
 * configures the panel filter through ISetPushPanel, renders capture → grabber → null renderer and
 * plays. The setters only forward to ISetPushPanel while the graph is active and the interface is
 * held, and Stop releases both.
 */
#include "capture/PanelCapture.h"

#include "capture/DSUtilEx.h"

#include "compat/dshow/Devices.h"
#include "compat/dshow/Uuids.h"

namespace {
std::string FilterMoniker(REFCLSID clsid) { return SoftwareMonikerName(CLSID_LegacyAmFilterCategory, clsid); }
}  // namespace

TPanelCapture::TPanelCapture() {
    // The outside filters are registered before their moniker names are bound.
    RegisterOutsideFilters();
    FilterPPtCap.SetMonikerName(FilterMoniker(CLSID_PanelCapture));
    Filter1.SetMonikerName(FilterMoniker(CLSID_NullRenderer));
    FilterPPtCap.SetFilterGraph(&FilterGraphPPT);
    Filter1.SetFilterGraph(&FilterGraphPPT);
}

TPanelCapture::~TPanelCapture() { Stop(); }

void TPanelCapture::Start(const TPanelCaptureSetup &setup) {
    // The grabber is made on the first Start and kept across Stop, and it takes a handler that
    // SetOnSample stored earlier.
    if (!FGrabber) {
        FGrabber = std::make_unique<TSampleGrabberEx>("FGrabber");
        if (m_onSample) FGrabber->SetOnSample(m_onSample);
    }
    // The wrapper's boolean steps are reported as E_FAIL, so each failing step raises the same
    // error with its own name.
    if (!FilterGraphPPT.SetActive(true)) CheckDSResult(E_FAIL, QStringLiteral("FilterGraphPPT.Active"));
    FGrabber->SetFilterGraph(&FilterGraphPPT);

    CheckDSResult(FilterPPtCap.QueryInterface(&FPushPanel),
                  QStringLiteral("FilterPPtCap.QueryInterface(ISetPushPanel)"));
    CheckDSResult(FPushPanel->SetPanel(setup.panelWindow, setup.panelSize.width(), setup.panelSize.height()),
                  QStringLiteral("FPushPanel.SetPanel"));
    CheckDSResult(FPushPanel->SetFrameRate(setup.framesPerSecond), QStringLiteral("FPushPanel.SetFrameRate"));
    CheckDSResult(FPushPanel->SetPlayMode(setup.playMode), QStringLiteral("FPushPanel.SetPlayMode"));
    CheckDSResult(FPushPanel->SetOwnerWindow(setup.ownerWindow), QStringLiteral("FPushPanel.SetOwnerWindow"));
    // Without a picture the filter keeps grabbing the panel itself.
    if (setup.picture) CheckDSResult(FPushPanel->SetPicture(setup.picture), QStringLiteral("FPushPanel.SetPicture"));

    ICaptureGraphBuilder2 *builder = FilterGraphPPT.CaptureGraphBuilder();
    const ComPtr<IBaseFilter> grabber = FGrabber->GetFilter();
    CheckDSResult(builder->RenderStream(nullptr, nullptr, FilterPPtCap.GetFilter().Get(), nullptr, grabber.Get()),
                  QStringLiteral("RenderStream FilterPPtCap --> FGrabber"));
    CheckDSResult(builder->RenderStream(nullptr, nullptr, grabber.Get(), nullptr, Filter1.GetFilter().Get()),
                  QStringLiteral("RenderStream FGrabber --> Filter1"));
    if (!FilterGraphPPT.Play()) CheckDSResult(E_FAIL, QStringLiteral("FilterGraphPPT.Play"));
}

bool TPanelCapture::SetPicture(const QImage *picture) {
    // False when the graph is not built, the interface is not held, or the filter's call fails;
    // the same holds for the setters below.
    return Active() && FPushPanel && SUCCEEDED(FPushPanel->SetPicture(picture));
}

void TPanelCapture::Run() {
    if (Active()) FilterGraphPPT.Play();
}

void TPanelCapture::Pause() {
    if (Active()) FilterGraphPPT.Pause();
}

bool TPanelCapture::SetPlayMode(int playMode) {
    return Active() && FPushPanel && SUCCEEDED(FPushPanel->SetPlayMode(playMode));
}

bool TPanelCapture::SetIs4B3(bool fourByThree) {
    return Active() && FPushPanel && SUCCEEDED(FPushPanel->SetIs4B3(fourByThree ? 1 : 0));
}

bool TPanelCapture::SetFullScreen(bool fullScreen) {
    return Active() && FPushPanel && SUCCEEDED(FPushPanel->SetFullScreen(fullScreen ? 1 : 0));
}

void TPanelCapture::Stop() {
    FilterGraphPPT.Stop();
    FilterGraphPPT.SetActive(false);
    // Without the interface, the setters return false until the next Start.
    FPushPanel = nullptr;
}

void TPanelCapture::SetOnSample(TSampleGrabberEx::TSampleEvent handler) {
    m_onSample = handler;
    // The copy is stored first, then the handler moves into an existing grabber; a grabber made
    // later takes the stored copy in Start.
    if (FGrabber) FGrabber->SetOnSample(std::move(handler));
}

void TPanelCapture::GetCaptureMediaType(AM_MEDIA_TYPE &type) {
    // Cleared first, so with no grabber the caller gets an empty type.
    type = AM_MEDIA_TYPE();
    if (FGrabber) FGrabber->GetConnectedMediaType(&type);
}
