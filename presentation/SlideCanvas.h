#pragma once
// The slide on show with its ink: a picture of the widget's size that the slide is stretched
// into and the pen draws on. Mouse input is reported, not interpreted.

#include <QImage>
#include <QWidget>

class TSlideCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TSlideCanvas(QWidget *parent = nullptr);

    // The surface as shown: slide and ink.
    const QImage &Picture() const { return m_surface; }
    // Stretches the whole of `slide` over the surface (ink is gone).
    void ShowSlidePic(const QImage &slide);
    // One anti-aliased ink segment in surface coordinates.
    void DrawSegment(QPointF from, QPointF to, QColor colour, qreal width);

signals:
    void Pressed(QPoint position);
    void Moved(QPoint position);
    void Released(QPoint position);
    // Press and release of the left button on the canvas.
    void Clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage m_surface;
    bool m_leftDown = false;
};
