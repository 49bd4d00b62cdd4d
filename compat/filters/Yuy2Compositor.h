#pragma once
// Composes up to five YUY2 inputs into one YUY2 picture: one input over the whole picture, or
// layers that each scale a rectangle of an input into a rectangle of the output, with an
// optional border. Inputs deliver from their own threads; the latest picture of each input
// is kept (copied, or held where its owner lets it be held), so an input that sends nothing
// new shows its last picture, and one that never sent anything (or whose source is gone)
// shows black.
#include "SwitcherParams.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace filters {

class Yuy2Compositor {
public:
    static constexpr int kInputs = 5;

    Yuy2Compositor();

    void setOutputSize(int width, int height);
    int outputWidth() const { return m_outWidth; }
    int outputHeight() const { return m_outHeight; }
    int outputStride() const { return m_outWidth * 2; }

    // The picture size an input delivers (from its connection); forgets its last picture.
    void setInputSize(int input, int width, int height);
    // Copies one YUY2 picture of the input's size, top row first.
    void deliver(int input, const uint8_t *yuy2, int stride);
    // The input's source is gone: it shows black again, as one that never sent a picture.
    void forgetPicture(int input);
    // Holds one YUY2 picture of the input's size, top row first, without copying it: `yuy2`
    // keeps its bytes unchanged until the input's next picture lets go of it.
    void hold(int input, std::shared_ptr<const uint8_t> yuy2, int stride);
    // Copies a held picture of the input and lets go of it (its owner wants it back).
    void copyHeld(int input);

    // Shows `input` alone over the whole output.
    void showInput(int input);
    // Shows every layer whose enabled word is -1, layer 0 at the bottom.
    void showLayers(const TSwitcherLayer *layers, int count);

    // Writes the composed picture (outputWidth x outputHeight, YUY2).
    void compose(uint8_t *out, int stride);

private:
    struct Slot {
        std::mutex lock;
        int width = 0;
        int height = 0;
        bool hasPicture = false;
        std::vector<uint8_t> pixels;
        std::shared_ptr<const uint8_t> held;  // the picture on show when it is not in pixels
        int heldStride = 0;
    };
    // Into the slot's own pixels; with its lock held.
    static void copyIn(Slot &slot, const uint8_t *yuy2, int stride);
    struct Planes {
        std::vector<uint8_t> y, u, v;
        void ensure(int width, int height);
    };

    void drawLayer(const TSwitcherLayer &layer, uint8_t *out, int stride);
    void drawBorder(const TSwitcherLayer &layer, uint8_t *out, int stride) const;
    void fillBlack(uint8_t *out, int stride, TSwitcherRect r) const;
    bool coversOutput(const TSwitcherLayer &layer);

    int m_outWidth = 0;
    int m_outHeight = 0;
    std::array<Slot, kInputs> m_slots;
    std::mutex m_layoutLock;
    std::vector<TSwitcherLayer> m_layout;
    // compose's copy of m_layout, kept so that its storage is reused frame after frame (compose
    // runs on one thread).
    std::vector<TSwitcherLayer> m_composeLayout;
    Planes m_source;
    Planes m_scaled;
};

}  // namespace filters
