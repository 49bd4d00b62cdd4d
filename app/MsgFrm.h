#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class QLabel;

// A sliding notification: a small window that slides down from above the top edge of the
// work area, stays DelaySeconds, and slides up again, without taking the keyboard focus. A
// click starts the slide-out at once; while the mouse is over it the slide-out waits. It
// closes and frees itself at the end; notifications still open when the application object
// goes are freed then.
class TMsnForm : public QWidget {
    Q_OBJECT

public:
    static constexpr int ClientWidth = 276;
    static constexpr int ClientHeight = 50;
    static constexpr int FontHeight = 15;
    static constexpr int TickMs = 15;
    static constexpr int DelaySeconds = 5;
    static constexpr std::uint8_t TopCentre = 2;

    TMsnForm();
    ~TMsnForm() override;

    // Sets the message and its kind (window title and colours) and grows the window when the
    // text needs more lines than fit.
    void SetMessage(const QString &text, std::uint8_t kind);
    // Shows the window without activating it just above the work area and starts sliding in.
    void ShowSliding();

    QString Text;
    std::uint8_t Kind = 0;
    std::uint8_t Position = TopCentre;
    int Counter = 0;
    int Step = 1;
    bool Hover = false;

    QLabel *lblMsg = nullptr;
    QTimer tmrSlideIn;
    QTimer tmrStay;
    QTimer tmrSlideOut;

    // The timers' handlers, public so that the motion can be driven tick by tick.
    void SlideInTick();
    void StartSlideOut();
    void SlideOutTick();

    // The area notifications slide into: the primary screen less its panels.
    static QRect WorkArea();
    // Title, gradient end colour and band colour of a kind.
    static QString KindTitle(std::uint8_t kind);
    static QColor GradientColor(std::uint8_t kind);
    static QColor BandColor(std::uint8_t kind, int band);
    // Top and bottom (exclusive) of band n (255 at the top … 1) in a client of the height.
    static std::pair<int, int> BandSpan(int band, int clientHeight);

    // The notifications open now, oldest first.
    static QList<TMsnForm *> OpenNotifications();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void DrawBackground();

    QImage m_background;
};

// Creates and shows a notification; it lives on and frees itself. Kinds: 0 error, 1 reminder,
// 2 system message, any other a hint. Returns the window, which the caller must not free.
TMsnForm *ShowMsn(const QString &text, std::uint8_t kind);
