#pragma once

#include "compat/dshow/renderer/VideoFrameMailbox.h"

#include <QImage>
#include <QWidget>
#include <memory>

namespace sc::renderer {

// A window that shows the frames of a video stream (YUY2 or RGB), scaled to its size with the
// picture's aspect kept (black bars) or stretched. Frames arrive through its mailbox from any
// thread, already reduced to the size they are shown at; the window converts only the newest
// frame, when it paints.
class VideoRendererWidget : public QWidget {
    Q_OBJECT
public:
    explicit VideoRendererWidget(QWidget *parent = nullptr, std::shared_ptr<VideoFrameMailbox> mailbox = nullptr);
    ~VideoRendererWidget() override;

    std::shared_ptr<VideoFrameMailbox> mailbox() const { return m_mailbox; }

    void setKeepAspectRatio(bool keep);

    uint64_t framesDrawn() const { return m_framesDrawn; }
    // Where the picture is drawn inside the window.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void convertNewestFrame();
    void tellMailboxTheBox();

    std::shared_ptr<VideoFrameMailbox> m_mailbox;
    VideoFrame m_frame;
    QImage m_picture;    // the newest frame, converted once
    QSize m_sourceSize;  // its size as the stream delivered it
    QImage m_scaled;     // the picture at the size it is drawn
    bool m_scaledValid = false;
    bool m_keepAspect = true;
    uint64_t m_framesDrawn = 0;
};

}  // namespace sc::renderer
