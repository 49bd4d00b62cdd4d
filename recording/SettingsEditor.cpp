/*
 * Holds the settings dialog's choices between opening and OK or Cancel, and turns them into stored
 * settings. Open takes freshly listed cameras and microphones, remembers the stored camera
 * settings, finds each stored camera again and reads its formats. The dialog then changes choices
 * through ChooseCamera and the setters. Accept checks and creates the recording folder, fits each
 * camera's format to the chosen preset, notes whether devices changed, and writes the settings.
 * Cancel puts back the remembered camera settings. Camera and microphone positions count from 1 in
 * the device lists, with 0 meaning no device.
 */
#include "recording/SettingsEditor.h"

#include "app/ErrorHandler.h"
#include "app/MessageBox.h"
#include "app/SettingIni.h"
#include "recording/VideoPresets.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString TakenByDocumentCamera = QStringLiteral("该设备已被高拍仪选中！请选择其他设备");
const QString TakenByCamera = QStringLiteral("该设备已被摄像头选中！请选择其他设备");
const QString Incompatible = QStringLiteral("该设备不兼容！请选择其他设备");
const QString NoRecordDir = QStringLiteral("请填写录制文件目录，或点击右侧按钮选择保存文件夹");

// True for 0 to count - 1. With count set to devices + 1, it admits 0 (no device) up to the last
// device.
bool InRange(int position, size_t count) { return position >= 0 && size_t(position) < count; }

}  // namespace

const std::vector<QString> &TSettingsEditor::SampleRateTexts() {
    // Shown as they always were, although the numbers lack a digit.
    static const std::vector<QString> texts{QStringLiteral("4410Hz (CD 音质)"), QStringLiteral("4800Hz (DVD 音质)"),
                                            QStringLiteral("9600Hz (专业录音室音质)")};
    return texts;
}

const std::vector<int> &TSettingsEditor::AudioKBitRates() {
    // The order matches the hidden bit-rate list; Open maps the stored rate to its entry here.
    static const std::vector<int> rates{96, 128, 192, 256};
    return rates;
}

// Entry 0 is slide-show mode and entry 1 is picture mode; Open falls back to 1.
const std::vector<QString> &TSettingsEditor::PlayTypeTexts() {
    static const std::vector<QString> texts{QStringLiteral("幻灯片模式 (交互友好)"),
                                            QStringLiteral("图片模式 (兼容性好)")};
    return texts;
}

TSettingsEditor::TSettingsEditor(TSettingIni &settings, ICameraTypeSource &types, QString baseFolder)
    : m_settings(settings), m_types(types), m_baseFolder(std::move(baseFolder)) {}

// Camera gets the Cam1 fields, and any other slot gets the Cam2 fields.
TSettingsEditor::TCameraSetting TSettingsEditor::SettingOf(TCameraSlot slot) {
    if (slot == Camera) return {m_settings.Cam1, m_settings.Cam1Type, m_settings.Cam1Name, m_settings.Cam1Id};
    return {m_settings.Cam2, m_settings.Cam2Type, m_settings.Cam2Name, m_settings.Cam2Id};
}

void TSettingsEditor::Open(std::vector<TCaptureDevice> cameraList, std::vector<TCaptureDevice> microphoneList) {
    m_confirmed = false;
    m_devicesChanged = false;
    m_cameras = std::move(cameraList);
    m_microphones = std::move(microphoneList);

    // Both slots are remembered before the next loop changes the stored values through TakeCamera
    // and ClearCamera, so that Cancel can restore the originals.
    for (TCameraSlot slot : {Camera, DocumentCamera}) {
        const TCameraSetting stored = SettingOf(slot);
        m_cams[slot].Remembered = {stored.Cam, stored.Type, stored.Name, stored.Id};
    }
    // Camera is resolved before DocumentCamera, so the document camera's conflict test sees the
    // camera's final position.
    for (TCameraSlot slot : {Camera, DocumentCamera}) {
        TCameraSetting stored = SettingOf(slot);
        int position = FindStoredCamera(slot);
        // One device cannot serve both lists.
        if (slot == DocumentCamera && position != 0 && position == m_cams[Camera].Position) position = 0;
        const int storedType = stored.Type;
        if (position == 0 || !TakeCamera(slot, position)) {
            ClearCamera(slot);
            continue;
        }
        // The stored format index is looked up among the camera's entries; a format that is not
        // listed falls back to the first entry.
        const int entry = m_cams[slot].Formats.EntryOfFormat(storedType);
        m_cams[slot].FormatEntry = entry >= 0 ? entry : 0;
    }

    // Microphone 0 is no device. For example, with 2 microphones, values 0 to 2 are kept and
    // anything else becomes 0.
    m_microphone = InRange(m_settings.Mcf, m_microphones.size() + 1) ? m_settings.Mcf : 0;
    m_sampleRate = InRange(m_settings.Audio, SampleRateTexts().size()) ? m_settings.Audio : 0;
    m_is4B3 = m_settings.Is4B3;
    // An out-of-range quality is corrected in the settings themselves, not only in the editor.
    if (m_settings.VideoQuality > 2 || m_settings.VideoQuality < 0) m_settings.VideoQuality = 1;
    m_quality = m_settings.VideoQuality;
    const auto &rates = AudioKBitRates();
    const auto rate = std::find(rates.begin(), rates.end(), m_settings.AudioKBitRate);
    // A stored rate that is not in the list shows the first entry, 96.
    m_audioKBitRateEntry = rate == rates.end() ? 0 : int(rate - rates.begin());
    m_recordDirText = m_settings.RecordDir;
    m_playType = InRange(m_settings.PPTPlayType, PlayTypeTexts().size()) ? m_settings.PPTPlayType : 1;

    // A snapshot of the positions as opened; Accept compares against it to set DevicesChanged.
    for (TCameraChoice &cam : m_cams) cam.OpenedPosition = cam.Position;
    m_openedMicrophone = m_microphone;
}

int TSettingsEditor::FindStoredCamera(TCameraSlot slot) {
    const TCameraSetting stored = SettingOf(slot);
    // A stored identity takes precedence: a camera whose identity is no longer listed is not
    // matched by name.
    if (!stored.Id.isEmpty()) {
        for (size_t i = 0; i < m_cameras.size(); ++i)
            if (m_cameras[i].Id == stored.Id) return int(i) + 1;
        return 0;
    }
    // Written before identities were kept: the same position must still hold the same name.
    if (stored.Cam < 1 || size_t(stored.Cam) > m_cameras.size()) return 0;
    return m_cameras[size_t(stored.Cam) - 1].Name == stored.Name ? stored.Cam : 0;
}

void TSettingsEditor::ChooseCamera(TCameraSlot slot, int position) {
    if (!InRange(position, m_cameras.size() + 1)) position = 0;
    // A device already held by the other slot is refused with a message, and this slot is cleared
    // rather than left on its old device.
    if (position != 0 && position == m_cams[Other(slot)].Position) {
        ShowMessageBox(slot == Camera ? TakenByDocumentCamera : TakenByCamera);
        ClearCamera(slot);
        return;
    }
    TCameraSetting stored = SettingOf(slot);
    // Choosing a new position resets the stored format index to 0.
    if (position != stored.Cam) {
        stored.Cam = position;
        stored.Type = 0;
    }
    if (position < 1) {
        ClearCamera(slot);
        return;
    }
    TakeCamera(slot, position);
}

// Needs a position from 1 to the number of cameras. Returns false, with the slot cleared, when the
// formats cannot be read or none are usable.
bool TSettingsEditor::TakeCamera(TCameraSlot slot, int position) {
    const TCaptureDevice &device = m_cameras[size_t(position) - 1];
    TCameraSetting stored = SettingOf(slot);
    stored.Cam = position;
    stored.Name = device.Name;
    stored.Id = device.Id;
    TCameraChoice &cam = m_cams[slot];
    cam.Position = position;
    try {
        // Reading the formats can throw. The error is reported and the slot is cleared rather than
        // left half-set.
        cam.Formats = TCameraFormatList::FromMediaTypes(m_types.FirstPinMediaTypes(device));
    } catch (...) {
        ReportCurrentException();
        ClearCamera(slot);
        return false;
    }
    if (cam.Formats.IsEmpty()) {
        ShowMessageBox(Incompatible);
        ClearCamera(slot);
        return false;
    }
    cam.FormatEntry = 0;
    return true;
}

void TSettingsEditor::ClearCamera(TCameraSlot slot) {
    TCameraChoice &cam = m_cams[slot];
    cam.Position = 0;
    cam.Formats = {};
    // -1 marks no format entry; Accept then stores format 0.
    cam.FormatEntry = -1;
    TCameraSetting stored = SettingOf(slot);
    stored.Cam = 0;
    stored.Name = NoDevice();
    stored.Id.clear();
}

void TSettingsEditor::ChooseFirstDevices() {
    // size + 1 > 1 holds with at least one camera, and > 2 with at least two, so the second camera
    // becomes the document camera. ChooseCamera may still refuse a device whose formats cannot be
    // read.
    if (m_cameras.size() + 1 > 1) ChooseCamera(Camera, 1);
    if (m_cameras.size() + 1 > 2) ChooseCamera(DocumentCamera, 2);
    if (m_microphones.size() + 1 > 1) m_microphone = 1;
}

int TSettingsEditor::Row() const { return TVideoPresets::Row(m_is4B3, m_quality); }

std::optional<QString> TSettingsEditor::RecordFolder() const {
    const QString text = m_recordDirText.trimmed();
    if (text.isEmpty()) {
        ShowMessageBox(NoRecordDir);
        return std::nullopt;
    }
    // A relative folder is taken from the base folder: base /opt/app with rec gives /opt/app/rec.
    const QString path = QDir::cleanPath(QDir(m_baseFolder).absoluteFilePath(text));
    if (QFileInfo(path).exists() && !QFileInfo(path).isDir()) {
        ShowMessageBox(QStringLiteral("录制文件目录不是文件夹：") + path);
        return std::nullopt;
    }
    // mkpath also returns true for a folder that already exists, so this step both checks the
    // folder and creates it.
    if (!QDir().mkpath(path)) {
        ShowMessageBox(QStringLiteral("无法创建录制文件目录：") + path);
        return std::nullopt;
    }
    // cleanPath drops a trailing slash except on the root, so /opt/app/rec becomes /opt/app/rec/
    // and / stays /.
    return path.endsWith(u'/') ? path : path + u'/';
}

bool TSettingsEditor::Accept() {
    // Checked first, so a bad folder returns false before any setting is written.
    const std::optional<QString> recordDir = RecordFolder();
    if (!recordDir) return false;

    m_confirmed = true;
    // Positions are compared with those at Open, so choosing another camera and then the first one
    // again counts as no change.
    m_devicesChanged = m_microphone != m_openedMicrophone;
    for (const TCameraChoice &cam : m_cams) m_devicesChanged = m_devicesChanged || cam.Position != cam.OpenedPosition;

    const int row = Row();
    const TVideoPreset &preset = TVideoPresets::At(row);
    // The camera's format becomes the one nearest the preset's size. When none is found, the entry
    // chosen so far stays.
    for (TCameraSlot slot : {Camera, DocumentCamera}) {
        TCameraChoice &cam = m_cams[slot];
        if (!cam.Formats.IsEmpty()) {
            const int nearest = cam.Formats.Nearest(preset.Width, preset.Height);
            if (nearest >= 0) cam.FormatEntry = nearest;
        }
        TCameraSetting stored = SettingOf(slot);
        stored.Cam = cam.Position;
        stored.Name = cam.Position > 0 ? m_cameras[size_t(cam.Position) - 1].Name : NoDevice();
        stored.Id = cam.Position > 0 ? m_cameras[size_t(cam.Position) - 1].Id : QString();
        // A camera whose formats could not be listed is opened in its first format.
        const int index =
            cam.FormatEntry >= 0 ? TCameraFormatList::FormatIndexOfText(cam.Formats.At(cam.FormatEntry).Text) : -1;
        // A text that is not found (-1), or a slot with no entry, is stored as format 0.
        stored.Type = std::max(index, 0);
    }

    m_settings.Mcf = m_microphone;
    m_settings.Audio = m_sampleRate;
    // Sample rate and audio bit rate come from the presets, not from the hidden lists.
    m_settings.McfSamplesPerSec = TVideoPresets::SamplesPerSec;
    m_settings.AudioKBitRate = TVideoPresets::AudioKBitRate;
    m_settings.VideoIndex = row;
    // Compared with the stored values before they are overwritten. Swapping the comparison and the
    // assignment would never mark a change.
    m_devicesChanged = m_devicesChanged || m_is4B3 != m_settings.Is4B3;
    m_settings.Is4B3 = m_is4B3;
    m_devicesChanged = m_devicesChanged || m_quality != m_settings.VideoQuality;
    m_settings.VideoQuality = m_quality;
    m_settings.VideoHeight = preset.Height;
    m_settings.VideoWidth = preset.Width;
    m_settings.VideoFramesPerSec = TVideoPresets::FramesPerSec;
    m_settings.VideoKBitRate = preset.KBitRate;
    m_settings.RecordDir = *recordDir;
    m_settings.PPTPlayType = m_playType;
    return true;
}

void TSettingsEditor::Cancel() {
    m_confirmed = false;
    // Each slot's setting is given back the values remembered at Open.
    for (TCameraSlot slot : {Camera, DocumentCamera}) {
        const TRemembered &remembered = m_cams[slot].Remembered;
        TCameraSetting stored = SettingOf(slot);
        stored.Cam = remembered.Cam;
        stored.Type = remembered.Type;
        stored.Name = remembered.Name;
        stored.Id = remembered.Id;
    }
    m_devicesChanged = false;
}
