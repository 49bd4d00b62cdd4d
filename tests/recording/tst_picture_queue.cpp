// The composed pictures' way to the encoder: in order, on the queue's thread, none held up by
// a slow delivery, a full queue giving a picture's slots to the one before it, and the stop
// delivering what waits.

#include "recording/PictureQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct TDelivered {
    uint8_t first;
    size_t length;
    int64_t firstSlot;
    int count;
};

// A delivery that records what it got and can be held (as an encoder catching up on repeats).
class TReceiver {
public:
    TPictureQueue::TDeliver Deliver() {
        return [this](const TPictureQueue::TPicture &picture) {
            std::unique_lock lock(m_lock);
            m_thread = std::this_thread::get_id();
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_held; });
            m_got.push_back({picture.bytes->empty() ? uint8_t(0) : picture.bytes->front(), picture.bytes->size(),
                             picture.firstSlot, picture.count});
            m_changed.notify_all();
        };
    }
    void Hold() {
        std::lock_guard lock(m_lock);
        m_held = true;
        m_entered = false;
    }
    // Waits until a delivery is held.
    bool WaitHeld() {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_entered; });
    }
    void Release() {
        std::lock_guard lock(m_lock);
        m_held = false;
        m_changed.notify_all();
    }
    bool WaitFor(size_t count) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_got.size() >= count; });
    }
    std::vector<TDelivered> Got() {
        std::lock_guard lock(m_lock);
        return m_got;
    }
    std::thread::id Thread() {
        std::lock_guard lock(m_lock);
        return m_thread;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_entered = false;
    std::vector<TDelivered> m_got;
    std::thread::id m_thread;
};

std::vector<uint8_t> Picture(uint8_t value, size_t length = 64) { return std::vector<uint8_t>(length, value); }

bool Push(TPictureQueue &queue, uint8_t value, int64_t firstSlot, int count) {
    const std::vector<uint8_t> picture = Picture(value);
    return queue.Push(picture.data(), picture.size(), firstSlot, count);
}

}  // namespace

TEST(PictureQueue, PicturesComposedWhileADeliveryIsHeldUpKeepTheirSlots) {
    TReceiver receiver;
    TPictureQueue queue;
    queue.Start(4, receiver.Deliver());
    receiver.Hold();
    // A stall ends: its picture fills 30 slots, and the encoder is slow to write them.
    ASSERT_TRUE(Push(queue, 1, 0, 30));
    ASSERT_TRUE(receiver.WaitHeld());
    // Meanwhile composing goes on, at once: none of these waits for the delivery.
    EXPECT_TRUE(Push(queue, 2, 30, 1));
    EXPECT_TRUE(Push(queue, 3, 31, 1));
    EXPECT_TRUE(Push(queue, 4, 32, 1));
    receiver.Release();
    ASSERT_TRUE(receiver.WaitFor(4));
    const std::vector<TDelivered> got = receiver.Got();
    ASSERT_EQ(got.size(), 4u);
    const TDelivered expected[] = {{1, 64, 0, 30}, {2, 64, 30, 1}, {3, 64, 31, 1}, {4, 64, 32, 1}};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, expected[i].first) << i;
        EXPECT_EQ(got[i].length, expected[i].length) << i;
        EXPECT_EQ(got[i].firstSlot, expected[i].firstSlot) << i;
        EXPECT_EQ(got[i].count, expected[i].count) << i;
    }
    EXPECT_NE(receiver.Thread(), std::this_thread::get_id()) << "delivered on the queue's own thread";
    queue.Finish();
}

TEST(PictureQueue, AFullQueueRepeatsThePictureBeforeInsteadOfKeepingANewOne) {
    const struct {
        const char *name;
        int64_t nextSlot;  // the slot of the picture that finds the queue full
        int expectedLastCount;
    } cases[] = {
        {"following on: its slot shows the picture before", 12, 2},
        {"after a gap (a stall too long to fill): left out", 80, 1},
    };
    for (const auto &c : cases) {
        TReceiver receiver;
        TPictureQueue queue;
        queue.Start(2, receiver.Deliver());
        receiver.Hold();
        ASSERT_TRUE(Push(queue, 1, 0, 10)) << c.name;
        ASSERT_TRUE(receiver.WaitHeld()) << c.name;
        ASSERT_TRUE(Push(queue, 2, 10, 1)) << c.name;
        ASSERT_TRUE(Push(queue, 3, 11, 1)) << c.name;
        EXPECT_FALSE(Push(queue, 4, c.nextSlot, 1)) << c.name;
        receiver.Release();
        ASSERT_TRUE(receiver.WaitFor(3)) << c.name;
        queue.Finish();
        const std::vector<TDelivered> got = receiver.Got();
        ASSERT_EQ(got.size(), 3u) << c.name;
        EXPECT_EQ(got[2].first, 3) << c.name;
        EXPECT_EQ(got[2].firstSlot, 11) << c.name;
        EXPECT_EQ(got[2].count, c.expectedLastCount) << c.name;
    }
}

TEST(PictureQueue, FinishDeliversWhatWaitsAndThenTakesNoMore) {
    TReceiver receiver;
    TPictureQueue queue;
    queue.Start(8, receiver.Deliver());
    receiver.Hold();
    ASSERT_TRUE(Push(queue, 1, 0, 1));
    ASSERT_TRUE(receiver.WaitHeld());
    for (uint8_t value = 2; value <= 5; ++value) ASSERT_TRUE(Push(queue, value, value - 1, 1));
    std::thread finishing([&] { queue.Finish(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    receiver.Release();
    finishing.join();
    const std::vector<TDelivered> got = receiver.Got();
    ASSERT_EQ(got.size(), 5u) << "every picture composed before the stop is delivered";
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].first, uint8_t(i + 1));
    EXPECT_FALSE(Push(queue, 6, 5, 1)) << "a finished queue takes nothing";
    EXPECT_FALSE(Push(queue, 7, 6, 0)) << "nor a picture without slots";

    // It starts again for the next recording, with the buffers of the last.
    queue.Start(8, receiver.Deliver());
    ASSERT_TRUE(Push(queue, 8, 0, 2));
    ASSERT_TRUE(receiver.WaitFor(6));
    EXPECT_EQ(receiver.Got().back().first, 8);
    EXPECT_EQ(receiver.Got().back().count, 2);
}

TEST(PictureQueue, APictureHeldBeyondItsDeliveryIsNeverFilledAgain) {
    std::mutex lock;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> kept;
    std::vector<uint8_t> firsts;
    TPictureQueue queue;
    queue.Start(4, [&](const TPictureQueue::TPicture &picture) {
        std::lock_guard guard(lock);
        firsts.push_back(picture.bytes->front());
        if (picture.bytes->front() % 2 == 1) kept.push_back(picture.bytes);  // as an encoder keeping its input
    });
    for (uint8_t value = 1; value <= 8; ++value) {
        ASSERT_TRUE(Push(queue, value, value - 1, 1));
        // One at a time, so that every picture after the first could take a buffer given back.
        for (;;) {
            {
                std::lock_guard guard(lock);
                if (firsts.size() == value) break;
            }
            std::this_thread::yield();
        }
    }
    queue.Finish();
    ASSERT_EQ(kept.size(), 4u);
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(*kept[i], Picture(uint8_t(2 * i + 1))) << "held picture " << i << " stays as it was";
    EXPECT_EQ(firsts, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}
