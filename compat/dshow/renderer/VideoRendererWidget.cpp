/*
 * Implements the window that displays the mailbox's frames. The mailbox's notifier queues an
 * update, and each paint takes the newest frame and converts it to a 32-bit image. It scales that
 * image to the picture rectangle when the sizes differ and fills the rest with black. Every resize
 * or aspect change tells the mailbox the box, so later frames arrive already reduced. The
 * converted picture and its scaled copy are reused until a new frame or an aspect change.
 */
#include "compat/dshow/renderer/VideoRendererWidget.h"

#include <QMetaObject>
#include <QPainter>
#include <libyuv.h>

namespace sc::renderer {

VideoRendererWidget::VideoRendererWidget(QWidget *parent, std::shared_ptr<VideoFrameMailbox> mailbox)
    : QWidget(parent), m_mailbox(mailbox ? std::move(mailbox) : std::make_shared<VideoFrameMailbox>()) {
    // Qt does not clear the background before painting, so every paint must cover the whole
    // window, which the black fills do.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_mailbox->setNotifier(
        [this] { QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection); });
    tellMailboxTheBox();
}

VideoRendererWidget::~VideoRendererWidget() {
    // Waits for a notification in progress; afterwards no thread refers to this window.
    m_mailbox->setNotifier(nullptr);
    // An empty box makes the mailbox keep later frames at their full size.
    m_mailbox->setShownBox(0, 0, m_keepAspect);
}

void VideoRendererWidget::tellMailboxTheBox() { m_mailbox->setShownBox(width(), height(), m_keepAspect); }

void VideoRendererWidget::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    tellMailboxTheBox();
}

void VideoRendererWidget::setKeepAspectRatio(bool keep) {
    if (keep == m_keepAspect) return;
    m_keepAspect = keep;
    tellMailboxTheBox();
    // The scaled copy must be redone because the target rectangle depends on the aspect setting.
    m_scaledValid = false;
    update();
}

QRect VideoRendererWidget::pictureRect() const {
    if (m_picture.isNull()) return {};
    if (!m_keepAspect) return rect();
    // The same sum the mailbox reduces frames by, so that a reduced frame is drawn 1:1.
    const ShownSize shown = shownSize(m_sourceSize.width(), m_sourceSize.height(), width(), height(), true);
    // Centred: a 640x480 source in an 800x500 window is shown at 666x500, starting at x = 67.
    return QRect((width() - shown.width) / 2, (height() - shown.height) / 2, shown.width, shown.height);
}

void VideoRendererWidget::convertNewestFrame() {
    if (!m_mailbox->takeLatest(m_frame)) return;
    const FrameLayout &layout = m_frame.layout;
    // The source size, not the layout's, decides the drawn rectangle, because the layout may have
    // been reduced.
    m_sourceSize = QSize(m_frame.sourceWidth, m_frame.sourceHeight);
    // The image is reallocated only when its size changes; otherwise the frame is converted into
    // it in place.
    if (m_picture.width() != layout.width || m_picture.height() != layout.height)
        m_picture = QImage(layout.width, layout.height, QImage::Format_RGB32);
    // libyuv reads bottom-up pictures when given a negative height.
    const int height = layout.bottomUp ? -layout.height : layout.height;
    uint8_t *out = m_picture.bits();
    const int outStride = static_cast<int>(m_picture.bytesPerLine());
    const uint8_t *in = m_frame.bytes.data();
    switch (layout.pixels) {
    case FramePixels::Yuy2:
        libyuv::YUY2ToARGB(in, layout.stride, out, outStride, layout.width, height);
        break;
    case FramePixels::Rgb24:
        libyuv::RGB24ToARGB(in, layout.stride, out, outStride, layout.width, height);
        break;
    case FramePixels::Rgb32:
        libyuv::ARGBCopy(in, layout.stride, out, outStride, layout.width, height);
        break;
    }
    m_scaledValid = false;
    ++m_framesDrawn;
}

void VideoRendererWidget::paintEvent(QPaintEvent *) {
    convertNewestFrame();
    QPainter painter(this);
    const QRect target = pictureRect();
    // Until a frame arrives pictureRect is empty and the whole window is black.
    if (target.isEmpty()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // A frame that the mailbox reduced to the shown size is drawn 1:1 without scaling.
    if (target.size() == m_picture.size()) {
        painter.drawImage(target.topLeft(), m_picture);
    } else {
        // The scaled copy is redone only after a new frame, an aspect change or a new target size.
        // Repaints for other reasons reuse m_scaled.
        if (!m_scaledValid || m_scaled.size() != target.size()) {
            if (m_scaled.size() != target.size()) m_scaled = QImage(target.size(), QImage::Format_RGB32);
            libyuv::ARGBScale(m_picture.constBits(), static_cast<int>(m_picture.bytesPerLine()), m_picture.width(),
                              m_picture.height(), m_scaled.bits(), static_cast<int>(m_scaled.bytesPerLine()),
                              m_scaled.width(), m_scaled.height(), libyuv::kFilterBilinear);
            m_scaledValid = true;
        }
        painter.drawImage(target.topLeft(), m_scaled);
    }
    // The bars are the window minus the picture: the strips on two sides when the aspect is kept,
    // and none when the picture is stretched.
    const QRegion bars = QRegion(rect()).subtracted(target);
    for (const QRect &bar : bars) painter.fillRect(bar, Qt::black);
}

}  // namespace sc::renderer
