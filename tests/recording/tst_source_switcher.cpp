// The choice of the recorded source over recording fakes: what is attached, detached, run,
// paused, marked and shown for every (old, new) pair, and the hints of unavailable sources.

#include "recording/SourceSwitcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every call on any fake, in order.
std::vector<std::string> Calls;

// Turns a SourceId into its integer for call texts such as "mark 3" or "layout 6".
std::string Number(SourceId value) { return std::to_string(int(value)); }

// A non-empty handler, so a fake that receives it records an attach. Only an empty handler records
// a detach.
TSampleGrabberEx::TSampleEvent Entry() {
    return [](TSampleGrabberEx *, IMediaSample *, double) {};
}

// Only blinking and attaching are logged. `active` decides whether the camera counts as available.
class FakeCamera : public TCameraSource {
public:
    explicit FakeCamera(std::string name) : name(std::move(name)) {}
    bool CameraActive() const override { return active; }
    void OpenCamera(const QString &, int, int) override {}
    void StopCamera() override {}
    void SetOnCameraLost(std::function<void(const QString &)>) override {}
    void BlinkNoCameraHint() override { Calls.push_back(name + ".blink"); }
    void SetOnSample(TSampleGrabberEx::TSampleEvent handler) override {
        attached = bool(handler);
        Calls.push_back(name + (attached ? ".attach" : ".detach"));
    }
    void GetConnectedMediaType(AM_MEDIA_TYPE &) override {}

    std::string name;
    bool active = true;
    bool attached = false;
};

// Shared by the presentation and board fakes. `available` answers SourceAvailable, and `running`
// follows RunCapture and PauseCapture.
template <class Base>
class FakeCapture : public Base {
public:
    explicit FakeCapture(std::string name) : name(std::move(name)) {}
    bool SourceAvailable() const override { return available; }
    bool CaptureActive() const override { return true; }
    bool StartCapture() override { return true; }
    void RunCapture() override {
        running = true;
        Calls.push_back(name + ".run");
    }
    void PauseCapture() override {
        running = false;
        Calls.push_back(name + ".pause");
    }
    void StopCapture() override {}
    void SetOnSample(TSampleGrabberEx::TSampleEvent handler) override {
        attached = bool(handler);
        Calls.push_back(name + (attached ? ".attach" : ".detach"));
    }
    void GetCaptureMediaType(AM_MEDIA_TYPE &) override {}

    std::string name;
    bool available = true;
    bool running = false;
    bool attached = false;
};

class FakePresentation : public FakeCapture<TPresentationSource> {
public:
    FakePresentation() : FakeCapture("ppt") {}
    QWidget *PanelWidget() override { return nullptr; }
    QWidget *SlideListWidget() override { return nullptr; }
    void InitPlayType(int) override {}
    int PlayType() const override { return 1; }
    void SetPlayType(int) override {}
    bool NotifyFullScreen(bool) override { return false; }
    void BlinkLeadIn() override { Calls.push_back("ppt.blink"); }
    void Import() override {}
    void ClosePPT() override {}
    void HandlePageKey(int) override {}
    void HandleWheel(int) override {}
};

class FakeBoard : public FakeCapture<TPenBoardSource> {
public:
    FakeBoard() : FakeCapture("pen") {}
    QWidget *PanelWidget() override { return nullptr; }
    void InitBoard() override {}
    void AddCamera(TFrameShowCam *) override {}
    void SetPenCursor(const QCursor &) override {}
};

class FakePreview : public TPreviewPort {
public:
    TSampleGrabberEx::TSampleEvent Camera1Entry() override { return Entry(); }
    TSampleGrabberEx::TSampleEvent Camera2Entry() override { return Entry(); }
    TSampleGrabberEx::TSampleEvent PenEntry() override { return Entry(); }
    bool PreviewActive() const override { return active; }
    void SetLayoutMode(SourceId layout) override { Calls.push_back("layout " + Number(layout)); }
    bool active = true;
};

// The show calls move `areaOnView`, as the switcher's choice between the presentation area and the
// pen board depends on it.
class FakeView : public TSourceSwitchView {
public:
    bool PresentationAreaOnView() const override { return areaOnView; }
    void ShowPenBoardPanel() override {
        areaOnView = false;
        Calls.push_back("show board");
    }
    void ShowPresentationArea() override {
        areaOnView = true;
        Calls.push_back("show area");
    }
    int PenPanelTag() const override { return tag; }
    void SetPenPanelTag(int value) override { tag = value; }
    void ShowTransPanel(bool visible) override {
        transPanel = visible;
        Calls.push_back(visible ? "trans on" : "trans off");
    }
    void MarkSource(SourceId value, bool marked) override {
        Calls.push_back((marked ? "mark " : "unmark ") + Number(value));
    }
    void PostPresentationFocus() override { Calls.push_back("focus"); }
    void SourceAttached() override { Calls.push_back("attached"); }
    void Sleep(int ms) override { Calls.push_back("sleep " + std::to_string(ms)); }

    bool areaOnView = true;
    int tag = 1;
    bool transPanel = true;
};

// The fakes are declared before `switcher` because it is constructed from all of them.
struct Rig {
    FakeCamera camera1{"cam1"};
    FakeCamera camera2{"cam2"};
    FakePresentation presentation;
    FakeBoard board;
    FakePreview preview;
    FakeView view;
    TSourceSwitcher switcher{camera1, camera2, presentation, board, preview, view};

    // Reaches `value` with the presentation area on view (the pen board brings the board
    // over it), then forgets the calls.
    void From(SourceId value) {
        if (value == SourceId::PenBoard) view.areaOnView = true;
        switcher.SelectSource(value);
        ASSERT_EQ(switcher.CurrentSource(), value);
        Calls.clear();
    }
};

// The feeds of each source into the preview, as the switcher must leave them.
void ExpectFeeds(const Rig &rig, SourceId source) {
    const int value = int(source);
    const bool cam1 = value == 1 || value == 4 || value == 5;
    const bool cam2 = value == 2 || value == 5;
    EXPECT_EQ(rig.camera1.attached, cam1) << "camera 1 feeding source " << value;
    EXPECT_EQ(rig.camera2.attached, cam2) << "camera 2 feeding source " << value;
    EXPECT_EQ(rig.board.attached, value == 6) << "board feeding source " << value;
    if (value == 3 || value == 4) {
        EXPECT_TRUE(rig.presentation.running) << "presentation runs for " << value;
    }
}

// A missing call gets Calls.size(). EXPECT_LT(IndexOf(a), IndexOf(b)) therefore fails when a is
// missing but passes when only b is missing.
size_t IndexOf(const std::string &call) {
    for (size_t i = 0; i < Calls.size(); ++i)
        if (Calls[i] == call) return i;
    return Calls.size();
}

// Runs every (from, to) pair of source values 1 to 6, 36 in all.
class EveryPair : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(EveryPair, LeavesTheNewSourceFedMarkedAndLaidOut) {
    const SourceId from = SourceId(std::get<0>(GetParam()));
    const SourceId to = SourceId(std::get<1>(GetParam()));
    Rig rig;
    rig.From(from);
    rig.switcher.SelectSource(to);
    if (from == to) {
        EXPECT_TRUE(Calls.empty());
        return;
    }
    // From the board to a presentation source, the first selection only shows the area and keeps
    // the board current. Cameras 1 and 2 are switched to directly.
    if (from == SourceId::PenBoard && to != SourceId::PenBoard && to != SourceId::Camera1 && to != SourceId::Camera2) {
        // The board is on view: the first click only brings the presentation area back.
        EXPECT_EQ(Calls, std::vector<std::string>{"show area"});
        EXPECT_EQ(rig.switcher.CurrentSource(), SourceId::PenBoard);
        Calls.clear();
        rig.switcher.SelectSource(to);
        EXPECT_LT(IndexOf("pen.pause"), IndexOf("sleep 30")) << "the board pauses before the switch";
    }
    EXPECT_EQ(rig.switcher.CurrentSource(), to);
    ExpectFeeds(rig, to);
    // Required order: the 30 ms sleep, then "attached", then unmarking the old source, then
    // marking the new one. The layout call comes last.
    EXPECT_LT(IndexOf("sleep 30"), IndexOf("attached"));
    EXPECT_LT(IndexOf("attached"), IndexOf("unmark " + Number(from)));
    EXPECT_LT(IndexOf("unmark " + Number(from)), IndexOf("mark " + Number(to)));
    ASSERT_FALSE(Calls.empty());
    EXPECT_EQ(Calls.back(), "layout " + Number(to));
    // Presentation focus is posted only when switching to the plain presentation source.
    EXPECT_EQ(IndexOf("focus") < Calls.size(), to == SourceId::Presentation);
    if (to == SourceId::Presentation || to == SourceId::PresentationWithCamera) {
        EXPECT_FALSE(rig.view.transPanel);
    }
    if (to == SourceId::PenBoard) {
        EXPECT_FALSE(rig.view.areaOnView);
    }
}

INSTANTIATE_TEST_SUITE_P(SourceSwitcher, EveryPair, testing::Combine(testing::Range(1, 7), testing::Range(1, 7)));

// Attaching camera 2 first keeps the preview from being left without a camera feed in between.
TEST(SourceSwitcher, AttachesTheNewCameraBeforeDetachingTheOld) {
    Rig rig;
    rig.From(SourceId::Camera1);
    rig.switcher.SelectSource(SourceId::Camera2);
    EXPECT_LT(IndexOf("cam2.attach"), IndexOf("cam1.detach"));
}

// With every camera and the presentation unavailable, each source blinks the hints of what it
// lacks, in this order, and nothing else happens. The plain presentation also hides the trans
// panel.
TEST(SourceSwitcher, AnUnavailableSourceBlinksItsHintsAndKeepsTheCurrentOne) {
    struct Case {
        SourceId value;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {SourceId::Camera1, {"cam1.blink"}},
        {SourceId::Camera2, {"cam2.blink"}},
        {SourceId::Presentation, {"ppt.blink", "trans off"}},
        {SourceId::PresentationWithCamera, {"ppt.blink", "cam1.blink"}},
        {SourceId::DocumentWithCamera, {"cam1.blink", "cam2.blink"}},
    };
    for (const Case &c : cases) {
        Rig rig;
        rig.From(SourceId::PenBoard);
        rig.view.areaOnView = true;  // cameras are chosen with the presentation area on view
        rig.camera1.active = rig.camera2.active = false;
        rig.presentation.available = false;
        rig.view.tag = 1;
        rig.switcher.SelectSource(c.value);
        EXPECT_EQ(Calls, c.calls) << "source " << Number(c.value);
        EXPECT_EQ(rig.switcher.CurrentSource(), SourceId::PenBoard);
    }
}

// Without a running preview the source still changes, but no layout call is made.
TEST(SourceSwitcher, NoLayoutChangeWithoutARunningPreview) {
    Rig rig;
    rig.preview.active = false;
    rig.switcher.SelectSource(SourceId::Camera1);
    EXPECT_EQ(IndexOf("layout 1"), Calls.size());
    EXPECT_EQ(rig.switcher.CurrentSource(), SourceId::Camera1);
}

// Example traces: nothing available gives the pen board. A presentation with camera, all
// available, gives the plain presentation. Document with camera without a presentation gives
// camera 2. Camera 1 when only camera 2 is active gives camera 2.
TEST(SourceSwitcher, TheChoiceOnOpeningFollowsWhatIsAvailable) {
    struct Case {
        bool camera1, camera2, presentation;
        SourceId before, chosen;
    };
    const Case cases[] = {
        {false, false, false, SourceId::None, SourceId::PenBoard},
        {true, false, false, SourceId::None, SourceId::Camera1},
        {false, true, false, SourceId::None, SourceId::Camera2},
        {true, true, true, SourceId::PresentationWithCamera, SourceId::Presentation},
        {true, true, false, SourceId::DocumentWithCamera, SourceId::Camera2},
        {true, true, false, SourceId::Camera2, SourceId::Camera2},
        {false, true, false, SourceId::Camera1, SourceId::Camera2},
    };
    for (const Case &c : cases) {
        Rig rig;
        if (c.before != SourceId::None) rig.From(c.before);
        rig.view.areaOnView = true;
        rig.camera1.active = c.camera1;
        rig.camera2.active = c.camera2;
        rig.presentation.available = c.presentation;
        rig.switcher.ChooseOnOpen();
        EXPECT_EQ(rig.switcher.CurrentSource(), c.chosen) << "before " << Number(c.before);
    }
}

}  // namespace
