/*
 * Runs the pen board: a column of tools and a drawing panel whose box shows the current page.
 * Pages are white RGB32 images the size of the box. BoxMouseDown, BoxMouseMove and BoxMouseUp are
 * called from outside, since the box has no mouse handlers, and they draw ink into the current
 * page. FCaptureBmp, a same-size copy of the shown page kept current by row copies, is what the
 * capture stream is given. Pictures from a file, the camera or the snapshot tool are placed with
 * TDesignImage and painted into the page on commit. Until InitBoard has made the pages,
 * BoxMouseMove draws nothing.
 */
#include "FramePenDraw.h"

#include "DesignImage.h"
#include "app/ImageButton.h"
#include "app/Look.h"
#include "penboard/BoardPictures.h"
#include "InkSegment.h"
#include "LoadPicture.h"
#include "PicturePlacement.h"
#include "ProcessList.h"

#include "app/DataModule.h"
#include "app/Log.h"
#include "app/MessageBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPainter>

#include <cstring>

namespace {
// Shown when a picture cannot be read or has an unusable size.
const QString kCorruptPicture = QStringLiteral("\r\n文件损坏，无法打开。\r\n");
// x of the page list while it is parked behind the drawing panel, and while it is open over the
// page label.
constexpr int kPageListParked = 200;
constexpr int kPageListOpen = 39;
constexpr int kPageControlsTop = 544;
constexpr int kSnapshotPollMs = 500;
// The board streams its own picture; 20 a second follows the ink closely enough.
constexpr int kBoardFramesPerSecond = 20;

QString PageText(int number) { return QString::asprintf("第%d页", number); }

QString ChoosePictureFile(QWidget *parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("图片 (*.png *.jpg *.bmp *.gif)"));
}

// The page list goes back behind the drawing panel whenever its list closes, with or
// without a choice.
class TPageList : public QComboBox {
public:
    using QComboBox::QComboBox;

    void hidePopup() override {
        QComboBox::hidePopup();
        move(kPageListParked, kPageControlsTop);
        lower();
    }
};

QLabel *Caption(QWidget *parent, const QString &picture) {
    auto *label = new QLabel(parent);
    label->setPixmap(QIcon(picture).pixmap(96, 18));
    label->resize(96, 18);
    return label;
}
}  // namespace

// The paint box showing the current page; it has no mouse handlers (the mouse does not draw).
class TFramePenDraw::TBoardBox : public QWidget {
public:
    TBoardBox(TFramePenDraw &board, QWidget *parent) : QWidget(parent), m_board(board) {
        // BoxPaint covers the whole box with the page, which is made at the box's size, so no
        // background is painted first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        m_board.BoxPaint(painter);
    }

private:
    TFramePenDraw &m_board;
};

// m_chooseFile starts as the open-file dialog, limited to png, jpg, bmp and gif.
TFramePenDraw::TFramePenDraw(QWidget *parent) : QWidget(parent), m_pen(*this), m_chooseFile(ChoosePictureFile) {
    resize(902, kBoardHeight);
    CreateTools();
    Pnl_PenDraw = Look::FilledPanel(this, Qt::white);
    Box = new TBoardBox(*this, Pnl_PenDraw);
    // Parked behind the drawing panel until the page label is clicked.
    cbPageList->lower();
    // The drawing panel is made after the tools, so lowering these keeps it on top.
    pnl_Tools->lower();
    tmrCheckCB.setInterval(kSnapshotPollMs);
    connect(&tmrCheckCB, &QTimer::timeout, this, [this] { tmrCheckCBTimer(); });
    // The snapshot tool lies beside the program.
    FSnapshotExe = ExecutableFolder() + QStringLiteral("studiocast-snapshot");
}

TFramePenDraw::~TFramePenDraw() {
    StopCapture();
    tmrCheckCB.stop();
    // A snapshot tool that is still running is killed, with up to one second for it to end.
    if (m_snapshot.state() != QProcess::NotRunning) {
        m_snapshot.kill();
        m_snapshot.waitForFinished(1000);
    }
}

void TFramePenDraw::CreateTools() {
    pnl_Tools = Look::FilledPanel(this, QColor(246, 246, 246));
    pnl_Tools->setGeometry(0, 0, kToolsWidth, kBoardHeight);
    Panel3 = Look::FilledPanel(pnl_Tools, QColor(216, 216, 216));
    Panel3->setGeometry(kToolsWidth - 1, 0, 1, kBoardHeight);

    btnShot = new TImageButton(pnl_Tools, BoardPictures(QStringLiteral("shot")));
    btnPicture = new TImageButton(pnl_Tools, BoardPictures(QStringLiteral("picture")));
    btnPhoto = new TImageButton(pnl_Tools, BoardPictures(QStringLiteral("photo")));
    // The three tools stack down from y 14, 8 pixels apart, each centred in the column.
    int top = 14;
    for (TImageButton *tool : {btnShot, btnPicture, btnPhoto}) {
        tool->move((kToolsWidth - tool->width()) / 2, top);
        top += tool->height() + 8;
    }
    connect(btnShot, &QAbstractButton::clicked, this, [this] { btnShotClick(); });
    connect(btnPicture, &QAbstractButton::clicked, this, [this] { btnPictureClick(); });
    connect(btnPhoto, &QAbstractButton::clicked, this, [this] { btnPhotoClick(); });

    Image2 = Caption(pnl_Tools, QStringLiteral(":/penboard/caption-color.svg"));
    Image2->move(14, 250);
    btnPenColor1 = new TImageButton(pnl_Tools, BoardPictures(QStringLiteral("color-black")));
    btnPenColor2 = new TImageButton(pnl_Tools, BoardPictures(QStringLiteral("color-red")));
    btnPenColor3 = new TImageButton(pnl_Tools, BoardPictures(QStringLiteral("color-blue")));
    int left = 18;
    for (TImageButton *colour : {btnPenColor1, btnPenColor2, btnPenColor3}) {
        colour->move(left, 278);
        left += 33;
        connect(colour, &QAbstractButton::clicked, this, [this, colour] { SelectTool(colour); });
    }
    Image1 = Caption(pnl_Tools, QStringLiteral(":/penboard/caption-size.svg"));
    Image1->move(14, 308);
    btnPenSize1 = new TImageButton(pnl_Tools, BoardPictures(QStringLiteral("size-1")));
    btnPenSize2 = new TImageButton(pnl_Tools, BoardPictures(QStringLiteral("size-2")));
    btnPenSize3 = new TImageButton(pnl_Tools, BoardPictures(QStringLiteral("size-3")));
    left = 20;
    for (TImageButton *width : {btnPenSize1, btnPenSize2, btnPenSize3}) {
        width->move(left, 334);
        left += 31;
        connect(width, &QAbstractButton::clicked, this, [this, width] { SelectTool(width); });
    }

    btnPrePage = new TImageButton(pnl_Tools, BoardPictures(QStringLiteral("page-prev")));
    btnPrePage->move(10, kPageControlsTop);
    btnNextPage = new TImageButton(pnl_Tools, BoardPictures(QStringLiteral("page-next")));
    btnNextPage->move(kToolsWidth - 10 - 25, kPageControlsTop);
    connect(btnPrePage, &QAbstractButton::clicked, this, [this] { btnPrePageClick(); });
    connect(btnNextPage, &QAbstractButton::clicked, this, [this] { btnNextPageClick(); });

    QFont pageFont(QStringLiteral("微软雅黑"));
    pageFont.setPixelSize(13);
    lbCurPage = new QLabel(PageText(1), pnl_Tools);
    lbCurPage->setFont(pageFont);
    lbCurPage->setStyleSheet(QStringLiteral("color: rgb(77, 77, 77);"));
    lbCurPage->setAlignment(Qt::AlignCenter);
    // The label sits at kPageListOpen, so the list covers it when opened.
    lbCurPage->setGeometry(kPageListOpen, kPageControlsTop + 2, 46, 20);
    lbCurPage->setCursor(Qt::PointingHandCursor);
    lbCurPage->installEventFilter(this);

    // The list is a child of the board rather than of the tools panel, so raising it lifts it over
    // the drawing panel too.
    cbPageList = new TPageList(this);
    cbPageList->setFont(pageFont);
    cbPageList->setGeometry(kPageListParked, kPageControlsTop, 70, 26);
    cbPageList->view()->setStyleSheet(QStringLiteral("QAbstractItemView::item { height: 20px; }"));
    // Only the teacher's choice in the list pages; paging by the buttons leaves it alone.
    connect(cbPageList, &QComboBox::activated, this, [this](int index) {
        // List rows count from 0 and pages from 1, so row 0 is page 1.
        cbPageList->move(kPageListParked, kPageControlsTop);
        cbPageList->lower();
        GotoPage(index + 1);
    });
}

void TFramePenDraw::InitBoard() {
    btnPrePage->move(btnPrePage->x(), kPageControlsTop);
    btnNextPage->move(btnNextPage->x(), kPageControlsTop);
    lbCurPage->move(lbCurPage->x(), kPageControlsTop + 2);
    // The panel overlaps the last pixel of the tool column, its divider, and is centred vertically
    // in the board.
    Pnl_PenDraw->setGeometry(pnl_Tools->width() - 1, (height() - kBoardHeight) / 2, kBoardWidth, kBoardHeight);
    Box->setGeometry(0, 0, kBoardWidth, kBoardHeight);
    cbPageList->move(kPageListParked, kPageControlsTop);
    cbPageList->lower();
    pnl_Tools->lower();
    // The board is laid out at every show of the window; its pages, tools and the picture the
    // capture filter streams are made once, so a restore never loses the teacher's writing.
    if (m_boardCreated) return;
    m_boardCreated = true;
    // Black and width 1.4 match the first colour and width buttons, which are marked as chosen
    // below.
    FPenColor = QColor(0, 0, 0, 255);
    FPenWidth = 1.4;
    for (TImageButton *button : {btnPenColor1, btnPenColor2, btnPenColor3, btnPenSize1, btnPenSize2, btnPenSize3})
        SetSelectedLook(button, false);
    SetSelectedLook(btnPenSize1, true);
    SetSelectedLook(btnPenColor1, true);
    FSizeBtn = btnPenSize1;
    FColorBtn = btnPenColor1;
    FPages.clear();
    cbPageList->clear();
    AddPage();
    // The capture picture has the same size and format as the pages, which RefreshCapture's row
    // copy needs.
    FCaptureBmp = QImage(Box->size(), QImage::Format_RGB32);
    FCaptureBmp.fill(Qt::white);
    FCurPage = 1;
    cbPageList->setCurrentIndex(0);
    ShowPage();
}

// Each page is a white image the size of the box, and the list entry's number is the new page
// count.
void TFramePenDraw::AddPage() {
    QImage page(Box->size(), QImage::Format_RGB32);
    page.fill(Qt::white);
    FPages.push_back(std::move(page));
    cbPageList->addItem(PageText(int(FPages.size())));
    Notice(QStringLiteral("画板页数: %1").arg(FPages.size()));
}

void TFramePenDraw::GotoPage(int n) {
    // n may be one past the last page, which adds a page: with 3 pages, GotoPage(4) creates and
    // shows page 4. The current page, 0 or less, and anything further are ignored.
    if (n == FCurPage || n <= 0 || n > int(FPages.size()) + 1) return;
    // A picture still being placed is dropped, not painted into the old page; deleteLater leaves
    // the deletion to the event loop.
    if (FDesigner) {
        FDesigner->CancelPlacing();
        FDesigner->hide();
        FDesigner->deleteLater();
        FDesigner = nullptr;
    }
    if (n == int(FPages.size()) + 1) AddPage();
    FCurPage = n;
    ShowPage();
}

void TFramePenDraw::ShowPage() {
    lbCurPage->setText(PageText(FCurPage));
    RefreshCapture(FCaptureBmp.rect());
    m_capture.SetPicture(&FCaptureBmp);
    Box->update();
}

void TFramePenDraw::BoxPaint(QPainter &painter) {
    if (FCurPage < 1 || FCurPage > int(FPages.size())) return;
    painter.drawImage(0, 0, FPages[size_t(FCurPage - 1)]);
    // Each repaint also copies the whole page into the capture picture again.
    RefreshCapture(FCaptureBmp.rect());
}

// The capture filter copies this picture on the GUI thread, the thread that draws here, so
// the copy never sees half a stroke.
void TFramePenDraw::RefreshCapture(const QRect &area) {
    if (FCaptureBmp.isNull() || FCurPage < 1 || FCurPage > int(FPages.size())) return;
    const QImage &page = FPages[size_t(FCurPage - 1)];
    const QRect clipped = area.intersected(FCaptureBmp.rect()).intersected(page.rect());
    if (clipped.isEmpty()) return;
    // Both are RGB32 of one size: rows are copied as they are (cheaper than a painter per
    // pen segment).
    const size_t offset = size_t(clipped.x()) * 4, bytes = size_t(clipped.width()) * 4;
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        std::memcpy(FCaptureBmp.scanLine(y) + offset, page.constScanLine(y) + offset, bytes);
}

void TFramePenDraw::BoxMouseDown(QPoint point) {
    // A press only arms drawing; ink starts with the first move.
    FDrawing = true;
    FLastPoint = point;
    DebugTraceFmt("Mouse Down X %d, Y %d ", point.x(), point.y());
}

void TFramePenDraw::BoxMouseMove(QPoint point) {
    if (!FDrawing || FCurPage < 1 || FCurPage > int(FPages.size()))
        return;  // up, or a pen before the board was laid out
    const QPoint from = FLastPoint;
    // The capture and the box are updated only when DrawInkSegment reports that it drew.
    if (DrawInkSegment(FPages[size_t(FCurPage - 1)], from, point, FPenColor, FPenWidth)) {
        // The pen width, truncated, plus 2 pixels pads the segment's box: from (50, 50) to (40,
        // 60) with width 1.4 gives margin 3, and normalized() turns the reversed rectangle into x
        // 40-50, y 50-60, which is padded to 37-53 and 47-63.
        const int margin = int(FPenWidth) + 2;
        const QRect dirty = QRect(from, point).normalized().adjusted(-margin, -margin, margin, margin);
        RefreshCapture(dirty);
        m_capture.SetPicture(&FCaptureBmp);  // the ink goes into the next frame
        Box->update(dirty);
    }
    FLastPoint = point;
    DebugTraceFmt("Mouse Move X %d, Y %d ", point.x(), point.y());
}

void TFramePenDraw::BoxMouseUp(QPoint) { FDrawing = false; }

void TFramePenDraw::SelectTool(TImageButton *button) {
    // Colours and widths each keep their own chosen button, and the group is picked by which
    // button was clicked.
    const bool colour = button == btnPenColor1 || button == btnPenColor2 || button == btnPenColor3;
    TImageButton *&selected = colour ? FColorBtn : FSizeBtn;
    if (button == selected) return;
    if (selected) SetSelectedLook(selected, false);
    SetSelectedLook(button, true);
    selected = button;
    if (button == btnPenColor1) FPenColor = QColor(0, 0, 0, 255);
    else if (button == btnPenColor2) FPenColor = QColor(255, 0, 0, 255);
    else if (button == btnPenColor3) FPenColor = QColor(0, 0, 255, 255);
    else if (button == btnPenSize1) FPenWidth = 1.4;
    else if (button == btnPenSize2) FPenWidth = 1.8;
    else if (button == btnPenSize3) FPenWidth = 4.2;
}

bool TFramePenDraw::eventFilter(QObject *watched, QEvent *event) {
    // A release on the page label opens the list and is consumed.
    if (watched == lbCurPage && event->type() == QEvent::MouseButtonRelease) {
        lbCurPageClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFramePenDraw::lbCurPageClick() {
    // The list is moved over the label and raised for the popup, and TPageList::hidePopup parks it
    // again.
    cbPageList->move(kPageListOpen, kPageControlsTop);
    cbPageList->raise();
    cbPageList->setFocus();
    cbPageList->showPopup();
}

void TFramePenDraw::btnPictureClick() {
    // With no chooser, or an empty name from it, nothing happens.
    const QString fileName = m_chooseFile ? m_chooseFile(this) : QString();
    if (fileName.isEmpty()) return;
    QImage picture;
    // An unreadable file is logged and reported as damaged.
    if (!LoadPicture(picture, fileName)) {
        Notice(QStringLiteral("画板图片无法打开: ") + fileName);
        ShowMessageBox(kCorruptPicture);
        return;
    }
    PlacePicture(picture);
}

void TFramePenDraw::btnPhotoClick() {
    if (!m_takePhoto) return;
    // An empty optional places nothing.
    if (std::optional<QImage> photo = m_takePhoto(this, FCameras)) PlacePicture(*photo);
}

bool TFramePenDraw::PlacePicture(const QImage &picture) {
    // PlacedPictureRect gives no rectangle for a size it rejects; the picture is then reported and
    // dropped.
    const std::optional<QRect> placed = PlacedPictureRect(picture.size(), Box->size());
    if (!placed) {
        Notice(QStringLiteral("画板图片尺寸无效: %1 x %2").arg(picture.width()).arg(picture.height()));
        ShowMessageBox(kCorruptPicture);
        return false;
    }
    // Kept here for CommitPicture, which paints it into the page when the frame is confirmed.
    imgDesigned = picture;
    // The designer is made once on the drawing panel and reused, and its commit paints the picture
    // in.
    if (!FDesigner) {
        FDesigner = new TDesignImage(Pnl_PenDraw);
        FDesigner->SetOnCommit([this](TDesignImage *) { CommitPicture(); });
    }
    FDesigner->StartPlacing(
        QStringLiteral(":/penboard/"), imgDesigned, &FCaptureBmp,
        {placed->left(), placed->top(), placed->left() + placed->width(), placed->top() + placed->height()});
    return true;
}

void TFramePenDraw::CommitPicture() {
    if (!FDesigner || imgDesigned.isNull()) return;
    // The frame, set upright, becomes the target rectangle that the picture is scaled into.
    const QRect target = Normalised(FDesigner->GetRect()).ToQRect();
    {
        QPainter painter(&FPages[size_t(FCurPage - 1)]);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, imgDesigned);
    }
    RefreshCapture(FCaptureBmp.rect());
    Box->update();
}

QString TFramePenDraw::SnapshotFile() const { return m_snapshotFile ? m_snapshotFile->fileName() : QString(); }

void TFramePenDraw::btnShotClick() {
    if (tmrCheckCB.isActive()) return;  // one snapshot at a time
    const QString folder = RuntimeFolder().isEmpty() ? QDir::tempPath() : RuntimeFolder();
    // QTemporaryFile replaces the XXXXXX with unique characters, so each snapshot gets its own
    // file.
    m_snapshotFile = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/studiocast-snapshot-XXXXXX.png"));
    if (!m_snapshotFile->open()) {
        Notice(QStringLiteral("截图文件无法创建: ") + m_snapshotFile->fileTemplate() + QStringLiteral(" ") +
               m_snapshotFile->errorString());
        m_snapshotFile.reset();
        return;
    }
    m_snapshotFile->close();  // the tool writes it; it is removed when the picture has been read
    // The board's window stays minimised until the poll finds that the tool has ended.
    window()->showMinimized();
    // The clipboard is cleared so that a picture found there after the tool ends is not an older
    // copy.
    QApplication::clipboard()->clear();
    // The tool writes its picture to the file it is given, and to the clipboard; on X11 the
    // clipboard empties when the tool ends unless a clipboard manager keeps it.
    m_snapshot.start(FSnapshotExe, {SnapshotFile()});
    // A failed start is only logged; the timer still starts and restores the window once no
    // process with the tool's name runs.
    if (!m_snapshot.waitForStarted(2000))
        Notice(QStringLiteral("截图工具无法启动: ") + FSnapshotExe + QStringLiteral(" ") + m_snapshot.errorString());
    tmrCheckCB.start();
}

void TFramePenDraw::tmrCheckCBTimer() {
    // The tool is looked for by its file name among the running processes.
    if (IsProcessRunning(QFileInfo(FSnapshotExe).fileName())) return;
    tmrCheckCB.stop();
    window()->showNormal();
    Box->update();
    // The file is read first, with the clipboard as the fallback.
    QImage picture = m_snapshotFile ? ReadPicture(SnapshotFile(), "png") : QImage();
    m_snapshotFile.reset();
    if (picture.isNull()) {
        const QMimeData *clipboard = QApplication::clipboard()->mimeData();
        if (clipboard && clipboard->hasImage()) picture = qvariant_cast<QImage>(clipboard->imageData());
    }
    if (!picture.isNull()) PlacePicture(picture);
}

bool TFramePenDraw::StartCapture() {
    // The panel is drawn inside the window's native window (the filter streams the picture,
    // so the handle only names where it comes from).
    const uintptr_t window = this->window()->winId();
    TPanelCaptureSetup setup;
    setup.panelWindow = window;
    setup.panelSize = Pnl_PenDraw->size();
    setup.ownerWindow = window;
    setup.framesPerSecond = kBoardFramesPerSecond;
    // The capture reads FCaptureBmp through this pointer, and the destructor stops it through
    // StopCapture.
    setup.picture = &FCaptureBmp;
    m_capture.Start(setup);
    return true;
}

void TFramePenDraw::StopCapture() {
    if (FDesigner) {
        FDesigner->hide();
        delete FDesigner;
    }
    m_capture.Stop();
}

QSize TFramePenDraw::DrawingAreaSize() const { return Box->size(); }

QSize TFramePenDraw::DrawingPanelSize() const { return Pnl_PenDraw->size(); }

// The point is in drawing-panel coordinates, and the system cursor is moved there.
void TFramePenDraw::FollowCursor(QPoint point) { QCursor::setPos(Pnl_PenDraw->mapToGlobal(point)); }

// The board counts as in the foreground when its top-level window is the active window.
bool TFramePenDraw::IsForeground() const { return QApplication::activeWindow() == window(); }
