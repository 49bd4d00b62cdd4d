/*
 * PushSource and CollectingSink each own their one pin through a unique_ptr and give their own
 * CCritSec to the base filter as its state lock, which the pin reaches through StateLock().
 * Received samples sit behind a separate std::mutex and condition variable, so storing, reading or
 * waiting for samples never takes the filter lock.
 */
#pragma once
// A source whose single output pin delivers what the test hands it, on the test's thread, and
// a sink that keeps a copy of every sample it receives.
#include "compat/dshow/BaseFilter.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace testfilters {

class PushSource;

class PushPin final : public CBaseOutputPin {
public:
    PushPin(PushSource *filter, HRESULT *result, AM_MEDIA_TYPE type, int bufferSize);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override;
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;

private:
    AM_MEDIA_TYPE m_type;
    // Passed on to the allocator request in DecideBufferSize.
    int m_bufferSize;
};

class PushSource final : public CBaseFilter {
public:
    PushSource(const AM_MEDIA_TYPE &type, int bufferSize);
    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }
    // By default the sample is untimed and marked as a sync point.
    HRESULT deliver(const void *data, size_t size, std::optional<REFERENCE_TIME> start = std::nullopt,
                    bool sync = true);

private:
    CCritSec m_lock;
    std::unique_ptr<PushPin> m_pin;
};

struct ReceivedSample {
    std::vector<uint8_t> bytes;
    // Empty when the received sample had no time.
    std::optional<REFERENCE_TIME> start;
    bool sync = false;
    // Read from steady_clock when the pin received the sample.
    std::chrono::steady_clock::time_point arrival;
};

class CollectingSink;

class CollectingPin final : public CBaseInputPin {
public:
    CollectingPin(CollectingSink *filter, HRESULT *result, GUID majorType);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT Receive(IMediaSample *sample) override;

private:
    // Back pointer to the filter that owns this pin; the pin does not own it.
    CollectingSink *m_sink;
    // Only majortype is compared; subtype and format are not checked.
    GUID m_majorType;
};

class CollectingSink final : public CBaseFilter {
public:
    explicit CollectingSink(GUID majorType);
    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }

    void add(ReceivedSample sample);
    // Waits until `count` samples arrived (false when `timeout` passed first).
    bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<ReceivedSample> samples();
    const AM_MEDIA_TYPE &connectedType() const { return m_pin->CurrentMediaType(); }

private:
    CCritSec m_lock;
    std::unique_ptr<CollectingPin> m_pin;
    std::mutex m_samplesLock;
    std::condition_variable m_arrived;
    std::vector<ReceivedSample> m_samples;
};

}  // namespace testfilters
