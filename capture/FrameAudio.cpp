/*
 * Shows the microphone level: TLevelGauge paints a bar from a clamped position, and TFrameAudio
 * owns the capture whose OnLevel callback sets that bar, unless the frame is muted.
 */
#include "capture/FrameAudio.h"

#include "app/Look.h"
#include "capture/BgrColor.h"
#include "capture/SoundCapture.h"

#include <QPainter>

#include <algorithm>

TLevelGauge::TLevelGauge(QWidget *parent) : QWidget(parent) {}

void TLevelGauge::SetPosition(int position) {
    // Positions are clamped, so 130 shows as 100; the widget repaints only when the value changes.
    position = std::clamp(position, 0, 100);
    if (position == m_position) return;
    m_position = position;
    update();
}

void TLevelGauge::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), BgrColor(7168598));
    // The filled width is proportional; for example, a 74-pixel gauge at 50 fills 37 pixels.
    painter.fillRect(QRect(0, 0, width() * m_position / 100, height()), BgrColor(16746547));
}

TFrameAudio::TFrameAudio(QWidget *parent) : QWidget(parent) {
    Panel1 = Look::FilledPanel(this, BgrColor(3552822));
    Panel1->setGeometry(0, 0, 82, 22);
    Gauge1 = new TLevelGauge(Panel1);
    Gauge1->setGeometry(4, 10, 74, 2);
    resize(Panel1->size());
}

TFrameAudio::~TFrameAudio() = default;

void TFrameAudio::OpenMicrophone(int deviceIndex) {
    MicEnabled = deviceIndex >= 0;
    // Any previous capture is destroyed first, also when the new index selects no microphone.
    m_capture.reset();
    if (!MicEnabled) return;
    m_capture = std::make_unique<TSoundCapture>(nullptr);
    m_capture->OnLevel = [this](QObject *sender, int level) { OnCaptureLevel(sender, level); };
    m_capture->StartCapture(deviceIndex);
}

// While muted the bar shows 0, though capture and its levels continue.
void TFrameAudio::OnCaptureLevel(QObject *, int level) { Gauge1->SetPosition(Muted ? 0 : level); }
