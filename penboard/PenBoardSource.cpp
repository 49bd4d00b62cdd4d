/*
 * Adapts a TFramePenDraw to the TPenBoardSource interface. The factory creates one board on the
 * given parent, and each interface call forwards to the board, its capture graph or its drawing
 * panel. The adapter deletes the board itself, stopping its capture first.
 */
#include "PenBoardSource.h"

#include <QPointer>

namespace {

class TPenBoardPanelSource final : public TPenBoardSource {
public:
    TPenBoardPanelSource(QWidget *parent, TFramePenDraw::TPhotoTaker takePhoto) : m_board(new TFramePenDraw(parent)) {
        m_board->setObjectName(QStringLiteral("FramePenDraw1"));
        m_board->SetPhotoTaker(std::move(takePhoto));
    }

    ~TPenBoardPanelSource() override {
        // The QPointer becomes null if the parent already deleted the board, and then there is
        // nothing to stop or delete.
        if (m_board) {
            m_board->StopCapture();
            delete m_board;
        }
    }

    bool SourceAvailable() const override { return true; }
    // Reports false once the board has gone.
    bool CaptureActive() const override { return m_board && m_board->Capture().Active(); }
    // The pen goes first: the board's picture is what it writes.
    bool StartCapture() override {
        m_board->StartPen();
        return m_board->StartCapture();
    }
    void RunCapture() override { m_board->Capture().Run(); }
    void PauseCapture() override { m_board->Capture().Pause(); }
    void StopCapture() override {
        if (m_board) m_board->StopCapture();
    }
    void SetOnSample(TSampleGrabberEx::TSampleEvent handler) override {
        if (m_board) m_board->Capture().SetOnSample(std::move(handler));
    }
    void GetCaptureMediaType(AM_MEDIA_TYPE &type) override { m_board->Capture().GetCaptureMediaType(type); }

    QWidget *PanelWidget() override { return m_board; }
    void InitBoard() override { m_board->InitBoard(); }
    void AddCamera(TFrameShowCam *view) override { m_board->AddCamera(view); }
    // Only the drawing panel gets the pen cursor, not the tool column beside it.
    void SetPenCursor(const QCursor &cursor) override { m_board->DrawingPanel()->setCursor(cursor); }

private:
    QPointer<TFramePenDraw> m_board;  // owned here; the parent may go first at exit
};

}  // namespace

std::unique_ptr<TPenBoardSource> CreatePenBoardSource(TMainWindowHost &, QWidget *parent,
                                                      TFramePenDraw::TPhotoTaker takePhoto) {
    // The caller owns the adapter, while the board keeps `parent` as its Qt parent.
    return std::make_unique<TPenBoardPanelSource>(parent, std::move(takePhoto));
}
