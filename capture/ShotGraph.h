#pragma once

// The graph of the photo form: pictures of a camera the form opens itself, or of a camera view
// whose frames it borrows through a push source, pass the grabber that keeps the latest one and
// reach the form's video window. The grabber takes YUY2 (the graph builder puts a decompressor
// or the raw video filter before it when the camera sends something else); the shot turns the
// kept picture into 24-bit RGB.

#include "capture/DeliverSources.h"
#include "capture/SampleGrabberExs.h"

#include "compat/dshow/Components.h"

#include <QImage>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

class TShotGraph {
public:
    // `window` shows the pictures; it joins the graph and must outlive it.
    explicit TShotGraph(TVideoWindow *window);
    ~TShotGraph();
    TShotGraph(const TShotGraph &) = delete;
    TShotGraph &operator=(const TShotGraph &) = delete;

    // Opens the device of moniker name `monikerName` in its default format and runs. Raises
    // EDirectShowError with the label of the failing step; the graph is then released.
    void OpenDevice(const std::string &monikerName);
    // Runs the graph from a push source of media type `type`, which BorrowedSample feeds.
    // Raises as OpenDevice.
    void OpenBorrowed(const AM_MEDIA_TYPE &type);
    // The frame entry for a borrowed camera view (its OnSampleEx), on the view's streaming
    // thread: delivers into the push source while that runs.
    void BorrowedSample(TSampleGrabberEx *sender, IMediaSample *sample, double sampleTime);
    // Stops and releases the graph; the push source is released only after deliveries into it
    // ended.
    void Close();
    bool Active() const { return FilterGraphCam.Active(); }

    // Called once per opening, on the streaming thread, when the first picture passed the
    // grabber.
    void SetOnFirstPicture(std::function<void()> handler);
    bool HasPicture() const { return m_hasPicture.load(); }
    // The latest picture as 24-bit RGB of the connected size; a null image before the first.
    QImage LatestPicture();

    TFilterGraph FilterGraphCam{"FilterGraphCam"};
    TFilter FilterCam{"FilterCam"};
    // Sits unconnected in the graph: the graph builder uses it to turn RGB pictures into YUY2.
    TFilter FRawYUY2FilterCam1{"FRawYUY2FilterCam1"};
    TSampleGrabberEx SampleGrabber{"SampleGrabber"};

private:
    void Activate();
    void PrepareGrabber();
    void ConnectToWindow(IBaseFilter *source, const QString &sourceLabel);

    TVideoWindow *m_window;
    std::mutex m_borrowLock;
    ComPtr<TDeliverSource> m_borrowSource;
    std::atomic<bool> m_hasPicture{false};
    std::mutex m_firstPictureLock;
    std::function<void()> m_onFirstPicture;
};
