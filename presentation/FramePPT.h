#pragma once
// The presentation panel: the placeholder with its import button while no lesson is open,
// in slide-show mode the office program's show window embedded in the panel, and in picture
// mode one slide at a time stretched over the panel, with ink in three colours, an eraser,
// and paging that wraps around. The ink of a page is kept when the page is left, as its
// segments, apart from the page's picture.

#include "EmbeddedWindow.h"
#include "SlideCanvas.h"
#include "SlidePictures.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class TImageButton;

class TFramePPT : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;
    static constexpr qreal kPenWidth = 2.1;

    enum class TInkTool { Mouse, Pen };

    struct TEraseAnswer {
        bool yes = false;
        bool dontAskAgain = false;
    };
    using TEraseQuestion = std::function<TEraseAnswer(QWidget *parent)>;

    explicit TFramePPT(QWidget *parent = nullptr);

    // The slide pictures of the lesson, page n at index n − 1; the ink of every page is gone.
    void SetPics(const TSlidePictures &pictures);
    int PageCount() const { return int(FPics.size()); }
    // Full-size slide pictures held in memory for paging.
    int HeldPictures() const { return FPics.HeldPictures(); }
    void GotoPage(int n);
    void NextPage();
    void PrevPage();
    int GetCurPage() const { return FCurPage; }
    // Qt key codes: Page Down, Right, Down forward; Page Up, Left, Up back; Home, End.
    void HandlePageKey(int qtKey);

    void PreparePicMode();
    void HidePicMode();
    void ShowSlidePic(const QImage &picture, const TInk &ink = {});

    // The show window (an X11 window id) in the panel, below the picture layer; released
    // back to the screen before it goes.
    void EmbedShow(quintptr window);
    void ReleaseShow();
    bool ShowEmbedded() const { return m_showWindow.Embedded(); }
    quintptr ShowWindow() const { return m_showWindow.Window(); }
    // The keyboard focus to the embedded show; false when none is embedded.
    bool FocusShow() { return m_showWindow.TakeFocus(); }

    bool Opened() const { return FOpened; }
    void SetOpened(bool opened) { FOpened = opened; }
    // Shows the import button (and the placeholder) or hides it.
    void ShowLeadIn(bool visible);
    void BlinkLeadIn();
    bool Blinking() const { return TimerHint.isActive(); }

    // Whether the first slide is 4:3-like (taller than 0.5725 of its width); none without slides.
    std::optional<bool> SlidesLookFourByThree() const;

    // Page n with its ink as it was when left, or a null picture while it was never left.
    QImage InkPic(int n) const;
    // What the panel shows now (slide and ink).
    const QImage &ShownPicture() const;
    TInkTool Tool() const { return m_tool; }
    QColor PenColor() const { return FPenColor; }
    bool AskClear() const { return FAskClear; }
    bool PenColorsVisible() const;
    void SetEraseQuestion(TEraseQuestion question) { m_eraseQuestion = std::move(question); }

    // The area the capture takes pictures of.
    QWidget *PresentationPanel() const { return Pnl_PPT; }
    QWidget *ImportButton() const;

    // The tools, as the teacher's clicks run them.
    void btnPenClick();
    void btnMouseClick();
    void btnEraserClick();
    void btnPenColorClick(int number);  // 1 black, 2 red, 3 blue

signals:
    void ImportRequested();

private:
    void CanvasPressed(QPoint position);
    void CanvasMoved(QPoint position);
    void CanvasReleased(QPoint position);
    void CanvasClicked();
    void TimerHintTimer();
    TImageButton *ColourButton(int number) const;
    // Normal 0 / hot 1 and normal 2 / hot 2 in turn: how a colour button shows it is chosen.
    static void ToggleButtonLook(TImageButton *button);

    QWidget *Pnl_RD2;
    QWidget *Pnl_PPT;
    QLabel *Image1;
    TImageButton *btnleadin;
    QWidget *pnlPPTPic;
    TSlideCanvas *pbPPTPic;
    TImageButton *btnPen;
    TImageButton *btnMouse;
    TImageButton *btnEraser;
    QFrame *pnlPenFont;
    TImageButton *btnPenColor1;
    TImageButton *btnPenColor2;
    TImageButton *btnPenColor3;
    QTimer TimerHint;
    int m_hintTag = 0;

    TSlidePictures FPics;
    // The ink of each page once it was left (a page left without ink has an empty one).
    QList<std::optional<TInk>> FInk;
    int FCurPage = 0;
    bool FOpened = false;
    QColor FPenColor = QColor(255, 0, 0);
    qreal FPenWidth = kPenWidth;
    TImageButton *FColorBtn = nullptr;
    bool FDrawing = false;
    QPoint FLastPoint;
    bool FAskClear = true;
    bool m_picModePrepared = false;
    TInkTool m_tool = TInkTool::Mouse;
    QCursor m_penCursor;
    TEraseQuestion m_eraseQuestion;
    TEmbeddedWindow m_showWindow;  // FShowWnd
};
