#pragma once

// The choice of the recorded picture among the six sources: camera 1, camera 2, the
// presentation, the presentation with camera 1 inset, camera 2 with camera 1 inset, the pen
// board. A new source's frames are attached to the preview before the old one's are detached,
// so the composed picture never lacks an input; the layout of the preview changes last.

#include "capture/SourcePanels.h"

#include <functional>

// The preview as the switcher sees it.
class TPreviewPort {
public:
    virtual ~TPreviewPort() = default;
    virtual TSampleGrabberEx::TSampleEvent Camera1Entry() = 0;
    virtual TSampleGrabberEx::TSampleEvent Camera2Entry() = 0;
    virtual TSampleGrabberEx::TSampleEvent PenEntry() = 0;
    virtual bool PreviewActive() const = 0;
    virtual void SetLayoutMode(SourceId layout) = 0;
};

// The main window's side of a switch: which panel is on view, the marks, the hints.
class TSourceSwitchView {
public:
    virtual ~TSourceSwitchView() = default;
    // The presentation area (not the pen board) lies over the right panel.
    virtual bool PresentationAreaOnView() const = 0;
    virtual void ShowPenBoardPanel() = 0;
    // Brings the presentation area back over the pen board (with the click-catcher when a
    // presentation is open).
    virtual void ShowPresentationArea() = 0;
    virtual int PenPanelTag() const = 0;
    virtual void SetPenPanelTag(int tag) = 0;
    virtual void ShowTransPanel(bool visible) = 0;
    // Marks or unmarks the panel or button of a source.
    virtual void MarkSource(SourceId value, bool marked) = 0;
    // The presentation became the source: the slide show takes the keyboard focus.
    virtual void PostPresentationFocus() = 0;
    // Called 30 ms after the new source was attached (the cover may be retaken then).
    virtual void SourceAttached() = 0;
    virtual void Sleep(int ms) = 0;
};

class TSourceSwitcher {
public:
    TSourceSwitcher(TCameraSource &camera1, TCameraSource &camera2, TCaptureSource &presentation,
                    TCaptureSource &penBoard, TPreviewPort &preview, TSourceSwitchView &view);

    bool IsSourceAvailable(SourceId value) const;
    void SelectSource(SourceId value);
    // The choice when the sources open: 4 falls back to 3 and 5 to 2, an unavailable source
    // to the first available one.
    void ChooseOnOpen();

    SourceId CurrentSource() const { return m_currentSource; }

private:
    void HintUnavailable(SourceId value);
    void Attach(SourceId value);
    void Detach(SourceId oldValue, SourceId newValue);

    TCameraSource &m_camera1;
    TCameraSource &m_camera2;
    TCaptureSource &m_presentation;
    TCaptureSource &m_penBoard;
    TPreviewPort &m_preview;
    TSourceSwitchView &m_view;
    SourceId m_currentSource = SourceId::None;
};
