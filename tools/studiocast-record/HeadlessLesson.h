#pragma once

// The pieces a lesson session needs when no window shows it: synthetic sources in the places
// of the camera views and panel captures, and a view that waits without a window.

#include "SyntheticSources.h"

#include "recording/LessonSession.h"

// A synthetic picture as a camera view: the camera opens whatever device is asked for, and is
// never unplugged.
class TSyntheticCamera final : public TCameraSource {
public:
    explicit TSyntheticCamera(TSyntheticSource &source) : m_source(source) {}

    bool CameraActive() const override { return m_source.Active(); }
    void OpenCamera(const QString &, int, int) override {
        if (!m_source.Active()) m_source.Start();
    }
    void StopCamera() override { m_source.Stop(); }
    void SetOnCameraLost(std::function<void(const QString &)>) override {}
    void BlinkNoCameraHint() override {}
    void SetOnSample(TSampleGrabberEx::TSampleEvent handler) override { m_source.SetOnSample(std::move(handler)); }
    void GetConnectedMediaType(AM_MEDIA_TYPE &type) override { type = m_source.MediaType(); }

private:
    TSyntheticSource &m_source;
};

// A synthetic picture as a panel capture (the presentation, the pen board). It paints while it
// runs; a pause changes nothing, since the preview takes in little of a source it does not show.
class TSyntheticPanel final : public TCaptureSource {
public:
    explicit TSyntheticPanel(TSyntheticSource &source) : m_source(source) {}

    bool SourceAvailable() const override { return true; }
    bool CaptureActive() const override { return m_source.Active(); }
    bool StartCapture() override {
        m_source.Start();
        return true;
    }
    void RunCapture() override {}
    void PauseCapture() override {}
    void StopCapture() override { m_source.Stop(); }
    void SetOnSample(TSampleGrabberEx::TSampleEvent handler) override { m_source.SetOnSample(std::move(handler)); }
    void GetCaptureMediaType(AM_MEDIA_TYPE &type) override { type = m_source.MediaType(); }

private:
    TSyntheticSource &m_source;
};

// The view of a lesson without a window: the presentation area and the pen board take turns
// as they would on the screen; nothing is drawn and nothing waits between the steps.
class THeadlessLessonView final : public TLessonView {
public:
    bool PresentationAreaOnView() const override { return m_presentationAreaOnView; }
    void ShowPenBoardPanel() override { m_presentationAreaOnView = false; }
    void ShowPresentationArea() override { m_presentationAreaOnView = true; }
    int PenPanelTag() const override { return m_penPanelTag; }
    void SetPenPanelTag(int tag) override { m_penPanelTag = tag; }
    void ShowTransPanel(bool) override {}
    void MarkSource(SourceId, bool) override {}
    void PostPresentationFocus() override {}
    void SourceAttached() override {}
    void Sleep(int ms) override;
    bool Wait(int) override { return true; }
    void OpenMicrophoneMeter(int) override {}

private:
    bool m_presentationAreaOnView = true;
    int m_penPanelTag = 1;
};
