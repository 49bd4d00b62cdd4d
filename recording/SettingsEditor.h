#pragma once

// What the settings dialog does, without its widgets: the device, format, picture, folder and
// play-mode choices, checked and written into the settings record. The dialog shows this
// object's state and hands it the teacher's changes.

#include "recording/CameraFormats.h"
#include "recording/CaptureDevices.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

class TSettingIni;

class TSettingsEditor {
public:
    enum TCameraSlot { Camera = 0, DocumentCamera = 1 };

    // The entries of the hidden sampling-rate and audio bit rate lists.
    static const std::vector<QString> &SampleRateTexts();
    static const std::vector<int> &AudioKBitRates();
    static const std::vector<QString> &PlayTypeTexts();
    static QString NoDevice() { return QStringLiteral("空"); }

    // types: where camera formats are read; baseFolder: the folder a relative recording
    // folder is taken from (the program's folder).
    TSettingsEditor(TSettingIni &settings, ICameraTypeSource &types, QString baseFolder);

    // Opening: remembers the camera settings for Cancel, takes the devices present now and
    // places every choice from the settings. A stored camera is found again by its identity
    // (by position and name for settings written before identities were kept) and its
    // formats are read, so that OK never stores a format of another camera.
    void Open(std::vector<TCaptureDevice> cameras, std::vector<TCaptureDevice> microphones);

    // The teacher picks entry `position` of a camera list ("空" is 0). A device the other
    // list holds, or one without formats, is refused with a message and the list returns to
    // "空". The choice reaches the settings at once; Cancel undoes it.
    void ChooseCamera(TCameraSlot slot, int position);
    void SetMicrophone(int position) { m_microphone = position; }
    void SetSampleRate(int position) { m_sampleRate = position; }
    void SetIs4B3(bool value) { m_is4B3 = value; }
    void SetQuality(int position) { m_quality = position; }
    void SetRecordDirText(const QString &text) { m_recordDirText = text; }
    void SetPlayType(int position) { m_playType = position; }

    // The choices of a first start: camera 1 the first device, camera 2 the second, the
    // first microphone, when present.
    void ChooseFirstDevices();

    // OK: checks the recording folder (refused with a message when it is empty or cannot be
    // made; nothing changes then), picks each camera's format nearest the chosen picture and
    // writes every choice into the settings. Does not save the file.
    bool Accept();
    // Cancel: the camera settings go back to what they were at the opening.
    void Cancel();

    bool Confirmed() const { return m_confirmed; }
    bool DevicesChanged() const { return m_devicesChanged; }

    const std::vector<TCaptureDevice> &Cameras() const { return m_cameras; }
    const std::vector<TCaptureDevice> &Microphones() const { return m_microphones; }
    int CameraPosition(TCameraSlot slot) const { return m_cams[slot].Position; }
    const TCameraFormatList &Formats(TCameraSlot slot) const { return m_cams[slot].Formats; }
    // The selected entry of the camera's format list, −1 when the list is empty.
    int FormatEntry(TCameraSlot slot) const { return m_cams[slot].FormatEntry; }
    int Microphone() const { return m_microphone; }
    int SampleRate() const { return m_sampleRate; }
    int AudioKBitRateEntry() const { return m_audioKBitRateEntry; }
    bool Is4B3() const { return m_is4B3; }
    int Quality() const { return m_quality; }
    // The preset row of the chosen aspect and quality.
    int Row() const;
    const QString &RecordDirText() const { return m_recordDirText; }
    int PlayType() const { return m_playType; }

private:
    struct TCameraSetting {
        int &Cam;
        int &Type;
        QString &Name;
        QString &Id;
    };
    struct TRemembered {
        int Cam = 0;
        int Type = 0;
        QString Name;
        QString Id;
    };
    struct TCameraChoice {
        int Position = 0;
        TCameraFormatList Formats;
        int FormatEntry = -1;
        int OpenedPosition = 0;
        TRemembered Remembered;
    };

    TCameraSetting SettingOf(TCameraSlot slot);
    static TCameraSlot Other(TCameraSlot slot) { return slot == Camera ? DocumentCamera : Camera; }
    int FindStoredCamera(TCameraSlot slot);
    // Selects the camera, reads its formats; false (and "空") when it has none.
    bool TakeCamera(TCameraSlot slot, int position);
    void ClearCamera(TCameraSlot slot);
    std::optional<QString> RecordFolder() const;

    TSettingIni &m_settings;
    ICameraTypeSource &m_types;
    QString m_baseFolder;

    std::vector<TCaptureDevice> m_cameras;
    std::vector<TCaptureDevice> m_microphones;
    std::array<TCameraChoice, 2> m_cams;
    int m_microphone = 0;
    int m_openedMicrophone = 0;
    int m_sampleRate = 0;
    int m_audioKBitRateEntry = 0;
    bool m_is4B3 = true;
    int m_quality = 1;
    QString m_recordDirText;
    int m_playType = 1;
    bool m_confirmed = false;
    bool m_devicesChanged = false;
};
