#include "EvdevPenDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pen {
namespace {

int16_t ToPad(double value) {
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
    if (!axes.Usable()) return 0;
    return ToPad(kPadLeft + double(rawX - axes.minX) * kPadWidth / double(axes.maxX - axes.minX));
}

int16_t EvdevPenDecoder::PadY(int rawY) const {
    if (!axes.Usable()) return 0;
    // Pad units per X unit, carried over to Y through the physical size of a unit.
    double scale = double(kPadWidth) / double(axes.maxX - axes.minX);
    if (axes.resolutionX > 0 && axes.resolutionY > 0) scale = scale * axes.resolutionX / axes.resolutionY;
    return ToPad(kPadTop + double(rawY - axes.minY) * scale);
}

void EvdevPenDecoder::Feed(const input_event &event, std::vector<HCT_EVENT> &out) {
    switch (event.type) {
    case EV_SYN:
        if (event.code == SYN_DROPPED) {
            dropping = true;
        } else if (event.code == SYN_REPORT) {
            if (dropping) {
                dropping = false;
                pending = reported;  // what the lost reports said is unknown
            } else {
                Report(out);
            }
        }
        break;
    case EV_ABS:
        if (event.code == ABS_X) pending.x = event.value;
        else if (event.code == ABS_Y) pending.y = event.value;
        break;
    case EV_KEY:
        if (event.code == BTN_TOOL_PEN) pending.near = event.value != 0;
        else if (event.code == BTN_TOUCH) pending.touch = event.value != 0;
        break;
    default:
        break;
    }
}

void EvdevPenDecoder::Report(std::vector<HCT_EVENT> &out) {
    // Leaving the tablet lifts the tip too.
    if (!pending.near) pending.touch = false;
    const int16_t x = PadX(pending.x), y = PadY(pending.y);
    const bool moved = pending.x != reported.x || pending.y != reported.y;
    if (pending.touch && !reported.touch) {
        out.push_back(MakeEvent(HCT_EVT_PENDOWN, x, y));
    } else if (!pending.touch && reported.touch) {
        out.push_back(MakeEvent(HCT_EVT_PENUP, x, y));
    } else if (moved && pending.touch) {
        out.push_back(MakeEvent(HCT_EVT_PENMOVE, x, y));
    } else if (pending.near && (moved || !reported.near)) {
        out.push_back(MakeEvent(HCT_EVT_PENUP, x, y));
    }
    reported = pending;
}

}  // namespace pen
