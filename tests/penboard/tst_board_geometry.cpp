// The board's arithmetic: pad-to-board mapping, picture placement, the ink jump rule and the
// designer's and crop editor's frame geometry.
#include "penboard/EditGeometry.h"
#include "penboard/InkSegment.h"
#include "penboard/PenMapping.h"
#include "penboard/PicturePlacement.h"

#include <QImage>

#include <gtest/gtest.h>

#include <optional>

// Found by argument lookup from the test macros.
inline std::ostream &operator<<(std::ostream &out, const QPoint &p) {
    // Prints as (x, y), so a failing EXPECT_EQ on points shows readable coordinates.
    return out << "(" << p.x() << ", " << p.y() << ")";
}

namespace {

// One MulDiv call, a × b / c, with the expected result; -1 marks the calls it refuses.
struct MulDivCase {
    int32_t a, b, c, expected;
};
class MulDivTable : public testing::TestWithParam<MulDivCase> {};
TEST_P(MulDivTable, RoundsHalfAwayFromZeroAndRefusesZero) {
    const auto &c = GetParam();
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected);
}
// The product is held wider than 32 bits: 2000000000 × 3 = 6000000000 still gives 1500000000 after
// dividing by 4. A quotient that cannot fit, 4 × 10^18, gives -1, as does c = 0. Halves round away
// from zero both ways: 5 / 2 → 3, -5 / 2 → -3, 5 × -1 / 2 → -3. 7 / 3 → 2, and 582 × 9876 / 776 is
// exactly 7407.
INSTANTIATE_TEST_SUITE_P(Values, MulDivTable,
                         testing::Values(MulDivCase{582, 9876, 776, 7407}, MulDivCase{5, 1, 2, 3},
                                         MulDivCase{-5, 1, 2, -3}, MulDivCase{5, -1, 2, -3}, MulDivCase{7, 1, 3, 2},
                                         MulDivCase{1, 1, 0, -1}, MulDivCase{2000000000, 2000000000, 1, -1},
                                         MulDivCase{2000000000, 3, 4, 1500000000}));

// A pad position in pad units and the size of the drawing area, with the board point it should
// land on, or (-1, -1) when it is dropped.
struct MapCase {
    int x, y;
    QSize area;
    QPoint expected;
};
class PenMapTable : public testing::TestWithParam<MapCase> {};
TEST_P(PenMapTable, MapsPadUnitsToTheDrawingArea) {
    const auto &c = GetParam();
    EXPECT_EQ(MapPenPoint(c.x, c.y, c.area), c.expected);
}
// The pad spans x −4938..4938 and y 2000..9407 (9876 and 7407 units), scaled onto the area. x 0 is
// the middle, 776 / 2 = 388. y 5703 is 3703 units down, and 3703 × 582 / 7407 ≈ 290.96 rounds to
// 291.
INSTANTIATE_TEST_SUITE_P(Values, PenMapTable,
                         testing::Values(MapCase{0, 2000, {776, 582}, {388, 0}},
                                         MapCase{4938, 9407, {776, 582}, {776, 582}},
                                         MapCase{-4938, 2000, {776, 582}, {0, 0}},
                                         MapCase{0, 5703, {776, 582}, {388, 291}},
                                         // Before layout the area has no size: the point is dropped, not divided by 0.
                                         MapCase{100, 3000, {0, 0}, {-1, -1}}, MapCase{100, 3000, {0, 582}, {-1, -1}},
                                         // So flat that the pad's rows round to 0.
                                         MapCase{100, 3000, {20000, 1}, {-1, -1}}));

// Only points strictly between 0 and the size count, x 1..775 and y 1..581 here, so the (-1, -1)
// that MapPenPoint gives for a dropped point is outside too.
TEST(PenMap, InsideExcludesTheEdges) {
    const QSize panel(776, 582);
    EXPECT_FALSE(InsidePanel({0, 0}, panel));
    EXPECT_FALSE(InsidePanel({0, 10}, panel));
    EXPECT_FALSE(InsidePanel({776, 10}, panel));
    EXPECT_FALSE(InsidePanel({10, 582}, panel));
    EXPECT_FALSE(InsidePanel({-1, -1}, panel));
    EXPECT_TRUE(InsidePanel({1, 1}, panel));
    EXPECT_TRUE(InsidePanel({775, 581}, panel));
}

// The picture's size and where PlacedPictureRect puts it on a 776 × 582 area, or no rectangle when
// it refuses.
struct PlaceCase {
    QSize picture;
    std::optional<QRect> expected;
};
class PlacementTable : public testing::TestWithParam<PlaceCase> {};
TEST_P(PlacementTable, FitsInsideTheMargins) {
    const auto &c = GetParam();
    EXPECT_EQ(PlacedPictureRect(c.picture, {776, 582}), c.expected);
}
// A 10-pixel margin leaves 756 × 562. A picture larger than that is scaled by its limiting side:
// 1600 × 1200 is held by the height, 1600 × 562 / 1200 ≈ 749. A smaller picture keeps its size.
// The frame is centred across with the half dropped, (776 − 749) / 2 = 13.5 → 13, and it sits at
// the top margin, y 10, in every case here.
INSTANTIATE_TEST_SUITE_P(Values, PlacementTable,
                         testing::Values(PlaceCase{{1600, 1200}, QRect(13, 10, 749, 562)},
                                         PlaceCase{{300, 200}, QRect(238, 10, 300, 200)},
                                         PlaceCase{{756, 562}, QRect(10, 10, 756, 562)},
                                         // Wider than the area: the width decides.
                                         PlaceCase{{2000, 500}, QRect(10, 10, 756, 189)},
                                         // 756 × 1 / 757 rounds to 1; 3 × 562 / 4000 rounds to 0, shown 1 wide.
                                         PlaceCase{{757, 1}, QRect(10, 10, 756, 1)},
                                         // A half rounds to the even neighbour: 562 × 3 / 4 = 421.5 → 422, and
                                         // 562 × 5 / 4 = 702.5 → 702.
                                         PlaceCase{{3, 4000}, QRect(387, 10, 1, 562)},
                                         PlaceCase{{1200, 1600}, QRect(177, 10, 422, 562)},
                                         PlaceCase{{1500, 1200}, QRect(37, 10, 702, 562)},
                                         // Zero sides cannot be placed.
                                         PlaceCase{{0, 200}, std::nullopt}, PlaceCase{{200, 0}, std::nullopt},
                                         PlaceCase{{-4, 10}, std::nullopt}));

// Rounds a / b to the nearest integer, with ties to the even one: 5 / 2 = 2.5 → 2, 7 / 2 = 3.5 →
// 4, 10 / 4 = 2.5 → 2. 11 / 4 = 2.75 is no tie and gives 3.
TEST(Placement, RoundHalfEven) {
    EXPECT_EQ(RoundHalfEven(5, 2), 2);
    EXPECT_EQ(RoundHalfEven(7, 2), 4);
    EXPECT_EQ(RoundHalfEven(10, 4), 2);
    EXPECT_EQ(RoundHalfEven(11, 4), 3);
}

// Two consecutive pen points and whether DrawInkSegment should join them.
struct SegmentCase {
    QPoint from, to;
    bool drawn;
};
class InkJumpTable : public testing::TestWithParam<SegmentCase> {};
// Both the return value and the pixel halfway along are checked; that pixel is inked exactly when
// a segment was drawn.
TEST_P(InkJumpTable, JumpsOf200PixelsLeaveAGap) {
    const auto &c = GetParam();
    QImage page(776, 582, QImage::Format_RGB32);
    page.fill(Qt::white);
    EXPECT_EQ(DrawInkSegment(page, c.from, c.to, Qt::black, 4.2), c.drawn);
    const QPoint middle = (c.from + c.to) / 2;
    EXPECT_EQ(page.pixelColor(middle) != QColor(Qt::white), c.drawn) << middle;
}
// The limit is per axis, not on the distance. (100,100)→(299,299) is about 281 pixels long, yet it
// is drawn because each axis moves 199. A step of exactly 200 in x alone or in y alone leaves the
// gap, in either direction.
INSTANTIATE_TEST_SUITE_P(
    Values, InkJumpTable,
    testing::Values(SegmentCase{{100, 100}, {350, 120}, false}, SegmentCase{{350, 120}, {355, 125}, true},
                    SegmentCase{{100, 100}, {299, 299}, true}, SegmentCase{{100, 100}, {300, 110}, false},
                    SegmentCase{{100, 300}, {110, 100}, false}, SegmentCase{{300, 300}, {101, 300}, true}));

// Width 4.2 along y 50 covers rows 49 and 50 but not row 54. With flat caps, x 5, before the start
// at x 10, stays white.
TEST(Ink, ColourAndWidthAreThoseGiven) {
    QImage page(100, 100, QImage::Format_RGB32);
    page.fill(Qt::white);
    ASSERT_TRUE(DrawInkSegment(page, {10, 50}, {90, 50}, QColor(255, 0, 0), 4.2));
    EXPECT_EQ(page.pixelColor(50, 50), QColor(255, 0, 0));
    EXPECT_EQ(page.pixelColor(50, 49), QColor(255, 0, 0));
    EXPECT_EQ(page.pixelColor(50, 54), QColor(Qt::white));
    EXPECT_EQ(page.pixelColor(5, 50), QColor(Qt::white));  // flat ends: nothing before the start
}

// With left 10, top 20, right 110 and bottom 220, handles 0..7 run top-left, left middle,
// bottom-left, bottom middle, bottom-right, right middle, top-right, top middle. The middles are
// (10 + 110) / 2 = 60 and (20 + 220) / 2 = 120. These indexes are the part codes the hit tests
// return.
TEST(Frame, HandlesRunDownTheLeftAlongTheBottomUpTheRight) {
    const auto h = HandlePoints({10, 20, 110, 220});
    const std::array<QPoint, 8> expected{QPoint(10, 20),   QPoint(10, 120),  QPoint(10, 220), QPoint(60, 220),
                                         QPoint(110, 220), QPoint(110, 120), QPoint(110, 20), QPoint(60, 20)};
    EXPECT_EQ(h, expected);
}

// A point and the part a hit test should report: 0..7 for a handle or a side, -2 inside and -3
// outside.
struct HitCase {
    QPoint point;
    int part;
};
class DesignerHits : public testing::TestWithParam<HitCase> {};
// Frame 100,100–300,200 with handle size 6. Points within 2 of a handle take it, so (98, 98) → 0.
// A point on a side away from its handle gets that side's middle-handle number: (300, 170) → 5,
// (250, 200) → 3. The interior is -2 and anything else is -3.
TEST_P(DesignerHits, HandlesThenInsideThenEdges) {
    EXPECT_EQ(DesignerHitTest({100, 100, 300, 200}, 6, GetParam().point), GetParam().part) << GetParam().point;
}
INSTANTIATE_TEST_SUITE_P(Values, DesignerHits,
                         testing::Values(HitCase{{100, 100}, 0},  // corners are not taken by the edges
                                         HitCase{{98, 98}, 0}, HitCase{{302, 202}, 4}, HitCase{{302, 98}, 6},
                                         HitCase{{98, 152}, 1}, HitCase{{200, 202}, 3}, HitCase{{200, 150}, -2},
                                         HitCase{{50, 50}, -3}, HitCase{{200, 100}, 7}, HitCase{{300, 170}, 5},
                                         HitCase{{250, 200}, 3}, HitCase{{100, 170}, 1}));

class CropHits : public testing::TestWithParam<HitCase> {};
// Frame 40,40–240,240 with handle size 4, yet (33, 33), seven pixels off the corner, still takes
// handle 0. Sides are bands reaching inside the frame: (100, 236) → 3 and (100, 45) → 7. There is
// no outside code: (5, 5) is a move, -2, like the centre.
TEST_P(CropHits, BigHandlesBandsAndNoOutside) {
    EXPECT_EQ(CropHitTest({40, 40, 240, 240}, 4, GetParam().point), GetParam().part) << GetParam().point;
}
INSTANTIATE_TEST_SUITE_P(Values, CropHits,
                         testing::Values(HitCase{{33, 33}, 0}, HitCase{{246, 246}, 4}, HitCase{{140, 140}, -2},
                                         HitCase{{5, 5}, -2}, HitCase{{140, 246}, 3}, HitCase{{100, 236}, 3},
                                         HitCase{{100, 45}, 7}, HitCase{{235, 100}, 5}, HitCase{{45, 100}, 1},
                                         HitCase{{100, 240}, 3}, HitCase{{240, 100}, 5}));

// Each handle moves only its own sides by the delta: 0 moves left and top, 2 left and bottom, 6
// top and right. Dragging the right side 250 to the left gives right 50 < left 100, which is kept
// unnormalised. A move (-2) keeps the 200 × 100 size and is stopped by the client: x −500 stops at
// left 0, and y +900 stops at bottom 582, top 482. Outside (-3) changes nothing.
TEST(DesignerDrag, HandlesMoveTheirSidesAndMoveStaysInside) {
    const QSize client(776, 582);
    const TEditRect frame{100, 100, 300, 200};
    EXPECT_EQ(DesignerDragStep(frame, 0, {-5, -7}, client), (TEditRect{95, 93, 300, 200}));
    EXPECT_EQ(DesignerDragStep(frame, 2, {4, 6}, client), (TEditRect{104, 100, 300, 206}));
    EXPECT_EQ(DesignerDragStep(frame, 6, {4, 6}, client), (TEditRect{100, 106, 304, 200}));
    EXPECT_EQ(DesignerDragStep(frame, 4, {-250, 0}, client), (TEditRect{100, 100, 50, 200}));  // may turn over
    EXPECT_EQ(DesignerDragStep(frame, -2, {-500, 30}, client), (TEditRect{0, 130, 200, 230}));
    EXPECT_EQ(DesignerDragStep(frame, -2, {10, 900}, client), (TEditRect{110, 482, 310, 582}));
    EXPECT_EQ(DesignerDragStep(frame, -3, {10, 10}, client), frame);
    EXPECT_EQ(Normalised({300, 200, 100, 100}), frame);
}

// The mouse is at (170, 150) after moving 30 across and 10 down. x moved more, so the right side
// goes to 170 and the side becomes 170 − 40 = 130. The bottom goes to the mouse's 150, and the top
// goes to 150 − 130 = 20 to keep the shape square.
TEST(CropDrag, BottomRightGrowsWithTheDominantMovementToTheMouse) {
    const TCropStep step = CropDragStep({40, 40, 140, 140}, 4, {170, 150}, {30, 10}, {280, 280});
    EXPECT_EQ(step.square, (TEditRect{40, 20, 170, 150}));
    EXPECT_EQ(step.square.Width(), 130);
    EXPECT_EQ(step.square.Height(), 130);
    EXPECT_EQ(step.part, 4);
}

// A move of (200, −100) would give left 240 and top −60. Clamping to the 280 × 210 area keeps the
// size of 100 and puts the square at right 280, top 0.
TEST(CropDrag, MoveStopsAtTheEdge) {
    const TCropStep step = CropDragStep({40, 40, 140, 140}, -2, {300, 0}, {200, -100}, {280, 210});
    EXPECT_EQ(step.square, (TEditRect{180, 0, 280, 100}));
}

// The dragged part, mouse point and delta, then the expected square and the part under the mouse
// once the square has turned over.
struct TurnCase {
    int part;
    QPoint point, delta;
    TEditRect square;
    int partAfter;
};
class CropTurnsOver : public testing::TestWithParam<TurnCase> {};
TEST_P(CropTurnsOver, NormalisedAtOnceWithThePartFollowing) {
    const auto &c = GetParam();
    const TCropStep step = CropDragStep({100, 100, 150, 150}, c.part, c.point, c.delta, {280, 280});
    EXPECT_EQ(step.square, c.square);
    EXPECT_EQ(step.part, c.partAfter);
}
// The start square is 100,100–150,150, with centre 125. The other pair of sides is rebuilt around
// the centre with the new size: moving the bottom to 70 makes the height 30, so x becomes 125 ± 15
// = 110..140. The part becomes its opposite: 3 → 7, 5 → 1, 4 → 0.
INSTANTIATE_TEST_SUITE_P(Values, CropTurnsOver,
                         testing::Values(
                             // Bottom side dragged 80 up past the top: the side turns negative, so does the
                             // width built from it.
                             TurnCase{3, {125, 70}, {0, -80}, {110, 70, 140, 100}, 7},
                             // Bottom-right corner dragged up and left past the top-left: both turn.
                             TurnCase{4, {60, 40}, {-90, -110}, {60, 40, 120, 100}, 0},
                             // Right side dragged left past the left side: the width turns.
                             TurnCase{5, {70, 125}, {-80, 0}, {70, 110, 100, 140}, 1}));

}  // namespace
