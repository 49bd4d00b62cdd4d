#include "studiocast/MainFrm.h"

#include "app/DataModule.h"
#include "app/ErrorHandler.h"
#include "app/FrmWarnnings.h"
#include "app/ImageButton.h"
#include "app/Look.h"
#include "app/Log.h"
#include "app/Messages.h"
#include "app/MessageBox.h"
#include "app/MsgFrm.h"
#include "app/PumpingWait.h"
#include "app/SettingIni.h"
#include "app/Skin.h"
#include "app/WindowDrag.h"
#include "capture/FrameAudio.h"
#include "capture/FrameCamera.h"
#include "capture/FramePreviews.h"
#include "capture/VolumeForm.h"
#include "library/HistoryFrm.h"
#include "library/RecordDatabase.h"
#include "platform/login/InfoFrame.h"
#include "platform/login/Teacher.h"
#include "recording/FrameRecords.h"
#include "recording/SettingFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>
#include <QWheelEvent>

#include <utility>

namespace {
const QRgb SelectedColour = Look::Accent.rgb();
const QRgb CameraIdleColour = Look::CameraFrame.rgb();
constexpr QRgb PresentationIdleColour = qRgb(255, 255, 255);
const QString GuardText = QStringLiteral("录制中无法进行该操作！");
constexpr int PreviewFrameLeft = 19;
constexpr int PreviewFrameTop = 14;

QFrame *Panel(QWidget *parent, const char *name, const QRect &geometry, QRgb colour) {
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(geometry);
    panel->setStyleSheet(
        QStringLiteral("QFrame#%1 { background-color: %2; }").arg(QString::fromLatin1(name), QColor(colour).name()));
    return panel;
}

TImageButton *Button(QWidget *parent, const char *name, const QString &hint, const QRect &geometry,
                     QStringList pictures, const QString &caption = QString()) {
    auto *button = new TImageButton(parent, std::move(pictures));
    button->setObjectName(QString::fromLatin1(name));
    button->SetHint(hint);
    button->setGeometry(geometry);
    button->setText(caption);
    return button;
}

// A source button shows picture 2 while its source is recorded.
void ToggleButtonLook(QAbstractButton *button, bool marked) {
    auto *image = static_cast<TImageButton *>(button);
    if (marked) image->SetPictureIndices(2, 2, 2);
    else image->SetPictureIndices(0, 1, 2);
}

constexpr int MutedNormalPicture = 4;

void SetPanelColour(QFrame *panel, QRgb colour) {
    panel->setStyleSheet(
        QStringLiteral("QFrame#%1 { background-color: %2; }").arg(panel->objectName(), QColor(colour).name()));
}

// Left and top that centre the window on its monitor, leaving room for a 40-pixel task bar.
QPoint CentredOn(const QRect &monitor) {
    return monitor.topLeft() + QPoint(std::max(0, (monitor.width() - TMainFrm::FormWidth) / 2),
                                      std::max(0, (monitor.height() - 40 - TMainFrm::FormHeight) / 2));
}

}  // namespace

QString ShortVersion(const QString &version) {
    const QStringList parts = version.split(QLatin1Char('.'));
    return parts.size() >= 4 ? parts[2] + QLatin1Char('.') + parts[3] : version;
}

namespace {

template <class Entry>
TSampleGrabberEx::TSampleEvent EntryOf(TPreviewPipeline &pipeline, Entry entry) {
    return [&pipeline, entry](TSampleGrabberEx *sender, IMediaSample *sample, double time) {
        (pipeline.*entry)(sender, sample, time);
    };
}
}  // namespace

TMainFrm::TMainFrm(const TMainWindowParts &parts, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("MainFrm"));
    setWindowTitle(QStringLiteral("Tellwick"));
    setFixedSize(FormWidth, FormHeight);
    setStyleSheet(QStringLiteral("QWidget#MainFrm { background-color: rgb(240, 242, 245); }"));
    // The pen board is always one of the sources.
    if (SettingIni) SettingIni->RecordMode = 1;

    CreateTitleBar();
    CreateLeftPanel(parts);
    CreateRightPanel(parts);
    CreateBottomBar();
    WatchMouse();

    m_switcher =
        std::make_unique<TSourceSwitcher>(*m_camera1.source, *m_camera2.source, *m_presentation, *m_penBoard,
                                          static_cast<TPreviewPort &>(*this), static_cast<TSourceSwitchView &>(*this));
    TRecordingController::TControls controls;
    controls.btnStart = FrameRecord1->btnStart;
    controls.btnStop = FrameRecord1->btnStop;
    controls.btnPlayBack = FrameRecord1->btnPlayBack;
    controls.btnSetting = btnSetting;
    controls.btnHistory = btnHistory;
    controls.btnUpLoad = btnUpLoad;
    controls.btnRecording = btnRecording;
    controls.imgRecordHint = FramePreview1->imgRecordHint;
    controls.lbRecordTime = lbRecordTime;
    TRecordingController::TEnvironment environment;
    environment.micEnabled = [this] { return FrameAudio1->MicEnabled; };
    environment.volume = [this] { return VolumeForm->Volume; };
    environment.grabCover = [this] {
        return FramePreview1->RecordWindow1
            ->grab(QRect(3, 3, TRecordingController::CoverWidth, TRecordingController::CoverHeight))
            .toImage();
    };
    environment.currentSource = [this] { return CurrentSource(); };
    environment.presentationFile = [this] { return m_presentationFile; };
    environment.openFile = [](const QString &file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(file)); };
    m_controller =
        std::make_unique<TRecordingController>(static_cast<TRecorderPort &>(*this), controls, environment, this);
    connect(m_controller.get(), &TRecordingController::RecordingChanged, this, [this](bool recording) {
        if (!recording && m_recoveryPending) {
            m_recoveryPending = false;
            tmrPreviewError.start();
        }
    });
    connect(FrameRecord1->btnStart, &QAbstractButton::clicked, m_controller.get(), &TRecordingController::Start);
    connect(FrameRecord1->btnStop, &QAbstractButton::clicked, m_controller.get(), &TRecordingController::Stop);
    connect(FrameRecord1->btnPlayBack, &QAbstractButton::clicked, m_controller.get(), &TRecordingController::PlayBack);

    // The recording pipeline reports from its own threads; the window acts here.
    TRecordingSession &session = FrameRecord1->Session();
    connect(&session, &TRecordingSession::Stopped, this,
            [this](const TRecordingResult &result) { RecordingStopped(result.ok || result.fileKept); });
    connect(&session, &TRecordingSession::RecordingFailed, this, &TMainFrm::RecordingFailed);
    connect(&session, &TRecordingSession::RecordingWarning, this, [](const QString &text) { ShowMsn(text, 1); });
    // A stalled source is reported on a streaming thread; the recovery runs here.
    connect(&FramePreview1->Pipeline(), &TPreviewPipeline::SourceStalled, this, &TMainFrm::RecoverPreview,
            Qt::QueuedConnection);
    TimeropenCapture.setSingleShot(true);
    TimeropenCapture.setInterval(OpenSourcesDelayMs);
    connect(&TimeropenCapture, &QTimer::timeout, this, &TMainFrm::OpenSourcesOnTimer);
    tmrPreviewError.setSingleShot(true);
    tmrPreviewError.setInterval(3000);
    connect(&tmrPreviewError, &QTimer::timeout, this, &TMainFrm::RecoverPreview);
    tmrFirstUseHint.setSingleShot(true);
    tmrFirstUseHint.setInterval(200);
    connect(&tmrFirstUseHint, &QTimer::timeout, this, [this] {
        if (!SettingIni->IsFirstUse) return;
        // The window owns the guide; a click hides it.
        auto *guide = new TWarnningForm(this);
        guide->show();
        guide->raise();
        SettingIni->IsFirstUse = false;
    });
}

TMainFrm::~TMainFrm() { CloseSources(); }

void TMainFrm::CreateTitleBar() {
    PnlTop = Panel(this, "PnlTop", QRect(0, 0, FormWidth, 32), Look::Accent.rgb());
    Image2 = new QLabel(PnlTop);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(13, 4, 119, 30);
    Image2->setPixmap(Skin::Picture(Skin::Logo, QSize(119, 30), devicePixelRatioF()));
    Image2->setCursor(Qt::PointingHandCursor);
    lbVer = new QLabel(ShortVersion(QStringLiteral(STUDIOCAST_VERSION)), PnlTop);
    lbVer->setObjectName(QStringLiteral("lbVer"));
    lbVer->setGeometry(136, 9, 24, 15);
    lbVer->setStyleSheet(QStringLiteral("color: white; font-size: 10px;"));
    btnInfo = Button(PnlTop, "btnInfo", QStringLiteral("用户信息"), QRect(1244, 2, 30, 27),
                     Skin::ButtonPictures(QStringLiteral("title_info")));
    btnMin = Button(PnlTop, "btnMin", QStringLiteral("最小化"), QRect(1274, 2, 26, 27),
                    Skin::ButtonPictures(QStringLiteral("title_min")));
    btnClose = Button(PnlTop, "btnClose", QStringLiteral("关闭"), QRect(1300, 2, 27, 27),
                      Skin::ButtonPictures(QStringLiteral("title_close")));
    btnUpLoad = Button(this, "btnUpLoad", QStringLiteral("上传"), QRect(952, 13, 100, 40),
                       Skin::ButtonPictures(QStringLiteral("dialog_ok")), QStringLiteral("上传"));
    btnUpLoad->hide();
    btnUpLoad->setEnabled(false);
    InfoFrame1 = new TInfoFrame(Teacher, this);
    InfoFrame1->hide();
    connect(btnInfo, &QAbstractButton::pressed, this, &TMainFrm::btnInfoMouseDown);
    connect(btnMin, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(btnClose, &QAbstractButton::clicked, this, &TMainFrm::btnExitClick);
    connect(btnUpLoad, &QAbstractButton::clicked, this, &TMainFrm::btnUpLoadClick);
}

void TMainFrm::CreateLeftPanel(const TMainWindowParts &parts) {
    PnlLeft = Panel(this, "PnlLeft", QRect(0, 32, 293, FormHeight - 32 - 54), Look::Body.rgb());
    FramePreview1 = new TFramePreview(PnlLeft);
    FramePreview1->move(PreviewFrameLeft, PreviewFrameTop);

    auto *timePanel = Panel(PnlLeft, "pnlRecordTime", QRect(210, 211, 62, 18), qRgb(54, 54, 54));
    lbRecordTime = new QLabel(QStringLiteral("00:00:00"), timePanel);
    lbRecordTime->setObjectName(QStringLiteral("lbRecordTime"));
    lbRecordTime->setGeometry(0, 0, 62, 18);
    lbRecordTime->setAlignment(Qt::AlignCenter);
    lbRecordTime->setStyleSheet(QStringLiteral("color: white; font-size: 12px;"));
    FrameAudio1 = new TFrameAudio(PnlLeft);
    FrameAudio1->setObjectName(QStringLiteral("FrameAudio1"));
    FrameAudio1->move(107, 208);

    Pnl_RD1 = Panel(PnlLeft, "Pnl_RD1", QRect(27, 241, 240, 182), CameraIdleColour);
    Pnl_RD3 = Panel(PnlLeft, "Pnl_RD3", QRect(27, 430, 240, 182), CameraIdleColour);
    m_camera1 = parts.makeCamera(Pnl_RD1, 1, [this] {
        if (!m_busy) SelectSource(Source::Camera1);
    });
    m_camera2 = parts.makeCamera(Pnl_RD3, 2, [this] {
        if (!m_busy) SelectSource(Source::Camera2);
    });
    for (const auto &[camera, number] : {std::pair{m_camera1, 1}, std::pair{m_camera2, 2}}) {
        camera.widget->setGeometry(4, 4, 232, 174);
        camera.source->SetOnCameraLost([this, number](const QString &device) { CameraLost(number, device); });
    }
}

void TMainFrm::CreateRightPanel(const TMainWindowParts &parts) {
    PnlRight = Panel(this, "PnlRight", QRect(293, 32, 1036, FormHeight - 32 - 54), Look::Body.rgb());
    Pnl_RD2 = Panel(PnlRight, "Pnl_RD2", QRect(5, 12, 806, 606), PresentationIdleColour);
    m_presentation = parts.makePresentation(*this, Pnl_RD2);
    m_presentation->PanelWidget()->setGeometry(3, 3, 800, 600);
    // Catches clicks over the presentation: a click selects it as the source.
    TransPanel1 = new QWidget(Pnl_RD2);
    TransPanel1->setObjectName(QStringLiteral("TransPanel1"));
    TransPanel1->setGeometry(3, 3, 800, 600);
    TransPanel1->setAttribute(Qt::WA_NoSystemBackground);
    TransPanel1->hide();
    if (QWidget *list = m_presentation->SlideListWidget()) {
        list->setParent(PnlRight);
        list->setGeometry(824, 0, 208, 616);
    }
    pnlPPTCauge = Panel(PnlRight, "pnlPPTCauge", QRect(234, 191, 331, 69), qRgb(255, 255, 255));
    auto *loading = new QLabel(QStringLiteral("PPT加载中..."), pnlPPTCauge);
    loading->setGeometry(12, 8, 300, 22);
    pnlPPTCauge->hide();

    pnl_PenDraw = Panel(this, "pnl_PenDraw", PnlRight->geometry().translated(0, 1), Look::Body.rgb());
    // Both are windows of their own from the start, the board above: the board then also
    // covers the slide show's window embedded in the right panel.
    PnlRight->setAttribute(Qt::WA_NativeWindow);
    pnl_PenDraw->setAttribute(Qt::WA_NativeWindow);
    m_penBoard = parts.makePenBoard(*this, pnl_PenDraw);
    // The board's photo button offers the running camera views.
    for (const TCameraView &camera : {m_camera1, m_camera2})
        if (auto *view = qobject_cast<TFrameShowCam *>(camera.widget)) m_penBoard->AddCamera(view);
}

void TMainFrm::CreateBottomBar() {
    PnlDown = Panel(this, "PnlDown", QRect(0, FormHeight - 54, FormWidth, 54), Look::BottomBar.rgb());
    FrameRecord1 = new TFrameRecord(PnlDown);
    FrameRecord1->move(0, 4);
    btnRecording = Button(PnlDown, "btnRecording", QStringLiteral("开始录制"), QRect(26, 15, 20, 20),
                          Skin::ButtonPictures(QStringLiteral("record_indicator")));
    btnRecording->setAttribute(Qt::WA_TransparentForMouseEvents);
    btnRecording->hide();
    const QStringList source = Skin::ButtonPictures(QStringLiteral("source"));
    btnPen = Button(PnlDown, "btnPen", QStringLiteral("画板"), QRect(500, 12, 90, 28), source, QStringLiteral("画板"));
    btnPPT = Button(PnlDown, "btnPPT", QStringLiteral("PPT"), QRect(591, 12, 90, 28), source, QStringLiteral("PPT"));
    btnPinP_ppt = Button(PnlDown, "btnPinP_ppt", QStringLiteral("PPT+老师"), QRect(681, 12, 90, 28), source,
                         QStringLiteral("PPT+老师"));
    btnPinp_gpy = Button(PnlDown, "btnPinp_gpy", QStringLiteral("高拍仪+老师"), QRect(771, 12, 90, 28), source,
                         QStringLiteral("高拍仪+老师"));
    ShapeFloat = new QFrame(PnlDown);
    ShapeFloat->setObjectName(QStringLiteral("ShapeFloat"));
    ShapeFloat->setGeometry(590, 11, 771 + 90 - 591 + 2, 30);
    ShapeFloat->setStyleSheet(QStringLiteral("QFrame#ShapeFloat { border: 1px solid %1; }").arg(Look::Accent.name()));
    ShapeFloat->setAttribute(Qt::WA_TransparentForMouseEvents);
    ShapeFloat->hide();
    btnMcf = Button(PnlDown, "btnMcf", QStringLiteral("麦克风"), QRect(1130, 11, 31, 32), Skin::MicrophonePictures());
    btnLeadinPPT = Button(PnlDown, "btnLeadinPPT", QStringLiteral("导入PPT"), QRect(1180, 11, 31, 32),
                          Skin::ButtonPictures(QStringLiteral("import")));
    btnHistory = Button(PnlDown, "btnHistory", QStringLiteral("历史录制"), QRect(1230, 11, 31, 32),
                        Skin::ButtonPictures(QStringLiteral("history")));
    btnSetting = Button(PnlDown, "btnSetting", QStringLiteral("设置"), QRect(1280, 11, 31, 32),
                        Skin::ButtonPictures(QStringLiteral("setting")));
    // Enabled by the first ClearBusy, once the sources are open.
    btnSetting->setEnabled(false);

    connect(btnPen, &QAbstractButton::clicked, this, [this] { SelectSource(Source::PenBoard); });
    connect(btnPPT, &QAbstractButton::clicked, this, [this] { SelectSource(Source::Presentation); });
    connect(btnPinP_ppt, &QAbstractButton::clicked, this, [this] { SelectSource(Source::PresentationWithCamera); });
    connect(btnPinp_gpy, &QAbstractButton::clicked, this, [this] { SelectSource(Source::DocumentWithCamera); });
    connect(btnMcf, &QAbstractButton::clicked, this, &TMainFrm::btnMcfClick);
    connect(btnLeadinPPT, &QAbstractButton::clicked, this, &TMainFrm::btnLeadinPPTClick);
    connect(btnHistory, &QAbstractButton::clicked, this, &TMainFrm::btnHistoryClick);
    connect(btnSetting, &QAbstractButton::clicked, this, &TMainFrm::btnSettingClick);

    VolumeForm = new TVolumeForm(this);
    VolumeForm->hide();
    VolumeForm->OnVolumeChange = [this](QObject *) { OnVolumeChange(); };
    VolumeForm->OnVolumeBelowMinimum = [this](QObject *) { OnVolumeBelowMinimum(); };
}

void TMainFrm::WatchMouse() {
    for (QWidget *widget :
         {static_cast<QWidget *>(PnlTop), static_cast<QWidget *>(Image2), static_cast<QWidget *>(PnlDown), TransPanel1,
          static_cast<QWidget *>(FramePreview1->RecordWindow1)})
        widget->installEventFilter(this);
    for (const TCameraView &camera : {m_camera1, m_camera2})
        for (QWidget *video : camera.widget->findChildren<TVideoWindow *>()) video->installEventFilter(this);
}

void TMainFrm::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_firstShow) FirstShow();
    // The board lies exactly over the right panel, centred in it.
    pnl_PenDraw->setGeometry(PnlRight->x(), PnlTop->height() + 1, PnlRight->width(), PnlRight->height());
    QWidget *board = m_penBoard->PanelWidget();
    board->move((pnl_PenDraw->width() - board->width()) / 2, (pnl_PenDraw->height() - board->height()) / 2);
    m_penBoard->InitBoard();
    if (!m_sourcesOpened) SetBusy();
}

void TMainFrm::FirstShow() {
    m_firstShow = false;
    if (const QScreen *monitor = screen()) move(CentredOn(monitor->geometry()));
    m_lastRecovery = QDateTime::currentDateTime().addSecs(5);
    m_presentation->InitPlayType(SettingIni->PPTPlayType);
    const std::optional<int> recordings = RDM ? CountRecordings(*RDM, RDM->UserGuid) : std::nullopt;
    if (recordings && *recordings <= 0) btnHistory->setEnabled(false);
    FrameAudio1->Muted = false;
    PlaceVolumeForm();
    VolumeForm->SetVolume(int(FrameRecord1->Session().GetMixLevel() * 100));
    if (SettingIni->IsFirstUse) SettingForm().AutoConfigure();
    // The teacher is known from the sign-in that showed this window.
    InfoFrame1->UpdateTexts();
    InfoFrame1->RefreshAvatar();
    m_penBoard->SetPenCursor(Skin::PenCursor());
    tmrFirstUseHint.start();
    TimeropenCapture.start();
}

void TMainFrm::OpenSourcesOnTimer() {
    SetBusy();
    try {
        OpenSources();
        if (CurrentSource() != Source::Presentation) m_presentation->PauseCapture();
    } catch (...) {
        ReportCurrentException();
    }
    m_sourcesOpened = true;
    ClearBusy();
}

bool TMainFrm::OpenSources() {
    const TSettingIni &settings = *SettingIni;
    if (settings.Mcf < 1) {
        FrameAudio1->MicEnabled = false;
        FrameAudio1->Muted = true;
    } else {
        VolumeForm->SetVolume(int(FrameRecord1->Session().GetMixLevel() * 100));
        FrameAudio1->OpenMicrophone(settings.Mcf - 1);
    }
    FramePreview1->Pipeline().OpenMainPush();
    if (!PumpingWait(1000)) return false;
    m_camera1.source->OpenCameraById(settings.Cam1Name, settings.Cam1Id, settings.Cam1 - 1, settings.Cam1Type);
    if (!PumpingWait(1000)) return false;
    m_camera2.source->OpenCameraById(settings.Cam2Name, settings.Cam2Id, settings.Cam2 - 1, settings.Cam2Type);
    if (!m_presentation->CaptureActive()) m_presentation->StartCapture();
    if (!m_penBoard->CaptureActive()) {
        m_penBoard->StartPen();
        m_penBoard->StartCapture();
    }
    m_switcher->ChooseOnOpen();
    if (!PumpingWait(500)) return false;
    BuildPreview();
    return true;
}

void TMainFrm::BuildPreview() {
    TPreviewPipeline &preview = FramePreview1->Pipeline();
    preview.SetFrameSize(SettingIni->VideoWidth, SettingIni->VideoHeight);
    const bool camera1 = m_camera1.source->CameraActive();
    const bool camera2 = m_camera2.source->CameraActive();
    if (camera1) {
        m_camera1.source->SetOnSample(Camera1Entry());
        m_camera1.source->GetConnectedMediaType(preview.Camera1MediaType);
    }
    if (camera2) {
        m_camera2.source->SetOnSample(Camera2Entry());
        m_camera2.source->GetConnectedMediaType(preview.Camera2MediaType);
    }
    m_presentation->SetOnSample(EntryOf(preview, &TPreviewPipeline::PresentationSample));
    m_presentation->GetCaptureMediaType(preview.PresentationMediaType);
    m_penBoard->SetOnSample(PenEntry());
    m_penBoard->GetCaptureMediaType(preview.PenMediaType);
    preview.PenBoardEnabled = true;
    const int source = CurrentSource();
    preview.BuildPreview(camera1, camera2, TSourceSwitcher::PipMap[source > 0 ? source : Source::PenBoard]);
}

void TMainFrm::StopCamerasAndPreview() {
    // The sources stop delivering before the preview's inputs go.
    m_camera1.source->SetOnSample(nullptr);
    m_camera2.source->SetOnSample(nullptr);
    m_camera1.source->StopCamera();
    m_camera2.source->StopCamera();
    FramePreview1->Pipeline().StopPreview();
}

void TMainFrm::CloseSources() {
    if (m_closing) return;
    m_closing = true;
    if (m_controller && m_controller->Recording()) {
        // Closing while recording (a terminate request): the file is finished and its row
        // written before anything goes.
        m_controller->Stop();
        FrameRecord1->Session().StopRecording();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    try {
        m_presentation->SetOnSample(nullptr);
        m_penBoard->SetOnSample(nullptr);
        m_presentation->ClosePPT();
        m_presentation->StopCapture();
        m_penBoard->StopCapture();
        StopCamerasAndPreview();
        FramePreview1->Pipeline().SetOnSample(nullptr);
        FramePreview1->Pipeline().CloseMainPush();
        FrameAudio1->OpenMicrophone(-1);
    } catch (const std::exception &error) {
        Notice(QStringLiteral("关闭程序出错：") + QString::fromUtf8(error.what()));
    }
}

void TMainFrm::RecoverPreview() {
    tmrPreviewError.stop();
    if (m_recoveryBusy || m_closing || !m_sourcesOpened) return;
    // A rebuild while busy would run inside the opening of the sources, and one while
    // recording would shift the sound against the picture: both wait.
    if (m_busy || IsRecording()) {
        m_recoveryPending = true;
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    if (m_lastRecovery.msecsTo(now) <= RecoveryThrottleMs) return;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (primary && x() > primary->geometry().width() - 15) {
        m_lastRecovery = now;
        m_recoveryBusy = true;
        ShowMessageBox(QStringLiteral("请不要把程序拖到副显示器，\r\n以免影响录制效果。"));
        m_recoveryBusy = false;
        move(std::max(0, (primary->geometry().width() - width()) / 2), y());
    }
    m_lastRecovery = QDateTime::currentDateTime();
    SetBusy();
    try {
        BlockingSleep(1000);
        StopCamerasAndPreview();
        BlockingSleep(1000);
        const TSettingIni &settings = *SettingIni;
        m_camera1.source->OpenCameraById(settings.Cam1Name, settings.Cam1Id, settings.Cam1 - 1, settings.Cam1Type);
        m_camera2.source->OpenCameraById(settings.Cam2Name, settings.Cam2Id, settings.Cam2 - 1, settings.Cam2Type);
        BuildPreview();
    } catch (...) {
        ReportCurrentException();
    }
    m_lastRecovery = QDateTime::currentDateTime();
    ClearBusy();
}

void TMainFrm::SetBusy() {
    m_busy = true;
    for (QAbstractButton *button :
         {btnSetting, btnLeadinPPT, btnHistory, btnPPT, btnPinP_ppt, btnPinp_gpy, btnPen, FrameRecord1->btnStart})
        button->setEnabled(false);
    if (!QApplication::overrideCursor()) QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TMainFrm::ClearBusy() {
    m_busy = false;
    for (QAbstractButton *button : {btnSetting, btnLeadinPPT, btnHistory, btnPPT, btnPinP_ppt, btnPinp_gpy, btnPen})
        button->setEnabled(true);
    FrameRecord1->btnStart->setEnabled(!IsRecording());
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    if (m_recoveryPending && !IsRecording()) {
        m_recoveryPending = false;
        tmrPreviewError.start();
    }
}

bool TMainFrm::IsRecording() const { return FrameRecord1->Session().Recording(); }

void TMainFrm::SelectSource(int value) { m_switcher->SelectSource(value); }

QWidget *TMainFrm::LoadingPanel() { return pnlPPTCauge; }

void TMainFrm::ShowTransPanel(bool visible) {
    TransPanel1->setVisible(visible);
    if (visible) TransPanel1->raise();
}

QWidget *TMainFrm::PresentationArea() { return Pnl_RD2; }

void TMainFrm::PresentationWindowEmbedded() {
    if (pnl_PenDraw->isVisible()) pnl_PenDraw->raise();
}

bool TMainFrm::PresentationAreaOnView() const { return ShapeFloat->isVisible(); }

void TMainFrm::ShowPenBoardPanel() {
    pnl_PenDraw->show();
    pnl_PenDraw->raise();
    TransPanel1->hide();
    ShapeFloat->hide();
}

void TMainFrm::ShowPresentationArea() {
    pnl_PenDraw->hide();
    ShapeFloat->show();
    if (m_presentation->SourceAvailable()) {
        PumpingWait(100);
        ShowTransPanel(true);
    }
}

void TMainFrm::MarkSource(int value, bool marked) {
    switch (value) {
    case Source::Camera1:
        SetPanelColour(Pnl_RD1, marked ? SelectedColour : CameraIdleColour);
        break;
    case Source::Camera2:
        SetPanelColour(Pnl_RD3, marked ? SelectedColour : CameraIdleColour);
        break;
    case Source::Presentation:
        SetPanelColour(Pnl_RD2, marked ? SelectedColour : PresentationIdleColour);
        ToggleButtonLook(btnPPT, marked);
        break;
    case Source::PresentationWithCamera:
        ToggleButtonLook(btnPinP_ppt, marked);
        break;
    case Source::DocumentWithCamera:
        ToggleButtonLook(btnPinp_gpy, marked);
        break;
    case Source::PenBoard:
        ToggleButtonLook(btnPen, marked);
        break;
    default:
        break;
    }
}

void TMainFrm::PostPresentationFocus() { QCoreApplication::postEvent(this, new QEvent(Messages::PresentationFocus)); }

void TMainFrm::SourceAttached() { m_controller->SourceChanged(); }

void TMainFrm::Sleep(int ms) { BlockingSleep(ms); }

TSampleGrabberEx::TSampleEvent TMainFrm::Camera1Entry() {
    return EntryOf(FramePreview1->Pipeline(), &TPreviewPipeline::Cam1Sample);
}

TSampleGrabberEx::TSampleEvent TMainFrm::Camera2Entry() {
    return EntryOf(FramePreview1->Pipeline(), &TPreviewPipeline::Cam2Sample);
}

TSampleGrabberEx::TSampleEvent TMainFrm::PenEntry() {
    return EntryOf(FramePreview1->Pipeline(), &TPreviewPipeline::PenSample);
}

bool TMainFrm::PreviewActive() const { return FramePreview1->Pipeline().PreviewActive(); }

void TMainFrm::SetLayoutMode(int mode) { FramePreview1->Pipeline().SetLayoutMode(mode); }

void TMainFrm::AttachToPreview() {
    TPreviewPipeline &preview = FramePreview1->Pipeline();
    TRecordingSession &session = FrameRecord1->Session();
    preview.GetConnectedMediaType(session.VideoMediaType);
    preview.SetOnSample([&session](TSampleGrabberEx *sender, IMediaSample *sample, double time) {
        session.FrameSample(sender, sample, time);
    });
}

int TMainFrm::StartRecording(const QString &path, bool withAudio) {
    return FrameRecord1->Session().StartRecording(path, withAudio);
}

void TMainFrm::StopRecording(std::function<void(bool fileKept)> finished) {
    m_stopsFinishing.push_back(std::move(finished));
    FrameRecord1->Session().StopRecordingAsync();
}

void TMainFrm::RecordingStopped(bool fileKept) {
    if (m_stopsFinishing.empty()) return;
    const auto finished = std::move(m_stopsFinishing.front());
    m_stopsFinishing.pop_front();
    finished(fileKept);
}

void TMainFrm::RecordingFailed(const QString &reason) {
    // The pipeline already stops itself; the window goes back to idle and says why.
    m_controller->Stop();
    ShowMessageBox(reason);
}

void TMainFrm::CameraLost(int camera, const QString &device) {
    // A recording goes on with the other sources; the lost camera's place turns black rather
    // than holding its last picture.
    FramePreview1->Pipeline().CameraLost(camera);
    Notice(QStringLiteral("摄像头已断开: %1%2").arg(device, IsRecording() ? QStringLiteral("，录制继续") : QString()));
    ShowMsn(IsRecording() ? QStringLiteral("摄像头“%1”已断开，录制继续。").arg(device)
                          : QStringLiteral("摄像头“%1”已断开。").arg(device),
            1);
}

void TMainFrm::btnMcfClick() {
    if (VolumeForm->isVisible()) return;
    if (!FrameAudio1->MicEnabled) {
        ShowMessageBox(QStringLiteral("未选择麦克风，请点击设置按钮进行选择！"));
        return;
    }
    // The click that closed the pop-up by taking its focus must not open it again.
    if (VolumeForm->HiddenAt.isValid() && VolumeForm->HiddenAt.msecsTo(QDateTime::currentDateTime()) < 1000 / 3) return;
    PlaceVolumeForm();
    VolumeForm->show();
    VolumeForm->raise();
    VolumeForm->setFocus();
}

void TMainFrm::PlaceVolumeForm() {
    VolumeForm->move(PnlDown->x() + btnMcf->x(), PnlDown->y() + btnMcf->y() - VolumeForm->height() - 2);
}

void TMainFrm::SetMicrophoneLook(bool muted) {
    auto *button = static_cast<TImageButton *>(btnMcf);
    if (muted) button->SetPictureIndices(MutedNormalPicture, MutedNormalPicture + 1, MutedNormalPicture + 2);
    else button->SetPictureIndices(0, 1, 2);
}

bool TMainFrm::MicrophoneLooksMuted() const {
    return static_cast<TImageButton *>(btnMcf)->NormalIndex() == MutedNormalPicture;
}

void TMainFrm::OnVolumeChange() {
    const double level = VolumeForm->Volume / 100.0;
    TRecordingSession &session = FrameRecord1->Session();
    const bool mutedLook = MicrophoneLooksMuted();
    if (level <= 0.001) {
        FrameAudio1->Muted = true;
        if (!mutedLook) {
            session.SetMixLevel(0);
            SetMicrophoneLook(true);
        }
        return;
    }
    session.SetMixLevel(level);
    if (mutedLook) {
        FrameAudio1->Muted = false;
        SetMicrophoneLook(false);
    }
}

void TMainFrm::OnVolumeBelowMinimum() {
    if (MicrophoneLooksMuted()) return;
    FrameRecord1->Session().SetMixLevel(0);
    SetMicrophoneLook(true);
}

TSettingFrm &TMainFrm::SettingForm() {
    if (!m_settingForm) {
        m_settingForm = std::make_unique<TSettingFrm>(*SettingIni, this);
        m_settingForm->SetSlideShowAvailable(m_presentation->SlideShowAvailable());
    }
    return *m_settingForm;
}

void TMainFrm::btnSettingClick() {
    if (IsRecording()) {
        ShowMessageBox(GuardText);
        return;
    }
    SetBusy();
    try {
        if (SettingForm().Execute()) {
            if (SettingForm().DevicesChanged()) {
                StopCamerasAndPreview();
                if (PumpingWait(3000)) OpenSources();
            }
            const int playType = SettingIni->PPTPlayType;
            if (playType != m_presentation->PlayType() && playType == 0) tmrPreviewError.start();
            m_presentation->SetPlayType(playType);
        }
    } catch (...) {
        ClearBusy();
        throw;
    }
    ClearBusy();
}

void TMainFrm::btnHistoryClick() {
    if (IsRecording()) {
        ShowMsn(GuardText, 1);
        return;
    }
    if (!m_historyForm) m_historyForm = std::make_unique<THistoryFrm>(*RDM, *SettingIni, this);
    m_historyForm->setProperty("tag", 0);
    m_historyForm->exec();
}

void TMainFrm::btnInfoMouseDown() {
    auto *button = static_cast<TImageButton *>(btnInfo);
    const bool show = !InfoFrame1->isVisible();
    InfoFrame1->setVisible(show);
    if (show) InfoFrame1->raise();
    button->SetPictureIndices(show ? 2 : 0, show ? 2 : 1, 2);
}

void TMainFrm::btnUpLoadClick() {
    if (IsRecording()) {
        ShowMsn(GuardText, 1);
        return;
    }
    m_controller->SaveForUpload();
}

void TMainFrm::btnLeadinPPTClick() {
    if (m_busy) return;
    m_presentation->Import();
}

void TMainFrm::btnExitClick() {
    if (IsRecording()) {
        ShowMessageBox(QStringLiteral("        程序正在录制中...        \r\n\r\n        请先停止录制再退出.        "));
        return;
    }
    if (!btnSetting->isEnabled()) return;
    showMinimized();
    close();
}

void TMainFrm::ToggleFullScreen(QWidget *videoWindow) {
    if (IsRecording()) return;
    const bool fullScreen = videoWindow->isWindow();
    if (!fullScreen) {
        videoWindow->setProperty("homeParent", QVariant::fromValue<QObject *>(videoWindow->parentWidget()));
        videoWindow->setProperty("homeGeometry", videoWindow->geometry());
        videoWindow->setParent(nullptr, Qt::Window);
        videoWindow->showFullScreen();
    } else {
        auto *home = qobject_cast<QWidget *>(videoWindow->property("homeParent").value<QObject *>());
        videoWindow->setParent(home);
        videoWindow->setGeometry(videoWindow->property("homeGeometry").toRect());
        videoWindow->show();
    }
    m_presentation->NotifyFullScreen(!fullScreen);
}

bool TMainFrm::event(QEvent *event) {
    if (event->type() == Messages::PresentationFocus) {
        // The show takes the keys itself (Page Down, arrows, Home, End) once it has the focus.
        if (SettingIni->PPTPlayType == 0 && SettingIni->IsUseOffice) {
            activateWindow();
            m_presentation->FocusSlideShow();
        }
        return true;
    }
    return QWidget::event(event);
}

bool TMainFrm::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (watched == TransPanel1 && type == QEvent::MouseButtonRelease) {
        SelectSource(Source::Presentation);
        return true;
    }
    if (type == QEvent::MouseButtonDblClick && dynamic_cast<TVideoWindow *>(watched)) {
        ToggleFullScreen(static_cast<QWidget *>(watched));
        return true;
    }
    if (watched == Image2 && type == QEvent::MouseButtonRelease) {
        QDesktopServices::openUrl(QUrl(QStringLiteral("https://www.tellwick.example/")));
        return false;
    }
    const bool dragPart = watched == PnlTop || watched == Image2 || watched == PnlDown;
    // The window moves by its bars, but not while the volume pop-up is open.
    if (dragPart && !VolumeForm->isVisible()) {
        auto *part = static_cast<QWidget *>(watched);
        if (type == QEvent::MouseButtonPress) return m_drag.Press(part, static_cast<QMouseEvent *>(event));
        if (type == QEvent::MouseMove) return m_drag.Move(part, static_cast<QMouseEvent *>(event));
        if (type == QEvent::MouseButtonRelease) m_drag.Release();
    }
    return QWidget::eventFilter(watched, event);
}

bool TMainFrm::PresentationRecorded() const {
    const int source = CurrentSource();
    return source == Source::Presentation || source == Source::PresentationWithCamera;
}

void TMainFrm::keyReleaseEvent(QKeyEvent *event) {
    // X11 repeats releases while a key is held: one page a press.
    if (PresentationRecorded() && !event->isAutoRepeat()) m_presentation->HandlePageKey(event->key());
    QWidget::keyReleaseEvent(event);
}

void TMainFrm::wheelEvent(QWheelEvent *event) {
    // The presentation drops events within 200 ms of the last, adds up touchpad deltas and
    // pages only while the pointer is over it.
    if (PresentationRecorded()) m_presentation->HandleWheel(event->angleDelta().y());
}

void TMainFrm::closeEvent(QCloseEvent *event) {
    if (IsRecording()) {
        event->ignore();
        return;
    }
    CloseSources();
    QWidget::closeEvent(event);
    if (event->isAccepted()) emit Closed();
}
