/*
 * Implements test media filters. The test calls PushSource::deliver, which fills a buffer from the
 * output pin's allocator with the bytes and times and passes it to the connected input pin on the
 * calling thread. A CollectingPin copies what it receives into a ReceivedSample and hands it to
 * its CollectingSink. The sink appends it under its own mutex and wakes waitFor.
 */
#include "tests/support/CollectingFilters.h"

#include <algorithm>
#include <cstring>

namespace testfilters {

namespace {
const CLSID kPushSourceClsid = MakeGuid("{6A1D2C3B-0F4E-4B5A-9C8D-7E6F5A4B3C2D}");
const CLSID kSinkClsid = MakeGuid("{6A1D2C3B-0F4E-4B5A-9C8D-7E6F5A4B3C2E}");
}  // namespace

PushPin::PushPin(PushSource *filter, HRESULT *result, AM_MEDIA_TYPE type, int bufferSize)
    : CBaseOutputPin(filter, filter->StateLock(), result, "Out"), m_type(std::move(type)), m_bufferSize(bufferSize) {}

HRESULT PushPin::CheckMediaType(const AM_MEDIA_TYPE *type) {
    // A null type, or any type not equal to the one given at construction, is refused.
    return type && MediaTypesEqual(*type, m_type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT PushPin::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *type = m_type;
    return S_OK;
}

HRESULT PushPin::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    return RequestAtLeast(allocator, request, 1, m_bufferSize);
}

PushSource::PushSource(const AM_MEDIA_TYPE &type, int bufferSize)
    : CBaseFilter("Test push source", &m_lock, kPushSourceClsid) {
    HRESULT hr = S_OK;
    m_pin = std::make_unique<PushPin>(this, &hr, type, bufferSize);
}

HRESULT PushSource::deliver(const void *data, size_t size, std::optional<REFERENCE_TIME> start, bool sync) {
    ComPtr<IMediaSample> sample;
    HRESULT hr = m_pin->GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    // A payload larger than the buffer is refused before anything is copied, e.g. 5000 bytes into
    // a 4096-byte sample.
    if (static_cast<LONG>(size) > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    BYTE *buffer = nullptr;
    sample->GetPointer(&buffer);
    std::memcpy(buffer, data, size);
    sample->SetActualDataLength(static_cast<LONG>(size));
    sample->SetSyncPoint(sync ? 1 : 0);
    if (start) {
        // Stop is set one unit after start; without a start the sample stays untimed.
        REFERENCE_TIME stop = *start + 1;
        sample->SetTime(&*start, &stop);
    }
    return m_pin->Deliver(sample.Get());
}

CollectingPin::CollectingPin(CollectingSink *filter, HRESULT *result, GUID majorType)
    : CBaseInputPin(filter, filter->StateLock(), result, "In"), m_sink(filter), m_majorType(majorType) {}

HRESULT CollectingPin::CheckMediaType(const AM_MEDIA_TYPE *type) {
    return type && type->majortype == m_majorType ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CollectingPin::Receive(IMediaSample *sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Anything other than S_OK from the base class, success codes included, is passed back and
    // nothing is recorded.
    if (hr != S_OK) return hr;
    BYTE *data = nullptr;
    sample->GetPointer(&data);
    ReceivedSample copy;
    copy.bytes.assign(data, data + sample->GetActualDataLength());
    REFERENCE_TIME start = 0, stop = 0;
    // start stays empty when the sample carries no time, and the stop time is never kept.
    if (SUCCEEDED(sample->GetTime(&start, &stop))) copy.start = start;
    copy.sync = sample->IsSyncPoint() == S_OK;
    copy.arrival = std::chrono::steady_clock::now();
    m_sink->add(std::move(copy));
    return S_OK;
}

CollectingSink::CollectingSink(GUID majorType) : CBaseFilter("Test sink", &m_lock, kSinkClsid) {
    HRESULT hr = S_OK;
    m_pin = std::make_unique<CollectingPin>(this, &hr, majorType);
}

void CollectingSink::add(ReceivedSample sample) {
    {
        std::lock_guard guard(m_samplesLock);
        m_samples.push_back(std::move(sample));
    }
    m_arrived.notify_all();
}

bool CollectingSink::waitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_samplesLock);
    // The predicate is checked before any wait, so samples that came before the call count: with 3
    // stored, waitFor(3) returns true at once.
    return m_arrived.wait_for(guard, timeout, [&] { return m_samples.size() >= count; });
}

std::vector<ReceivedSample> CollectingSink::samples() {
    std::lock_guard guard(m_samplesLock);
    // Returns a copy taken under the lock, so the caller can read it while more samples arrive.
    return m_samples;
}

}  // namespace testfilters
