/*
 * Switches the recorded picture among two cameras, a presentation capture, a pen board and two
 * combined sources, keeping the current choice in m_currentSource. SelectSource drives each
 * switch. It first handles the presentation area and pen board panels, then checks availability
 * and hints at the missing parts. Next it attaches the new source's feeds to the preview, and only
 * then detaches the old one's. Detach is told the new source so that a camera or capture shared by
 * both stays connected.
 */
#include "studiocast/SourceSwitcher.h"

namespace {
// The sources that need the presentation area in view before SelectSource records them.
bool ShowsPresentation(int value) {
    return value == Source::Presentation || value == Source::PresentationWithCamera ||
           value == Source::DocumentWithCamera;
}
}  // namespace

TSourceSwitcher::TSourceSwitcher(TCameraSource &camera1, TCameraSource &camera2, TPresentationSource &presentation,
                                 TPenBoardSource &penBoard, TPreviewPort &preview, TSourceSwitchView &view)
    : m_camera1(camera1),
      m_camera2(camera2),
      m_presentation(presentation),
      m_penBoard(penBoard),
      m_preview(preview),
      m_view(view) {}

// A combined source needs all of its parts, e.g. PresentationWithCamera needs the capture and
// camera 1. Any value outside the cases, None included, is unavailable.
bool TSourceSwitcher::IsSourceAvailable(int value) const {
    switch (value) {
    case Source::Camera1:
        return m_camera1.CameraActive();
    case Source::Camera2:
        return m_camera2.CameraActive();
    case Source::Presentation:
        return m_presentation.SourceAvailable();
    case Source::PresentationWithCamera:
        return m_presentation.SourceAvailable() && m_camera1.CameraActive();
    case Source::DocumentWithCamera:
        return m_camera1.CameraActive() && m_camera2.CameraActive();
    case Source::PenBoard:
        return m_penBoard.SourceAvailable();
    default:
        return false;
    }
}

// For a combined source the hints of all its parts blink, whichever part is missing; the pen board
// has no hint.
void TSourceSwitcher::HintUnavailable(int value) {
    switch (value) {
    case Source::Camera1:
        m_camera1.BlinkNoCameraHint();
        break;
    case Source::Camera2:
        m_camera2.BlinkNoCameraHint();
        break;
    case Source::Presentation:
        m_presentation.BlinkLeadIn();
        m_view.ShowTransPanel(false);
        break;
    case Source::PresentationWithCamera:
        m_presentation.BlinkLeadIn();
        m_camera1.BlinkNoCameraHint();
        break;
    case Source::DocumentWithCamera:
        m_camera1.BlinkNoCameraHint();
        m_camera2.BlinkNoCameraHint();
        break;
    default:
        break;
    }
}

void TSourceSwitcher::Attach(int value) {
    switch (value) {
    case Source::Camera1:
        m_camera1.SetOnSample(m_preview.Camera1Entry());
        break;
    case Source::Camera2:
        m_camera2.SetOnSample(m_preview.Camera2Entry());
        break;
    case Source::Presentation:
        m_presentation.RunCapture();
        break;
    case Source::PresentationWithCamera:
        m_camera1.SetOnSample(m_preview.Camera1Entry());
        m_presentation.RunCapture();
        break;
    case Source::DocumentWithCamera:
        m_camera1.SetOnSample(m_preview.Camera1Entry());
        m_camera2.SetOnSample(m_preview.Camera2Entry());
        break;
    case Source::PenBoard:
        m_penBoard.SetOnSample(m_preview.PenEntry());
        break;
    default:
        break;
    }
}

// Each case keeps a part running when the new source uses it too, because Attach has already
// connected it. For example, Camera1 to DocumentWithCamera leaves camera 1's feed in place and
// only Camera2's is added.
void TSourceSwitcher::Detach(int oldValue, int newValue) {
    const auto newIs = [newValue](std::initializer_list<int> values) {
        for (int value : values)
            if (value == newValue) return true;
        return false;
    };
    if (oldValue != Source::None) m_view.MarkSource(oldValue, false);
    switch (oldValue) {
    case Source::Camera1:
        if (!newIs({Source::PresentationWithCamera, Source::DocumentWithCamera})) m_camera1.SetOnSample(nullptr);
        break;
    case Source::Camera2:
        if (!newIs({Source::DocumentWithCamera})) m_camera2.SetOnSample(nullptr);
        break;
    case Source::Presentation:
        if (!newIs({Source::PresentationWithCamera, Source::PenBoard})) m_view.ShowTransPanel(true);
        if (!newIs({Source::PresentationWithCamera})) m_presentation.PauseCapture();
        break;
    case Source::PresentationWithCamera:
        if (!newIs({Source::Presentation})) m_view.ShowTransPanel(true);
        if (!newIs({Source::Camera1, Source::DocumentWithCamera})) m_camera1.SetOnSample(nullptr);
        if (!newIs({Source::Presentation})) m_presentation.PauseCapture();
        break;
    case Source::DocumentWithCamera:
        if (!newIs({Source::PresentationWithCamera, Source::Camera1})) m_camera1.SetOnSample(nullptr);
        if (!newIs({Source::Camera2})) m_camera2.SetOnSample(nullptr);
        break;
    case Source::PenBoard:
        m_penBoard.SetOnSample(nullptr);
        break;
    default:
        break;
    }
}

void TSourceSwitcher::SelectSource(int value) {
    // With the area in view, choosing the pen board swaps the visible panel and the running
    // capture, then goes on to switch.
    if (m_view.PresentationAreaOnView() && value == Source::PenBoard) {
        m_view.ShowPenBoardPanel();
        m_penBoard.RunCapture();
        m_presentation.PauseCapture();
    } else if (!m_view.PresentationAreaOnView() && ShowsPresentation(value)) {
        // The first click only brings the presentation area into view; the recorded source
        // stays the board until the next one.
        m_view.SetPenPanelTag(0);
        m_view.ShowPresentationArea();
        return;
    } else if (m_view.PenPanelTag() == 0 && m_currentSource == Source::PenBoard && ShowsPresentation(value)) {
        m_view.SetPenPanelTag(1);
        m_penBoard.PauseCapture();
        m_presentation.RunCapture();
    }

    if (!IsSourceAvailable(value)) {
        HintUnavailable(value);
        return;
    }
    // Choosing the current source again changes nothing beyond the panel steps above.
    if (value == m_currentSource) return;

    // Attaching before detaching, with a pause of 30 between, keeps a new feed in place before the
    // old one is released.
    Attach(value);
    m_view.Sleep(30);
    m_view.SourceAttached();
    Detach(m_currentSource, value);
    m_currentSource = value;

    m_view.MarkSource(value, true);
    if (value == Source::Presentation) {
        m_view.ShowTransPanel(false);
        m_view.PostPresentationFocus();
    } else if (value == Source::PresentationWithCamera) {
        m_view.ShowTransPanel(false);
    }
    // The layout is looked up by the new source and set only while the preview runs.
    if (m_preview.PreviewActive()) m_preview.SetLayoutMode(PipMap[m_currentSource]);
}

void TSourceSwitcher::ChooseOnOpen() {
    // A remembered source that is still available is kept. The two combined ones are narrowed, to
    // Presentation or to Camera2.
    if (m_currentSource > 0 && IsSourceAvailable(m_currentSource)) {
        if (m_currentSource == Source::PresentationWithCamera) SelectSource(Source::Presentation);
        else if (m_currentSource == Source::DocumentWithCamera) SelectSource(Source::Camera2);
        return;
    }
    // Otherwise the first available value from Camera1 up to PenBoard is chosen. If none is
    // available, nothing is selected.
    for (int value = Source::Camera1; value <= Source::PenBoard; ++value) {
        if (IsSourceAvailable(value)) {
            SelectSource(value);
            return;
        }
    }
}
