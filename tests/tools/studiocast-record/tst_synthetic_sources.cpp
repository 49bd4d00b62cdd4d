// The synthetic sources hand out whole pictures frame after frame, although they copy only
// what changed into a buffer that holds the frame before.

#include "SyntheticSources.h"

#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using TPictures = std::vector<std::vector<uint8_t>>;

// The first `count` pictures the source hands out, in order.
TPictures FirstPictures(TSyntheticSource &source, size_t count) {
    std::mutex lock;
    TPictures pictures;
    source.Start([&](TSampleGrabberEx *, IMediaSample *sample, double) {
        BYTE *bytes = nullptr;
        sample->GetPointer(&bytes);
        std::lock_guard guard(lock);
        if (pictures.size() < count) pictures.emplace_back(bytes, bytes + sample->GetActualDataLength());
    });
    const bool enough = sc::test::WaitFor([&] {
        std::lock_guard guard(lock);
        return pictures.size() >= count;
    });
    source.Stop();
    EXPECT_TRUE(enough) << "the source stalled";
    std::lock_guard guard(lock);
    return pictures;
}

}  // namespace

// Colour bars with a white bar moving across: every column the bar has left shows its colour
// bar again, the same in every picture.
TEST(SyntheticSources, TheCameraBarLeavesNoTrail) {
    constexpr int kW = 64, kH = 8, kBar = 4, kStep = 2;  // bar 1/16, step 1/80 of the width (at least 2)
    TSyntheticSource camera("Camera", TSyntheticKind::Camera, kW, kH, 100, 0);
    const TPictures pictures = FirstPictures(camera, 40);  // the bar wraps round once
    ASSERT_EQ(pictures.size(), 40u);
    std::vector<int> background(kW * kH, -1);  // luma of each pixel outside the bar, once seen
    for (size_t frame = 0; frame < pictures.size(); ++frame) {
        ASSERT_EQ(pictures[frame].size(), size_t(kW) * kH * 2);
        const int barX = int(frame) * kStep % kW;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int luma = pictures[frame][(size_t(y) * kW + x) * 2];
                if (x >= barX && x < barX + kBar) {
                    EXPECT_EQ(luma, 235) << "frame " << frame << " x " << x << " y " << y << ": the bar";
                    continue;
                }
                int &seen = background[size_t(y) * kW + x];
                if (seen < 0) seen = luma;
                EXPECT_EQ(luma, seen) << "frame " << frame << " x " << x << " y " << y;
            }
    }
}

// A stroke that writes itself: each picture holds all of the one before and more.
TEST(SyntheticSources, ThePenBoardStrokeGrowsInEveryPicture) {
    constexpr int kW = 64, kH = 40;
    TSyntheticSource board("PenBoard", TSyntheticKind::Drawing, kW, kH, 100, 0);
    const TPictures pictures = FirstPictures(board, 30);  // within the first pass over the board
    ASSERT_EQ(pictures.size(), 30u);
    const auto inked = [&](const std::vector<uint8_t> &picture, size_t pixel) {
        return picture[pixel * 4] != 0xFF || picture[pixel * 4 + 1] != 0xFF || picture[pixel * 4 + 2] != 0xFF;
    };
    for (size_t frame = 1; frame < pictures.size(); ++frame) {
        int added = 0;
        for (size_t pixel = 0; pixel < size_t(kW) * kH; ++pixel) {
            const bool before = inked(pictures[frame - 1], pixel), now = inked(pictures[frame], pixel);
            EXPECT_TRUE(now || !before) << "frame " << frame << " lost pixel " << pixel;
            added += now && !before;
        }
        EXPECT_GT(added, 0) << "frame " << frame << " shows the stroke of the frame before";
    }
}
