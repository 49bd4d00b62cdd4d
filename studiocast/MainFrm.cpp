/*
 * Builds and runs the main working window. The constructor lays out the title bar, the left panel
 * (output preview, record timer, two camera panels), the right panel (presentation area with the
 * pen board panel over it) and the bottom bar, then creates the lesson session, microphone control
 * and recording controller that the buttons drive. The window is both the TMainWindowHost the
 * sources call back into and the TLessonView the session uses to show and mark sources. Sources
 * open from a single-shot timer started on the first show; SetBusy disables the tool and source
 * buttons around each long step and ClearBusy restores them. Preview recovery and closing both
 * yield to recording: a recovery asked for while busy or recording is kept pending and rerun by a
 * timer, and a close while recording is refused.
 */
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
#include "app/Termination.h"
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
#include "studiocast/BarParts.h"
#include "studiocast/MicrophoneControl.h"
#include "studiocast/TitleBar.h"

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
// Frame colour of a panel whose source is marked; the idle colours below restore the frame when
// the mark is cleared.
const QRgb SelectedColour = Look::Accent.rgb();
const QRgb CameraIdleColour = Look::CameraFrame.rgb();
constexpr QRgb PresentationIdleColour = qRgb(255, 255, 255);
// Shown when settings, history or upload are asked for while recording.
const QString GuardText = QStringLiteral("录制中无法进行该操作！");
// Offset of the preview frame inside the left panel.
constexpr int PreviewFrameLeft = 19;
constexpr int PreviewFrameTop = 14;

// A source button shows picture 2 while its source is recorded.
void ToggleButtonLook(QAbstractButton *button, bool marked) {
    // The cast is unchecked, so callers must pass a TImageButton; MarkSource passes only the four
    // source buttons.
    auto *image = static_cast<TImageButton *>(button);
    // Marked: all three picture indices are 2; unmarked: the indices go back to 0, 1, 2.
    if (marked) image->SetPictureIndices(2, 2, 2);
    else image->SetPictureIndices(0, 1, 2);
}

// Left and top that centre the window on its monitor, leaving room for a 40-pixel task bar.
QPoint CentredOn(const QRect &monitor) {
    // Worked case: a 1920x1080 monitor at (0,0) gives x = (1920-1329)/2 = 295 and y =
    // (1080-40-711)/2 = 164. A monitor smaller than the window gives 0 on that axis, so the
    // top-left corner stays on the monitor.
    return monitor.topLeft() + QPoint(std::max(0, (monitor.width() - TMainFrm::FormWidth) / 2),
                                      std::max(0, (monitor.height() - 40 - TMainFrm::FormHeight) / 2));
}

}  // namespace

// The order of the Create calls matters. CreateSession dereferences the sources and frames the
// panels make, and WatchMouse installs filters on widgets they create.
TMainFrm::TMainFrm(TRDM &dataModule, TTeacher &teacher, const TMainWindowParts &parts, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_dataModule(dataModule),
      m_settings(dataModule.Settings()) {
    // The object name matches the style sheet selector, so only the window itself gets that
    // background and its children do not.
    setObjectName(QStringLiteral("MainFrm"));
    setWindowTitle(QStringLiteral("Tellwick"));
    setFixedSize(FormWidth, FormHeight);
    setStyleSheet(QStringLiteral("QWidget#MainFrm { background-color: rgb(240, 242, 245); }"));
    // The pen board is always one of the sources.
    m_settings.RecordMode = 1;

    CreateTitleBar(teacher);
    CreateLeftPanel(parts);
    CreateRightPanel(parts);
    CreateBottomBar();
    WatchMouse();
    CreateSession();
    // Fires once, OpenSourcesDelayMs (2000 ms) after FirstShow starts it, so the window is drawn
    // before the slow opening of the sources.
    TimeropenCapture.setSingleShot(true);
    TimeropenCapture.setInterval(OpenSourcesDelayMs);
    connect(&TimeropenCapture, &QTimer::timeout, this, &TMainFrm::OpenSourcesOnTimer);
    // Runs a rebuild 3 s after a request. RecoverPreview stops this timer on entry, so several
    // starts in a row give one run.
    tmrPreviewError.setSingleShot(true);
    tmrPreviewError.setInterval(3000);
    connect(&tmrPreviewError, &QTimer::timeout, this, &TMainFrm::RecoverPreview);
    tmrFirstUseHint.setSingleShot(true);
    tmrFirstUseHint.setInterval(200);
    connect(&tmrFirstUseHint, &QTimer::timeout, this, [this] {
        // The flag is read when the timer fires and cleared after the guide is shown, so the guide
        // appears only once.
        if (!m_settings.IsFirstUse) return;
        // The window owns the guide; a click hides it.
        auto *guide = new TWarnningForm(this);
        guide->show();
        guide->raise();
        m_settings.IsFirstUse = false;
    });
}

// Stops the sources before the members and child widgets are destroyed. CloseSources returns at
// once if closeEvent has already closed the session.
TMainFrm::~TMainFrm() { CloseSources(); }

// Builds the session over the four sources and the preview's record window, then the microphone
// control and the controller on top of that session.
void TMainFrm::CreateSession() {
    // Dereferences the camera sources that makeCamera returned, so both must be non-null here.
    const TLessonSources sources{*m_camera1.source, *m_camera2.source, *m_presentation, *m_penBoard};
    // The window passes itself as the view through its private base, so the session calls back
    // into MarkSource, ShowPenBoardPanel and the other view methods.
    m_session = std::make_unique<TLessonSession>(m_settings, sources, static_cast<TLessonView &>(*this),
                                                 FramePreview1->RecordWindow1);
    // The controller receives the buttons and labels it enables and updates during recording.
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
    // The cover image of a recording is a CoverWidth x CoverHeight region of the record window,
    // starting at (3,3).
    environment.grabCover = [this] {
        return FramePreview1->RecordWindow1
            ->grab(QRect(3, 3, TRecordingController::CoverWidth, TRecordingController::CoverHeight))
            .toImage();
    };
    // Opens a finished file with the desktop's default handler.
    environment.openFile = [](const QString &file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(file)); };
    m_microphone = std::make_unique<TMicrophoneControl>(*btnMcf, *VolumeForm, *FrameAudio1, *m_session, this);
    m_controller =
        std::make_unique<TRecordingController>(m_settings, m_dataModule, *m_session, controls, environment, this);
    // A recovery that was deferred because of recording starts its 3 s timer when recording ends;
    // ClearBusy does the same when the busy state ends.
    connect(m_controller.get(), &TRecordingController::RecordingChanged, this, [this](bool recording) {
        if (!recording && m_recoveryPending) {
            m_recoveryPending = false;
            tmrPreviewError.start();
        }
    });
    // Start, stop and playback go straight to the controller, with no guard in the window.
    connect(FrameRecord1->btnStart, &QAbstractButton::clicked, m_controller.get(), &TRecordingController::Start);
    connect(FrameRecord1->btnStop, &QAbstractButton::clicked, m_controller.get(), &TRecordingController::Stop);
    connect(FrameRecord1->btnPlayBack, &QAbstractButton::clicked, m_controller.get(), &TRecordingController::PlayBack);

    // The pipelines report from their own threads; the window shows it here.
    TRecordingSession &recording = m_session->Recording();
    connect(&recording, &TRecordingSession::RecordingFailed, this, &TMainFrm::RecordingFailed);
    // Warnings appear as a passing message, whereas failures go through RecordingFailed and a
    // message box.
    connect(&recording, &TRecordingSession::RecordingWarning, this, [](const QString &text) { ShowMsn(text, 1); });
    // Only the device name is used; the first argument is ignored.
    connect(m_session.get(), &TLessonSession::CameraLost, this,
            [this](int, const QString &device) { CameraLost(device); });
    // A stalled source is reported on a streaming thread; the recovery runs here.
    connect(&m_session->Preview(), &TPreviewPipeline::SourceStalled, this, &TMainFrm::RecoverPreview,
            Qt::QueuedConnection);
}

// The upload button starts hidden and disabled; the controller receives it in CreateSession.
void TMainFrm::CreateTitleBar(TTeacher &teacher) {
    PnlTop = new TTitleBar(FormWidth, teacher, this);
    btnUpLoad = BarButton(this, "btnUpLoad", QStringLiteral("上传"), QRect(952, 13, 100, 40),
                          Skin::ButtonPictures(QStringLiteral("dialog_ok")), QStringLiteral("上传"));
    btnUpLoad->hide();
    btnUpLoad->setEnabled(false);
    connect(PnlTop->btnMin, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    // Close goes through btnExitClick, which refuses while recording or before the sources are
    // open, instead of closing directly.
    connect(PnlTop->btnClose, &QAbstractButton::clicked, this, &TMainFrm::btnExitClick);
    connect(btnUpLoad, &QAbstractButton::clicked, this, &TMainFrm::btnUpLoadClick);
}

// The panel is 711 - 32 - 54 = 625 pixels high, filling the space between the 32-pixel title bar
// and the 54-pixel bottom bar.
void TMainFrm::CreateLeftPanel(const TMainWindowParts &parts) {
    PnlLeft = ColouredPanel(this, "PnlLeft", QRect(0, 32, 293, FormHeight - 32 - 54), Look::Body.rgb());
    FramePreview1 = new TFramePreview(PnlLeft);
    FramePreview1->move(PreviewFrameLeft, PreviewFrameTop);

    auto *timePanel = ColouredPanel(PnlLeft, "pnlRecordTime", QRect(210, 211, 62, 18), qRgb(54, 54, 54));
    lbRecordTime = new QLabel(QStringLiteral("00:00:00"), timePanel);
    lbRecordTime->setObjectName(QStringLiteral("lbRecordTime"));
    lbRecordTime->setGeometry(0, 0, 62, 18);
    lbRecordTime->setAlignment(Qt::AlignCenter);
    lbRecordTime->setStyleSheet(QStringLiteral("color: white; font-size: 12px;"));
    FrameAudio1 = new TFrameAudio(PnlLeft);
    FrameAudio1->setObjectName(QStringLiteral("FrameAudio1"));
    FrameAudio1->move(107, 208);

    // Each camera panel is 240x182 and its view sits 4 pixels in (232x174), so the panel colour
    // shows as a 4-pixel frame that MarkSource recolours.
    Pnl_RD1 = ColouredPanel(PnlLeft, "Pnl_RD1", QRect(27, 241, 240, 182), CameraIdleColour);
    Pnl_RD3 = ColouredPanel(PnlLeft, "Pnl_RD3", QRect(27, 430, 240, 182), CameraIdleColour);
    // Clicks are ignored while busy, so no source switch can run during opening or recovery.
    m_camera1 = parts.makeCamera(Pnl_RD1, 1, [this] {
        if (!m_busy) SelectSource(SourceId::Camera1);
    });
    m_camera2 = parts.makeCamera(Pnl_RD3, 2, [this] {
        if (!m_busy) SelectSource(SourceId::Camera2);
    });
    for (const TCameraView &camera : {m_camera1, m_camera2}) camera.widget->setGeometry(4, 4, 232, 174);
}

// Starts at x 293, where the left panel ends; 293 + 1036 = 1329, which is FormWidth.
void TMainFrm::CreateRightPanel(const TMainWindowParts &parts) {
    PnlRight = ColouredPanel(this, "PnlRight", QRect(293, 32, 1036, FormHeight - 32 - 54), Look::Body.rgb());
    // A 806x606 panel holding the 800x600 presentation at (3,3), leaving a 3-pixel frame that
    // MarkSource recolours.
    Pnl_RD2 = ColouredPanel(PnlRight, "Pnl_RD2", QRect(5, 12, 806, 606), PresentationIdleColour);
    m_presentation = parts.makePresentation(*this, Pnl_RD2);
    m_presentation->PanelWidget()->setGeometry(3, 3, 800, 600);
    // Catches clicks over the presentation: a click selects it as the source.
    TransPanel1 = new QWidget(Pnl_RD2);
    TransPanel1->setObjectName(QStringLiteral("TransPanel1"));
    TransPanel1->setGeometry(3, 3, 800, 600);
    TransPanel1->setAttribute(Qt::WA_NoSystemBackground);
    TransPanel1->hide();
    // If the presentation has a slide list, the list moves into the right panel beside the
    // presentation area, at x 824.
    if (QWidget *list = m_presentation->SlideListWidget()) {
        list->setParent(PnlRight);
        list->setGeometry(824, 0, 208, 616);
    }
    // Returned by LoadingPanel for the presentation source to show and hide.
    pnlPPTCauge = ColouredPanel(PnlRight, "pnlPPTCauge", QRect(234, 191, 331, 69), qRgb(255, 255, 255));
    auto *loading = new QLabel(QStringLiteral("PPT加载中..."), pnlPPTCauge);
    loading->setGeometry(12, 8, 300, 22);
    pnlPPTCauge->hide();

    // A sibling of PnlRight on the window rather than its child, one pixel lower; showEvent sets
    // its final place.
    pnl_PenDraw = ColouredPanel(this, "pnl_PenDraw", PnlRight->geometry().translated(0, 1), Look::Body.rgb());
    // Both are windows of their own from the start, the board above: the board then also
    // covers the slide show's window embedded in the right panel.
    PnlRight->setAttribute(Qt::WA_NativeWindow);
    pnl_PenDraw->setAttribute(Qt::WA_NativeWindow);
    m_penBoard = parts.makePenBoard(*this, pnl_PenDraw);
    // The board's photo button offers the running camera views.
    for (const TCameraView &camera : {m_camera1, m_camera2})
        if (auto *view = qobject_cast<TFrameShowCam *>(camera.widget)) m_penBoard->AddCamera(view);
}

// The bottom 54 pixels of the window, under both panels.
void TMainFrm::CreateBottomBar() {
    PnlDown = ColouredPanel(this, "PnlDown", QRect(0, FormHeight - 54, FormWidth, 54), Look::BottomBar.rgb());
    FrameRecord1 = new TFrameRecord(PnlDown);
    FrameRecord1->move(0, 4);
    btnRecording = BarButton(PnlDown, "btnRecording", QStringLiteral("开始录制"), QRect(26, 15, 20, 20),
                             Skin::ButtonPictures(QStringLiteral("record_indicator")));
    // An indicator only: it takes no mouse events and starts hidden.
    btnRecording->setAttribute(Qt::WA_TransparentForMouseEvents);
    btnRecording->hide();
    // The four source buttons share one picture set; MarkSource switches their picture indices.
    const QStringList source = Skin::ButtonPictures(QStringLiteral("source"));
    btnPen =
        BarButton(PnlDown, "btnPen", QStringLiteral("画板"), QRect(500, 12, 90, 28), source, QStringLiteral("画板"));
    btnPPT = BarButton(PnlDown, "btnPPT", QStringLiteral("PPT"), QRect(591, 12, 90, 28), source, QStringLiteral("PPT"));
    btnPinP_ppt = BarButton(PnlDown, "btnPinP_ppt", QStringLiteral("PPT+老师"), QRect(681, 12, 90, 28), source,
                            QStringLiteral("PPT+老师"));
    btnPinp_gpy = BarButton(PnlDown, "btnPinp_gpy", QStringLiteral("高拍仪+老师"), QRect(771, 12, 90, 28), source,
                            QStringLiteral("高拍仪+老师"));
    ShapeFloat = new QFrame(PnlDown);
    ShapeFloat->setObjectName(QStringLiteral("ShapeFloat"));
    // Width 771 + 90 - 591 + 2 = 272, so the frame runs from x 590 to 862 and encloses btnPPT,
    // btnPinP_ppt and btnPinp_gpy (which ends at 861). Its visibility also tells
    // PresentationAreaOnView whether the presentation area is showing.
    ShapeFloat->setGeometry(590, 11, 771 + 90 - 591 + 2, 30);
    ShapeFloat->setStyleSheet(QStringLiteral("QFrame#ShapeFloat { border: 1px solid %1; }").arg(Look::Accent.name()));
    ShapeFloat->setAttribute(Qt::WA_TransparentForMouseEvents);
    ShapeFloat->hide();
    btnMcf =
        BarButton(PnlDown, "btnMcf", QStringLiteral("麦克风"), QRect(1130, 11, 31, 32), Skin::MicrophonePictures());
    btnLeadinPPT = BarButton(PnlDown, "btnLeadinPPT", QStringLiteral("导入PPT"), QRect(1180, 11, 31, 32),
                             Skin::ButtonPictures(QStringLiteral("import")));
    btnHistory = BarButton(PnlDown, "btnHistory", QStringLiteral("历史录制"), QRect(1230, 11, 31, 32),
                           Skin::ButtonPictures(QStringLiteral("history")));
    btnSetting = BarButton(PnlDown, "btnSetting", QStringLiteral("设置"), QRect(1280, 11, 31, 32),
                           Skin::ButtonPictures(QStringLiteral("setting")));
    // Enabled by the first ClearBusy, once the sources are open.
    btnSetting->setEnabled(false);

    // Unlike the camera clicks, these have no m_busy check; SetBusy disables the buttons
    // themselves instead.
    connect(btnPen, &QAbstractButton::clicked, this, [this] { SelectSource(SourceId::PenBoard); });
    connect(btnPPT, &QAbstractButton::clicked, this, [this] { SelectSource(SourceId::Presentation); });
    connect(btnPinP_ppt, &QAbstractButton::clicked, this, [this] { SelectSource(SourceId::PresentationWithCamera); });
    connect(btnPinp_gpy, &QAbstractButton::clicked, this, [this] { SelectSource(SourceId::DocumentWithCamera); });
    connect(btnLeadinPPT, &QAbstractButton::clicked, this, &TMainFrm::btnLeadinPPTClick);
    connect(btnHistory, &QAbstractButton::clicked, this, &TMainFrm::btnHistoryClick);
    connect(btnSetting, &QAbstractButton::clicked, this, &TMainFrm::btnSettingClick);

    VolumeForm = new TVolumeForm(this);
    VolumeForm->hide();
}

// The bars and the title image are watched for dragging, TransPanel1 for clicks, and the record
// window and camera video windows for double-clicks.
void TMainFrm::WatchMouse() {
    for (QWidget *widget :
         {static_cast<QWidget *>(PnlTop), static_cast<QWidget *>(PnlTop->Image2), static_cast<QWidget *>(PnlDown),
          TransPanel1, static_cast<QWidget *>(FramePreview1->RecordWindow1)})
        widget->installEventFilter(this);
    // Only video windows that exist at this point are watched; any created later get no filter.
    for (const TCameraView &camera : {m_camera1, m_camera2})
        for (QWidget *video : camera.widget->findChildren<TVideoWindow *>()) video->installEventFilter(this);
}

// Runs on every show, not only the first, so the board is placed and InitBoard is called each time
// the window appears.
void TMainFrm::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_firstShow) FirstShow();
    // The board lies exactly over the right panel, centred in it.
    pnl_PenDraw->setGeometry(PnlRight->x(), PnlTop->height() + 1, PnlRight->width(), PnlRight->height());
    QWidget *board = m_penBoard->PanelWidget();
    board->move((pnl_PenDraw->width() - board->width()) / 2, (pnl_PenDraw->height() - board->height()) / 2);
    m_penBoard->InitBoard();
    // Until the timer has opened the sources, every show keeps the buttons disabled.
    if (!m_sourcesOpened) SetBusy();
}

void TMainFrm::FirstShow() {
    m_firstShow = false;
    if (const QScreen *monitor = screen()) move(CentredOn(monitor->geometry()));
    // Puts the last recovery 5 s in the future. With the 3000 ms throttle, no recovery runs until
    // more than 8 s after the first show.
    m_lastRecovery = QDateTime::currentDateTime().addSecs(5);
    m_presentation->InitPlayType(m_settings.PPTPlayType);
    // The history button is disabled only when the count is known and at most zero; a failed count
    // (empty optional) leaves it enabled.
    const std::optional<int> recordings = CountRecordings(m_dataModule, m_dataModule.UserGuid);
    if (recordings && *recordings <= 0) btnHistory->setEnabled(false);
    FrameAudio1->Muted = false;
    m_microphone->PlacePopUp();
    m_microphone->ShowDeviceLevel();
    // Creates the settings form, if it does not exist yet, and lets it configure the devices on
    // first use.
    if (m_settings.IsFirstUse) SettingForm().AutoConfigure();
    // The teacher is known from the sign-in that showed this window.
    PnlTop->InfoFrame1->UpdateTexts();
    PnlTop->InfoFrame1->RefreshAvatar();
    m_penBoard->SetPenCursor(Skin::PenCursor());
    tmrFirstUseHint.start();
    TimeropenCapture.start();
}

// Any exception from opening is reported, not rethrown. m_sourcesOpened is set even after a
// failure, so recovery and closing are not blocked, and ClearBusy enables btnSetting, which
// btnExitClick checks.
void TMainFrm::OpenSourcesOnTimer() {
    SetBusy();
    try {
        OpenSources();
        // Presentation capture is paused unless the plain presentation is current, so
        // PresentationWithCamera also pauses it here.
        if (CurrentSource() != SourceId::Presentation) m_presentation->PauseCapture();
    } catch (...) {
        ReportCurrentException();
    }
    m_sourcesOpened = true;
    ClearBusy();
}

// The callers in this file ignore the result.
bool TMainFrm::OpenSources() { return m_session->OpenSources(); }

void TMainFrm::CloseSources() {
    // Returns at once after a first close, so the destructor that follows closeEvent does nothing
    // more.
    if (m_session->Closed()) return;
    // Closing while recording (a terminate request) or while a stopped recording is being
    // saved: the file is finished and its row written before anything goes.
    if (m_controller->Recording()) m_controller->Stop();
    if (m_session->Finishing()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ShowMsn(QStringLiteral("正在保存录制的视频，请稍候..."), 0);
        // Events are processed without user input, so the message and cursor are painted before
        // the blocking finish.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        m_session->FinishRecordings();
        QApplication::restoreOverrideCursor();
    }
    m_session->CloseSources();
}

void TMainFrm::RecoverPreview() {
    // Stopping the timer first means a pending timeout cannot start a second rebuild after this
    // one.
    tmrPreviewError.stop();
    // m_recoveryBusy blocks re-entry while the message box below runs its own event loop.
    if (m_recoveryBusy || m_session->Closed() || !m_sourcesOpened) return;
    // A rebuild while busy would run inside the opening of the sources, and one while
    // recording would shift the sound against the picture: both wait.
    if (m_busy || IsRecording()) {
        m_recoveryPending = true;
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // Throttle: with the last recovery at t, a request at t + 2.5 s is dropped, not made pending,
    // and one at t + 3.001 s runs.
    if (m_lastRecovery.msecsTo(now) <= RecoveryThrottleMs) return;
    const QScreen *primary = QGuiApplication::primaryScreen();
    // Fires when the left edge is within 15 pixels of the primary screen's right edge or past it.
    // On a 1920-wide primary, x = 1910 triggers it, and the window moves to x = (1920 - 1329)/2 =
    // 295.
    if (primary && x() > primary->geometry().width() - 15) {
        m_lastRecovery = now;
        m_recoveryBusy = true;
        ShowMessageBox(QStringLiteral("请不要把程序拖到副显示器，\r\n以免影响录制效果。"));
        m_recoveryBusy = false;
        move(std::max(0, (primary->geometry().width() - width()) / 2), y());
    }
    // The time is stamped before and after the rebuild, so the throttle counts from whichever is
    // later, even if the rebuild throws.
    m_lastRecovery = QDateTime::currentDateTime();
    SetBusy();
    try {
        m_session->RestartCameras();
    } catch (...) {
        ReportCurrentException();
    }
    m_lastRecovery = QDateTime::currentDateTime();
    ClearBusy();
}

// Can be called repeatedly. The wait cursor is pushed only when no override cursor exists, so the
// stack does not grow with each call.
void TMainFrm::SetBusy() {
    m_busy = true;
    for (QAbstractButton *button :
         {btnSetting, btnLeadinPPT, btnHistory, btnPPT, btnPinP_ppt, btnPinp_gpy, btnPen, FrameRecord1->btnStart})
        button->setEnabled(false);
    if (!QApplication::overrideCursor()) QApplication::setOverrideCursor(Qt::WaitCursor);
}

// Enables every button SetBusy disabled, except start, which waits for the controller.
void TMainFrm::ClearBusy() {
    m_busy = false;
    for (QAbstractButton *button : {btnSetting, btnLeadinPPT, btnHistory, btnPPT, btnPinP_ppt, btnPinp_gpy, btnPen})
        button->setEnabled(true);
    // Start stays disabled while recording or while a stopped recording is still being saved.
    FrameRecord1->btnStart->setEnabled(!IsRecording() && !m_controller->Saving());
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    if (m_recoveryPending && !IsRecording()) {
        m_recoveryPending = false;
        tmrPreviewError.start();
    }
}

bool TMainFrm::IsRecording() const { return m_session->IsRecording(); }

QWidget *TMainFrm::LoadingPanel() { return pnlPPTCauge; }

// Raised so it lies above the embedded presentation and catches its clicks.
void TMainFrm::ShowTransPanel(bool visible) {
    TransPanel1->setVisible(visible);
    if (visible) TransPanel1->raise();
}

QWidget *TMainFrm::PresentationArea() { return Pnl_RD2; }

// Keeps a visible pen board above a presentation window that has just been embedded under it.
void TMainFrm::PresentationWindowEmbedded() {
    if (pnl_PenDraw->isVisible()) pnl_PenDraw->raise();
}

// ShapeFloat's visibility serves as the record of whether the presentation area is on view.
bool TMainFrm::PresentationAreaOnView() const { return ShapeFloat->isVisible(); }

void TMainFrm::ShowPenBoardPanel() {
    pnl_PenDraw->show();
    pnl_PenDraw->raise();
    TransPanel1->hide();
    ShapeFloat->hide();
}

// The click-catching panel is shown only after a 100 ms pumped wait, and only if the presentation
// source is available; otherwise it stays as it was.
void TMainFrm::ShowPresentationArea() {
    pnl_PenDraw->hide();
    ShapeFloat->show();
    if (m_presentation->SourceAvailable()) {
        PumpingWait(100);
        ShowTransPanel(true);
    }
}

// Panels change frame colour and buttons change pictures. The cameras have only a panel, the two
// combined sources only a button, and the presentation has both.
void TMainFrm::MarkSource(SourceId value, bool marked) {
    switch (value) {
    case SourceId::Camera1:
        SetPanelColour(Pnl_RD1, marked ? SelectedColour : CameraIdleColour);
        break;
    case SourceId::Camera2:
        SetPanelColour(Pnl_RD3, marked ? SelectedColour : CameraIdleColour);
        break;
    case SourceId::Presentation:
        SetPanelColour(Pnl_RD2, marked ? SelectedColour : PresentationIdleColour);
        ToggleButtonLook(btnPPT, marked);
        break;
    case SourceId::PresentationWithCamera:
        ToggleButtonLook(btnPinP_ppt, marked);
        break;
    case SourceId::DocumentWithCamera:
        ToggleButtonLook(btnPinp_gpy, marked);
        break;
    case SourceId::PenBoard:
        ToggleButtonLook(btnPen, marked);
        break;
    default:
        break;
    }
}

// Posted, not sent, so event() handles the focus request after the current processing returns.
void TMainFrm::PostPresentationFocus() { QCoreApplication::postEvent(this, new QEvent(Messages::PresentationFocus)); }

void TMainFrm::SourceAttached() { m_controller->SourceChanged(); }

// Sleep blocks the thread, whereas Wait pumps events and returns the result of PumpingWait.
void TMainFrm::Sleep(int ms) { BlockingSleep(ms); }

bool TMainFrm::Wait(int ms) { return PumpingWait(ms); }

void TMainFrm::OpenMicrophoneMeter(int deviceIndex) { m_microphone->OpenMeter(deviceIndex); }

// Stopping through the controller resets the buttons and timer the controller drives.
void TMainFrm::RecordingFailed(const QString &reason) {
    // The pipeline already stops itself; the window goes back to idle and says why.
    m_controller->Stop();
    ShowMessageBox(reason);
}

void TMainFrm::CameraLost(const QString &device) {
    ShowMsn(IsRecording() ? QStringLiteral("摄像头“%1”已断开，录制继续。").arg(device)
                          : QStringLiteral("摄像头“%1”已断开。").arg(device),
            1);
}

// Created once and kept. Slide-show availability is passed only at creation.
TSettingFrm &TMainFrm::SettingForm() {
    if (!m_settingForm) {
        m_settingForm = std::make_unique<TSettingFrm>(m_settings, this);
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
            // On a device change, cameras and preview stop, and the sources reopen only if the
            // 3000 ms pumped wait returns true.
            if (SettingForm().DevicesChanged()) {
                m_session->StopCamerasAndPreview();
                if (PumpingWait(3000)) OpenSources();
            }
            const int playType = m_settings.PPTPlayType;
            // The stored type is compared before SetPlayType applies it. A change to type 0
            // schedules a recovery in 3 s.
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
    // Created on first use and reused. The tag property is reset to 0 before each exec.
    if (!m_historyForm) m_historyForm = std::make_unique<THistoryFrm>(m_dataModule, m_settings, this);
    m_historyForm->setProperty("tag", 0);
    m_historyForm->exec();
}

void TMainFrm::btnUpLoadClick() {
    if (IsRecording()) {
        ShowMsn(GuardText, 1);
        return;
    }
    m_controller->SaveForUpload();
}

void TMainFrm::btnLeadinPPTClick() {
    // Ignored while busy; the button is also disabled then.
    if (m_busy) return;
    m_presentation->Import();
}

void TMainFrm::ShowRecordingGuard() {
    ShowMessageBox(QStringLiteral("        程序正在录制中...        \r\n\r\n        请先停止录制再退出.        "));
}

void TMainFrm::btnExitClick() {
    if (IsRecording()) {
        ShowRecordingGuard();
        return;
    }
    // A disabled settings button means the sources are not open yet or the window is busy, so the
    // close is dropped silently.
    if (!btnSetting->isEnabled()) return;
    showMinimized();
    close();
}

// Does nothing while recording. Double-clicking the same window again takes it back to its panel.
void TMainFrm::ToggleFullScreen(QWidget *videoWindow) {
    if (IsRecording()) return;
    // A video window that is top-level is the full-screen one; otherwise it is still in its panel.
    const bool fullScreen = videoWindow->isWindow();
    if (!fullScreen) {
        // The parent and geometry are kept as dynamic properties on the window itself so it can
        // return home.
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
    // Tells the presentation the new state: true when the window has just gone full screen.
    m_presentation->NotifyFullScreen(!fullScreen);
}

bool TMainFrm::event(QEvent *event) {
    if (event->type() == Messages::PresentationFocus) {
        // The show takes the keys itself (Page Down, arrows, Home, End) once it has the focus.
        if (m_settings.PPTPlayType == 0 && m_settings.IsUseOffice) {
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
        SelectSource(SourceId::Presentation);
        return true;
    }
    // Any watched object that is a TVideoWindow toggles full screen on a double-click, and the
    // event is consumed.
    if (type == QEvent::MouseButtonDblClick && dynamic_cast<TVideoWindow *>(watched)) {
        ToggleFullScreen(static_cast<QWidget *>(watched));
        return true;
    }
    const bool dragPart = watched == PnlTop || watched == PnlTop->Image2 || watched == PnlDown;
    // The window moves by its bars, but not while the volume pop-up is open.
    if (dragPart && !m_microphone->PopUpVisible()) {
        auto *part = static_cast<QWidget *>(watched);
        // The results of press and move decide whether the event is consumed; release is always
        // passed on.
        if (type == QEvent::MouseButtonPress) return m_drag.Press(part, static_cast<QMouseEvent *>(event));
        if (type == QEvent::MouseMove) return m_drag.Move(part, static_cast<QMouseEvent *>(event));
        if (type == QEvent::MouseButtonRelease) m_drag.Release();
    }
    return QWidget::eventFilter(watched, event);
}

// True for both the plain presentation and the presentation with camera.
bool TMainFrm::PresentationRecorded() const {
    const SourceId source = CurrentSource();
    return source == SourceId::Presentation || source == SourceId::PresentationWithCamera;
}

void TMainFrm::keyReleaseEvent(QKeyEvent *event) {
    // X11 repeats releases while a key is held: one page a press.
    if (PresentationRecorded() && !event->isAutoRepeat()) m_presentation->HandlePageKey(event->key());
    // Passed to the base class whether or not a page key was handled.
    QWidget::keyReleaseEvent(event);
}

// Not passed to the base class, so the wheel never reaches a parent widget.
void TMainFrm::wheelEvent(QWheelEvent *event) {
    // The presentation drops events within 200 ms of the last, adds up touchpad deltas and
    // pages only while the pointer is over it.
    if (PresentationRecorded()) m_presentation->HandleWheel(event->angleDelta().y());
}

// A close while recording is refused with the guard message. A close while busy is refused
// silently unless termination was requested.
void TMainFrm::closeEvent(QCloseEvent *event) {
    // A close of the window manager meets the guards of the close button.
    if (IsRecording() || (m_busy && !TerminationRequested())) {
        event->ignore();
        if (IsRecording()) ShowRecordingGuard();
        return;
    }
    CloseSources();
    QWidget::closeEvent(event);
    // Closed is emitted only if the close was still accepted after the base handler ran, after the
    // sources are already closed.
    if (event->isAccepted()) emit Closed();
}
