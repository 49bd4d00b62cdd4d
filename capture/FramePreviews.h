#pragma once

// The preview frame: the output window that shows the composed picture, its caption and the
// blinking recording indicator.

#include "compat/dshow/Components.h"

#include <QFrame>

class QLabel;

class TFramePreview : public QFrame {
public:
    static constexpr int FrameWidth = 256;
    static constexpr int FrameHeight = 219;
    static constexpr int WindowHeight = 192;

    explicit TFramePreview(QWidget *parent = nullptr);

    QFrame *PnlPreview = nullptr;
    QLabel *Label17 = nullptr;
    QLabel *imgRecordHint = nullptr;
    TVideoWindow *RecordWindow1 = nullptr;
};
