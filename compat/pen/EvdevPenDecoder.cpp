/*
 * Turns raw evdev pen reports into pen events in pad units. Feed collects ABS_X, ABS_Y and the
 * pen-tool and touch keys into a pending state. At each SYN_REPORT, Report compares that state
 * with the last reported one, emits at most one event and makes pending the new reported state.
 * PadX and PadY convert raw coordinates with the axes given at construction.
 */
#include "EvdevPenDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pen {
namespace {

int16_t ToPad(double value) {
    // Rounds to the nearest integer and clamps to the int16 range, so coordinates far outside the
    // axis range saturate instead of wrapping.
    return static_cast<int16_t>(std::clamp<long long>(std::llround(value), INT16_MIN, INT16_MAX));
}

HCT_EVENT MakeEvent(uint16_t type, int16_t x, int16_t y) {
    HCT_EVENT event{};
    event.type = type;
    event.value1 = x;
    event.value2 = y;
    return event;
}

}  // namespace

int16_t EvdevPenDecoder::PadX(int rawX) const {
    if (!m_axes.Usable()) return 0;
    // A linear map of minX..maxX onto -4938..+4938: with X from 0 to 20000, raw 10000 gives -4938
    // + 10000 × 9876 / 20000 = 0, and raw 20000 gives 4938.
    return ToPad(kPadLeft + double(rawX - m_axes.minX) * kPadWidth / double(m_axes.maxX - m_axes.minX));
}

int16_t EvdevPenDecoder::PadY(int rawY) const {
    if (!m_axes.Usable()) return 0;
    // Pad units per X unit, carried over to Y through the physical size of a unit.
    double scale = double(kPadWidth) / double(m_axes.maxX - m_axes.minX);
    if (m_axes.resolutionX > 0 && m_axes.resolutionY > 0) scale = scale * m_axes.resolutionX / m_axes.resolutionY;
    return ToPad(kPadTop + double(rawY - m_axes.minY) * scale);
}

void EvdevPenDecoder::Feed(const input_event &event, std::vector<HCT_EVENT> &out) {
    switch (event.type) {
    case EV_SYN:
        if (event.code == SYN_DROPPED) {
            // The report in progress lost events, so it is discarded at its SYN_REPORT instead of
            // being reported.
            m_dropping = true;
        } else if (event.code == SYN_REPORT) {
            if (m_dropping) {
                m_dropping = false;
                m_pending = m_reported;  // what the lost reports said is unknown
            } else {
                Report(out);
            }
        }
        break;
    case EV_ABS:
        // Other axes, such as pressure or tilt, are ignored.
        if (event.code == ABS_X) m_pending.x = event.value;
        else if (event.code == ABS_Y) m_pending.y = event.value;
        break;
    case EV_KEY:
        if (event.code == BTN_TOOL_PEN) m_pending.near = event.value != 0;
        else if (event.code == BTN_TOUCH) m_pending.touch = event.value != 0;
        break;
    default:
        break;
    }
}

void EvdevPenDecoder::Report(std::vector<HCT_EVENT> &out) {
    // Leaving the tablet lifts the tip too.
    if (!m_pending.near) m_pending.touch = false;
    const int16_t x = PadX(m_pending.x), y = PadY(m_pending.y);
    // Compares raw values, so motion too small to change the pad units still counts as moved.
    const bool moved = m_pending.x != m_reported.x || m_pending.y != m_reported.y;
    if (m_pending.touch && !m_reported.touch) {
        out.push_back(MakeEvent(HCT_EVT_PENDOWN, x, y));
    } else if (!m_pending.touch && m_reported.touch) {
        out.push_back(MakeEvent(HCT_EVT_PENUP, x, y));
    } else if (moved && m_pending.touch) {
        out.push_back(MakeEvent(HCT_EVT_PENMOVE, x, y));
    } else if (m_pending.near && (moved || !m_reported.near)) {
        out.push_back(MakeEvent(HCT_EVT_PENUP, x, y));
    }
    // Updated even when no event was emitted, so the next report compares against this one.
    m_reported = m_pending;
}

}  // namespace pen
