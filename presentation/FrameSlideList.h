#pragma once
// The column of slide thumbnails beside the presentation: one numbered thumbnail per slide
// with its title as the hint, the pictures of the lesson in slide order, the highlight of the
// current slide kept in view, clicks reported by slide number.

#include "SlidePictures.h"

#include <QFrame>
#include <QPixmap>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;

// One thumbnail: a panel (Tag = slide number) with a 2-pixel border in its colour, the
// picture stretched inside and the label "n " at the top left. One widget that draws itself,
// so that a long lesson's list is built at once.
class TSlideItem : public QWidget {
    Q_OBJECT
public:
    TSlideItem(int number, const QString &title, QSize size, QWidget *parent);

    int Tag() const { return m_tag; }
    // The slide's title as the lesson has it; the tool tip shows it as plain text.
    QString Title() const { return m_title; }
    void SetPicture(const QImage &thumbnail);
    bool HasPicture() const { return !m_picture.isNull(); }
    QColor Colour() const { return m_colour; }
    void SetColour(const QColor &colour);

signals:
    void Clicked(int number);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int m_tag;
    QString m_title;
    QColor m_colour = Qt::white;
    QPixmap m_picture;
    bool m_pressed = false;
};

class TFrameSlideList : public QWidget {
    Q_OBJECT
public:
    using TClickSlideItem = std::function<void(int number)>;

    static constexpr int kWidth = 208;
    static constexpr int kHeight = 616;
    static constexpr int kScrollBoxWidth = 198;
    static QColor HighlightColour() { return QColor(68, 142, 254); }

    explicit TFrameSlideList(QWidget *parent = nullptr);

    // Rebuilds the thumbnails with these titles (already as listed: "无标题" for none),
    // highlights slide 1 and empties the picture list.
    void LoadSlides(const QStringList &titles);
    // The office program opens the lesson: the gauge runs without a count.
    void BeginOpen();
    // The export begins: progress 0 of the slide count on the gauge.
    void BeginExport();
    // The next slide's thumbnail in slide order: it fills thumbnail FLoadIndex.
    void AddSlideThumbnail(const QImage &thumbnail);
    // The same, with the slide's picture joining the list in memory.
    void AddSlidePicture(const QImage &picture, const QImage &thumbnail);
    // The lesson's pictures, once the export has written them.
    void SetSlidePics(const TSlidePictures &pictures) { FSlidePics = pictures; }
    // The export ended: the gauge goes back to the list, hidden.
    void EndExport();

    const TSlidePictures &GetSlidePics() const { return FSlidePics; }
    void SelectSlide(int n);
    TSlideItem *FindSlideItem(int n) const;
    void AddSlideItem(int n, const QString &title);
    void ClearSlides();
    void ResetLoad();
    void SetOnClickSlideItem(TClickSlideItem handler) { OnClickSlideItem = std::move(handler); }

    int SlideCount() const { return FSlideCount; }
    int CurSlide() const { return FCurSlide; }
    int LoadIndex() const { return FLoadIndex; }
    QProgressBar *Gauge() const { return Gauge1; }
    QScrollArea *ScrollBox() const { return ScrollBox1; }
    QSize ItemSize() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ScrollBoxWheel(int angleDelta);
    // "正在加载幻灯片 n/N".
    QString LoadingText(int loaded) const;

    QScrollArea *ScrollBox1;
    QWidget *m_items;               // the scroll box's content
    QPointer<QProgressBar> Gauge1;  // lent to the window's loading panel during an export
    QFrame *Panel1;
    QLabel *Label1;

    TSlidePictures FSlidePics;
    int FSlideCount = 0;
    int FCurSlide = 1;
    int FLoadIndex = 1;
    int m_wheelRest = 0;  // wheel movement below one step, kept for the next event
    TClickSlideItem OnClickSlideItem;
};
