#pragma once

// The recording frame of the bottom bar: the start, stop and play-back buttons over the
// recording pipeline that encodes and writes a recording.

#include "recording/RecordingSession.h"

#include <QFrame>

class QAbstractButton;

class TFrameRecord : public QFrame {
public:
    static constexpr int FrameWidth = 197;
    static constexpr int FrameHeight = 60;

    explicit TFrameRecord(QWidget *parent = nullptr);
    ~TFrameRecord() override;
    TFrameRecord(const TFrameRecord &) = delete;
    TFrameRecord &operator=(const TFrameRecord &) = delete;

    TRecordingSession &Session() { return m_session; }

    QAbstractButton *btnStart = nullptr;
    QAbstractButton *btnStop = nullptr;
    QAbstractButton *btnPlayBack = nullptr;

private:
    TRecordingSession m_session;
};
