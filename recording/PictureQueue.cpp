/*
 * Hands pictures from the producing thread to one delivering thread through a bounded deque
 * guarded by m_lock and m_wake. Start must precede Push. Finish lets the thread drain what waits,
 * joins it and drops the deliver function. Delivered buffers that nobody else holds return to
 * m_spare for later pushes.
 */
#include "recording/PictureQueue.h"

#include <algorithm>

TPictureQueue::~TPictureQueue() { Finish(); }

void TPictureQueue::Start(size_t capacity, TDeliver deliver) {
    Finish();
    {
        std::lock_guard lock(m_lock);
        // A capacity of 0 is raised to 1, so a full queue always has a last picture to extend.
        m_capacity = std::max<size_t>(capacity, 1);
        m_finishing = false;
        m_running = true;
        m_deliver = std::move(deliver);
    }
    m_thread = std::thread(&TPictureQueue::Run, this);
}

bool TPictureQueue::Push(const uint8_t *bytes, size_t length, int64_t firstSlot, int count) {
    {
        std::lock_guard lock(m_lock);
        if (!m_running || m_finishing || count <= 0) return false;
        if (m_waiting.size() >= m_capacity) {
            TPicture &last = m_waiting.back();
            // Slots merge only when they follow on. A last picture at slot 10 with count 2 covers
            // 10 and 11, so a push at 12 with count 3 makes its count 5. A push at 13 leaves it as
            // it is, and those slots are lost.
            if (last.firstSlot + last.count == firstSlot) last.count += count;
            return false;
        }
        TPicture picture;
        if (!m_spare.empty()) {
            picture.bytes = std::move(m_spare.back());
            m_spare.pop_back();
        } else {
            picture.bytes = std::make_shared<std::vector<uint8_t>>();
        }
        picture.bytes->assign(bytes, bytes + length);
        picture.firstSlot = firstSlot;
        picture.count = count;
        m_waiting.push_back(std::move(picture));
    }
    m_wake.notify_one();
    return true;
}

void TPictureQueue::Finish() {
    {
        std::lock_guard lock(m_lock);
        m_finishing = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard lock(m_lock);
    m_running = false;
    m_waiting.clear();
    m_deliver = nullptr;
}

void TPictureQueue::Run() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_waiting.empty() || m_finishing; });
        // The queue is empty here only when finishing, so every waiting picture is delivered
        // before the thread ends.
        if (m_waiting.empty()) return;
        TPicture picture = std::move(m_waiting.front());
        m_waiting.pop_front();
        // The lock is released during delivery, so Push never waits on the encoder.
        lock.unlock();
        m_deliver(picture);
        lock.lock();
        // A buffer the delivery handed on and someone still holds is left to them.
        if (picture.bytes.use_count() == 1) m_spare.push_back(std::move(picture.bytes));
    }
}
