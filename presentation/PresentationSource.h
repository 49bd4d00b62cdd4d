#pragma once
// The presentation source of the main window: the panel (TFramePPT), the slide list
// (TFrameSlideList), their capture graph, the import of a lesson and the page tracking.

#include "capture/SourcePanels.h"

#include "FramePPT.h"
#include "FrameSlideList.h"
#include "PresentationCapture.h"
#include "SlideImport.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class TPresentation final : public QObject, public TPresentationSource {
    Q_OBJECT
public:
    // The program's source of lesson files ("" when the teacher cancels).
    using TFileChooser = std::function<QString(QWidget *parent)>;

    static constexpr int kPresentationSource = 3;  // the main window's "presentation alone"

    TPresentation(TMainWindowHost &host, QWidget *parent, TSlideImport::TApplicationFactory office);
    ~TPresentation() override;

    // TCaptureSource
    bool SourceAvailable() const override { return FramePPT1->Opened(); }
    bool CaptureActive() const override { return m_capture.Active(); }
    bool StartCapture() override;
    void RunCapture() override { m_capture.RunCapture(); }
    void PauseCapture() override { m_capture.PauseCapture(); }
    void StopCapture() override { m_capture.StopCapture(); }
    void SetOnSample(TSampleGrabberEx::TSampleEvent handler) override { m_capture.SetOnSample(std::move(handler)); }
    void GetCaptureMediaType(AM_MEDIA_TYPE &type) override { m_capture.GetCaptureMediaType(type); }

    // TPresentationSource
    QWidget *PanelWidget() override { return FramePPT1; }
    QWidget *SlideListWidget() override { return FrameSlideList1; }
    void InitPlayType(int playType) override;
    int PlayType() const override { return FPlayType; }
    void SetPlayType(int playType) override;
    bool NotifyFullScreen(bool fullScreen) override { return m_capture.SetFullScreen(fullScreen); }
    void BlinkLeadIn() override { FramePPT1->BlinkLeadIn(); }
    void Import() override;
    void ClosePPT() override;
    void HandlePageKey(int qtKey) override;
    void HandleWheel(int angleDelta) override;

    // Opens `file` as the import does after the file was chosen.
    void ImportFile(const QString &file);
    bool Importing() const { return m_import.Running(); }
    void SetFileChooser(TFileChooser chooser) { m_chooseFile = std::move(chooser); }
    // Where the slide pictures go; the program folder's "ppt" unless set.
    void SetPicturesFolder(const QString &folder) { m_picturesFolder = folder; }

    TFramePPT *FramePPT() const { return FramePPT1; }
    TFrameSlideList *SlideList() const { return FrameSlideList1; }

signals:
    // An import has ended, with or without a lesson open.
    void ImportFinished(bool opened);

private:
    void SlidesOpened(const QStringList &titles);
    void SlideReady(int n, const QImage &picture, const QImage &thumbnail);
    void ImportDone(TSlideImport::TFailure failure, const QString &error);
    void ResetToEmpty();
    void ClickSlideItem(int n);
    void NextPageTimerTimer();
    void CheckSlideAspect();
    QString PicturesFolder() const;

    TMainWindowHost &m_host;
    QPointer<TFramePPT> FramePPT1;
    QPointer<TFrameSlideList> FrameSlideList1;
    TPresentationCapture m_capture;
    TSlideImport m_import;
    QTimer NextPageTimer;
    int FPlayType = 1;
    TFileChooser m_chooseFile;
    QString m_picturesFolder;
    QElapsedTimer m_lastWheel;
    int m_wheelRest = 0;
};

// What the composition root calls: the presentation source with LibreOffice behind it, its
// widgets made children of `parent` (the window places them).
std::unique_ptr<TPresentationSource> CreatePresentationSource(TMainWindowHost &host, QWidget *parent);
