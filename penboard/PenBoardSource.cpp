#include "PenBoardSource.h"

#include <QPointer>

namespace {

class TPenBoardPanelSource final : public TPenBoardSource {
public:
    TPenBoardPanelSource(QWidget *parent, TFramePenDraw::TPhotoTaker takePhoto) : board(new TFramePenDraw(parent)) {
        board->setObjectName(QStringLiteral("FramePenDraw1"));
        board->SetPhotoTaker(std::move(takePhoto));
    }

    ~TPenBoardPanelSource() override {
        if (board) {
            board->StopCapture();
            delete board;
        }
    }

    bool SourceAvailable() const override { return true; }
    bool CaptureActive() const override { return board && board->Capture().Active(); }
    bool StartCapture() override { return board->StartCapture(); }
    void RunCapture() override { board->Capture().Run(); }
    void PauseCapture() override { board->Capture().Pause(); }
    void StopCapture() override {
        if (board) board->StopCapture();
    }
    void SetOnSample(TSampleGrabberEx::TSampleEvent handler) override {
        if (board) board->Capture().SetOnSample(std::move(handler));
    }
    void GetCaptureMediaType(AM_MEDIA_TYPE &type) override { board->Capture().GetCaptureMediaType(type); }

    QWidget *PanelWidget() override { return board; }
    void InitBoard() override { board->InitBoard(); }
    void AddCamera(TFrameShowCam *view) override { board->AddCamera(view); }
    void SetPenCursor(const QCursor &cursor) override { board->DrawingPanel()->setCursor(cursor); }
    void StartPen() override { board->StartPen(); }

private:
    QPointer<TFramePenDraw> board;  // owned here; the parent may go first at exit
};

}  // namespace

std::unique_ptr<TPenBoardSource> CreatePenBoardSource(TMainWindowHost &, QWidget *parent,
                                                      TFramePenDraw::TPhotoTaker takePhoto) {
    return std::make_unique<TPenBoardPanelSource>(parent, std::move(takePhoto));
}
