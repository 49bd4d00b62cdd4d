#pragma once

#include "recording/SettingsEditor.h"

#include <QDialog>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TSettingIni;

// The settings dialog: cameras, microphone, picture aspect and quality, recording folder and
// presentation play mode. The main window keeps one and asks Execute; on the first start it
// calls AutoConfigure instead, which applies the first devices without showing anything.
class TSettingFrm : public QDialog {
    Q_OBJECT

public:
    // types: where camera formats are read (the cameras themselves when null); baseFolder:
    // where a relative recording folder lies (the program's folder when empty).
    explicit TSettingFrm(TSettingIni &settings, QWidget *parent = nullptr,
                         std::unique_ptr<ICameraTypeSource> types = nullptr, QString baseFolder = {});
    ~TSettingFrm() override;

    // Shows the dialog modally; true when it was closed with OK (the settings are saved).
    bool Execute();
    bool Confirmed() const { return m_editor.Confirmed(); }
    // After OK: a camera, the microphone, the aspect or the quality changed, so the sources
    // must be opened again.
    bool DevicesChanged() const { return m_editor.DevicesChanged(); }

    // Whether slide-show mode can run here; without it the play mode list offers picture
    // mode only (and shows it for a stored slide-show mode). Not offered until told it can.
    void SetSlideShowAvailable(bool available);

    // First start: lists the devices, takes the first camera, the second camera as document
    // camera and the first microphone, and applies OK, without showing the dialog. True when
    // the settings were applied and saved.
    bool AutoConfigure();

    // Handlers, public for the first start and for tests; the widgets call them.
    void FormShow();
    void CbCam1Change();
    void cbCam2Change();
    void btnSavePathClick();
    void btnOKClick();
    void btnCancelClick();
    void ShowVideoInfo(QObject *sender);

    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void BuildControls();
    // Puts the editor's state into the widgets; the widgets' signals stay quiet meanwhile.
    void ShowChoices();
    void ShowCamera(TSettingsEditor::TCameraSlot slot, QComboBox *list, QComboBox *formats);
    void ShowQualityTexts();
    // Hands the plain choices of the widgets to the editor.
    void TakeChoices();

    TSettingIni &m_settings;
    std::unique_ptr<ICameraTypeSource> m_types;
    TSettingsEditor m_editor;

    QComboBox *CbCam1 = nullptr;
    QComboBox *cbCam2 = nullptr;
    QComboBox *cbMKF = nullptr;
    QRadioButton *rb4B3 = nullptr;
    QRadioButton *rb16B9 = nullptr;
    QComboBox *cbVideoQuality = nullptr;
    QLabel *Label17 = nullptr;
    QLineEdit *edtRfile = nullptr;
    QPushButton *btnSavePath = nullptr;
    QComboBox *cbPPTPlayType = nullptr;
    bool m_slideShowAvailable = false;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;
    // Kept hidden: the format lists, the sampling rates, the audio bit rates and the summary.
    QComboBox *cbCam1sub = nullptr;
    QComboBox *cbCam2sub = nullptr;
    QComboBox *cbAudio = nullptr;
    QComboBox *cbAudioKbps = nullptr;
    QLabel *lbVideoInfo = nullptr;
};
