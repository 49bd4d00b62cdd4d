/*
 * Builds and tears down the program's windows, which file-scope pointers hold between
 * CreateApplicationWindows and DestroyApplicationWindows. ProgramParts supplies the factories that
 * the main window uses for its camera views, presentation and pen board. Shutdown stops workers
 * and sources before any window is destroyed, then destroys the windows in reverse order of
 * creation.
 */
#include "studiocast/ApplicationWindows.h"

#include "app/DataModule.h"
#include "app/DoSomethingThread.h"
#include "app/Log.h"
#include "capture/FrameCamera.h"
#include "capture/FrmShots.h"
#include "penboard/PenBoardSource.h"
#include "penboard/SetPhotoForm.h"
#include "platform/login/InfoFrame.h"
#include "platform/login/MxLoginForm.h"
#include "platform/login/Teacher.h"
#include "presentation/PresentationSource.h"
#include "studiocast/MainFrm.h"

#include <QCoreApplication>

#include <memory>

namespace {
// Long enough for any worker to notice its stop request (about a second) and leave.
constexpr std::chrono::seconds WorkerStopLimit{10};

// These own the windows, and DestroyApplicationWindows resets them in reverse order.
std::unique_ptr<TMxLoginForm> loginForm;
std::unique_ptr<TMainFrm> mainFrm;
std::unique_ptr<TSetPhotoForm> avatarForm;

}  // namespace

TMainWindowParts ProgramParts(TSettingIni &settings) {
    TMainWindowParts parts;
    parts.makeCamera = [](QWidget *parent, int number, std::function<void()> clicked) {
        auto *view = new TFrameShowCam(parent);
        view->setObjectName(QStringLiteral("FrameShowCam%1").arg(number));
        view->SetCaption(number == 1 ? QStringLiteral("老师") : QStringLiteral("高拍仪"));
        // The view is the connection's context, so the connection ends when the view is destroyed.
        QObject::connect(view, &TFrameShowCam::clicked, view, std::move(clicked));
        return TCameraView{view, view};
    };
    parts.makePresentation = [&settings](TMainWindowHost &host, QWidget *parent) {
        // The factory holds settings by reference, so settings must outlive the parts.
        return CreatePresentationSource(host, parent, settings);
    };
    parts.makePenBoard = [](TMainWindowHost &host, QWidget *parent) {
        // The photo form is made on first use and kept, so that it opens the camera used last.
        auto shotForm = std::make_shared<std::unique_ptr<TShotForm>>();
        auto takePhoto = [shotForm](QWidget *owner, const QList<TFrameShowCam *> &cameras) -> std::optional<QImage> {
            if (!*shotForm) *shotForm = std::make_unique<TShotForm>(owner->window());
            TShotForm &form = **shotForm;
            form.SetCameraViews(cameras);
            // A cancelled dialog or an empty photo both give nullopt.
            if (form.exec() != QDialog::Accepted || form.Photo.isNull()) return std::nullopt;
            return form.Photo;
        };
        return CreatePenBoardSource(host, parent, std::move(takePhoto));
    };
    return parts;
}

void CreateApplicationWindows(TRDM &dataModule, TTeacher &teacher) {
    TSettingIni &settings = dataModule.Settings();
    loginForm = std::make_unique<TMxLoginForm>(dataModule, settings, teacher, settings.AppFolder());
    mainFrm = std::make_unique<TMainFrm>(dataModule, teacher, ProgramParts(settings));
    QObject::connect(loginForm.get(), &TMxLoginForm::SignedIn, mainFrm.get(), &QWidget::show);
    // The quit is queued, so it runs after the signal handler has returned.
    QObject::connect(loginForm.get(), &TMxLoginForm::Closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(mainFrm.get(), &TMainFrm::Closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // The avatar dialog: opened from the user panel's picture; a new avatar shows in the panel.
    avatarForm = std::make_unique<TSetPhotoForm>(teacher, mainFrm.get());
    TInfoFrame *info = mainFrm->PnlTop->InfoFrame1;
    QObject::connect(info, &TInfoFrame::AvatarClicked, avatarForm.get(), &QDialog::exec);
    // The lambda reads the file-scope pointer, so it relies on avatarForm still being set whenever
    // AvatarShown is emitted.
    QObject::connect(info, &TInfoFrame::AvatarShown, avatarForm.get(), [] { avatarForm->UpdateHead(); });
    QObject::connect(avatarForm.get(), &TSetPhotoForm::AvatarChanged, info, &TInfoFrame::ReloadPicture);
    loginForm->show();
}

void DestroyApplicationWindows() {
    if (!TDoSomethingThread::StopAllAndWait(WorkerStopLimit)) Notice(QStringLiteral("退出时仍有后台任务未结束"));
    // Every graph and capture thread stops before any window goes.
    if (mainFrm) mainFrm->CloseSources();
    // This form was given mainFrm at construction, and it is reset before mainFrm.
    avatarForm.reset();
    mainFrm.reset();
    loginForm.reset();
}
