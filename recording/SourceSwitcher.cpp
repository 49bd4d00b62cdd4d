/*
 * Swaps the recorded source by changing which capture inputs feed the preview, and drives the main
 * window's panels, marks and hints around each swap. The only state is m_currentSource, which
 * starts as None. SelectSource settles the right-hand panel first, then checks availability,
 * attaches the new inputs, waits, and detaches the old ones. Detach is given both the old and new
 * source, so an input they share keeps its handler.
 */
#include "recording/SourceSwitcher.h"

namespace {
// DocumentWithCamera counts here as well, so choosing it while the presentation area is hidden
// first brings that area back into view.
bool ShowsPresentation(SourceId value) {
    return value == SourceId::Presentation || value == SourceId::PresentationWithCamera ||
           value == SourceId::DocumentWithCamera;
}
}  // namespace

TSourceSwitcher::TSourceSwitcher(TCameraSource &camera1, TCameraSource &camera2, TCaptureSource &presentation,
                                 TCaptureSource &penBoard, TPreviewPort &preview, TSourceSwitchView &view)
    : m_camera1(camera1),
      m_camera2(camera2),
      m_presentation(presentation),
      m_penBoard(penBoard),
      m_preview(preview),
      m_view(view) {}

// A combined source needs every input it uses: PresentationWithCamera needs the presentation and
// camera 1, and DocumentWithCamera needs both cameras. None counts as unavailable.
bool TSourceSwitcher::IsSourceAvailable(SourceId value) const {
    switch (value) {
    case SourceId::Camera1:
        return m_camera1.CameraActive();
    case SourceId::Camera2:
        return m_camera2.CameraActive();
    case SourceId::Presentation:
        return m_presentation.SourceAvailable();
    case SourceId::PresentationWithCamera:
        return m_presentation.SourceAvailable() && m_camera1.CameraActive();
    case SourceId::DocumentWithCamera:
        return m_camera1.CameraActive() && m_camera2.CameraActive();
    case SourceId::PenBoard:
        return m_penBoard.SourceAvailable();
    default:
        return false;
    }
}

// PenBoard and None give no hint.
void TSourceSwitcher::HintUnavailable(SourceId value) {
    switch (value) {
    case SourceId::Camera1:
        m_camera1.BlinkNoCameraHint();
        break;
    case SourceId::Camera2:
        m_camera2.BlinkNoCameraHint();
        break;
    case SourceId::Presentation:
        m_presentation.HintUnavailable();
        m_view.ShowTransPanel(false);
        break;
    case SourceId::PresentationWithCamera:
        m_presentation.HintUnavailable();
        m_camera1.BlinkNoCameraHint();
        break;
    case SourceId::DocumentWithCamera:
        m_camera1.BlinkNoCameraHint();
        m_camera2.BlinkNoCameraHint();
        break;
    default:
        break;
    }
}

// Re-attaching an input that is already attached just sets the same preview entry again.
void TSourceSwitcher::Attach(SourceId value) {
    switch (value) {
    case SourceId::Camera1:
        m_camera1.SetOnSample(m_preview.Camera1Entry());
        break;
    case SourceId::Camera2:
        m_camera2.SetOnSample(m_preview.Camera2Entry());
        break;
    case SourceId::Presentation:
        m_presentation.RunCapture();
        break;
    case SourceId::PresentationWithCamera:
        m_camera1.SetOnSample(m_preview.Camera1Entry());
        m_presentation.RunCapture();
        break;
    case SourceId::DocumentWithCamera:
        m_camera1.SetOnSample(m_preview.Camera1Entry());
        m_camera2.SetOnSample(m_preview.Camera2Entry());
        break;
    case SourceId::PenBoard:
        m_penBoard.SetOnSample(m_preview.PenEntry());
        break;
    default:
        break;
    }
}

void TSourceSwitcher::Detach(SourceId oldValue, SourceId newValue) {
    // Attach has already run, so clearing an input that the new source also uses would drop the
    // handler it just set. For example, going from Camera1 to PresentationWithCamera keeps camera
    // 1's handler and only unmarks Camera1.
    const auto newIs = [newValue](std::initializer_list<SourceId> values) {
        for (SourceId value : values)
            if (value == newValue) return true;
        return false;
    };
    if (oldValue != SourceId::None) m_view.MarkSource(oldValue, false);
    switch (oldValue) {
    case SourceId::Camera1:
        if (!newIs({SourceId::PresentationWithCamera, SourceId::DocumentWithCamera})) m_camera1.SetOnSample(nullptr);
        break;
    case SourceId::Camera2:
        if (!newIs({SourceId::DocumentWithCamera})) m_camera2.SetOnSample(nullptr);
        break;
    case SourceId::Presentation:
        // From Presentation to PenBoard the transition panel stays hidden.
        if (!newIs({SourceId::PresentationWithCamera, SourceId::PenBoard})) m_view.ShowTransPanel(true);
        if (!newIs({SourceId::PresentationWithCamera})) m_presentation.PauseCapture();
        break;
    case SourceId::PresentationWithCamera:
        if (!newIs({SourceId::Presentation})) m_view.ShowTransPanel(true);
        if (!newIs({SourceId::Camera1, SourceId::DocumentWithCamera})) m_camera1.SetOnSample(nullptr);
        if (!newIs({SourceId::Presentation})) m_presentation.PauseCapture();
        break;
    case SourceId::DocumentWithCamera:
        if (!newIs({SourceId::PresentationWithCamera, SourceId::Camera1})) m_camera1.SetOnSample(nullptr);
        if (!newIs({SourceId::Camera2})) m_camera2.SetOnSample(nullptr);
        break;
    case SourceId::PenBoard:
        m_penBoard.SetOnSample(nullptr);
        break;
    default:
        break;
    }
}

void TSourceSwitcher::SelectSource(SourceId value) {
    // This panel swap happens before the availability check, so it takes place even when the board
    // then proves unavailable.
    if (m_view.PresentationAreaOnView() && value == SourceId::PenBoard) {
        m_view.ShowPenBoardPanel();
        m_penBoard.RunCapture();
        m_presentation.PauseCapture();
    } else if (!m_view.PresentationAreaOnView() && ShowsPresentation(value)) {
        // The first click only brings the presentation area into view; the recorded source
        // stays the board until the next one.
        m_view.SetPenPanelTag(0);
        m_view.ShowPresentationArea();
        return;
    } else if (m_view.PenPanelTag() == 0 && m_currentSource == SourceId::PenBoard && ShowsPresentation(value)) {
        m_view.SetPenPanelTag(1);
        m_penBoard.PauseCapture();
        m_presentation.RunCapture();
    }

    if (!IsSourceAvailable(value)) {
        HintUnavailable(value);
        return;
    }
    // This comes after the availability check, so re-picking a source whose input has been lost
    // still shows its hint.
    if (value == m_currentSource) return;

    Attach(value);
    // The new input gets 30 ms before SourceAttached runs and the old input is dropped.
    m_view.Sleep(30);
    m_view.SourceAttached();
    Detach(m_currentSource, value);
    m_currentSource = value;

    m_view.MarkSource(value, true);
    if (value == SourceId::Presentation) {
        m_view.ShowTransPanel(false);
        m_view.PostPresentationFocus();
    } else if (value == SourceId::PresentationWithCamera) {
        m_view.ShowTransPanel(false);
    }
    if (m_preview.PreviewActive()) m_preview.SetLayoutMode(m_currentSource);
}

void TSourceSwitcher::ChooseOnOpen() {
    // A remembered source stays if it is still available, except that PresentationWithCamera falls
    // back to Presentation and DocumentWithCamera to Camera2. Otherwise the first available source
    // from kFirstSource in order is chosen. If none is available, nothing changes.
    if (m_currentSource != SourceId::None && IsSourceAvailable(m_currentSource)) {
        if (m_currentSource == SourceId::PresentationWithCamera) SelectSource(SourceId::Presentation);
        else if (m_currentSource == SourceId::DocumentWithCamera) SelectSource(SourceId::Camera2);
        return;
    }
    for (int value = int(kFirstSource); value <= int(kLastSource); ++value) {
        if (IsSourceAvailable(SourceId(value))) {
            SelectSource(SourceId(value));
            return;
        }
    }
}
