#include "PresentationSource.h"

#include "app/DataModule.h"
#include "app/Log.h"
#include "app/MessageBox.h"

#include <QCursor>
#include <QFileDialog>
#include <QLayout>
#include <QProgressBar>
#include <QScrollArea>

namespace {
constexpr int kPageTrackingInterval = 500;
constexpr int kWheelNotch = 120;
constexpr int kWheelDropMs = 200;
constexpr int kBusyAfterImportMs = 1000;
constexpr int kPictureMode = 1;
constexpr int kSlideShowMode = 0;

QString ChooseLessonFile(QWidget *parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("PPT files (*.ppt *.pptx *.odp)"));
}
}  // namespace

TPresentation::TPresentation(TMainWindowHost &host, QWidget *parent, TSlideImport::TApplicationFactory office)
    : m_host(host), m_import(std::move(office)), m_chooseFile(ChooseLessonFile) {
    FramePPT1 = new TFramePPT(parent);
    FramePPT1->setObjectName(QStringLiteral("FramePPT1"));
    FrameSlideList1 = new TFrameSlideList(parent);
    FrameSlideList1->setObjectName(QStringLiteral("FrameSlideList1"));
    FrameSlideList1->SetOnClickSlideItem([this](int n) { ClickSlideItem(n); });
    connect(FramePPT1, &TFramePPT::ImportRequested, this, &TPresentation::Import);
    // Visible within the window, also when the window is on the screen already.
    FramePPT1->show();
    FrameSlideList1->show();

    connect(&m_import, &TSlideImport::Opened, this, &TPresentation::SlidesOpened);
    connect(&m_import, &TSlideImport::SlideReady, this, &TPresentation::SlideReady);
    connect(&m_import, &TSlideImport::Finished, this, &TPresentation::ImportDone);

    NextPageTimer.setInterval(kPageTrackingInterval);
    connect(&NextPageTimer, &QTimer::timeout, this, &TPresentation::NextPageTimerTimer);
}

TPresentation::~TPresentation() {
    m_import.Cancel();
    NextPageTimer.stop();
    m_capture.StopCapture();
    if (FrameSlideList1) FrameSlideList1->EndExport();  // the gauge comes back from the window's loading panel
    // The widgets call back into this object: they go with it.
    delete FrameSlideList1.data();
    delete FramePPT1.data();
}

QString TPresentation::PicturesFolder() const {
    return m_picturesFolder.isEmpty() ? AppPath + QStringLiteral("ppt") : m_picturesFolder;
}

bool TPresentation::StartCapture() {
    const int frameRate = SettingIni ? SettingIni->PPTFrameRate : 5;
    return m_capture.StartCapture(FramePPT1->PresentationPanel(), frameRate, FPlayType == kPictureMode ? 0 : 1,
                                  quintptr(FramePPT1->window()->winId()));
}

void TPresentation::InitPlayType(int playType) {
    FPlayType = kPictureMode;
    if (playType == kSlideShowMode)
        Notice(
            QStringLiteral("TFramePPT: slide-show mode is not available with LibreOffice here; picture mode is used"));
}

void TPresentation::SetPlayType(int playType) {
    if (playType == FPlayType) return;
    // Only picture mode runs here (see InitPlayType); the graph is told again all the same.
    InitPlayType(playType);
    m_capture.SetPlayMode(0);
}

void TPresentation::Import() {
    if (m_import.Running()) return;
    const QString file = m_chooseFile(FramePPT1);
    if (file.isEmpty()) return;
    ImportFile(file);
}

void TPresentation::ImportFile(const QString &file) {
    if (m_import.Running()) return;
    m_host.SetBusy();
    FramePPT1->ShowLeadIn(false);
    FrameSlideList1->ResetLoad();
    m_host.SetPresentationFile(file);
    NextPageTimer.stop();
    if (m_host.CurrentSource() != kPresentationSource) m_host.ShowTransPanel(true);
    const QSize thumbnail = FrameSlideList1->ItemSize() - QSize(4, 4);
    m_import.Start(file, PicturesFolder(), thumbnail);
}

void TPresentation::SlidesOpened(const QStringList &titles) {
    // The lesson before is closed: nothing pages until the new one is shown.
    FramePPT1->SetOpened(false);
    FramePPT1->SetPics({});
    FramePPT1->PreparePicMode();
    FramePPT1->ShowSlidePic(QImage());

    QProgressBar *gauge = FrameSlideList1->Gauge();
    if (QWidget *loading = m_host.LoadingPanel()) {
        if (gauge) {
            gauge->setParent(loading);
            if (loading->layout()) loading->layout()->addWidget(gauge);
            else gauge->setGeometry(10, loading->height() - 26, loading->width() - 20, 16);
        }
        loading->show();
        loading->raise();
    }
    FrameSlideList1->LoadSlides(titles);
    FrameSlideList1->BeginExport();
}

void TPresentation::SlideReady(int, const QImage &picture, const QImage &thumbnail) {
    FrameSlideList1->AddSlidePicture(picture, thumbnail);
}

void TPresentation::ImportDone(TSlideImport::TFailure failure, const QString &error) {
    // The setting names the program used last; here it is always LibreOffice, in the role of
    // PowerPoint (WPS has no automation on this platform).
    if (failure != TSlideImport::NoOffice && SettingIni) SettingIni->IsUseOffice = true;
    switch (failure) {
    case TSlideImport::NoFailure:
        FrameSlideList1->EndExport();
        if (QWidget *loading = m_host.LoadingPanel()) loading->hide();
        FramePPT1->SetOpened(true);
        FramePPT1->SetPics(FrameSlideList1->GetSlidePics());
        FramePPT1->GotoPage(1);
        CheckSlideAspect();
        NextPageTimer.start();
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
    }
    // The window's buttons come back a moment after the lesson shows, as they always have.
    QTimer::singleShot(kBusyAfterImportMs, this, [this] { m_host.ClearBusy(); });
    emit ImportFinished(failure == TSlideImport::NoFailure);
}

void TPresentation::ResetToEmpty() {
    NextPageTimer.stop();
    FrameSlideList1->EndExport();
    if (QWidget *loading = m_host.LoadingPanel()) loading->hide();
    FrameSlideList1->ClearSlides();
    FramePPT1->SetOpened(false);
    FramePPT1->SetPics({});
    FramePPT1->HidePicMode();
    FramePPT1->ShowLeadIn(true);
    m_host.ShowTransPanel(false);
}

void TPresentation::ClosePPT() {
    m_import.Cancel();
    NextPageTimer.stop();
    m_capture.StopCapture();
}

void TPresentation::HandlePageKey(int qtKey) {
    if (FPlayType == kPictureMode) FramePPT1->HandlePageKey(qtKey);
}

void TPresentation::HandleWheel(int angleDelta) {
    if (FPlayType != kPictureMode || angleDelta == 0) return;
    // Touchpads send small deltas: they count once they add up to one notch.
    if ((m_wheelRest > 0) != (angleDelta > 0)) m_wheelRest = 0;
    m_wheelRest += angleDelta;
    if (std::abs(m_wheelRest) < kWheelNotch) return;
    const bool forward = m_wheelRest < 0;
    m_wheelRest = 0;
    if (m_lastWheel.isValid() && m_lastWheel.elapsed() <= kWheelDropMs) return;
    QWidget *area = m_host.PresentationArea() ? m_host.PresentationArea() : FramePPT1.data();
    if (!QRect(area->mapToGlobal(QPoint(0, 0)), area->size()).contains(QCursor::pos())) return;
    m_lastWheel.start();
    forward ? FramePPT1->NextPage() : FramePPT1->PrevPage();
}

void TPresentation::ClickSlideItem(int n) {
    FrameSlideList1->SelectSlide(n);
    FramePPT1->GotoPage(n);
    if (!FrameSlideList1->ScrollBox()->hasFocus()) FrameSlideList1->ScrollBox()->setFocus();
}

void TPresentation::NextPageTimerTimer() {
    const int n = FramePPT1->GetCurPage();
    FrameSlideList1->SelectSlide(n);
}

void TPresentation::CheckSlideAspect() {
    if (const auto fourByThree = FramePPT1->SlidesLookFourByThree()) m_capture.SetIs4B3(*fourByThree);
}

std::unique_ptr<TPresentationSource> CreatePresentationSource(TMainWindowHost &host, QWidget *parent) {
    return std::make_unique<TPresentation>(host, parent,
                                           [] { return office::CreateApplication(office::TOfficeKind::Impress); });
}
