#pragma once

// Filters at the edges of a test graph: a source the test feeds and sinks that keep what
// reaches them.

#include "compat/dshow/Renderer.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sc::test {

// A source with one output pin offering exactly one media type; the test delivers each sample
// itself, on its own thread, as a push source does.
class PushSource final : public CBaseFilter {
public:
    // bufferBytes 0: the type's sample size.
    explicit PushSource(const AM_MEDIA_TYPE &type, int32_t bufferBytes = 0, int32_t buffers = 2);
    ~PushSource() override;

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override;
    IPin *Output();

    // Copies the bytes into a sample that stands alone (a sync point) and delivers it; the result
    // of the downstream Receive. Without a stop time the sample lasts one unit. `changedType`:
    // the sample carries it (the stream's format changes there).
    HRESULT Push(const void *data, size_t size, const REFERENCE_TIME *start = nullptr,
                 const REFERENCE_TIME *stop = nullptr, const AM_MEDIA_TYPE *changedType = nullptr);

private:
    class Pin;
    CCritSec m_lock;
    std::unique_ptr<Pin> m_pin;
};

// A renderer that keeps what reaches it: every sample's bytes, times and flags, and the end
// of the stream.
class RecordingSink final : public CBaseRenderer {
public:
    struct Sample {
        std::vector<uint8_t> bytes;
        bool timed = false;
        REFERENCE_TIME start = 0, stop = 0;
        bool syncPoint = false, discontinuity = false;
    };

    // Accepts the listed subtypes (any when the list is empty). Without `keepBytes` a sample
    // keeps only its length (as zeros).
    explicit RecordingSink(std::vector<GUID> subtypes = {}, bool keepBytes = true);
    // Accepts the types that match `pattern` (its GUID_NULL fields match anything).
    explicit RecordingSink(const AM_MEDIA_TYPE &pattern, bool keepBytes = true);

    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT DoRenderSample(IMediaSample *sample) override;

    // Called with every sample on the delivering thread before it is kept; may block, as a
    // slow consumer does.
    void SetOnSample(std::function<void(IMediaSample *)> hook);

    IPin *Input();
    std::vector<Sample> Samples();
    size_t Count();
    // Waits until `count` samples arrived (or the end of the stream); false after `timeout`.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool WaitForEndOfStream(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    class Pin;
    void OnEndOfStream();

    std::vector<AM_MEDIA_TYPE> m_accepted;  // partial types; empty: any
    bool m_keepBytes;
    std::mutex m_mutex;
    std::function<void(IMediaSample *)> m_onSample;
    std::condition_variable m_arrived;
    std::vector<Sample> m_samples;
    bool m_endOfStream = false;
};

// A plain sink (not a renderer: it takes samples in any state) that keeps a copy of every
// sample of the major type it accepts, with the time it arrived.
class CollectingSink final : public CBaseFilter {
public:
    struct Sample {
        std::vector<uint8_t> bytes;
        std::optional<REFERENCE_TIME> start;
        bool sync = false;
        std::chrono::steady_clock::time_point arrival;
    };

    explicit CollectingSink(GUID majorType);
    ~CollectingSink() override;

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override;
    const AM_MEDIA_TYPE &ConnectedType() const;

    // Waits until `count` samples arrived (false when `timeout` passed first).
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<Sample> Samples();

private:
    class Pin;
    void Add(Sample sample);

    CCritSec m_lock;
    std::unique_ptr<Pin> m_pin;
    std::mutex m_samplesLock;
    std::condition_variable m_arrived;
    std::vector<Sample> m_samples;
};

// Makes a layer object with one reference held by the returned pointer.
template <class T, class... Args>
ComPtr<T> Make(Args &&...args) {
    ComPtr<T> object(new T(std::forward<Args>(args)...));
    return object;
}

}  // namespace sc::test
