#pragma once

// The program's working screen: the output picture and the two cameras on the left, the
// presentation area (or the pen board laid over it) on the right, the recording and source
// buttons below. It opens every source after its first show, switches the recorded source,
// and drives the recording through the recording controller.

#include "app/WindowDrag.h"
#include "capture/SourcePanels.h"
#include "recording/LessonSession.h"
#include "recording/RecordingController.h"
#include "studiocast/TitleBar.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QFrame;
class QLabel;
class TFrameAudio;
class TRDM;
class TSettingIni;
class TTeacher;
class TImageButton;
class TFramePreview;
class TFrameRecord;
class TSettingFrm;
class THistoryFrm;
class TMicrophoneControl;
class TVolumeForm;

// A camera view made by the composition root: the widget placed in its panel and the source
// the window drives.
struct TCameraView {
    QWidget *widget = nullptr;
    TCameraSource *source = nullptr;
};

// What the composition root makes for the window; tests give their own.
struct TMainWindowParts {
    // number 1 or 2; `clicked` is called for a click on the view or its hint.
    std::function<TCameraView(QWidget *parent, int number, std::function<void()> clicked)> makeCamera;
    std::function<std::unique_ptr<TPresentationSource>(TMainWindowHost &host, QWidget *parent)> makePresentation;
    std::function<std::unique_ptr<TPenBoardSource>(TMainWindowHost &host, QWidget *parent)> makePenBoard;
};

class TMainFrm : public QWidget, public TMainWindowHost, private TLessonView {
    Q_OBJECT

public:
    static constexpr int FormWidth = 1329;
    static constexpr int FormHeight = 711;
    static constexpr int OpenSourcesDelayMs = 2000;
    static constexpr int RecoveryThrottleMs = 3000;

    TMainFrm(TRDM &dataModule, TTeacher &teacher, const TMainWindowParts &parts, QWidget *parent = nullptr);
    ~TMainFrm() override;

    // TMainWindowHost
    void SetBusy() override;
    void ClearBusy() override;
    bool IsRecording() const override;
    SourceId CurrentSource() const override { return m_session->CurrentSource(); }
    void SelectSource(SourceId value) override { m_session->SelectSource(value); }
    void SetPresentationFile(const QString &path) override { m_session->SetPresentationFile(path); }
    QWidget *LoadingPanel() override;
    void ShowTransPanel(bool visible) override;
    void PresentationWindowEmbedded() override;
    QWidget *PresentationArea() override;

    bool Busy() const { return m_busy; }
    // Opens every source in its order; false when the program began to close meanwhile.
    bool OpenSources();
    // Stops every graph and capture thread, before the windows go.
    void CloseSources();
    // A source stalled (or the settings changed the play mode): rebuild cameras and preview.
    void RecoverPreview();

    TRecordingController &Recorder() { return *m_controller; }
    TLessonSession &Session() { return *m_session; }
    TFramePreview *Preview() const { return FramePreview1; }

    // Controls, named as the window's form names them.
    TTitleBar *PnlTop = nullptr;
    QAbstractButton *btnUpLoad = nullptr;
    QFrame *PnlLeft = nullptr;
    TFramePreview *FramePreview1 = nullptr;
    QLabel *lbRecordTime = nullptr;
    TFrameAudio *FrameAudio1 = nullptr;
    QFrame *Pnl_RD1 = nullptr;
    QFrame *Pnl_RD3 = nullptr;
    QFrame *PnlRight = nullptr;
    QFrame *Pnl_RD2 = nullptr;
    QWidget *TransPanel1 = nullptr;
    QFrame *pnlPPTCauge = nullptr;
    QFrame *pnl_PenDraw = nullptr;
    QFrame *PnlDown = nullptr;
    TFrameRecord *FrameRecord1 = nullptr;
    QWidget *btnRecording = nullptr;
    QAbstractButton *btnPen = nullptr;
    QAbstractButton *btnPPT = nullptr;
    QAbstractButton *btnPinP_ppt = nullptr;
    QAbstractButton *btnPinp_gpy = nullptr;
    QFrame *ShapeFloat = nullptr;
    QAbstractButton *btnMcf = nullptr;
    QAbstractButton *btnLeadinPPT = nullptr;
    QAbstractButton *btnHistory = nullptr;
    QAbstractButton *btnSetting = nullptr;
    TVolumeForm *VolumeForm = nullptr;
    QTimer TimeropenCapture;
    QTimer tmrPreviewError;
    QTimer tmrFirstUseHint;

signals:
    // The window was closed: the program ends.
    void Closed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void CreateTitleBar(TTeacher &teacher);
    void CreateLeftPanel(const TMainWindowParts &parts);
    void CreateRightPanel(const TMainWindowParts &parts);
    void CreateBottomBar();
    // Drag, click and double-click handling of panels that are not the window's own.
    void WatchMouse();
    void FirstShow();
    void OpenSourcesOnTimer();
    void CreateSession();

    // Handlers of the bottom and title bars.
    TSettingFrm &SettingForm();
    void btnSettingClick();
    void btnHistoryClick();
    void btnUpLoadClick();
    void btnExitClick();
    void ShowRecordingGuard();
    void btnLeadinPPTClick();
    void ToggleFullScreen(QWidget *videoWindow);
    bool PresentationRecorded() const;

    // TLessonView
    bool PresentationAreaOnView() const override;
    void ShowPenBoardPanel() override;
    void ShowPresentationArea() override;
    int PenPanelTag() const override { return m_penPanelTag; }
    void SetPenPanelTag(int tag) override { m_penPanelTag = tag; }
    void MarkSource(SourceId value, bool marked) override;
    void PostPresentationFocus() override;
    void SourceAttached() override;
    void Sleep(int ms) override;
    bool Wait(int ms) override;
    void OpenMicrophoneMeter(int deviceIndex) override;

    void RecordingFailed(const QString &reason);
    void CameraLost(const QString &device);

    TRDM &m_dataModule;
    TSettingIni &m_settings;
    TCameraView m_camera1;
    TCameraView m_camera2;
    std::unique_ptr<TPresentationSource> m_presentation;
    std::unique_ptr<TPenBoardSource> m_penBoard;
    // Goes before the sources and widgets it drives.
    std::unique_ptr<TLessonSession> m_session;
    std::unique_ptr<TMicrophoneControl> m_microphone;
    std::unique_ptr<TRecordingController> m_controller;
    std::unique_ptr<TSettingFrm> m_settingForm;
    std::unique_ptr<THistoryFrm> m_historyForm;

    bool m_firstShow = true;
    bool m_busy = false;
    bool m_sourcesOpened = false;
    bool m_recoveryBusy = false;
    // A recovery asked for while busy or recording runs once that ends.
    bool m_recoveryPending = false;
    int m_penPanelTag = 1;
    QDateTime m_lastRecovery;
    TWindowDrag m_drag;
};
