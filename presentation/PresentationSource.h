#pragma once
// The presentation source of the main window: the panel (TFramePPT), the slide list
// (TFrameSlideList), their capture graph, the import of a lesson, the slide show of
// slide-show mode, paging and the page tracking.

#include "capture/PanelCapture.h"
#include "capture/SourcePanels.h"

#include "app/SettingIni.h"

#include "FramePPT.h"
#include "FrameSlideList.h"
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

    static constexpr int kPictureMode = 1;
    static constexpr int kSlideShowMode = 0;

    TPresentation(TMainWindowHost &host, QWidget *parent, TSlideImport::TApplicationFactory office,
                  TSettingIni &settings);
    ~TPresentation() override;

    // TCaptureSource
    bool SourceAvailable() const override { return FramePPT1->Opened(); }
    bool CaptureActive() const override { return m_capture.Active(); }
    bool StartCapture() override;
    void RunCapture() override { m_capture.Run(); }
    void PauseCapture() override { m_capture.Pause(); }
    void StopCapture() override { m_capture.Stop(); }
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
    bool SlideShowAvailable() override;
    void FocusSlideShow() override;

    // Opens `file` as the import does after the file was chosen.
    void ImportFile(const QString &file);
    bool Importing() const { return m_import.Running(); }
    void SetFileChooser(TFileChooser chooser) { m_chooseFile = std::move(chooser); }
    // Where the slide pictures go; the program folder's "ppt" unless set.
    void SetPicturesFolder(const QString &folder) { m_picturesFolder = folder; }

    TFramePPT *FramePPT() const { return FramePPT1; }
    TFrameSlideList *SlideList() const { return FrameSlideList1; }
    office::ISlideShow *SlideShow() const { return m_show.get(); }
    // The slide shown now (either mode); 0 when none is.
    int GetCurPage();

signals:
    // An import has ended, with or without a lesson open.
    void ImportFinished(bool opened);

private:
    void SlidesOpened(const QStringList &titles);
    void SlideReady(int n, const QImage &thumbnail);
    void SlidesExported(int count, const QMap<int, QImage> &unsaved, const QStringList &errors);
    void ImportDone(TSlideImport::TFailure failure, const QString &error);
    // The window's loading panel with the list's gauge in it.
    void ShowLoading();
    void ResetToEmpty();
    void ClickSlideItem(int n);
    void GotoPage(int n);
    void NextPage();
    void PrevPage();
    void NextPageTimerTimer();
    // Slide-show mode: starts the show of the lesson; it joins the panel when its window is
    // there. `importing`: the import waits for it (and reports its failure as the import's).
    void StartShow(bool importing);
    void ShowReady(quintptr window);
    void ShowFailed(const QString &error);
    void ShowLesson();
    // Releases the show window and ends the show; `wait`: until LibreOffice has quit (at
    // exit), else it quits while the window goes on.
    void CloseShow(bool wait = false);
    office::IPresentationApplication *ShowOffice();
    void CheckSlideAspect();
    QString PicturesFolder() const;

    TMainWindowHost &m_host;
    TSettingIni &m_settings;
    QPointer<TFramePPT> FramePPT1;
    QPointer<TFrameSlideList> FrameSlideList1;
    TPanelCapture m_capture;
    TSlideImport m_import;
    TSlideImport::TApplicationFactory m_officeFactory;
    std::unique_ptr<office::IPresentationApplication> m_showOffice;  // made on first use
    std::unique_ptr<office::ISlideShow> m_show;
    enum class TShowStart { None, Import, Switch };
    TShowStart m_showStart = TShowStart::None;  // who waits for the show being started
    QString FFileName;
    QTimer NextPageTimer;
    int m_trackedPage = 0;  // the frame's Tag: the page last reported to the slide list
    int FPlayType = kPictureMode;
    TFileChooser m_chooseFile;
    QString m_picturesFolder;
    QElapsedTimer m_lastWheel;
    int m_wheelRest = 0;
};

// What the composition root calls: the presentation source with LibreOffice behind it, its
// widgets made children of `parent` (the window places them).
std::unique_ptr<TPresentationSource> CreatePresentationSource(TMainWindowHost &host, QWidget *parent,
                                                              TSettingIni &settings);
