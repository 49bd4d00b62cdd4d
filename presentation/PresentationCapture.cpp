/*
 * Builds and runs a DirectShow graph of the panel capture filter, the sample grabber and a null
 * renderer. The constructor names and binds the two fixed filters, and StartCapture adds the
 * grabber, configures the panel through ISetPushPanel, connects the chain and plays it.
 * StopCapture tears the graph down and drops the interface, so the three setters answer false
 * until the next start. A sample handler set at any time reaches the grabber, including one
 * created later.
 */
#include "PresentationCapture.h"

#include "capture/DSUtilEx.h"

#include "compat/dshow/Devices.h"
#include "compat/dshow/Uuids.h"

#include <QWidget>

TPresentationCapture::TPresentationCapture() {
    FilterPPtCap.SetMonikerName(SoftwareMonikerName(CLSID_LegacyAmFilterCategory, CLSID_PanelCapture));
    Filter1.SetMonikerName(SoftwareMonikerName(CLSID_LegacyAmFilterCategory, CLSID_NullRenderer));
    FilterPPtCap.SetFilterGraph(&FilterGraphPPT);
    Filter1.SetFilterGraph(&FilterGraphPPT);
}

TPresentationCapture::~TPresentationCapture() { StopCapture(); }

bool TPresentationCapture::StartCapture(QWidget *panel, int frameRate, int playMode, quintptr ownerWindow) {
    // The grabber is made on the first start and reused, and it receives the handler stored before
    // it existed.
    if (!FGrabber) {
        FGrabber = std::make_unique<TSampleGrabberEx>("FGrabber");
        if (m_onSample) FGrabber->SetOnSample(m_onSample);
    }
    if (!FilterGraphPPT.SetActive(true)) CheckDSResult(E_FAIL, QStringLiteral("FilterGraphPPT.Active"));
    FGrabber->SetFilterGraph(&FilterGraphPPT);

    // The panel's size in screen pixels.
    const QSize size = panel->size() * panel->devicePixelRatio();
    // Each step hands its result and name to CheckDSResult, so the step that fails is named;
    // reaching the end means every step succeeded.
    CheckDSResult(FilterPPtCap.QueryInterface(&FPushPanel),
                  QStringLiteral("FilterPPtCap.QueryInterface(ISetPushPanel)"));
    // Width and height are device pixels, e.g. a 640×480 panel at ratio 1.5 gives 960×720.
    CheckDSResult(FPushPanel->SetPanel(uintptr_t(panel->winId()), size.width(), size.height()),
                  QStringLiteral("FPushPanel.SetPanel"));
    CheckDSResult(FPushPanel->SetFrameRate(frameRate), QStringLiteral("FPushPanel.SetFrameRate"));
    CheckDSResult(FPushPanel->SetPlayMode(playMode), QStringLiteral("FPushPanel.SetPlayMode"));
    CheckDSResult(FPushPanel->SetOwnerWindow(uintptr_t(ownerWindow)), QStringLiteral("FPushPanel.SetOwnerWindow"));

    ICaptureGraphBuilder2 *builder = FilterGraphPPT.CaptureGraphBuilder();
    const ComPtr<IBaseFilter> grabber = FGrabber->GetFilter();
    // Two RenderStream calls build the chain: capture filter to grabber, then grabber to null
    // renderer.
    CheckDSResult(builder->RenderStream(nullptr, nullptr, FilterPPtCap.GetFilter().Get(), nullptr, grabber.Get()),
                  QStringLiteral("RenderStream FilterPPtCap --> FGrabber"));
    CheckDSResult(builder->RenderStream(nullptr, nullptr, grabber.Get(), nullptr, Filter1.GetFilter().Get()),
                  QStringLiteral("RenderStream FGrabber --> Filter1"));
    if (!FilterGraphPPT.Play()) CheckDSResult(E_FAIL, QStringLiteral("FilterGraphPPT.Play"));
    return true;
}

void TPresentationCapture::RunCapture() { FilterGraphPPT.Play(); }

void TPresentationCapture::PauseCapture() { FilterGraphPPT.Pause(); }

void TPresentationCapture::StopCapture() {
    // Stop before deactivating. Releasing FPushPanel makes the setters below return false.
    FilterGraphPPT.Stop();
    FilterGraphPPT.SetActive(false);
    FPushPanel = nullptr;
}

void TPresentationCapture::SetOnSample(TSampleGrabberEx::TSampleEvent handler) {
    // A copy is kept for a grabber created later; the argument itself is moved into an existing
    // grabber.
    m_onSample = handler;
    if (FGrabber) FGrabber->SetOnSample(std::move(handler));
}

void TPresentationCapture::GetCaptureMediaType(AM_MEDIA_TYPE &type) {
    // The type is zeroed first, so without a grabber the caller gets an empty media type.
    type = AM_MEDIA_TYPE();
    if (FGrabber) FGrabber->GetConnectedMediaType(&type);
}

bool TPresentationCapture::SetPlayMode(int playMode) {
    return FilterGraphPPT.Active() && FPushPanel && SUCCEEDED(FPushPanel->SetPlayMode(playMode));
}

bool TPresentationCapture::SetIs4B3(bool fourByThree) {
    return FilterGraphPPT.Active() && FPushPanel && SUCCEEDED(FPushPanel->SetIs4B3(fourByThree ? 1 : 0));
}

bool TPresentationCapture::SetFullScreen(bool fullScreen) {
    return FilterGraphPPT.Active() && FPushPanel && SUCCEEDED(FPushPanel->SetFullScreen(fullScreen ? 1 : 0));
}
