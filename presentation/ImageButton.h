#pragma once
// A button drawn from three pictures (0 normal, 1 hot, 2 pressed). Which picture is "normal"
// and which "hot" can be swapped, which is how a colour button shows itself selected.

#include <QAbstractButton>
#include <QPixmap>

#include <array>

class TImageButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TImageButton(QWidget *parent = nullptr);

    // Normal from the SVG at `size`; hot lighter; pressed with a dark frame.
    void SetPicturesFromSvg(const QString &resource, QSize size);
    void SetPictures(const QPixmap &normal, const QPixmap &hot, const QPixmap &pressed);

    int NormalIndex() const { return m_normal; }
    int HotIndex() const { return m_hot; }
    // Normal 0 / hot 1 ↔ normal 2 / hot 2.
    void ToggleSelectedLook();
    bool LooksSelected() const { return m_normal == 2; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::array<QPixmap, 3> m_pictures;
    int m_normal = 0;
    int m_hot = 1;
};
