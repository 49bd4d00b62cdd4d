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

    const QStringList &Pictures() const { return m_pictures; }

    // An index outside the list shows no picture for that state.
    void SetPictureIndices(int normal, int hot, int pressed);
    int NormalIndex() const { return m_normal; }
    int HotIndex() const { return m_hot; }
    int PressedIndex() const { return m_pressed; }
    // The picture the button shows now (the normal one while disabled).
    int ShownIndex() const;
    bool Hot() const { return m_mouseOver; }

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

    QStringList m_pictures;
    std::vector<std::unique_ptr<QSvgRenderer>> m_renderers;
    int m_normal = 0;
    int m_hot = 1;
    int m_pressed = 2;
    bool m_mouseOver = false;
    // Rendered pictures of the present size; cleared when the size or scale changes.
    QHash<int, Rendered> m_cache;
    QSize m_cacheSize;
    qreal m_cacheScale = 0;
};
