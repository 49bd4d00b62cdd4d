/*
 * Three test filters on the DirectShow base classes of the compat layer. PushSource's pin offers
 * one media type and settles the buffer size with the allocator; Push() fills a delivery buffer
 * from that allocator and hands it downstream on the caller's thread. RecordingSink gets its
 * samples through the renderer base's DoRenderSample and its end of stream through its own pin.
 * CollectingSink copies samples straight in its pin's Receive. Both sinks keep their copies under
 * a mutex and wake waiters through a condition variable, which is how the test threads' WaitFor
 * calls meet the streaming thread.
 */
#include "tests/support/TestFilters.h"

#include <algorithm>
#include <cstring>

namespace sc::test {

namespace {
// Class ids that tell the three filters apart.
const CLSID kPushSourceClsid = MakeGuid("{0D3F6A53-2C41-4E8A-9B0A-5E7C1A2B3C41}");
const CLSID kRecordingSinkClsid = MakeGuid("{0D3F6A53-2C41-4E8A-9B0A-5E7C1A2B3C42}");
const CLSID kCollectingSinkClsid = MakeGuid("{0D3F6A53-2C41-4E8A-9B0A-5E7C1A2B3C43}");

// Partial types that match any type of one of the subtypes.
std::vector<AM_MEDIA_TYPE> SubtypePatterns(const std::vector<GUID> &subtypes) {
    // Each pattern is value-initialised, so every field except the subtype is zero and, as a
    // partial type, matches anything.
    std::vector<AM_MEDIA_TYPE> patterns(subtypes.size());
    for (size_t i = 0; i < subtypes.size(); ++i) patterns[i].subtype = subtypes[i];
    return patterns;
}
}  // namespace

class PushSource::Pin final : public CBaseOutputPin {
public:
    // The pin shares its filter's state lock.
    Pin(PushSource *filter, HRESULT *result, const AM_MEDIA_TYPE &type, int32_t bytes, int32_t buffers)
        : CBaseOutputPin(filter, filter->StateLock(), result, "Out"),
          m_type(type),
          m_bytes(bytes),
          m_buffers(buffers) {}

    // Accepts only a type equal to the one given at construction; a null type is refused.
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override {
        return type && MediaTypesEqual(*type, m_type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override {
        if (position != 0) return VFW_S_NO_MORE_ITEMS;
        *type = m_type;
        return S_OK;
    }
    // Takes the larger of what downstream asks for and what this pin needs. Example: a request of
    // 1 buffer with m_buffers 2 asks for 2; with m_bytes 0 the buffer size is at least the type's
    // lSampleSize. The alignment is at least 1.
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override {
        request->cBuffers = std::max(request->cBuffers, m_buffers);
        request->cbBuffer = std::max<int32_t>(request->cbBuffer, m_bytes > 0 ? m_bytes : int32_t(m_type.lSampleSize));
        request->cbAlign = std::max(request->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        return allocator->SetProperties(request, &actual);
    }

private:
    AM_MEDIA_TYPE m_type;
    int32_t m_bytes, m_buffers;
};

PushSource::PushSource(const AM_MEDIA_TYPE &type, int32_t bufferBytes, int32_t buffers)
    : CBaseFilter("Push Source", &m_lock, kPushSourceClsid) {
    HRESULT hr = S_OK;
    m_pin = std::make_unique<Pin>(this, &hr, type, bufferBytes, buffers);
}

PushSource::~PushSource() = default;

// Only pin 0 exists.
CBasePin *PushSource::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }
IPin *PushSource::Output() { return m_pin.get(); }

HRESULT PushSource::Push(const void *data, size_t size, const REFERENCE_TIME *start, const REFERENCE_TIME *stop,
                         const AM_MEDIA_TYPE *changedType) {
    ComPtr<IMediaSample> sample;
    // The sample comes from the allocator the connection settled on in DecideBufferSize.
    HRESULT hr = m_pin->GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE *buffer = nullptr;
    sample->GetPointer(&buffer);
    // Too much data is refused before anything is copied or delivered.
    if (size > static_cast<size_t>(sample->GetSize())) return VFW_E_BUFFER_OVERFLOW;
    // Skipping the copy for size 0 lets an empty sample be pushed with a null `data`.
    if (size) std::memcpy(buffer, data, size);
    sample->SetActualDataLength(static_cast<LONG>(size));
    sample->SetTime(start, stop);
    sample->SetSyncPoint(1);
    sample->SetMediaType(changedType);
    return m_pin->Deliver(sample.Get());
}

class RecordingSink::Pin final : public CRendererInputPin {
public:
    Pin(RecordingSink *sink, HRESULT *result) : CRendererInputPin(sink, result, "In"), m_sink(sink) {}
    // Records the end of the stream in the sink, which wakes its waiters.
    HRESULT EndOfStream() override {
        m_sink->OnEndOfStream();
        return S_OK;
    }

private:
    RecordingSink *m_sink;
};

RecordingSink::RecordingSink(std::vector<GUID> subtypes, bool keepBytes)
    : CBaseRenderer("Recording Sink", kRecordingSinkClsid),
      m_accepted(SubtypePatterns(subtypes)),
      m_keepBytes(keepBytes) {
    HRESULT hr = S_OK;
    m_pInputPin = std::make_unique<Pin>(this, &hr);
}

// Delegates with an empty subtype list, so `pattern` ends up as the only entry.
RecordingSink::RecordingSink(const AM_MEDIA_TYPE &pattern, bool keepBytes)
    : RecordingSink(std::vector<GUID>{}, keepBytes) {
    m_accepted.push_back(pattern);
}

IPin *RecordingSink::Input() { return m_pInputPin.get(); }

// An empty list accepts every type; otherwise one matching pattern is enough.
HRESULT RecordingSink::CheckMediaType(const AM_MEDIA_TYPE *type) {
    if (m_accepted.empty()) return S_OK;
    const bool accepted = std::any_of(m_accepted.begin(), m_accepted.end(),
                                      [&](const AM_MEDIA_TYPE &pattern) { return MatchesPartialType(*type, pattern); });
    return accepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

void RecordingSink::SetOnSample(std::function<void(IMediaSample *)> hook) {
    std::lock_guard lock(m_mutex);
    m_onSample = std::move(hook);
}

HRESULT RecordingSink::DoRenderSample(IMediaSample *sample) {
    // The hook is copied under the lock and called outside it, so a hook that blocks holds up
    // neither SetOnSample nor the waiting threads.
    std::function<void(IMediaSample *)> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_onSample;
    }
    if (hook) hook(sample);
    Sample kept;
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    // A negative data length is kept as zero bytes; without m_keepBytes the vector only gets the
    // length, filled with zeros.
    if (m_keepBytes) kept.bytes.assign(data, data + std::max<LONG>(length, 0));
    else kept.bytes.resize(std::max<LONG>(length, 0));
    // Only S_OK counts as timed; any other result, even a success code, leaves timed false.
    kept.timed = sample->GetTime(&kept.start, &kept.stop) == S_OK;
    kept.syncPoint = sample->IsSyncPoint() == S_OK;
    kept.discontinuity = sample->IsDiscontinuity() == S_OK;
    std::lock_guard lock(m_mutex);
    m_samples.push_back(std::move(kept));
    m_arrived.notify_all();
    return S_OK;
}

void RecordingSink::OnEndOfStream() {
    std::lock_guard lock(m_mutex);
    m_endOfStream = true;
    m_arrived.notify_all();
}

std::vector<RecordingSink::Sample> RecordingSink::Samples() {
    std::lock_guard lock(m_mutex);
    return m_samples;
}

size_t RecordingSink::Count() {
    std::lock_guard lock(m_mutex);
    return m_samples.size();
}

// The end of the stream ends the wait early, and the second check then makes it false. Example:
// waiting for 5 when the stream ends after 3 returns false at once instead of after the timeout.
bool RecordingSink::WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] { return m_samples.size() >= count || m_endOfStream; }) &&
           m_samples.size() >= count;
}

bool RecordingSink::WaitForEndOfStream(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] { return m_endOfStream; });
}

class CollectingSink::Pin final : public CBaseInputPin {
public:
    Pin(CollectingSink *sink, HRESULT *result, GUID majorType)
        : CBaseInputPin(sink, sink->StateLock(), result, "In"), m_sink(sink), m_majorType(majorType) {}

    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override {
        return type && type->majortype == m_majorType ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample *sample) override {
        // The base Receive checks the pin's state; a sample it does not pass with S_OK is not
        // copied.
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK) return hr;
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        Sample copy;
        copy.bytes.assign(data, data + sample->GetActualDataLength());
        REFERENCE_TIME start = 0, stop = 0;
        // Any success of GetTime sets the start, so a sample with a start and no stop still gets
        // one; the stop time is not kept.
        if (SUCCEEDED(sample->GetTime(&start, &stop))) copy.start = start;
        copy.sync = sample->IsSyncPoint() == S_OK;
        // Stamped when the pin receives it, so a test can compare arrival times.
        copy.arrival = std::chrono::steady_clock::now();
        m_sink->Add(std::move(copy));
        return S_OK;
    }

private:
    CollectingSink *m_sink;
    GUID m_majorType;
};

CollectingSink::CollectingSink(GUID majorType) : CBaseFilter("Collecting Sink", &m_lock, kCollectingSinkClsid) {
    HRESULT hr = S_OK;
    m_pin = std::make_unique<Pin>(this, &hr, majorType);
}

CollectingSink::~CollectingSink() = default;

CBasePin *CollectingSink::GetPin(int n) { return n == 0 ? m_pin.get() : nullptr; }

const AM_MEDIA_TYPE &CollectingSink::ConnectedType() const { return m_pin->CurrentMediaType(); }

// Notifies after the lock is released, so a woken waiter can take it at once.
void CollectingSink::Add(Sample sample) {
    {
        std::lock_guard guard(m_samplesLock);
        m_samples.push_back(std::move(sample));
    }
    m_arrived.notify_all();
}

// Counts samples only; unlike RecordingSink, the end of the stream does not end this wait.
bool CollectingSink::WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_samplesLock);
    return m_arrived.wait_for(guard, timeout, [&] { return m_samples.size() >= count; });
}

std::vector<CollectingSink::Sample> CollectingSink::Samples() {
    std::lock_guard guard(m_samplesLock);
    return m_samples;
}

}  // namespace sc::test
