/*
 * Ties the microphone button, its volume pop-up and the level meter to the lesson session's
 * recording mix. A button click opens the pop-up. The pop-up's callbacks send each volume change
 * into the session, the mix level and the button's look. Whether the microphone counts as muted is
 * read back from the button's picture indices rather than kept in a field, so SetMutedLook and
 * LooksMuted must agree on kMutedNormalPicture.
 */
#include "studiocast/MicrophoneControl.h"

#include "app/ImageButton.h"
#include "app/MessageBox.h"
#include "capture/FrameAudio.h"
#include "capture/VolumeForm.h"
#include "recording/LessonSession.h"

namespace {
// The button's pictures 4 to 6 are the muted look.
constexpr int kMutedNormalPicture = 4;
// The click that closed the pop-up by taking its focus must not open it again.
constexpr int kReopenAfterMs = 1000 / 3;
}  // namespace

TMicrophoneControl::TMicrophoneControl(QAbstractButton &button, TVolumeForm &popUp, TFrameAudio &meter,
                                       TLessonSession &session, QObject *parent)
    : QObject(parent), m_button(button), m_popUp(popUp), m_meter(meter), m_session(session) {
    connect(&m_button, &QAbstractButton::clicked, this, &TMicrophoneControl::ButtonClicked);
    m_popUp.OnVolumeChange = [this](QObject *) { VolumeChanged(); };
    m_popUp.OnVolumeBelowMinimum = [this](QObject *) { VolumeBelowMinimum(); };
}

void TMicrophoneControl::OpenMeter(int deviceIndex) {
    // A negative index means no microphone: the meter is opened with -1 and muted, and the pop-up
    // keeps the level it had.
    if (deviceIndex < 0) {
        m_meter.OpenMicrophone(-1);
        m_meter.Muted = true;
        return;
    }
    ShowDeviceLevel();
    m_meter.OpenMicrophone(deviceIndex);
}

// The mix level is a fraction, shown on the pop-up's 0–100 scale and truncated: 0.755 shows as 75.
void TMicrophoneControl::ShowDeviceLevel() { m_popUp.SetVolume(int(m_session.Recording().GetMixLevel() * 100)); }

void TMicrophoneControl::PlacePopUp() {
    // The pop-up is a window of its own: its place is on the screen.
    const QPoint button = m_button.mapToGlobal(QPoint(0, 0));
    // The pop-up's bottom edge sits 2 pixels above the button's top: a button at global (400, 700)
    // and a pop-up 150 high put it at (400, 548).
    m_popUp.move(button.x(), button.y() - m_popUp.height() - 2);
}

bool TMicrophoneControl::PopUpVisible() const { return m_popUp.isVisible(); }

void TMicrophoneControl::ButtonClicked() {
    if (m_popUp.isVisible()) return;
    if (!m_session.MicrophoneEnabled()) {
        ShowMessageBox(QStringLiteral("未选择麦克风，请点击设置按钮进行选择！"));
        return;
    }
    // A click less than 333 ms (1000/3 in integer division) after the pop-up hid is dropped.
    if (m_popUp.HiddenAt.isValid() && m_popUp.HiddenAt.msecsTo(QDateTime::currentDateTime()) < kReopenAfterMs) return;
    PlacePopUp();
    m_popUp.show();
    m_popUp.raise();
    m_popUp.setFocus();
}

void TMicrophoneControl::SetMutedLook(bool muted) {
    auto &button = static_cast<TImageButton &>(m_button);
    if (muted) button.SetPictureIndices(kMutedNormalPicture, kMutedNormalPicture + 1, kMutedNormalPicture + 2);
    else button.SetPictureIndices(0, 1, 2);
}

bool TMicrophoneControl::LooksMuted() const {
    return static_cast<const TImageButton &>(m_button).NormalIndex() == kMutedNormalPicture;
}

void TMicrophoneControl::VolumeChanged() {
    m_session.SetVolume(m_popUp.Volume);
    const double level = m_popUp.Volume / 100.0;
    TRecordingSession &recording = m_session.Recording();
    const bool mutedLook = LooksMuted();
    // Volume 0 mutes, while volume 1 gives 0.01 and counts as sound. The meter is muted on every
    // such call, but the mix is zeroed and the look changed only on the first.
    if (level <= 0.001) {
        m_meter.Muted = true;
        if (!mutedLook) {
            recording.SetMixLevel(0);
            SetMutedLook(true);
        }
        return;
    }
    recording.SetMixLevel(level);
    if (mutedLook) {
        m_meter.Muted = false;
        SetMutedLook(false);
    }
}

void TMicrophoneControl::VolumeBelowMinimum() {
    // Unlike a change to 0, this leaves the meter and the session's stored volume as they are.
    if (LooksMuted()) return;
    m_session.Recording().SetMixLevel(0);
    SetMutedLook(true);
}
