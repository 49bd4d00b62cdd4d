#pragma once
// Turns the input events of a Linux tablet (pen tool, absolute X and Y) into pen events in
// pad units: x from -4938 to +4938 across the tablet's width, y from 2000 downward with the
// same units per millimetre, so that the board keeps the tablet's proportions.

#include "PegRoute.h"

#include <linux/input.h>

#include <vector>

namespace pen {

struct PenAxes {
    int minX = 0, maxX = 0, resolutionX = 0;  // resolution in units per mm, 0 unknown
    int minY = 0, maxY = 0, resolutionY = 0;

    // A tablet whose X axis spans nothing cannot be mapped.
    bool Usable() const { return maxX > minX && maxY > minY; }
};

inline constexpr int kPadLeft = -4938;
inline constexpr int kPadWidth = 9876;
inline constexpr int kPadTop = 2000;

class EvdevPenDecoder {
public:
    explicit EvdevPenDecoder(const PenAxes &axes) : m_axes(axes) {}

    // Feeds one input event; a completed report (SYN_REPORT) appends its pen events to `out`:
    // touch down gives a pen-down, touch up a pen-up, motion while touching a pen-move and
    // motion while only near the tablet a pen-up (hover). Reports after SYN_DROPPED are
    // skipped up to the next SYN_REPORT.
    void Feed(const input_event &event, std::vector<HCT_EVENT> &out);

    int16_t PadX(int rawX) const;
    int16_t PadY(int rawY) const;

private:
    struct State {
        int x = 0, y = 0;
        bool near = false;   // pen tool in proximity
        bool touch = false;  // tip on the surface
    };

    void Report(std::vector<HCT_EVENT> &out);

    PenAxes m_axes;
    State m_reported;
    State m_pending;
    bool m_dropping = false;
};

}  // namespace pen
