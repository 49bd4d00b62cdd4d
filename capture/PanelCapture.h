#pragma once

// The capture graph of a panel of the main window (the presentation, the pen board): the panel
// capture filter takes the panel's picture at a steady rate, a sample grabber hands each to the
// preview, a null renderer ends the chain.

#include "capture/SampleGrabberExs.h"

#include "compat/dshow/Components.h"
#include "compat/dshow/MediaType.h"
#include "compat/filters/FilterInterfaces.h"

#include <QImage>
#include <QSize>

#include <memory>

struct TPanelCaptureSetup {
    uintptr_t panelWindow = 0;  // the native window the panel is drawn in
    QSize panelSize;            // in screen pixels
    uintptr_t ownerWindow = 0;
    int framesPerSecond = 20;
    // 0: the panel's own picture; 1: another program's window embedded in it.
    int playMode = 0;
    // A picture the panel draws itself, streamed instead of grabbing the panel (null: grab).
    const QImage *picture = nullptr;
};

class TPanelCapture {
public:
    TPanelCapture();
    ~TPanelCapture();
    TPanelCapture(const TPanelCapture &) = delete;
    TPanelCapture &operator=(const TPanelCapture &) = delete;

    bool Active() const { return FilterGraphPPT.Active(); }
    // Builds and runs the graph. Raises EDirectShowError with the failing step.
    void Start(const TPanelCaptureSetup &setup);
    // Each below acts only while the graph is built (false otherwise).
    bool SetPicture(const QImage *picture);
    void Run();
    void Pause();
    bool SetPlayMode(int playMode);
    bool SetIs4B3(bool fourByThree);
    bool SetFullScreen(bool fullScreen);
    // Stops and releases the graph and its threads.
    void Stop();

    void SetOnSample(TSampleGrabberEx::TSampleEvent handler);
    void GetCaptureMediaType(AM_MEDIA_TYPE &type);

private:
    TFilterGraph FilterGraphPPT{"FilterGraphPPT"};
    TFilter FilterPPtCap{"FilterPPtCap"};
    TFilter Filter1{"Filter1"};
    std::unique_ptr<TSampleGrabberEx> FGrabber;
    ComPtr<ISetPushPanel> FPushPanel;
    TSampleGrabberEx::TSampleEvent m_onSample;  // kept for a grabber made later
};
