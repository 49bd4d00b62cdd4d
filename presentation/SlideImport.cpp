/*
 * Runs each import on one worker thread. Start refuses while m_running is set, joins the previous
 * thread and launches Work, which makes the office program on first use, opens the file, reports
 * the titles, exports each slide with a thumbnail and reports the result. Every report is a queued
 * call back onto the object's thread, so Opened, SlideReady, Exported and Finished arrive there in
 * that order. m_running clears only when Finished is delivered. Cancel sets the flag that Open and
 * the export are given.
 */
#include "SlideImport.h"

#include "SlideExport.h"

#include "app/Log.h"

namespace {
// Only the kinds with a failure of their own pass through; a plain Failed takes the step's
// failure, so a TimedOut open gives TimedOut but a Failed export gives ExportFailed.
TSlideImport::TFailure FailureOf(const office::EOfficeError &error, TSlideImport::TFailure otherwise) {
    switch (error.Kind()) {
    case office::EOfficeError::TKind::TooLarge:
        return TSlideImport::TooLarge;
    case office::EOfficeError::TKind::TimedOut:
        return TSlideImport::TimedOut;
    case office::EOfficeError::TKind::Failed:
        break;
    }
    return otherwise;
}
}  // namespace

TSlideImport::TSlideImport(TApplicationFactory factory, QObject *parent)
    : QObject(parent), m_factory(std::move(factory)) {
    // Registered so that Finished's enum argument can cross queued connections.
    qRegisterMetaType<TSlideImport::TFailure>();
}

TSlideImport::~TSlideImport() {
    Cancel();
    Join();
}

void TSlideImport::Cancel() { m_cancel = true; }

void TSlideImport::Join() {
    if (m_worker.joinable()) m_worker.join();
}

bool TSlideImport::Start(const QString &file, const QString &picturesFolder, QSize thumbnailSize) {
    if (m_running) return false;
    Join();  // the previous worker has reported and is ending
    m_cancel = false;
    m_running = true;
    m_worker = std::thread(&TSlideImport::Work, this, file, picturesFolder, thumbnailSize);
    return true;
}

void TSlideImport::Work(QString file, QString folder, QSize thumbnailSize) {
    // Reports go to the GUI thread as queued calls on this object; they are dropped if the
    // object is gone, and the destructor waits for this thread before it is.
    auto finish = [this](TFailure failure, const QString &error) {
        QMetaObject::invokeMethod(
            this,
            [this, failure, error] {
            m_running = false;
            emit Finished(failure, error);
            },
            Qt::QueuedConnection);
    };
    try {
        // The application is kept for later imports; when making it throws it stays empty, so the
        // next import tries again.
        if (!m_application) m_application = m_factory();
    } catch (const office::EOfficeError &error) {
        finish(NoOffice, error.Message());
        return;
    }
    std::unique_ptr<office::IPresentation> presentation;
    try {
        presentation = m_application->Open(file, &m_cancel);
    } catch (const office::EOfficeError &error) {
        finish(FailureOf(error, OpenFailed), error.Message());
        return;
    }
    // The show leaves hidden slides out, and so does the lesson; the log says which.
    for (int n : presentation->HiddenSlides()) Notice(QStringLiteral("第%1张幻灯片已隐藏，未导入：").arg(n) + file);
    QStringList titles;
    for (int n = 1; n <= presentation->SlideCount(); ++n)
        titles << SlideDisplayTitle(presentation->HasTitle(n), presentation->TitleText(n));
    // The titles are reported before the first slide is exported.
    QMetaObject::invokeMethod(
        this, [this, titles] { emit Opened(titles); }, Qt::QueuedConnection);
    try {
        const TExportedSlides exported = ExportSlidePictures(
            *presentation, folder,
            [&](int n, const QImage &picture) {
            // Thumbnails are stretched to thumbnailSize whatever the slide's aspect.
            const QImage thumbnail = picture.scaled(thumbnailSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            QMetaObject::invokeMethod(
                this, [this, n, thumbnail] { emit SlideReady(n, thumbnail); }, Qt::QueuedConnection);
            },
            &m_cancel);
        // Exported is sent only when the whole export succeeded; a throw skips it and goes
        // straight to Finished with the failure.
        QMetaObject::invokeMethod(
            this, [this, exported] { emit Exported(exported.count, exported.unsaved, exported.errors); },
            Qt::QueuedConnection);
    } catch (const office::EOfficeError &error) {
        finish(FailureOf(error, ExportFailed), error.Message());
        return;
    }
    presentation->Close();
    finish(NoFailure, QString());
}
