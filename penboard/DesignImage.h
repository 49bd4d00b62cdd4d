#pragma once
// The overlay with which a picture is placed on the pen board: the picture in a frame with
// eight handles, moved and resized freely with the mouse, then confirmed (button, menu or
// double-click) or cancelled.

#include "EditGeometry.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

class QMenu;
class TImageButton;

class TDesignImage : public QWidget {
public:
    using TCommitEvent = std::function<void(TDesignImage *sender)>;

    static constexpr int kHandleSize = 6;

    // Lives on `parent`, which it covers while a picture is placed.
    explicit TDesignImage(QWidget *parent);
    ~TDesignImage() override;

    // folder: where "yes.svg" and "no.svg", the confirm and cancel pictures, lie; without
    // them the panel offers the texts "确定" and "取消". background: what is painted under
    // the frame (it must outlive the placing).
    void StartPlacing(const QString &folder, const QImage &picture, const QImage *background, const TEditRect &rect);
    void SetOnCommit(TCommitEvent handler) { FOnCommit = std::move(handler); }
    TEditRect GetRect() const { return FRect; }
    void CancelPlacing();
    void Commit();

    // For the frame's users and tests: the confirm/cancel panel and the part held.
    QWidget *ButtonPanel() const { return FButtonPanel; }
    QWidget *ConfirmControl() const { return m_confirmControl; }
    QWidget *CancelControl() const { return m_cancelControl; }
    QMenu *ContextMenu() const { return m_menu; }
    int Part() const { return FPart; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateButtonPanel();
    void PlaceButtonPanel();
    void RenderScaled();
    void DragStep(QPoint point);
    void UpdateCursor(QPoint point);
    void Cancel();

    QString FFolder;
    QImage FPicture;
    const QImage *FBackground = nullptr;
    TEditRect FRect;
    int FPart = kPartOutside;
    bool FDragging = false;
    QPoint FLastPoint;
    QImage FScaled;
    QPointer<QWidget> FButtonPanel;
    QWidget *m_confirmControl = nullptr;
    QWidget *m_cancelControl = nullptr;
    QMenu *m_menu = nullptr;
    TCommitEvent FOnCommit;
};
