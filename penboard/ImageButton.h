#pragma once
// A button drawn from one picture holding its states side by side (normal, hot, pressed).
// A selected button shows the pressed state also when the mouse is away, the way the board
// marks its chosen colour and width.

#include <QAbstractButton>
#include <QSvgRenderer>

class TImageButton : public QAbstractButton {
public:
    // The picture is split into `states` equal frames from left to right.
    TImageButton(const QString &picture, QWidget *parent = nullptr, int states = 3);

    void SetSelected(bool selected);
    bool Selected() const { return selected; }
    // The frame painted now: normal 0 / hot 1 unselected, 2 / 2 selected or pressed.
    int StateFrame() const;
    bool HasPicture() const { return renderer.isValid(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QSvgRenderer renderer;
    int states;
    bool selected = false;
    bool hot = false;
};
