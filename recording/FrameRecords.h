#pragma once

// The recording frame of the bottom bar: the start, stop and play-back buttons.

#include <QFrame>

class QAbstractButton;

class TFrameRecord : public QFrame {
public:
    static constexpr int FrameWidth = 197;
    static constexpr int FrameHeight = 60;

    explicit TFrameRecord(QWidget *parent = nullptr);

    QAbstractButton *btnStart = nullptr;
    QAbstractButton *btnStop = nullptr;
    QAbstractButton *btnPlayBack = nullptr;
};
