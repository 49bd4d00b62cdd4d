/*
 * TPresentation drives a lesson from file choice to display, tying together the slide import, the
 * picture frame, the thumbnail list, an office slide show and the capture. ImportFile starts
 * m_import. Its Opened, SlideReady, Exported and Finished signals rebuild the list, fill
 * thumbnails, store the pictures and finish in ImportDone, which shows picture mode or starts the
 * show. m_showStart records why a show is starting, so ShowReady and ShowFailed know whether to
 * finish an import or a mode switch. NextPageTimer polls the current page to keep the list's
 * highlight in step. The host's busy state set at the start is cleared on every path that ends an
 * import or a switch.
 */
#include "PresentationSource.h"
#include "PageKeys.h"

#include "app/Log.h"
#include "app/MessageBox.h"
#include "app/MsgFrm.h"

#include <QCursor>
#include <QFileDialog>
#include <QLayout>
#include <QProgressBar>
#include <QScrollArea>

namespace {
// Polling period in ms for NextPageTimerTimer.
constexpr int kPageTrackingInterval = 500;
// Qt reports one ordinary wheel notch as an angle delta of 120.
constexpr int kWheelNotch = 120;
// A page step within this many ms of the last accepted one is ignored.
constexpr int kWheelDropMs = 200;
constexpr int kBusyAfterImportMs = 1000;

// Returns an empty string when the dialog is cancelled, which Import treats as no import.
QString ChooseLessonFile(QWidget *parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("PPT files (*.ppt *.pptx *.odp)"));
}
}  // namespace

// The same office factory serves the import and, lazily, the slide-show program in ShowOffice.
TPresentation::TPresentation(TMainWindowHost &host, QWidget *parent, TSlideImport::TApplicationFactory office,
                             TSettingIni &settings)
    : m_host(host), m_settings(settings), m_import(office), m_officeFactory(office), m_chooseFile(ChooseLessonFile) {
    FramePPT1 = new TFramePPT(parent);
    FramePPT1->setObjectName(QStringLiteral("FramePPT1"));
    FrameSlideList1 = new TFrameSlideList(parent);
    FrameSlideList1->setObjectName(QStringLiteral("FrameSlideList1"));
    FrameSlideList1->SetOnClickSlideItem([this](int n) { ClickSlideItem(n); });
    connect(FramePPT1, &TFramePPT::ImportRequested, this, &TPresentation::Import);
    // Visible within the window, also when the window is on the screen already.
    FramePPT1->show();
    FrameSlideList1->show();

    // Connected before any import can start, so no signal of the first import is missed.
    connect(&m_import, &TSlideImport::Opened, this, &TPresentation::SlidesOpened);
    connect(&m_import, &TSlideImport::SlideReady, this, &TPresentation::SlideReady);
    connect(&m_import, &TSlideImport::Exported, this, &TPresentation::SlidesExported);
    connect(&m_import, &TSlideImport::Finished, this, &TPresentation::ImportDone);

    NextPageTimer.setInterval(kPageTrackingInterval);
    connect(&NextPageTimer, &QTimer::timeout, this, &TPresentation::NextPageTimerTimer);
}

TPresentation::~TPresentation() {
    // The import is cancelled first so that no more signals arrive while the show and capture are
    // closed.
    m_import.Cancel();
    NextPageTimer.stop();
    CloseShow(true);
    m_capture.Stop();
    if (FrameSlideList1) FrameSlideList1->EndExport();  // the gauge comes back from the window's loading panel
    // The widgets call back into this object: they go with it.
    delete FrameSlideList1.data();
    delete FramePPT1.data();
}

QString TPresentation::PicturesFolder() const {
    // An empty m_picturesFolder means the "ppt" folder under the application folder.
    return m_picturesFolder.isEmpty() ? m_settings.AppFolder() + QStringLiteral("ppt") : m_picturesFolder;
}

bool TPresentation::StartCapture() {
    const int frameRate = m_settings.PPTFrameRate;
    QWidget *panel = FramePPT1->PresentationPanel();
    TPanelCaptureSetup setup;
    setup.panelWindow = uintptr_t(panel->winId());
    // Device pixels, e.g. 800×600 at ratio 1.25 gives 1000×750. playMode is 0 for picture mode and
    // 1 otherwise.
    setup.panelSize = panel->size() * panel->devicePixelRatio();
    setup.ownerWindow = uintptr_t(FramePPT1->window()->winId());
    setup.framesPerSecond = frameRate;
    setup.playMode = FPlayType == kPictureMode ? 0 : 1;
    m_capture.Start(setup);
    return true;
}

void TPresentation::InitPlayType(int playType) {
    // Only sets the mode, with no show started or closed; slide-show mode falls back to picture
    // mode when unavailable.
    FPlayType = playType == kSlideShowMode && SlideShowAvailable() ? kSlideShowMode : kPictureMode;
}

void TPresentation::SetPlayType(int playType) {
    if (playType == kSlideShowMode && !SlideShowAvailable()) playType = kPictureMode;
    if (playType == FPlayType) return;
    FPlayType = playType;
    m_capture.SetPlayMode(FPlayType == kPictureMode ? 0 : 1);
    // With no lesson open or an import running, only the mode changes; ImportDone reads FPlayType
    // when the import ends.
    if (!FramePPT1->Opened() || m_import.Running()) return;
    if (FPlayType == kPictureMode) {
        CloseShow();
        ShowLesson();
    } else {
        StartShow(false);
    }
}

office::IPresentationApplication *TPresentation::ShowOffice() {
    // Created on first use and kept, so later shows and checks reuse one office application.
    if (!m_showOffice) m_showOffice = m_officeFactory();
    return m_showOffice.get();
}

bool TPresentation::SlideShowAvailable() {
    QString reason;
    try {
        // An empty reason means available; an office error is treated as the reason.
        reason = ShowOffice()->ShowUnavailableReason();
    } catch (const office::EOfficeError &error) {
        reason = error.Message();
    }
    if (reason.isEmpty()) return true;
    static bool told = false;
    // std::exchange makes the notice appear once per process, however often the check runs.
    if (!std::exchange(told, true)) Notice(QStringLiteral("TFramePPT: slide-show mode is not available: ") + reason);
    return false;
}

void TPresentation::Import() {
    if (m_import.Running()) return;
    const QString file = m_chooseFile(FramePPT1);
    if (file.isEmpty()) return;
    ImportFile(file);
}

void TPresentation::ImportFile(const QString &file) {
    // Refused while an import runs or a show is still starting, since both finish through shared
    // state.
    if (m_import.Running() || m_showStart != TShowStart::None) return;
    // Busy from here on; it is cleared by ImportDone, ShowReady or ShowFailed.
    m_host.SetBusy();
    CloseShow();
    FFileName = file;
    FramePPT1->ShowLeadIn(false);
    FrameSlideList1->ResetLoad();
    m_host.SetPresentationFile(file);
    NextPageTimer.stop();
    if (m_host.CurrentSource() != SourceId::Presentation) m_host.ShowTransPanel(true);
    ShowLoading();
    FrameSlideList1->BeginOpen();
    // Four pixels less than the item leaves room for TSlideItem's 2-pixel border on each side.
    const QSize thumbnail = FrameSlideList1->ItemSize() - QSize(4, 4);
    m_import.Start(file, PicturesFolder(), thumbnail);
}

void TPresentation::ShowLoading() {
    QWidget *loading = m_host.LoadingPanel();
    if (!loading) return;
    QProgressBar *gauge = FrameSlideList1->Gauge();
    // The gauge is moved only once, and not at all if it is gone (Gauge1 is a QPointer). Without a
    // layout it sits 10 pixels in from each side, 16 high, 10 above the bottom, e.g. (10, 174,
    // 280, 16) in a 300×200 panel.
    if (gauge && gauge->parentWidget() != loading) {
        gauge->setParent(loading);
        if (loading->layout()) loading->layout()->addWidget(gauge);
        else gauge->setGeometry(10, loading->height() - 26, loading->width() - 20, 16);
    }
    loading->show();
    loading->raise();
}

void TPresentation::SlidesOpened(const QStringList &titles) {
    // The lesson before is closed: nothing pages until the new one is shown.
    FramePPT1->SetOpened(false);
    FramePPT1->SetPics({});
    FramePPT1->PreparePicMode();
    FramePPT1->ShowSlidePic(QImage());

    ShowLoading();
    FrameSlideList1->LoadSlides(titles);
    FrameSlideList1->BeginExport();
}

// The slide number is ignored: thumbnails fill in arrival order through FLoadIndex.
void TPresentation::SlideReady(int, const QImage &thumbnail) { FrameSlideList1->AddSlideThumbnail(thumbnail); }

void TPresentation::SlidesExported(int count, const QMap<int, QImage> &unsaved, const QStringList &errors) {
    // Pages are read from the folder when shown; those that could not be written there stay
    // in memory.
    FrameSlideList1->SetSlidePics(TSlidePictures::InFolder(PicturesFolder(), count, unsaved));
    for (const QString &error : errors) Notice(QStringLiteral("幻灯片图片无法保存：") + error);
}

void TPresentation::ImportDone(TSlideImport::TFailure failure, const QString &error) {
    // The setting names the program used last; here it is always LibreOffice, in the role of
    // PowerPoint (WPS has no automation on this platform).
    if (failure != TSlideImport::NoOffice) m_settings.IsUseOffice = true;
    switch (failure) {
    case TSlideImport::NoFailure:
        FramePPT1->SetPics(FrameSlideList1->GetSlidePics());
        CheckSlideAspect();
        // This path returns early, so EndExport, the busy timer and ImportFinished come later from
        // ShowReady or ShowFailed.
        if (FPlayType == kSlideShowMode) {
            // The import ends when the show is in the panel (or failed to come).
            StartShow(true);
            return;
        }
        FrameSlideList1->EndExport();
        if (QWidget *loading = m_host.LoadingPanel()) loading->hide();
        FramePPT1->SetOpened(true);
        ShowLesson();
        break;
    case TSlideImport::NoOffice:
        Notice(QStringLiteral("打开ppt文件错误：") + error);
        ResetToEmpty();
        ShowMessageBox(QStringLiteral("请先安装Office 或者 WPS应用程序。"));
        ShowMessageBox(QStringLiteral("无法打开ppt, Office PowerPoint不存在或版本不兼容！"));
        break;
    case TSlideImport::OpenFailed:
        Notice(QStringLiteral("打开ppt文件错误：") + error);
        ResetToEmpty();
        ShowMessageBox(QStringLiteral("打开ppt错误, ppt文件损坏！"));
        ShowMessageBox(QStringLiteral("无法打开ppt, Office PowerPoint不存在或版本不兼容！"));
        break;
    case TSlideImport::ExportFailed:
        Notice(QStringLiteral("打开ppt文件错误：") + error);
        ResetToEmpty();
        ShowMessageBox(QStringLiteral("打开的文件错误！"));
        break;
    case TSlideImport::TooLarge:
        Notice(QStringLiteral("打开ppt文件错误：") + error);
        ResetToEmpty();
        ShowMessageBox(QStringLiteral("打开ppt错误, ppt文件过大！"));
        break;
    case TSlideImport::TimedOut:
        Notice(QStringLiteral("打开ppt文件错误：") + error);
        ResetToEmpty();
        ShowMessageBox(QStringLiteral("打开ppt错误, ppt文件加载时间过长！"));
        break;
    }
    // The window's buttons come back a moment after the lesson shows, as they always have.
    QTimer::singleShot(kBusyAfterImportMs, this, [this] { m_host.ClearBusy(); });
    emit ImportFinished(failure == TSlideImport::NoFailure);
}

// Back to the state with no lesson: no show, no thumbnails, no pictures and the lead-in visible.
void TPresentation::ResetToEmpty() {
    NextPageTimer.stop();
    CloseShow();
    FrameSlideList1->EndExport();
    if (QWidget *loading = m_host.LoadingPanel()) loading->hide();
    FrameSlideList1->ClearSlides();
    FramePPT1->SetOpened(false);
    FramePPT1->SetPics({});
    FramePPT1->HidePicMode();
    FramePPT1->ShowLeadIn(true);
    m_host.ShowTransPanel(false);
}

// Same teardown as the destructor, but the widgets stay.
void TPresentation::ClosePPT() {
    m_import.Cancel();
    NextPageTimer.stop();
    CloseShow(true);
    m_capture.Stop();
}

// Picture mode shows the lesson from its first page.
void TPresentation::ShowLesson() {
    FramePPT1->PreparePicMode();
    FramePPT1->GotoPage(1);
    FrameSlideList1->SelectSlide(1);
    // Resetting m_trackedPage keeps the timer from treating page 1 as a change.
    m_trackedPage = 1;
    NextPageTimer.start();
}

void TPresentation::StartShow(bool importing) {
    // Only a switch sets busy here; an import set it already in ImportFile.
    m_showStart = importing ? TShowStart::Import : TShowStart::Switch;
    if (!importing) m_host.SetBusy();
    try {
        m_show = ShowOffice()->RunLoopingShow(FFileName, {[this](quintptr window) { ShowReady(window); },
                                                          [this](const QString &error) { ShowFailed(error); }});
    } catch (const office::EOfficeError &error) {
        // Reported as a failed start, from the event loop as the show reports.
        QTimer::singleShot(0, this, [this, text = error.Message()] { ShowFailed(text); });
    }
}

void TPresentation::ShowReady(quintptr window) {
    FramePPT1->EmbedShow(window);
    m_host.PresentationWindowEmbedded();
    FramePPT1->HidePicMode();
    FramePPT1->SetOpened(true);
    m_trackedPage = 1;
    FrameSlideList1->SelectSlide(1);
    NextPageTimer.start();
    // Exchanging to None makes a later report from the same show do nothing beyond showing it
    // again.
    switch (std::exchange(m_showStart, TShowStart::None)) {
    case TShowStart::Import:
        FrameSlideList1->EndExport();
        if (QWidget *loading = m_host.LoadingPanel()) loading->hide();
        // Finishes the import as ImportDone's picture-mode path does.
        QTimer::singleShot(kBusyAfterImportMs, this, [this] { m_host.ClearBusy(); });
        emit ImportFinished(true);
        break;
    case TShowStart::Switch:
        m_host.ClearBusy();
        break;
    case TShowStart::None:
        break;
    }
}

void TPresentation::ShowFailed(const QString &error) {
    // The show reports from the event loop; it goes once this handler is done.
    if (m_show) QTimer::singleShot(0, this, [show = m_show.release()] { delete show; });
    FramePPT1->ReleaseShow();
    const TShowStart start = std::exchange(m_showStart, TShowStart::None);
    if (start == TShowStart::Import) {
        Notice(QStringLiteral("打开ppt文件错误：") + error);
        ResetToEmpty();
        ShowMessageBox(QStringLiteral("打开ppt错误, ppt文件损坏！"));
        ShowMessageBox(QStringLiteral("无法打开ppt, Office PowerPoint不存在或版本不兼容！"));
        QTimer::singleShot(kBusyAfterImportMs, this, [this] { m_host.ClearBusy(); });
        emit ImportFinished(false);
        return;
    }
    // A show that does not start on a switch, or ends while it runs (the office program
    // crashed, hung or quit): the lesson stays on view, in picture mode, from its pictures.
    Notice(QStringLiteral("TFramePPT: slide show: ") + error);
    // The mode falls back for good, so the capture and paging follow picture mode.
    FPlayType = kPictureMode;
    m_capture.SetPlayMode(0);
    ShowLesson();
    if (start == TShowStart::Switch) {
        ShowMessageBox(QStringLiteral("打开ppt错误, ppt文件损坏！"));
        m_host.ClearBusy();
    } else {
        ShowMsn(QStringLiteral("幻灯片放映意外结束，已改为图片模式显示。"), 0);
    }
}

void TPresentation::CloseShow(bool wait) {
    FramePPT1->ReleaseShow();
    // wait blocks until the show has closed; otherwise it closes in the background.
    if (m_show) wait ? m_show->Close() : m_show->CloseInBackground();
    m_show.reset();
    // A switch that was still starting gets no ShowReady, so its busy state is cleared here.
    if (std::exchange(m_showStart, TShowStart::None) == TShowStart::Switch) m_host.ClearBusy();
}

int TPresentation::GetCurPage() {
    if (FPlayType == kPictureMode) return FramePPT1->GetCurPage();
    // 0 when no show exists.
    return m_show ? m_show->CurrentShowPosition() : 0;
}

void TPresentation::GotoPage(int n) {
    if (!FramePPT1->Opened()) return;
    if (FPlayType == kPictureMode) {
        FramePPT1->GotoPage(n);
        return;
    }
    // Out-of-range pages are ignored. The highlight and m_trackedPage move only when the call
    // succeeds.
    if (!m_show || n < 1 || n > m_show->SlideCount()) return;
    try {
        m_show->GotoSlide(n);
    } catch (const office::EOfficeError &error) {
        Notice(QStringLiteral("TFramePPT.GotoPage ") + error.Message());
        return;
    }
    FrameSlideList1->SelectSlide(n);
    m_trackedPage = n;
}

void TPresentation::NextPage() {
    if (FPlayType == kPictureMode) return FramePPT1->NextPage();
    if (!m_show) return;
    try {
        const int n = m_show->CurrentShowPosition();
        // WrappedPage wraps at the ends, e.g. from slide 5 of 5 the next is 6, which becomes 1; in
        // PrevPage, 0 from slide 1 becomes 5.
        GotoPage(WrappedPage(n + 1, m_show->SlideCount()));
    } catch (const office::EOfficeError &error) {
        Notice(QStringLiteral("TFramePPT.NextPage ") + error.Message());
    }
}

void TPresentation::PrevPage() {
    if (FPlayType == kPictureMode) return FramePPT1->PrevPage();
    if (!m_show) return;
    try {
        const int n = m_show->CurrentShowPosition();
        GotoPage(WrappedPage(n - 1, m_show->SlideCount()));
    } catch (const office::EOfficeError &error) {
        Notice(QStringLiteral("TFramePPT.PrevPage ") + error.Message());
    }
}

void TPresentation::HandlePageKey(int qtKey) {
    if (FPlayType == kPictureMode) return FramePPT1->HandlePageKey(qtKey);
    switch (PageStepForKey(qtKey)) {
    case TPageStep::Next:
        return NextPage();
    case TPageStep::Previous:
        return PrevPage();
    case TPageStep::First:
        return GotoPage(1);
    case TPageStep::Last:
        // The last page needs the show's count, so nothing happens without a show.
        if (m_show) GotoPage(m_show->SlideCount());
        return;
    case TPageStep::None:
        return;
    }
}

void TPresentation::HandleWheel(int angleDelta) {
    if (angleDelta == 0) return;
    // Touchpads send small deltas: they count once they add up to one notch.
    if ((m_wheelRest > 0) != (angleDelta > 0)) m_wheelRest = 0;
    m_wheelRest += angleDelta;
    if (std::abs(m_wheelRest) < kWheelNotch) return;
    // Negative deltas page forward. E.g. three touchpad deltas of −40 make −120, one step to the
    // next page.
    const bool forward = m_wheelRest < 0;
    m_wheelRest = 0;
    if (m_lastWheel.isValid() && m_lastWheel.elapsed() <= kWheelDropMs) return;
    // The cursor must be over the presentation area; a wheel step elsewhere is used up without
    // paging.
    QWidget *area = m_host.PresentationArea() ? m_host.PresentationArea() : FramePPT1.data();
    if (!QRect(area->mapToGlobal(QPoint(0, 0)), area->size()).contains(QCursor::pos())) return;
    // Restarted only for an accepted step, so the 200 ms window counts from the last page turn.
    m_lastWheel.start();
    forward ? NextPage() : PrevPage();
}

void TPresentation::FocusSlideShow() {
    if (FPlayType == kSlideShowMode) FramePPT1->FocusShow();
}

void TPresentation::ClickSlideItem(int n) {
    FrameSlideList1->SelectSlide(n);
    GotoPage(n);
    // Focus goes to the list's scroll box after a click.
    if (!FrameSlideList1->ScrollBox()->hasFocus()) FrameSlideList1->ScrollBox()->setFocus();
}

void TPresentation::NextPageTimerTimer() {
    if (FPlayType == kPictureMode) {
        // Picture mode copies the frame's page on every tick.
        const int n = FramePPT1->GetCurPage();
        FrameSlideList1->SelectSlide(n);
        m_trackedPage = n;
        return;
    }
    // The show is paged in LibreOffice itself too (its keys, clicks and wheel). A failing
    // call is left alone: a show that ended reports itself.
    int n = 0;
    try {
        n = m_show ? m_show->CurrentShowPosition() : 0;
    } catch (const office::EOfficeError &) {
        return;
    }
    // Only a positive, changed position moves the highlight, so a page set by GotoPage is not
    // selected again.
    if (n > 0 && n != m_trackedPage) {
        FrameSlideList1->SelectSlide(n);
        m_trackedPage = n;
    }
}

void TPresentation::CheckSlideAspect() {
    // Applied only when the frame can tell the slides' aspect.
    if (const auto fourByThree = FramePPT1->SlidesLookFourByThree()) m_capture.SetIs4B3(*fourByThree);
}

std::unique_ptr<TPresentationSource> CreatePresentationSource(TMainWindowHost &host, QWidget *parent,
                                                              TSettingIni &settings) {
    // Each call of the factory creates a new Impress application, one for the import and one for
    // ShowOffice.
    return std::make_unique<TPresentation>(
        host, parent, [] { return office::CreateApplication(office::TOfficeKind::Impress); }, settings);
}
