/*
 * Builds the settings dialog's widgets and moves choices between them and a TSettingsEditor, which
 * holds the state and writes the settings. Each show caused by the program reads the capture
 * devices afresh into the editor, then shows the editor's state with the widgets' signals blocked.
 * Widget changes go back through TakeChoices, or, for cameras, through the editor's ChooseCamera
 * followed by a redraw of that camera's list. OK takes the choices, lets the editor accept them
 * and saves the settings. Cancel, Esc and the close button all go through btnCancelClick. Several
 * lists stay hidden and only carry values between the editor and the widgets.
 */
#include "recording/SettingFrm.h"

#include "app/DataModule.h"
#include "app/ErrorHandler.h"
#include "app/SettingIni.h"
#include "compat/dshow/Uuids.h"
#include "recording/VideoPresets.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Positions in the play mode list, in the order of TSettingsEditor::PlayTypeTexts: 0 is slide-show
// mode, 1 is picture mode.
constexpr int SlideShowPlayType = 0;
constexpr int PicturePlayType = 1;

// Style of the OK button; the plain style below is used for Cancel and Browse.
const QString ButtonStyle = QStringLiteral(
    "QPushButton { background: #448efe; color: white; border: none; border-radius: 4px;"
    " font-size: 13px; padding: 5px 18px; }"
    "QPushButton:hover { background: #5c9dff; }"
    "QPushButton:pressed { background: #2f78e6; }"
    "QPushButton:disabled { background: #a9c7f5; }");
const QString PlainButtonStyle = QStringLiteral(
    "QPushButton { background: #eef2f8; color: #333; border: 1px solid #c9d3e0; border-radius: 4px;"
    " font-size: 13px; padding: 5px 18px; }"
    "QPushButton:hover { background: #f6f8fc; border-color: #448efe; }"
    "QPushButton:pressed { background: #dfe6f1; }");
const QString DialogStyle = QStringLiteral(
    "QDialog { background: #f6f8fc; }"
    "QGroupBox { font-size: 13px; font-weight: bold; color: #2f5d9e; border: 1px solid #d6dfeb;"
    " border-radius: 6px; margin-top: 10px; padding: 12px 10px 8px 10px; background: white; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }"
    "QGroupBox#pnlPlayMode { margin-top: 4px; padding-top: 6px; }"
    "QLabel, QRadioButton { font-size: 13px; color: #333; font-weight: normal; }"
    "QComboBox, QLineEdit { font-size: 13px; min-height: 24px; }");

// A visible list with a minimum width, so that the form's field column does not shrink below 320
// pixels.
QComboBox *NewList(QWidget *parent, const char *name) {
    auto *list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->setMinimumWidth(320);
    return list;
}

// A list that is never shown but holds entries and a current index that the editor's values pass
// through (formats, sample rates, audio bit rates).
QComboBox *NewHiddenList(QWidget *parent, const char *name) {
    auto *list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->hide();
    return list;
}

QLabel *NewLabel(const QString &text, QWidget *parent, const char *name = nullptr) {
    auto *label = new QLabel(text, parent);
    if (name) label->setObjectName(QLatin1String(name));
    return label;
}

}  // namespace

// m_types is declared before m_editor, so it is initialised first and the editor's reference to
// *m_types points at a live source. A null source is replaced by a TCameraTypeReader, and an empty
// base folder by the program's folder.
TSettingFrm::TSettingFrm(TSettingIni &settings, QWidget *parent, std::unique_ptr<ICameraTypeSource> typeSource,
                         QString baseFolder)
    : QDialog(parent),
      m_settings(settings),
      m_types(typeSource ? std::move(typeSource) : std::make_unique<TCameraTypeReader>()),
      m_editor(settings, *m_types, baseFolder.isEmpty() ? settings.AppFolder() : baseFolder) {
    setObjectName(QStringLiteral("SettingFrm"));
    setWindowTitle(QStringLiteral("设置"));
    setModal(true);
    BuildControls();
}

TSettingFrm::~TSettingFrm() = default;

void TSettingFrm::BuildControls() {
    setStyleSheet(DialogStyle);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(8);

    auto *devices = new QGroupBox(QStringLiteral("设备"), this);
    auto *deviceRows = new QFormLayout(devices);
    CbCam1 = NewList(devices, "CbCam1");
    cbCam2 = NewList(devices, "cbCam2");
    cbMKF = NewList(devices, "cbMKF");
    deviceRows->addRow(NewLabel(QStringLiteral("摄像头：  "), devices), CbCam1);
    deviceRows->addRow(NewLabel(QStringLiteral("高拍仪：  "), devices), cbCam2);
    deviceRows->addRow(NewLabel(QStringLiteral("麦克风：  "), devices), cbMKF);
    layout->addWidget(devices);

    auto *picture = new QGroupBox(QStringLiteral("输出画面"), this);
    auto *pictureRows = new QFormLayout(picture);
    rb4B3 = new QRadioButton(QStringLiteral("标准(4:3)   "), picture);
    rb4B3->setObjectName(QStringLiteral("rb4B3"));
    rb16B9 = new QRadioButton(QStringLiteral("宽屏(16:9)"), picture);
    rb16B9->setObjectName(QStringLiteral("rb16B9"));
    auto *aspects = new QHBoxLayout;
    aspects->addWidget(rb4B3);
    aspects->addWidget(rb16B9);
    aspects->addStretch();
    pictureRows->addRow(NewLabel(QStringLiteral("画面比例： "), picture), aspects);
    cbVideoQuality = NewList(picture, "cbVideoQuality");
    Label17 = NewLabel(QStringLiteral("质量： "), picture, "Label17");
    pictureRows->addRow(Label17, cbVideoQuality);
    layout->addWidget(picture);

    auto *file = new QGroupBox(QStringLiteral("文件"), this);
    auto *fileRows = new QFormLayout(file);
    edtRfile = new QLineEdit(file);
    edtRfile->setObjectName(QStringLiteral("edtRfile"));
    btnSavePath = new QPushButton(QStringLiteral("浏览…"), file);
    btnSavePath->setObjectName(QStringLiteral("btnSavePath"));
    btnSavePath->setToolTip(QStringLiteral("请选择保存文件夹"));
    btnSavePath->setStyleSheet(PlainButtonStyle);
    auto *folder = new QHBoxLayout;
    folder->addWidget(edtRfile, 1);
    folder->addWidget(btnSavePath);
    fileRows->addRow(NewLabel(QStringLiteral("录制文件目录：     "), file), folder);
    layout->addWidget(file);

    auto *play = new QGroupBox(this);
    play->setObjectName(QStringLiteral("pnlPlayMode"));
    auto *playRows = new QFormLayout(play);
    cbPPTPlayType = NewList(play, "cbPPTPlayType");
    for (const QString &text : TSettingsEditor::PlayTypeTexts()) cbPPTPlayType->addItem(text);
    // This runs once the items exist. m_slideShowAvailable starts false, so the slide-show entry
    // stays disabled until SetSlideShowAvailable(true) is called.
    SetSlideShowAvailable(m_slideShowAvailable);
    playRows->addRow(NewLabel(QStringLiteral("PPT播放模式：     "), play), cbPPTPlayType);
    layout->addWidget(play);

    // One label column for every section, so that the lists line up.
    int labelWidth = 0;
    // Every row here was added with a NewLabel label, so widget() has a value. A row added without
    // a label would make this loop dereference a null widget.
    for (QFormLayout *rows : {deviceRows, pictureRows, fileRows, playRows})
        for (int row = 0; row < rows->rowCount(); ++row)
            labelWidth = std::max(labelWidth, rows->itemAt(row, QFormLayout::LabelRole)->widget()->sizeHint().width());
    for (QFormLayout *rows : {deviceRows, pictureRows, fileRows, playRows})
        for (int row = 0; row < rows->rowCount(); ++row)
            rows->itemAt(row, QFormLayout::LabelRole)->widget()->setFixedWidth(labelWidth);

    // These are created after the label loop and outside the form layouts, so they take no row and
    // no share of the label width.
    cbCam1sub = NewHiddenList(this, "cbCam1sub");
    cbCam2sub = NewHiddenList(this, "cbCam2sub");
    cbAudio = NewHiddenList(this, "cbAudio");
    for (const QString &text : TSettingsEditor::SampleRateTexts()) cbAudio->addItem(text);
    cbAudioKbps = NewHiddenList(this, "cbAudioKbps");
    // Its index is set from the editor, but TakeChoices never reads it back; Accept stores the
    // preset's rate instead.
    cbAudioKbps->setEnabled(false);
    for (int rate : TSettingsEditor::AudioKBitRates()) cbAudioKbps->addItem(QString::number(rate));
    lbVideoInfo = NewLabel(QString(), this, "lbVideoInfo");
    lbVideoInfo->hide();

    layout->addSpacing(6);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setStyleSheet(ButtonStyle);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setStyleSheet(PlainButtonStyle);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    // Camera lists go to the editor at once. A refused or failing choice is then redrawn from the
    // editor's state.
    connect(CbCam1, &QComboBox::currentIndexChanged, this, &TSettingFrm::CbCam1Change);
    connect(cbCam2, &QComboBox::currentIndexChanged, this, &TSettingFrm::cbCam2Change);
    // toggled fires for both buttons of the pair. Only the one turned on passes itself as sender,
    // which makes the quality texts rebuild.
    connect(rb4B3, &QRadioButton::toggled, this, [this](bool on) {
        if (on) ShowVideoInfo(rb4B3);
    });
    connect(rb16B9, &QRadioButton::toggled, this, [this](bool on) {
        if (on) ShowVideoInfo(rb16B9);
    });
    // Passes the quality list itself as sender, so its items are not rebuilt while it is changing.
    connect(cbVideoQuality, &QComboBox::currentIndexChanged, this, [this] { ShowVideoInfo(cbVideoQuality); });
    connect(btnSavePath, &QPushButton::clicked, this, &TSettingFrm::btnSavePathClick);
    connect(btnOK, &QPushButton::clicked, this, &TSettingFrm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TSettingFrm::btnCancelClick);
}

// exec shows the dialog, and the show triggers FormShow through showEvent. The result comes from
// the editor, not from exec's return code.
bool TSettingFrm::Execute() {
    exec();
    return Confirmed();
}

// Order matters here. ShowChoices puts the editor's first devices into the widgets before
// btnOKClick, whose TakeChoices reads the widgets back. Without it, cbMKF would still show the
// stored microphone and overwrite m_microphone = 1. accept on the hidden dialog only sets its
// result.
bool TSettingFrm::AutoConfigure() {
    FormShow();
    m_editor.ChooseFirstDevices();
    ShowChoices();
    btnOKClick();
    return Confirmed();
}

void TSettingFrm::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Only shows caused by the program (exec, show) reload the devices. A spontaneous show, such
    // as restoring a minimised window, keeps the edits in progress.
    if (!event->spontaneous()) FormShow();
}

void TSettingFrm::FormShow() {
    // Lists the devices again on each opening, so a camera plugged in since the last time appears.
    // Open also resets the editor's confirmed and changed flags.
    m_editor.Open(ListCaptureDevices(CLSID_VideoInputDeviceCategory),
                  ListCaptureDevices(CLSID_AudioInputDeviceCategory));
    ShowChoices();
    // Passing this as sender makes ShowVideoInfo rebuild the quality texts for the current aspect.
    ShowVideoInfo(this);
}

void TSettingFrm::ShowChoices() {
    // Blocked so that setting the indices does not call CbCam1Change, which could show a
    // taken-device message, or ShowVideoInfo, which would read half-updated widgets back into the
    // editor.
    const QSignalBlocker blockCam1(CbCam1), blockCam2(cbCam2), blockMicrophone(cbMKF), block4B3(rb4B3),
        block16B9(rb16B9), blockQuality(cbVideoQuality), blockPlayType(cbPPTPlayType);
    ShowCamera(TSettingsEditor::Camera, CbCam1, cbCam1sub);
    ShowCamera(TSettingsEditor::DocumentCamera, cbCam2, cbCam2sub);
    cbMKF->clear();
    // Entry 0 is no device, so the editor's microphone position (1 for the first device) is also
    // the list index.
    cbMKF->addItem(TSettingsEditor::NoDevice());
    for (const TCaptureDevice &device : m_editor.Microphones()) cbMKF->addItem(device.Name);
    cbMKF->setCurrentIndex(m_editor.Microphone());
    cbAudio->setCurrentIndex(m_editor.SampleRate());
    cbAudioKbps->setCurrentIndex(m_editor.AudioKBitRateEntry());
    rb4B3->setChecked(m_editor.Is4B3());
    rb16B9->setChecked(!m_editor.Is4B3());
    // The quality texts depend on the aspect set just above. The index set after this overrides
    // the current index that ShowQualityTexts kept.
    ShowQualityTexts();
    cbVideoQuality->setCurrentIndex(m_editor.Quality());
    edtRfile->setText(m_editor.RecordDirText());
    // A stored slide-show mode is shown as picture mode when slide shows cannot run. The stored
    // value changes only when OK takes this index.
    cbPPTPlayType->setCurrentIndex(
        m_editor.PlayType() == SlideShowPlayType && !m_slideShowAvailable ? PicturePlayType : m_editor.PlayType());
}

void TSettingFrm::SetSlideShowAvailable(bool available) {
    m_slideShowAvailable = available;
    // Without it (no X11 display, LibreOffice's show parts missing) only picture mode plays.
    if (auto *items = qobject_cast<QStandardItemModel *>(cbPPTPlayType->model())) {
        items->item(SlideShowPlayType)->setEnabled(available);
        items->item(SlideShowPlayType)
            ->setToolTip(available ? QString() : QStringLiteral("此电脑上的演示文稿只能以图片模式播放"));
    }
    // A disabled item can still be the current one, so an already selected slide-show entry is
    // moved to picture mode.
    if (!available && cbPPTPlayType->currentIndex() == SlideShowPlayType)
        cbPPTPlayType->setCurrentIndex(PicturePlayType);
}

// Redraws one camera slot from the editor: the device list with no device at 0 and its current
// position, and the hidden format list with its entry (-1 selects nothing after ClearCamera).
void TSettingFrm::ShowCamera(TSettingsEditor::TCameraSlot slot, QComboBox *list, QComboBox *formats) {
    // Blocked because ShowCamera runs from CbCam1Change, where a change signal would re-enter the
    // handler.
    const QSignalBlocker blockList(list);
    list->clear();
    list->addItem(TSettingsEditor::NoDevice());
    for (const TCaptureDevice &device : m_editor.Cameras()) list->addItem(device.Name);
    list->setCurrentIndex(m_editor.CameraPosition(slot));
    formats->clear();
    const TCameraFormatList &entries = m_editor.Formats(slot);
    for (int i = 0; i < entries.Count(); ++i) formats->addItem(entries.At(i).Text);
    formats->setCurrentIndex(m_editor.FormatEntry(slot));
}

void TSettingFrm::ShowQualityTexts() {
    const QSignalBlocker block(cbVideoQuality);
    const int current = cbVideoQuality->currentIndex();
    // Integer division finds the first row of the aspect's group. For example, with QualityCount
    // 3, row 4 gives first 3, and the texts of rows 3 to 5 are listed.
    const int first = m_editor.Row() / TVideoPresets::QualityCount * TVideoPresets::QualityCount;
    cbVideoQuality->clear();
    for (int row = first; row < first + TVideoPresets::QualityCount; ++row)
        cbVideoQuality->addItem(TVideoPresets::QualityText(row));
    // Keeps the selected quality across an aspect switch. The first time, the list is empty and
    // current is -1, so the editor's quality is used.
    cbVideoQuality->setCurrentIndex(current >= 0 ? current : m_editor.Quality());
}

// Cameras are not taken here, because they reach the editor at once through ChooseCamera. The
// audio bit rate is not taken either.
void TSettingFrm::TakeChoices() {
    m_editor.SetMicrophone(cbMKF->currentIndex());
    m_editor.SetSampleRate(cbAudio->currentIndex());
    m_editor.SetIs4B3(rb4B3->isChecked());
    m_editor.SetQuality(cbVideoQuality->currentIndex());
    m_editor.SetRecordDirText(edtRfile->text());
    m_editor.SetPlayType(cbPPTPlayType->currentIndex());
}

void TSettingFrm::CbCam1Change() {
    m_editor.ChooseCamera(TSettingsEditor::Camera, CbCam1->currentIndex());
    // Redraws from the editor, since ChooseCamera may have refused the device (taken by the other
    // slot, or no formats) and cleared the slot to position 0.
    ShowCamera(TSettingsEditor::Camera, CbCam1, cbCam1sub);
}

void TSettingFrm::cbCam2Change() {
    m_editor.ChooseCamera(TSettingsEditor::DocumentCamera, cbCam2->currentIndex());
    ShowCamera(TSettingsEditor::DocumentCamera, cbCam2, cbCam2sub);
}

void TSettingFrm::ShowVideoInfo(QObject *sender) {
    // TakeChoices runs first so that Row reflects the aspect and quality just chosen.
    TakeChoices();
    const QString summary = TVideoPresets::Summary(m_editor.Row());
    lbVideoInfo->setText(summary);
    Label17->setToolTip(summary);
    // Quality texts are rebuilt only for aspect changes and the initial show, not when the quality
    // list itself sent the change.
    if (sender == rb4B3 || sender == rb16B9 || sender == this) ShowQualityTexts();
}

void TSettingFrm::btnSavePathClick() {
    // A non-native dialog that offers only folders, starting at the folder currently typed.
    QFileDialog browser(this, QStringLiteral("请选择保存文件夹"), edtRfile->text());
    browser.setFileMode(QFileDialog::Directory);
    browser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (browser.exec() != QDialog::Accepted || browser.selectedFiles().isEmpty()) return;
    QString folder = browser.selectedFiles().constFirst();
    // The trailing slash matches the form in which RecordFolder stores the folder.
    if (!folder.endsWith(u'/')) folder += u'/';
    edtRfile->setText(folder);
}

void TSettingFrm::btnOKClick() {
    TakeChoices();
    // A failing Accept (no usable folder, already shown in a message) leaves the dialog open.
    // Accept returns before writing any setting.
    if (!m_editor.Accept()) return;
    // Shows the values Accept settled, such as the absolute folder with its trailing slash.
    ShowChoices();
    try {
        // A failed save is reported and the dialog stays open, so the teacher can try again or
        // cancel.
        m_settings.Save();
    } catch (...) {
        ReportCurrentException();
        return;
    }
    accept();
}

void TSettingFrm::btnCancelClick() {
    // The editor puts back the camera settings remembered at Open before the dialog closes.
    m_editor.Cancel();
    QDialog::reject();
}

// Esc and the window's close button call reject, so they take the same path as Cancel.
void TSettingFrm::reject() { btnCancelClick(); }
