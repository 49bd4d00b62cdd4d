#pragma once
// The pen board's capture graph: the panel capture filter streams the board's picture into
// a sample grabber that hands every frame to the preview, and on into a null renderer.

#include "capture/SampleGrabberExs.h"

#include "compat/dshow/Components.h"
#include "compat/dshow/MediaType.h"
#include "compat/filters/FilterInterfaces.h"

#include <QImage>
#include <QSize>

#include <memory>

class TBoardCapture {
public:
    TBoardCapture();
    ~TBoardCapture();
    TBoardCapture(const TBoardCapture &) = delete;
    TBoardCapture &operator=(const TBoardCapture &) = delete;

    bool Active() const { return FilterGraphPPT.Active(); }
    // Builds and runs the graph for a panel of that size, streaming `picture` at 20 frames
    // per second. Raises EDirectShowError naming the failing step.
    void Start(uintptr_t panelWindow, QSize panelSize, uintptr_t ownerWindow, const QImage *picture);
    // Hands the picture to the filter again (a page change while the graph is active).
    void SetPicture(const QImage *picture);
    void Run();
    void Pause();
    // Stops and releases the graph and its threads.
    void Stop();

    void SetOnSample(TSampleGrabberEx::TSampleEvent handler);
    void GetCaptureMediaType(AM_MEDIA_TYPE &type);

private:
    TFilterGraph FilterGraphPPT{"FilterGraphPPT"};
    TFilter FilterPPtCap{"FilterPPtCap"};
    TFilter Filter1{"Filter1"};
    // Part of the graph while it is active; the preview connects its own raw filter.
    TFilter FRawYUY2FilterPPT{"FRawYUY2FilterPPT"};
    std::unique_ptr<TSampleGrabberEx> FGrabber;
    TSampleGrabberEx::TSampleEvent m_onSample;
    ComPtr<ISetPushPanel> FPushPanel;
};
