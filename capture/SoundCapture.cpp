/*
 * Records one PulseAudio input on a reader thread and reduces each full buffer to a level from 0
 * to 100. The level is posted to the object's own thread, where OnLevel is called. Each start and
 * each stop bumps a generation counter, so levels still queued from an earlier capture are
 * dropped. StartCapture always stops a running capture first.
 */
#include "capture/SoundCapture.h"

#include "capture/Rounding.h"
#include "compat/dshow/pulse/PulseClient.h"

#include <QMetaObject>

#include <pulse/def.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

TSoundCapture::TSoundCapture(QObject *parent) : QObject(parent) {}

TSoundCapture::~TSoundCapture() { StopCapture(); }

// Each byte is read as an unsigned sample centred on 128, and the peak distance from 128 is scaled
// to percent. A peak of 64 gives 50, a byte of 0 gives 128 and so 100, and silence or an empty
// buffer gives 0.
int TSoundCapture::LevelOfBuffer(const uint8_t *samples, size_t count) {
    int largest = 0;
    for (size_t i = 0; i < count; ++i) largest = std::max(largest, std::abs(int(samples[i]) - 128));
    return RoundHalfEven(largest * 100.0 / 128.0);
}

// Returns 0 on success. It returns PA_ERR_NOENTITY for a negative or too large index, and
// PA_ERR_CONNECTIONREFUSED for any PulseError. The reader receives the generation after the
// increment, which is the value deliverLevel compares against.
int TSoundCapture::StartCapture(int deviceIndex) {
    StopCapture();
    if (deviceIndex < 0) return PA_ERR_NOENTITY;
    try {
        auto client = sc::pulse::PulseClient::connect();
        const auto inputs = client->inputSources();
        if (static_cast<size_t>(deviceIndex) >= inputs.size()) return PA_ERR_NOENTITY;
        const sc::pulse::StreamFormat format{kSampleRate, 1, true};
        m_stream = client->record(inputs[static_cast<size_t>(deviceIndex)].name, kSampleCount, format);
    } catch (const sc::pulse::PulseError &) {
        return PA_ERR_CONNECTIONREFUSED;
    }
    m_reader = std::thread(&TSoundCapture::readLoop, this, ++m_generation);
    return 0;
}

// interrupt makes the blocking read return short so the loop ends and join returns; the generation
// bump discards levels already queued.
void TSoundCapture::StopCapture() {
    if (m_reader.joinable()) {
        m_stream->interrupt();
        m_reader.join();
    }
    m_stream.reset();
    ++m_generation;
}

void TSoundCapture::readLoop(unsigned generation) {
    std::vector<uint8_t> buffer(kSampleCount);
    // A read ends short when the capture is stopped or the input or server went away: the
    // bar then simply stops moving.
    while (m_stream->read(buffer.data(), buffer.size()).bytes == buffer.size()) {
        const int level = LevelOfBuffer(buffer.data(), buffer.size());
        QMetaObject::invokeMethod(
            this, [this, level, generation] { deliverLevel(level, generation); }, Qt::QueuedConnection);
    }
}

// Runs on the object's thread; a level from a stopped or restarted capture carries an old
// generation and is ignored.
void TSoundCapture::deliverLevel(int level, unsigned generation) {
    if (generation != m_generation) return;
    if (OnLevel) OnLevel(this, level);
}
