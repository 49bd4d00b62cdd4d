/*
 * Tests Yuy2Compositor through the calls a user makes: set the output size, give each input its
 * size, then either copy a picture in with deliver or lend one with hold, choose one input or a
 * set of layers, and compose into the caller's buffer. Each output is checked pixel by pixel
 * against the colour expected at that position. The inputs are solid pictures, so any correct
 * scaling gives an exact colour. The held-picture test follows when a lent picture is released: on
 * replacement, on copyHeld and on a new input size.
 */
#include "Yuy2Compositor.h"
#include "Yuy2Pictures.h"

#include <gtest/gtest.h>

#include <sstream>

using filters::Yuy2Compositor;
using testpic::Yuv;

namespace {

// Y 16 with neutral chroma 128 is video-range black, which an input without a picture and the area
// outside every layer must show.
constexpr Yuv kBlack{16, 128, 128};
// The border colour that the inset layers below are given in borderYuv.
constexpr Yuv kGrey{125, 128, 128};
// One colour and size per input; sizes differ so that every layer really scales.
constexpr Yuv kColour[5] = {{40, 90, 160}, {81, 90, 240}, {145, 54, 34}, {210, 16, 146}, {60, 200, 100}};
// Width and height per input; inputs 3 (1280x720) and 2 (352x288) serve as the full-frame sources
// below.
constexpr int kSize[5][2] = {{320, 240}, {640, 480}, {352, 288}, {1280, 720}, {800, 600}};

// Each input is sized before its picture is delivered, with a stride of two bytes per pixel.
void feedAll(Yuy2Compositor &c) {
    for (int i = 0; i < 5; ++i) {
        c.setInputSize(i, kSize[i][0], kSize[i][1]);
        const auto pic = testpic::solidYuy2(kSize[i][0], kSize[i][1], kColour[i]);
        c.deliver(i, pic.data(), kSize[i][0] * 2);
    }
}

std::vector<uint8_t> compose(Yuy2Compositor &c) {
    // The buffer starts as zero bytes, which no expected colour matches, so any pixel that compose
    // leaves unwritten counts as a mismatch.
    std::vector<uint8_t> out(size_t(c.outputStride()) * c.outputHeight(), 0);
    c.compose(out.data(), c.outputStride());
    return out;
}

// Counts pixels that differ from what `expected` says for (x, y); reports the first.
template <typename F>
int mismatches(const std::vector<uint8_t> &out, int w, int h, F expected, std::string *first) {
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Yuv want = expected(x, y);
            const Yuv got = testpic::pixelAt(out, w, x, y);
            // bad++ == 0 holds only for the first mismatch, so first keeps that position while bad
            // goes on counting; first may be null.
            if (!(got == want) && bad++ == 0 && first) {
                std::ostringstream text;
                text << "(" << x << "," << y << ") Y" << int(got.y) << " U" << int(got.u) << " V" << int(got.v)
                     << ", want Y" << int(want.y) << " U" << int(want.u) << " V" << int(want.v);
                *first = text.str();
            }
        }
    return bad;
}

}  // namespace

TEST(Yuy2Compositor, ShowInputFillsTheOutputWithThatInputAlone) {
    Yuy2Compositor c;
    c.setOutputSize(640, 360);
    feedAll(c);
    for (int k = 0; k < 5; ++k) {
        // Each input in turn must fill the whole 640x360 output, whatever its own size.
        c.showInput(k);
        std::string first;
        EXPECT_EQ(mismatches(
                      compose(c), 640, 360, [&](int, int) { return kColour[k]; }, &first),
                  0)
            << "input " << k << " " << first;
    }
}

TEST(Yuy2Compositor, InputThatNeverSentIsBlackAndLastPictureRepeats) {
    Yuy2Compositor c;
    c.setOutputSize(320, 240);
    // Input 2 gets a size but never a picture.
    c.setInputSize(2, 320, 240);
    c.showInput(2);
    std::string first;
    EXPECT_EQ(mismatches(
                  compose(c), 320, 240, [](int, int) { return kBlack; }, &first),
              0)
        << first;

    const auto pic = testpic::solidYuy2(320, 240, kColour[2]);
    c.deliver(2, pic.data(), 640);
    // Composing does not use up a delivered picture: three composes in a row all show it.
    for (int repeat = 0; repeat < 3; ++repeat)
        EXPECT_EQ(mismatches(
                      compose(c), 320, 240, [](int, int) { return kColour[2]; }, &first),
                  0)
            << "compose " << repeat << " " << first;
}

// Layout modes 4 and 5: a full-frame input with input 1 as an inset and its grey border, at
// every output size the settings offer (inset and border rectangles as the preview sends them).
struct InsetCase {
    int w, h;
    TSwitcherRect inset, border;
};
class InsetLayout : public ::testing::TestWithParam<InsetCase> {};

TEST_P(InsetLayout, InsetAndBorderLandExactlyOnTheirRectangles) {
    const InsetCase &tc = GetParam();
    for (int fullInput : {3, 2}) {
        Yuy2Compositor c;
        c.setOutputSize(tc.w, tc.h);
        feedAll(c);
        TSwitcherLayer layers[kSwitcherLayerCount] = {};
        // -1 switches a layer on and 0 leaves it off, as layer 2 shows.
        layers[0].enabled = -1;
        layers[0].input = fullInput;
        layers[0].sourceRect = {0, 0, kSize[fullInput][0], kSize[fullInput][1]};
        layers[0].destRect = {0, 0, tc.w, tc.h};
        layers[1].enabled = -1;
        layers[1].input = 1;
        layers[1].sourceRect = {0, 0, kSize[1][0], kSize[1][1]};
        layers[1].destRect = tc.inset;
        layers[1].borderOn = 1;
        layers[1].borderRect = tc.border;
        // With a thickness of 2 the border is a two-pixel ring just inside borderRect.
        layers[1].borderThickness = 2;
        layers[1].borderYuv[0] = 125;
        layers[1].borderYuv[1] = 128;
        layers[1].borderYuv[2] = 128;
        layers[1].borderRgb = 8421504;
        layers[2].enabled = 0;  // not in use: must not show
        layers[2].input = 4;
        layers[2].destRect = {0, 0, tc.w, tc.h};
        c.showLayers(layers, kSwitcherLayerCount);

        auto inside = [](const TSwitcherRect &r, int x, int y) {
            return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        };
        const TSwitcherRect b = tc.border;
        // For 640x480 the border {420, 8, 210, 164} leaves the core {422, 10, 206, 160}.
        const TSwitcherRect core{b.x + 2, b.y + 2, b.width - 4, b.height - 4};
        auto expected = [&](int x, int y) {
            // The ring is checked first because it lies over the inset; at 640x480 the inset is
            // 212 wide and the border 210, so columns 630 and 631 show input 1 outside the border.
            if (inside(b, x, y) && !inside(core, x, y)) return kGrey;
            if (inside(tc.inset, x, y)) return kColour[1];
            return kColour[fullInput];
        };
        std::string first;
        EXPECT_EQ(mismatches(compose(c), tc.w, tc.h, expected, &first), 0)
            << tc.w << "x" << tc.h << " full input " << fullInput << ": " << first;
    }
}

// Three 4:3 and three 16:9 output sizes, each with its own inset and border rectangles.
INSTANTIATE_TEST_SUITE_P(OutputSizes, InsetLayout,
                         ::testing::Values(InsetCase{640, 480, {420, 8, 212, 164}, {420, 8, 210, 164}},
                                           InsetCase{800, 600, {528, 8, 264, 204}, {528, 8, 264, 204}},
                                           InsetCase{1024, 768, {672, 12, 340, 260}, {672, 12, 338, 260}},
                                           InsetCase{640, 360, {420, 8, 212, 124}, {420, 8, 210, 124}},
                                           InsetCase{800, 450, {528, 8, 264, 152}, {528, 8, 264, 152}},
                                           InsetCase{1280, 720, {840, 16, 424, 244}, {840, 16, 424, 244}}),
                         [](const auto &info) {
    return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
});

TEST(Yuy2Compositor, LayerShowsItsSourceRectangleScaledIntoItsDestination) {
    // Input 1: a luma ramp across 640 pixels, left half U 60, right half U 200.
    constexpr int kW = 640, kH = 120;
    std::vector<uint8_t> ramp(size_t(kW) * kH * 2);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; x += 2) {
            // Each step fills two pixels: bytes 0 and 2 are their lumas, byte 1 the shared U and
            // byte 3 the shared V.
            uint8_t *p = &ramp[(size_t(y) * kW + x) * 2];
            // Luma rises from 16 at x 0 to 16 + 639 × 200 / 640 = 215 at the last pixel.
            p[0] = static_cast<uint8_t>(16 + x * 200 / kW);
            p[2] = static_cast<uint8_t>(16 + (x + 1) * 200 / kW);
            p[1] = x < kW / 2 ? 60 : 200;
            p[3] = 128;
        }
    Yuy2Compositor c;
    c.setOutputSize(320, 240);
    c.setInputSize(1, kW, kH);
    c.deliver(1, ramp.data(), kW * 2);
    TSwitcherLayer layer{};
    layer.enabled = -1;
    layer.input = 1;
    layer.sourceRect = {kW / 2, 0, kW / 2, kH};  // right half only
    // The 320 source columns land in 160 output columns, and the 120 rows in 240.
    layer.destRect = {0, 0, 160, 240};           // half width, double height
    c.showLayers(&layer, 1);
    const auto out = compose(c);
    // Every fourth column, away from the layer's left and right edges; at x 100 the source column
    // is 520 and the expected luma is 16 + 520 × 200 / 640 = 178, within 3.
    for (int x = 2; x < 158; x += 4) {
        const Yuv px = testpic::pixelAt(out, 320, x, 100);
        const int sourceX = kW / 2 + x * 2;  // 2:1 horizontally
        EXPECT_NEAR(px.y, 16 + sourceX * 200 / kW, 3) << "x " << x;
        // Every checked column comes from the right half, so none may show the left half's U of
        // 60.
        EXPECT_EQ(px.u, 200) << "x " << x;
    }
    // Column 200 lies right of the layer's destination, which ends at column 160.
    EXPECT_EQ(testpic::pixelAt(out, 320, 200, 100), kBlack) << "outside every layer";
}

TEST(Yuy2Compositor, AHeldPictureIsShownUntilTheNextOneOrACopyLetsItGo) {
    constexpr int kW = 320, kH = 240;
    constexpr Yuv kFirst{81, 90, 240}, kSecond{145, 54, 34};
    Yuy2Compositor c;
    c.setOutputSize(kW, kH);
    c.setInputSize(1, kW, kH);
    c.showInput(1);
    auto picture = testpic::solidYuy2(kW, kH, kFirst);
    int letGo = 0;
    // The shared pointer points at picture's bytes and its deleter only counts, so letGo shows
    // each time the compositor lets a held picture go.
    const auto held = [&] {
        return std::shared_ptr<const uint8_t>(picture.data(), [&letGo](const uint8_t *) { ++letGo; });
    };

    c.hold(1, held(), kW * 2);
    // Showing a held picture does not release it.
    EXPECT_EQ(testpic::pixelAt(compose(c), kW, 100, 100), kFirst);
    EXPECT_EQ(letGo, 0) << "on show";
    const auto second = testpic::solidYuy2(kW, kH, kSecond);
    c.deliver(1, second.data(), kW * 2);
    EXPECT_EQ(letGo, 1) << "replaced by a copied picture";
    EXPECT_EQ(testpic::pixelAt(compose(c), kW, 100, 100), kSecond);

    c.hold(1, held(), kW * 2);
    // copyHeld copies the picture and releases the owner's pointer, so refilling picture below
    // must not change the output.
    c.copyHeld(1);
    EXPECT_EQ(letGo, 2) << "its owner has it back";
    picture = testpic::solidYuy2(kW, kH, kSecond);
    EXPECT_EQ(testpic::pixelAt(compose(c), kW, 100, 100), kFirst) << "the copy stays on show";

    c.hold(1, held(), kW * 2);
    // Setting the same size again still drops the held picture.
    c.setInputSize(1, kW, kH);
    EXPECT_EQ(letGo, 3) << "a new input size forgets the picture";
    EXPECT_EQ(testpic::pixelAt(compose(c), kW, 100, 100), kBlack);
}
