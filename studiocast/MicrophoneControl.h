#pragma once

// The microphone of the working screen: the button of the bottom bar, its volume pop-up and the
// level meter. The pop-up's level goes into the recording's mix; a level of 0 mutes the
// microphone, and the button shows the muted look until the level rises again.

#include <QObject>

class QAbstractButton;
class TFrameAudio;
class TLessonSession;
class TVolumeForm;

class TMicrophoneControl : public QObject {
public:
    TMicrophoneControl(QAbstractButton &button, TVolumeForm &popUp, TFrameAudio &meter, TLessonSession &session,
                       QObject *parent = nullptr);

    // The level meter of the chosen microphone (-1: none); the pop-up shows the device's level.
    void OpenMeter(int deviceIndex);
    // The pop-up shows the microphone's level as the device has it.
    void ShowDeviceLevel();
    // Above the button, wherever the window is on the screen.
    void PlacePopUp();
    bool PopUpVisible() const;

private:
    void ButtonClicked();
    void VolumeChanged();
    void VolumeBelowMinimum();
    void SetMutedLook(bool muted);
    bool LooksMuted() const;

    QAbstractButton &m_button;
    TVolumeForm &m_popUp;
    TFrameAudio &m_meter;
    TLessonSession &m_session;
};
