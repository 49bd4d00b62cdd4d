#pragma once
// The presentation's own capture graph: the panel capture filter takes pictures of the
// presentation panel at the set rate, a sample grabber hands each to the preview, a null
// renderer ends the chain.

#include "capture/SampleGrabberExs.h"

#include "compat/dshow/Components.h"
#include "compat/dshow/MediaType.h"
#include "compat/filters/FilterInterfaces.h"

#include <memory>

class QWidget;

class TPresentationCapture {
public:
    TPresentationCapture();
    ~TPresentationCapture();

    bool Active() const { return FilterGraphPPT.Active(); }
    // Builds and runs the graph on `panel` (its window and size on the screen); playMode 0
    // picture, 1 another program's window. Raises EDirectShowError with the failing step.
    bool StartCapture(QWidget *panel, int frameRate, int playMode, quintptr ownerWindow);
    void RunCapture();
    void PauseCapture();
    void StopCapture();

    void SetOnSample(TSampleGrabberEx::TSampleEvent handler);
    void GetCaptureMediaType(AM_MEDIA_TYPE &type);

    // Each is passed on only while the graph is built; false otherwise.
    bool SetPlayMode(int playMode);
    bool SetIs4B3(bool fourByThree);
    bool SetFullScreen(bool fullScreen);

private:
    TFilterGraph FilterGraphPPT{"FilterGraphPPT"};
    TFilter FilterPPtCap{"FilterPPtCap"};
    TFilter Filter1{"Filter1"};
    std::unique_ptr<TSampleGrabberEx> FGrabber;
    ComPtr<ISetPushPanel> FPushPanel;
    TSampleGrabberEx::TSampleEvent m_onSample;  // kept for a grabber made later
};
