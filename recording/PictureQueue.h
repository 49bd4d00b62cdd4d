#pragma once

// Composed pictures on their way to the encoder, each with the frame-rate slots it fills. The
// compositing thread hands a picture over and goes on at once; the queue's own thread delivers
// them, repeats included. So the encoder catching up on a stall's repeats holds up no picture
// composed meanwhile: each keeps the slot of the time it was composed.
//
// At most `capacity` pictures wait. A picture that finds the queue full is not kept: its slots
// go to the picture before it, which is repeated instead (the loss is bounded, the timeline
// stays on the clock).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TPictureQueue {
public:
    struct TPicture {
        // Shared with whoever the delivery handed it to (the encoder's input without a copy):
        // the queue fills a buffer again only once nobody else holds it.
        std::shared_ptr<std::vector<uint8_t>> bytes;
        int64_t firstSlot = 0;
        int count = 0;  // slots from firstSlot on that show it
    };
    using TDeliver = std::function<void(const TPicture &picture)>;

    TPictureQueue() = default;
    ~TPictureQueue();
    TPictureQueue(const TPictureQueue &) = delete;
    TPictureQueue &operator=(const TPictureQueue &) = delete;

    // Starts the delivering thread; `deliver` runs on it, once per picture, in order.
    void Start(size_t capacity, TDeliver deliver);
    // Copies the picture in. False when it was not kept (the queue was full); its slots are
    // then the previous picture's when they follow on from them.
    bool Push(const uint8_t *bytes, size_t length, int64_t firstSlot, int count);
    // Delivers what waits, then ends the thread. Safe to call more than once, and from a
    // thread `deliver` is not running on.
    void Finish();

private:
    void Run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<TPicture> m_waiting;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> m_spare;  // buffers to reuse: no allocation per picture
    size_t m_capacity = 0;
    bool m_running = false;
    bool m_finishing = false;
    TDeliver m_deliver;
    std::thread m_thread;
};
