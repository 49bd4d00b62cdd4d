// Recorded report sequences of a tablet (the order a kernel driver sends them in), decoded
// into pen events in pad units.
#include "compat/pen/EvdevPenDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pen::EvdevPenDecoder;
using pen::PenAxes;

// One evdev report item as the kernel sends it; Decode copies each into an input_event, leaving
// its timestamp zero.
struct Raw {
    uint16_t type, code;
    int32_t value;
};

// The part of an HCT_EVENT the expectations compare: the event type, with value1 and value2 as pad
// X and Y. The defaulted == lets EXPECT_EQ compare whole vectors.
struct Pen {
    uint16_t type;
    int16_t x, y;
    bool operator==(const Pen &) const = default;
};

// Lets gtest print a Pen as {type, x, y} in failure messages instead of as raw bytes.
void PrintTo(const Pen &pen, std::ostream *out) { *out << "{" << pen.type << ", " << pen.x << ", " << pen.y << "}"; }

// A 200 x 150 mm tablet, 100 units per mm.
constexpr PenAxes kTablet{0, 20000, 100, 0, 15000, 100};

// Runs a whole stream through one fresh decoder, so hover and touch state carry across reports
// within a case but never between cases. Feed appends zero or more events per item, and only their
// order and the three compared fields are kept.
std::vector<Pen> Decode(const PenAxes &axes, const std::vector<Raw> &stream) {
    EvdevPenDecoder decoder(axes);
    std::vector<HCT_EVENT> out;
    for (const Raw &raw : stream) {
        input_event event{};
        event.type = raw.type;
        event.code = raw.code;
        event.value = raw.value;
        decoder.Feed(event, out);
    }
    std::vector<Pen> pens;
    for (const HCT_EVENT &event : out) pens.push_back({event.type, event.value1, event.value2});
    return pens;
}

// Builders for the recorded items; Near and Touch set the key value to 1 or 0, the way the kernel
// reports press and release.
const Raw Syn{EV_SYN, SYN_REPORT, 0};
Raw X(int value) { return {EV_ABS, ABS_X, value}; }
Raw Y(int value) { return {EV_ABS, ABS_Y, value}; }
Raw Near(bool on) { return {EV_KEY, BTN_TOOL_PEN, on}; }
Raw Touch(bool on) { return {EV_KEY, BTN_TOUCH, on}; }

struct StreamCase {
    std::string name;
    std::vector<Raw> stream;
    std::vector<Pen> expected;
};

class RecordedStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(RecordedStreams, DecodeToPenEvents) { EXPECT_EQ(Decode(kTablet, GetParam().stream), GetParam().expected); }

// With kTablet one raw X unit is 9876 / 20000 = 0.4938 pad units, centred so that raw 10000 is 0,
// and Y starts at 2000. X 10200 gives 200 × 0.4938 = 98.76, expected as 99, and Y 5000 gives 2000
// + 2469 = 4469. Items after SYN_DROPPED up to the next report are discarded, so the lost
// Touch(false) leaves the pen down. The name generator uses each case name, which gtest requires
// to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Tablet, RecordedStreams,
    testing::Values(StreamCase{"HoverOnly",
                               {Near(true), X(10000), Y(0), Syn, X(10100), Syn},
                               {{HCT_EVT_PENUP, 0, 2000}, {HCT_EVT_PENUP, 49, 2000}}},
                    StreamCase{"StrokeDownMovesUp",
                               {Near(true), X(10000), Y(5000), Syn, Touch(true), Syn, X(10200), Y(5100), Syn, X(10400),
                                Syn, Touch(false), Syn},
                               {{HCT_EVT_PENUP, 0, 4469},
                                {HCT_EVT_PENDOWN, 0, 4469},
                                {HCT_EVT_PENMOVE, 99, 4518},
                                {HCT_EVT_PENMOVE, 198, 4518},
                                {HCT_EVT_PENUP, 198, 4518}}},
                    StreamCase{"TouchAndPositionInOneReport",
                               {Near(true), Touch(true), X(20000), Y(15000), Syn},
                               {{HCT_EVT_PENDOWN, 4938, 9407}}},
                    StreamCase{"LeavingWhileTouchingLiftsThePen",
                               {Near(true), Touch(true), X(0), Y(0), Syn, Near(false), Syn},
                               {{HCT_EVT_PENDOWN, -4938, 2000}, {HCT_EVT_PENUP, -4938, 2000}}},
                    StreamCase{"ReportWithoutChangeGivesNothing",
                               {Near(true), Touch(true), X(100), Y(100), Syn, Syn, Y(100), Syn},
                               {{HCT_EVT_PENDOWN, -4889, 2049}}},
                    StreamCase{"DroppedReportsAreSkipped",
                               {Near(true),
                                Touch(true),
                                X(10000),
                                Y(0),
                                Syn,
                                {EV_SYN, SYN_DROPPED, 0},
                                X(12000),
                                Touch(false),
                                Syn,
                                X(10100),
                                Syn},
                               {{HCT_EVT_PENDOWN, 0, 2000}, {HCT_EVT_PENMOVE, 49, 2000}}},
                    StreamCase{"OtherEventsAreIgnored",
                               {Near(true), {EV_ABS, ABS_PRESSURE, 300}, {EV_MSC, MSC_SCAN, 4}, X(10000), Syn},
                               {{HCT_EVT_PENUP, 0, 2000}}}),
    [](const testing::TestParamInfo<StreamCase> &info) { return info.param.name; });

// One raw point and the pad point it must map to, for the axes given.
struct MappingCase {
    PenAxes axes;
    int rawX, rawY;
    int16_t padX, padY;
};

class PadMapping : public testing::TestWithParam<MappingCase> {};

// Calls PadX and PadY directly, without feeding any events.
TEST_P(PadMapping, KeepsTheTabletsProportions) {
    const MappingCase &c = GetParam();
    EvdevPenDecoder decoder(c.axes);
    EXPECT_EQ(decoder.PadX(c.rawX), c.padX);
    EXPECT_EQ(decoder.PadY(c.rawY), c.padY);
}

// On kTablet, Y 15000 is 15000 × 0.4938 = 7407 above the 2000 start, so 9407. With a 10-unit
// range, raw 1000 lands near a million pad units and must clamp to 32767.
INSTANTIATE_TEST_SUITE_P(Axes, PadMapping,
                         testing::Values(
                             // The width spans the pad's 9876 units; Y keeps the units per mm of X.
                             MappingCase{kTablet, 0, 0, -4938, 2000}, MappingCase{kTablet, 20000, 15000, 4938, 9407},
                             // An axis that does not start at zero.
                             MappingCase{{-1000, 1000, 10, -500, 1000, 10}, 0, 1000, 0, 9407},
                             // Y counts twice as many units per mm as X: half the pad units per Y unit.
                             MappingCase{{0, 20000, 100, 0, 30000, 200}, 10000, 30000, 0, 9407},
                             // Resolution unknown: units are taken as square.
                             MappingCase{{0, 9876, 0, 0, 7407, 0}, 4938, 7407, 0, 9407},
                             // Far outside the pad's 16-bit range: held at its end instead of wrapping.
                             MappingCase{{0, 10, 1, 0, 10, 1}, 1000, 1000, 32767, 32767}));

// An X range of zero cannot be scaled, and the decoder then maps both axes to 0, even Y, whose
// range is valid.
TEST(PadMapping, AnAxisThatSpansNothingIsNotUsable) {
    const PenAxes flat{5, 5, 0, 0, 100, 0};
    EXPECT_FALSE(flat.Usable());
    EvdevPenDecoder decoder(flat);
    EXPECT_EQ(decoder.PadX(5), 0);
    EXPECT_EQ(decoder.PadY(50), 0);
}

}  // namespace
