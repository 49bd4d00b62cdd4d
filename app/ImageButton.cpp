/*
 * Draws a button from SVG pictures rendered at its present size and device scale, caching each
 * rendered picture with the caption colour chosen for it. paintEvent asks RenderedPicture for the
 * index that ShownIndex picks. A disabled button gets the greyed version, which is built from the
 * cached plain one. Enter and leave events track the hot state and repaint.
 */
#include "app/ImageButton.h"

#include "app/Look.h"

#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace {

// Greyed and faded: the look of a disabled button.
QPixmap Greyed(const QPixmap &picture) {
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Squeezes lightness into 150 to 252 and keeps three fifths of the alpha: white gives
            // 252, black gives 150, and full alpha 255 becomes 153.
            const int grey = 150 + qGray(line[x]) * 2 / 5;
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 3 / 5);
        }
    }
    QPixmap greyed = QPixmap::fromImage(image);
    greyed.setDevicePixelRatio(picture.devicePixelRatio());
    return greyed;
}

// White text over a dark picture, dark text over a light or transparent one.
QColor CaptionColorOver(const QPixmap &picture) {
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    qint64 lightness = 0;
    qint64 weight = 0;
    // Only the middle half of the rows is sampled, where the centred caption goes. Each pixel
    // counts by its alpha, so transparent parts do not pull the average.
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            lightness += qint64(qGray(line[x])) * qAlpha(line[x]);
            weight += qAlpha(line[x]);
        }
    }
    // A picture with no opaque pixel has weight 0 and counts as light; a uniform opaque grey of
    // 100 is dark and gets white text.
    const bool dark = weight > 0 && lightness / weight < 160;
    return dark ? QColor(Qt::white) : Look::Text;
}

}  // namespace

TImageButton::TImageButton(QWidget *parent, QStringList pictures)
    : QAbstractButton(parent), m_pictures(std::move(pictures)) {
    for (const QString &path : m_pictures) m_renderers.push_back(std::make_unique<QSvgRenderer>(path));
    QFont font(Look::FontFamily);
    font.setPixelSize(13);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    resize(sizeHint());
}

TImageButton::~TImageButton() = default;

void TImageButton::SetPictureIndices(int normal, int hot, int pressed) {
    m_normal = normal;
    m_hot = hot;
    m_pressed = pressed;
    update();
}

int TImageButton::ShownIndex() const {
    if (!isEnabled()) return m_normal;
    if (isDown()) return m_pressed;
    if (m_mouseOver) return m_hot;
    return m_normal;
}

QSize TImageButton::sizeHint() const {
    // Without a readable first picture, the button takes 32 by 32.
    if (m_renderers.empty() || !m_renderers.front()->isValid()) return {32, 32};
    return m_renderers.front()->defaultSize();
}

const TImageButton::Rendered &TImageButton::RenderedPicture(int index, bool greyed) {
    const qreal scale = devicePixelRatioF();
    if (size() != m_cacheSize || scale != m_cacheScale) {
        m_cache.clear();
        m_cacheSize = size();
        m_cacheScale = scale;
    }
    // Greyed pictures are kept under negative keys beside the plain ones.
    const int key = greyed ? -1 - index : index;
    auto found = m_cache.find(key);
    if (found != m_cache.end()) return *found;

    Rendered rendered;
    if (greyed) {
        // The recursion reaches the plain branch once and caches the plain picture too.
        const Rendered &plain = RenderedPicture(index, false);
        rendered.picture = Greyed(plain.picture);
        rendered.captionColor = Look::MutedText;
    } else {
        // The pixmap is sized in device pixels and then marked with the scale, so it draws at the
        // widget's logical size yet stays sharp.
        QPixmap picture(size() * scale);
        picture.fill(Qt::transparent);
        // An index outside the list leaves the picture transparent.
        if (index >= 0 && index < int(m_renderers.size())) {
            QPainter painter(&picture);
            m_renderers[index]->render(&painter);
        }
        picture.setDevicePixelRatio(scale);
        rendered.captionColor = CaptionColorOver(picture);
        rendered.picture = picture;
    }
    return *m_cache.insert(key, rendered);
}

void TImageButton::paintEvent(QPaintEvent *) {
    const Rendered &rendered = RenderedPicture(ShownIndex(), !isEnabled());
    QPainter painter(this);
    painter.drawPixmap(0, 0, rendered.picture);
    if (!text().isEmpty()) {
        painter.setPen(rendered.captionColor);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
}

void TImageButton::enterEvent(QEnterEvent *event) {
    m_mouseOver = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TImageButton::leaveEvent(QEvent *event) {
    m_mouseOver = false;
    update();
    QAbstractButton::leaveEvent(event);
}
