/*
 * Shows a picture in a frame over its parent so it can be moved and resized before it is
 * confirmed. StartPlacing stores the picture, the background and the frame, makes the menu and the
 * panel when they are missing, and shows the overlay. A press takes hold of a part through
 * DesignerHitTest, and each move applies the mouse step through DesignerDragStep. The release sets
 * the frame upright, rescales the picture and places the panel again. Commit and Cancel both hide
 * the overlay, and only Commit calls the handler, which reads GetRect.
 */
#include "DesignImage.h"

#include "app/ImageButton.h"
#include "app/Look.h"
#include "penboard/BoardPictures.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>

namespace {
const QColor kFrameColor(55, 166, 244);
constexpr int kPanelGap = 12;
}  // namespace

TDesignImage::TDesignImage(QWidget *parent) : QWidget(parent) {
    hide();
    // Tracking lets the cursor change over the handles while no button is held.
    setMouseTracking(true);
}

TDesignImage::~TDesignImage() {
    // The panel's parent is the overlay's parent, so Qt does not delete it with the overlay; the
    // QPointer is null if that parent already deleted it.
    delete FButtonPanel;  // it lives on the parent
}

void TDesignImage::StartPlacing(const QString &folder, const QImage &picture, const QImage *background,
                                const TEditRect &rect) {
    FFolder = folder;
    FPicture = picture;
    FBackground = background;
    setGeometry(QRect(QPoint(0, 0), parentWidget()->size()));
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->addAction(QStringLiteral("确定"), this, [this] { Commit(); });
        m_menu->addSeparator();
        m_menu->addAction(QStringLiteral("取消"), this, [this] { Cancel(); });
    }
    // The panel is built only when none exists, so the folder given at that placing decides
    // between pictures and texts for the placings after it.
    if (!FButtonPanel) CreateButtonPanel();
    FRect = rect;
    FDragging = false;
    FPart = kPartOutside;
    RenderScaled();
    show();
    raise();
    PlaceButtonPanel();
    update();
}

void TDesignImage::CreateButtonPanel() {
    auto *panel = Look::FilledPanel(parentWidget(), Qt::white);
    const QStringList yes = BoardPictures(QStringLiteral("yes"), FFolder),
                      no = BoardPictures(QStringLiteral("no"), FFolder);
    if (QFileInfo::exists(yes.front()) && QFileInfo::exists(no.front())) {
        // 152 = 8 + 64 (cancel) + 8 + 64 (confirm) + 8 pixels; each 28-high button sits 2 from the
        // top.
        panel->resize(152, 32);
        auto *cancel = new TImageButton(panel, no);
        cancel->setGeometry(8, 2, 64, 28);
        auto *confirm = new TImageButton(panel, yes);
        confirm->setGeometry(80, 2, 64, 28);
        connect(cancel, &QAbstractButton::clicked, this, [this] { Cancel(); });
        connect(confirm, &QAbstractButton::clicked, this, [this] { Commit(); });
        m_confirmControl = confirm;
        m_cancelControl = cancel;
    } else {
        panel->resize(80, 30);
        auto *confirm = new QLabel(QStringLiteral("确定"), panel);
        confirm->adjustSize();
        confirm->move(4, 2);
        auto *cancel = new QLabel(QStringLiteral("取消"), panel);
        cancel->adjustSize();
        cancel->move(confirm->width() + 20, 2);
        for (QLabel *label : {confirm, cancel}) {
            label->setCursor(Qt::PointingHandCursor);
            // Labels have no clicked signal, so their releases reach eventFilter instead.
            label->installEventFilter(this);
        }
        m_confirmControl = confirm;
        m_cancelControl = cancel;
    }
    FButtonPanel = panel;
}

bool TDesignImage::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == m_confirmControl) {
            Commit();
            return true;
        }
        if (watched == m_cancelControl) {
            Cancel();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TDesignImage::PlaceButtonPanel() {
    if (!FButtonPanel) return;
    // The max of each pair gives the lower-right corner even while the frame is inverted.
    const int right = std::max(FRect.Right, FRect.Left), bottom = std::max(FRect.Bottom, FRect.Top);
    const int left = std::max(right - FButtonPanel->width(), 0);
    // Below the frame when the panel fits, else above it: with top 100, bottom 400, a panel 32
    // high and a client 420 high, 432 is not below 420, so top = 400 - 300 - 32 - 12 = 56.
    const int top = bottom + FButtonPanel->height() < height()
                        ? bottom + kPanelGap
                        : bottom - std::abs(FRect.Bottom - FRect.Top) - FButtonPanel->height() - kPanelGap;
    FButtonPanel->move(left, top);
    FButtonPanel->show();
    FButtonPanel->raise();
}

void TDesignImage::RenderScaled() {
    // One pixel less each way keeps the picture inside the outline when drawn from Left + 1: a
    // frame from 10 to 110 gives w 99, covering x 11 to 109.
    const int w = std::abs(FRect.Right - FRect.Left) - 1, h = std::abs(FRect.Bottom - FRect.Top) - 1;
    if (w <= 0 || h <= 0 || FPicture.isNull()) return;
    FScaled = FPicture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void TDesignImage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    if (FBackground) painter.drawImage(0, 0, *FBackground);
    // Rescaling at each paint while dragging lets the picture follow the frame's size.
    if (FDragging) RenderScaled();
    painter.drawImage(QPoint(FRect.Left + 1, FRect.Top + 1), FScaled);
    for (const QPoint &handle : HandlePoints(FRect))
        painter.fillRect(handle.x() - kHandleSize / 2, handle.y() - kHandleSize / 2, kHandleSize, kHandleSize,
                         kFrameColor);
    painter.setPen(QPen(kFrameColor, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(FRect.Left, FRect.Top, std::abs(FRect.Right - FRect.Left), std::abs(FRect.Bottom - FRect.Top));
}

void TDesignImage::DragStep(QPoint point) {
    FRect = DesignerDragStep(FRect, FPart, point - FLastPoint, size());
    FLastPoint = point;
}

void TDesignImage::UpdateCursor(QPoint point) { setCursor(CursorForPart(DesignerHitTest(FRect, kHandleSize, point))); }

void TDesignImage::mousePressEvent(QMouseEvent *event) {
    FDragging = true;
    FLastPoint = event->position().toPoint();
    FPart = DesignerHitTest(FRect, kHandleSize, FLastPoint);
    if (FButtonPanel) FButtonPanel->hide();
}

void TDesignImage::mouseMoveEvent(QMouseEvent *event) {
    const QPoint point = event->position().toPoint();
    // FLastPoint is not updated out here, so the next move inside applies the whole distance
    // travelled.
    if (!rect().contains(point)) return;
    if (FDragging) DragStep(point);
    if (FRect.Right > 0 || FRect.Bottom > 0) UpdateCursor(point);
    if (FDragging && (event->buttons() & Qt::LeftButton)) update();
}

void TDesignImage::mouseReleaseEvent(QMouseEvent *event) {
    if (!FDragging) return;
    const QPoint point = event->position().toPoint();
    FDragging = false;
    // Set upright before the last step, whose delta is zero when the release comes at the last
    // move's point.
    FRect = Normalised(FRect);
    UpdateCursor(point);
    DragStep(point);
    FRect = Normalised(FRect);  // a release away from the last move must not leave it inverted
    RenderScaled();
    PlaceButtonPanel();
    update();
}

void TDesignImage::mouseDoubleClickEvent(QMouseEvent *) {
    FDragging = false;
    Commit();
}

void TDesignImage::contextMenuEvent(QContextMenuEvent *event) {
    // Before the first StartPlacing there is no menu, and a right-click does nothing.
    if (m_menu) m_menu->popup(event->globalPos());
}

void TDesignImage::Commit() {
    hide();
    if (FButtonPanel) FButtonPanel->hide();
    // The overlay is hidden before the handler runs, and GetRect still holds the frame for it.
    if (FOnCommit) FOnCommit(this);
}

void TDesignImage::Cancel() {
    if (FButtonPanel) FButtonPanel->hide();
    hide();
}

void TDesignImage::CancelPlacing() { Cancel(); }
