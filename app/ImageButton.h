#pragma once

#include <QAbstractButton>
#include <QHash>
#include <QPixmap>
#include <QStringList>

#include <memory>
#include <vector>

class QSvgRenderer;

// The program's skinned picture button. It owns a list of pictures (SVG files of the program's
// resources) and shows one of them by its state: the pressed picture while the button is held
// down, the hot picture while the mouse is over it, otherwise the normal picture. Disabled, it
// shows its normal picture greyed and faded, so a marked or muted look stays recognisable.
// Pictures are stretched to the button's size. The button's text, when set, is drawn centred
// over the picture: white over a dark picture, dark grey over a light one. The hint is the
// tool tip.
class TImageButton : public QAbstractButton {
    Q_OBJECT

public:
    // pictures: resource paths such as ":/buttons/history_normal.svg"; indices start as
    // normal 0, hot 1, pressed 2.
    TImageButton(QWidget *parent, QStringList pictures);
    ~TImageButton() override;

    const QStringList &Pictures() const { return pictures_; }

    // An index outside the list shows no picture for that state.
    void SetPictureIndices(int normal, int hot, int pressed);
    int NormalIndex() const { return normal_; }
    int HotIndex() const { return hot_; }
    int PressedIndex() const { return pressed_; }
    // The picture the button shows now (the normal one while disabled).
    int ShownIndex() const;
    bool Hot() const { return mouseOver_; }

    void SetHint(const QString &hint) { setToolTip(hint); }
    QString Hint() const { return toolTip(); }

    // The size the pictures were drawn for (that of the first picture).
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Rendered {
        QPixmap picture;
        QColor captionColor;
    };
    const Rendered &RenderedPicture(int index, bool greyed);

    QStringList pictures_;
    std::vector<std::unique_ptr<QSvgRenderer>> renderers_;
    int normal_ = 0;
    int hot_ = 1;
    int pressed_ = 2;
    bool mouseOver_ = false;
    // Rendered pictures of the present size; cleared when the size or scale changes.
    QHash<int, Rendered> cache_;
    QSize cacheSize_;
    qreal cacheScale_ = 0;
};
