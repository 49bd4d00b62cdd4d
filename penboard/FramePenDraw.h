#pragma once
// The writing board: white pages written on with the digital pen in three colours and three
// widths, pictures placed from a file, a camera photo or a screen snapshot, and a capture
// graph that makes the current page a picture source of the recording.

#include "capture/PanelCapture.h"

#include "DesignImage.h"
#include "PenInput.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class TFrameShowCam;
class TImageButton;

class TFramePenDraw : public QWidget, public TPenTarget {
public:
    // Takes a photo with one of the camera views (the photo form); none when the teacher
    // closes it without OK.
    using TPhotoTaker = std::function<std::optional<QImage>(QWidget *parent, const QList<TFrameShowCam *> &cameras)>;
    // Asks for a picture file; empty when cancelled.
    using TFileChooser = std::function<QString(QWidget *parent)>;

    static constexpr int kBoardWidth = 776;
    static constexpr int kBoardHeight = 582;
    static constexpr int kToolsWidth = 125;

    explicit TFramePenDraw(QWidget *parent = nullptr);
    ~TFramePenDraw() override;

    void SetPhotoTaker(TPhotoTaker taker) { m_takePhoto = std::move(taker); }
    void SetFileChooser(TFileChooser chooser) { m_chooseFile = std::move(chooser); }
    // The snapshot tool (program folder + "studiocast-snapshot" unless changed).
    void SetSnapshotProgram(const QString &path) { FSnapshotExe = path; }

    void InitBoard();
    void AddPage();
    void GotoPage(int n);
    void ShowPage();
    void AddCamera(TFrameShowCam *view) { FCameras.append(view); }
    void StartPen() { m_pen.StartPen(); }
    TPenInput &Pen() { return m_pen; }

    // The pen's entry points (board coordinates).
    void BoxMouseDown(QPoint point) override;
    void BoxMouseMove(QPoint point) override;
    void BoxMouseUp(QPoint point) override;

    // The picture held by imgDesigned is placed with the designer; false (and the message
    // "文件损坏，无法打开。") when it cannot be.
    bool PlacePicture(const QImage &picture);
    void CommitPicture();

    bool StartCapture();
    void StopCapture();
    TPanelCapture &Capture() { return m_capture; }

    void btnPictureClick();
    void btnPhotoClick();
    void btnShotClick();
    void btnNextPageClick() { GotoPage(FCurPage + 1); }
    void btnPrePageClick() { GotoPage(FCurPage - 1); }
    void lbCurPageClick();

    // State for the window's users and tests.
    int CurPage() const { return FCurPage; }
    int PageCount() const { return int(FPages.size()); }
    const QImage &Page(int n) const { return FPages.at(size_t(n - 1)); }
    const QImage &CaptureBmp() const { return FCaptureBmp; }
    QColor PenColor() const { return FPenColor; }
    double PenWidth() const { return FPenWidth; }
    TDesignImage *Designer() const { return FDesigner; }
    QWidget *DrawingPanel() const { return Pnl_PenDraw; }
    QWidget *BoxWidget() const { return Box; }
    QComboBox *PageList() const { return cbPageList; }
    QLabel *PageLabel() const { return lbCurPage; }
    QList<TImageButton *> ColorButtons() const { return {btnPenColor1, btnPenColor2, btnPenColor3}; }
    QList<TImageButton *> SizeButtons() const { return {btnPenSize1, btnPenSize2, btnPenSize3}; }
    TImageButton *PrePageButton() const { return btnPrePage; }
    TImageButton *NextPageButton() const { return btnNextPage; }
    QTimer &SnapshotTimer() { return tmrCheckCB; }
    // The file the snapshot tool was given; empty while no snapshot runs.
    QString SnapshotFile() const;

    // TPenTarget
    QSize DrawingAreaSize() const override;
    QSize DrawingPanelSize() const override;
    bool Drawing() const override { return FDrawing; }
    void FollowCursor(QPoint point) override;
    bool IsForeground() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class TBoardBox;

    void CreateTools();
    void SelectTool(TImageButton *button);
    void BoxPaint(QPainter &painter);
    void RefreshCapture(const QRect &area);
    void tmrCheckCBTimer();

    QWidget *pnl_Tools;
    QWidget *Panel3;
    TImageButton *btnShot;
    TImageButton *btnPicture;
    TImageButton *btnPhoto;
    QLabel *Image2;
    QLabel *Image1;
    TImageButton *btnPenColor1, *btnPenColor2, *btnPenColor3;
    TImageButton *btnPenSize1, *btnPenSize2, *btnPenSize3;
    TImageButton *btnPrePage, *btnNextPage;
    QLabel *lbCurPage;
    QComboBox *cbPageList;
    QWidget *Pnl_PenDraw;
    QWidget *Box;
    QTimer tmrCheckCB;

    // imgDesigned: the picture being placed (never shown itself).
    QImage imgDesigned;

    std::vector<QImage> FPages;
    int FCurPage = 0;
    // The picture the capture filter streams; it lives as long as the board.
    QImage FCaptureBmp;
    QColor FPenColor = Qt::black;
    double FPenWidth = 1.4;
    TImageButton *FColorBtn = nullptr;
    TImageButton *FSizeBtn = nullptr;
    bool FDrawing = false;
    QPoint FLastPoint;
    QPointer<TDesignImage> FDesigner;
    QList<TFrameShowCam *> FCameras;
    QString FSnapshotExe;
    QProcess m_snapshot;
    bool m_boardCreated = false;

    TPanelCapture m_capture;
    TPenInput m_pen;
    TPhotoTaker m_takePhoto;
    TFileChooser m_chooseFile;
    // The file the running snapshot tool writes its picture into: made by the board itself,
    // exclusively and private, so that nobody else can have it first.
    std::unique_ptr<QTemporaryFile> m_snapshotFile;
};
