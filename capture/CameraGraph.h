#pragma once

// The graph of one camera view: camera → FSampleGrabberEx → FSampleGrabber → video window.
// Frames reach two hand-overs on the camera's streaming thread: FSampleGrabber's (to the
// compositing graph) and FSampleGrabberEx's (to a photo form that borrows them). Opening,
// stopping and changing the hand-overs run on the main thread.

#include "capture/SampleGrabberExs.h"

#include "compat/dshow/Components.h"

#include <functional>
#include <memory>
#include <string>

class TCameraGraph {
public:
    // `window` shows the pictures; it joins the graph and must outlive it.
    explicit TCameraGraph(TVideoWindow *window);
    ~TCameraGraph();
    TCameraGraph(const TCameraGraph &) = delete;
    TCameraGraph &operator=(const TCameraGraph &) = delete;

    // Opens the device of moniker name `monikerName` with format number `formatIndex` of its
    // first pin (format 0 when there is no such format) at 15 frames per second, and runs
    // the graph. Raises EDirectShowError with the label of the failing step; the graph is
    // then stopped and released. Clears the OnSampleEx hand-over.
    void Open(const std::string &monikerName, int formatIndex);
    // Stops and releases the graph; the camera thread is joined when it returns.
    void Stop();
    bool Active() const { return FilterGraphCam.Active(); }
    // Called on the camera's thread when the camera goes away while the graph runs (unplugged),
    // with the camera's filter. Set it before Open.
    void SetOnCameraLost(std::function<void(ComPtr<IBaseFilter> camera)> handler);
    // Whether `camera` is the filter of the camera this graph runs now.
    bool Runs(IBaseFilter *camera);

    // Once these return, the previous handler is not running and will not be called again.
    void SetOnSample(TSampleGrabberEx::TSampleEvent handler);
    void SetOnSampleEx(TSampleGrabberEx::TSampleEvent handler);
    // The media type FSampleGrabber is connected with (the camera's delivered format).
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE *type);

    TFilterGraph FilterGraphCam{"FilterGraphCam"};
    TFilter FilterCam{"FilterCam"};

private:
    void CreateGrabbers();

    TVideoWindow *m_window;
    // Made on the first opening; the handlers wait here until then.
    std::unique_ptr<TSampleGrabberEx> FSampleGrabber;
    std::unique_ptr<TSampleGrabberEx> FSampleGrabberEx;
    TSampleGrabberEx::TSampleEvent m_onSample;
};
