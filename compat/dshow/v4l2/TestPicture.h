#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace sc::v4l2 {

// The moving picture of a test camera: colour bars with a bar sweeping across them (once
// every 30 frames), and below them the frame number and the time of day in large digits, so
// that anyone looking sees at once whether pictures move and how fast. Made as YUY2 or,
// through libjpeg-turbo, as a 4:2:2 JPEG.
class TestPicture {
public:
    // The sweeping bar's colour as Y, U, V.
    TestPicture(uint8_t barY, uint8_t barU, uint8_t barV);
    ~TestPicture();
    TestPicture(const TestPicture &) = delete;
    TestPicture &operator=(const TestPicture &) = delete;

    // Frame `sequence` at width × height (even width) into `picture`. Passing the picture made
    // last time again (same vector, untouched) redraws only what moves.
    void makeYuy2(uint32_t width, uint32_t height, uint32_t sequence, std::vector<uint8_t> &picture);
    void makeJpeg(uint32_t width, uint32_t height, uint32_t sequence, std::vector<uint8_t> &picture);
    // A black YUY2 picture (a sync mark); the next picture is drawn whole again.
    void makeBlackYuy2(uint32_t width, uint32_t height, std::vector<uint8_t> &picture);

    struct Area {
        uint32_t left, top, right, bottom;
    };

private:
    void drawYuy2(uint32_t width, uint32_t height, uint32_t sequence, std::vector<uint8_t> &picture);

    std::mutex m_lock;
    uint8_t m_barY, m_barU, m_barV;
    uint32_t m_backgroundWidth = 0, m_backgroundHeight = 0;
    std::vector<uint8_t> m_background;    // YUY2, without the moving parts
    const uint8_t *m_madeInto = nullptr;  // where the last frame was drawn
    std::vector<Area> m_painted;          // what moves, as drawn there
    std::vector<uint8_t> m_yuy2;          // scratch for the JPEG path
    std::vector<uint8_t> m_planes;        // Y, U, V planes for the encoder
    void *m_encoder = nullptr;            // tjhandle
};

}  // namespace sc::v4l2
