#pragma once

// The preview frame: the output window that shows the composed picture, its caption and the
// blinking recording indicator, over the preview pipeline that composes the picture.

#include "capture/PreviewPipeline.h"

#include <QFrame>

#include <memory>

class QLabel;

class TFramePreview : public QFrame {
public:
    static constexpr int FrameWidth = 256;
    static constexpr int FrameHeight = 219;
    static constexpr int WindowHeight = 192;

    explicit TFramePreview(QWidget *parent = nullptr);
    ~TFramePreview() override;
    TFramePreview(const TFramePreview &) = delete;
    TFramePreview &operator=(const TFramePreview &) = delete;

    TPreviewPipeline &Pipeline() { return *m_pipeline; }

    QFrame *PnlPreview = nullptr;
    QLabel *Label17 = nullptr;
    QLabel *imgRecordHint = nullptr;
    TVideoWindow *RecordWindow1 = nullptr;

private:
    std::unique_ptr<TPreviewPipeline> m_pipeline;
};
