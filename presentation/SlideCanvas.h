#pragma once
// The slide on show with its ink: a picture of the widget's size that the slide is stretched
// into and the pen draws on. The ink is kept as the segments drawn, a few bytes each, so that
// a page's ink outlives its picture. Mouse input is reported, not interpreted.

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QWidget>

// One straight piece of ink in surface coordinates.
struct TInkSegment {
    QPointF from;
    QPointF to;
    QColor colour;
    qreal width = 0;
};
using TInk = QList<TInkSegment>;

class TSlideCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TSlideCanvas(QWidget *parent = nullptr);

    // The surface as shown: slide and ink.
    const QImage &Picture() const { return m_surface; }
    // The ink drawn since the slide was shown.
    const TInk &Ink() const { return m_ink; }
    // Stretches the whole of `slide` over the surface and draws `ink` over it.
    void ShowSlidePic(const QImage &slide, const TInk &ink = {});
    // One anti-aliased ink segment in surface coordinates.
    void DrawSegment(QPointF from, QPointF to, QColor colour, qreal width);
    // `slide` stretched over a surface of `size` with `ink` drawn on it, as the canvas shows it.
    static QImage Compose(QSize size, const QImage &slide, const TInk &ink);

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
    static void Draw(QImage &surface, const TInkSegment &segment);

    QImage m_surface;
    TInk m_ink;
    bool m_leftDown = false;
};
