/*
 * Builds and runs one camera's capture graph, and tears it down. Open stops any earlier run, binds
 * the camera by moniker, sets its format, renders camera → FSampleGrabberEx → FSampleGrabber →
 * window and runs the graph; any step that throws stops the graph before the exception goes on.
 * The grabbers are made on the first Open and reused. A sample handler given before then is kept
 * in m_onSample and installed when they are made. The window is attached to FilterGraphCam in the
 * constructor and detached after stopping in the destructor.
 */
#include "capture/CameraGraph.h"

#include "capture/DSUtilEx.h"

TCameraGraph::TCameraGraph(TVideoWindow *window) : m_window(window) {
    if (m_window) m_window->SetFilterGraph(&FilterGraphCam);
}

TCameraGraph::~TCameraGraph() {
    // The graph is stopped before the window leaves it, so nothing still renders into the window.
    Stop();
    if (m_window) m_window->SetFilterGraph(nullptr);
}

void TCameraGraph::CreateGrabbers() {
    // Later Opens reuse these grabbers. Only FSampleGrabber gets the stored handler; Open clears
    // FSampleGrabberEx's.
    if (FSampleGrabber) return;
    FSampleGrabber = std::make_unique<TSampleGrabberEx>("FSampleGrabber");
    FSampleGrabberEx = std::make_unique<TSampleGrabberEx>("FSampleGrabberEx");
    FSampleGrabber->SetOnSample(m_onSample);
}

void TCameraGraph::Open(const std::string &monikerName, int formatIndex) {
    Stop();
    try {
        CreateGrabbers();
        FilterCam.SetMonikerName(monikerName);
        FilterCam.SetFilterGraph(&FilterGraphCam);
        FSampleGrabberEx->SetFilterGraph(&FilterGraphCam);
        FSampleGrabber->SetFilterGraph(&FilterGraphCam);
        // A graph that does not become active is raised as E_FAIL with this label.
        if (!FilterGraphCam.SetActive(true)) CheckDSResult(E_FAIL, QStringLiteral("FilterGraphCam"));
        FSampleGrabberEx->SetOnSample(nullptr);
        CheckDSResult(FilterCam.BindResult(), QStringLiteral("FilterCam"));

        SetCaptureFormat(&FilterCam, formatIndex);  // a camera without stream control keeps its own

        ICaptureGraphBuilder2 *builder = FilterGraphCam.CaptureGraphBuilder();
        CheckDSResult(builder->RenderStream(nullptr, nullptr, FilterCam.GetFilter().Get(), nullptr,
                                            FSampleGrabberEx->GetFilter().Get()),
                      QString::fromStdString(FilterCam.GetName()));
        CheckDSResult(builder->RenderStream(nullptr, nullptr, FSampleGrabberEx->GetFilter().Get(), nullptr,
                                            FSampleGrabber->GetFilter().Get()),
                      QStringLiteral("FSampleGrabberEx -> FSampleGrabber "));
        CheckDSResult(builder->RenderStream(nullptr, nullptr, FSampleGrabber->GetFilter().Get(), nullptr,
                                            m_window ? m_window->GetFilter().Get() : nullptr),
                      QStringLiteral("FSampleGrabber -> vwshowcam"));
        // A camera another program streams from refuses here.
        CheckDSResult(FilterGraphCam.MediaControl()->Run(), QStringLiteral("FilterGraphCam.Run"));
    } catch (...) {
        // Stops the graph partly built, then rethrows the caller's exception unchanged.
        Stop();
        throw;
    }
}

void TCameraGraph::Stop() {
    FilterGraphCam.Stop();
    FilterGraphCam.SetActive(false);
}

void TCameraGraph::SetOnCameraLost(std::function<void(ComPtr<IBaseFilter> camera)> handler) {
    FilterGraphCam.SetOnGraphEvent([handler = std::move(handler)](const TGraphEvent &event) {
        // Only device loss with param2 0 (device removed) and a reporting filter calls the
        // handler; any other graph event is ignored.
        if (event.code == EC_DEVICE_LOST && event.param2 == 0 && event.filter && handler) handler(event.filter);
    });
}

bool TCameraGraph::Runs(IBaseFilter *camera) {
    const ComPtr<IBaseFilter> current = FilterCam.GetFilter();
    // IsSameObject lets different interface pointers to one filter match; false when the graph is
    // not active.
    return Active() && current && camera && IsSameObject(current.Get(), camera);
}

void TCameraGraph::SetOnSample(TSampleGrabberEx::TSampleEvent handler) {
    // Stored even before the grabbers exist, so CreateGrabbers installs it on the first Open.
    m_onSample = handler;
    if (FSampleGrabber) FSampleGrabber->SetOnSample(std::move(handler));
}

void TCameraGraph::SetOnSampleEx(TSampleGrabberEx::TSampleEvent handler) {
    // Not stored: before the first Open the handler is dropped.
    if (FSampleGrabberEx) FSampleGrabberEx->SetOnSample(std::move(handler));
}

HRESULT TCameraGraph::GetConnectedMediaType(AM_MEDIA_TYPE *type) {
    // E_FAIL before the first Open, when no grabber exists.
    if (!FSampleGrabber) return E_FAIL;
    return FSampleGrabber->GetConnectedMediaType(type);
}
