/*
 * Provides the base behaviour of filters and pins: filter state changes driven pin by pin,
 * connection negotiation between two pins, an output pin's choice of allocator, and streaming
 * checks on an input pin. Connect on an output pin goes through AgreeMediaType, TryTypesOf and
 * AttemptConnection, which calls the peer's ReceiveConnection and then CompleteConnect, where an
 * output pin settles its allocator. Pause activates pins and Stop deactivates them, which for
 * these pins means committing and decommitting the allocator. Pin and media type enumerators work
 * over copies taken when they are created.
 */
#include "compat/dshow/BaseFilter.h"

#include "compat/dshow/SnapshotEnumerator.h"

#include <cstring>

// ---------------------------------------------------------------------------------------------
// Enumerators over snapshots.

namespace {

// Enumerates a private copy of media types; each type handed out is a fresh copy from
// CreateMediaType that the caller frees.
class MediaTypeEnumerator final : public CUnknown, public IEnumMediaTypes {
public:
    explicit MediaTypeEnumerator(std::vector<AM_MEDIA_TYPE> types) : m_types(std::move(types)) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override {
        if (iid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes *>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT Next(ULONG count, AM_MEDIA_TYPE **out, ULONG *fetched) override {
        if (!out) return E_POINTER;
        // A single type may be fetched without a count pointer; fetching more needs one.
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && m_position < m_types.size()) {
            out[n] = CreateMediaType(&m_types[m_position++]);
            if (!out[n]) break;
            ++n;
        }
        if (fetched) *fetched = n;
        // S_FALSE whenever fewer than count types were written, including at the end of the list.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        m_position += count;
        // Skipping past the end leaves the position at the end and reports S_FALSE.
        if (m_position > m_types.size()) {
            m_position = m_types.size();
            return S_FALSE;
        }
        return S_OK;
    }
    HRESULT Reset() override {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumMediaTypes **clone) override {
        if (!clone) return E_POINTER;
        // The clone copies the list and the current position; its first reference comes from the
        // query below.
        auto *copy = new MediaTypeEnumerator(m_types);
        copy->m_position = m_position;
        return copy->NonDelegatingQueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void **>(clone));
    }

private:
    std::vector<AM_MEDIA_TYPE> m_types;
    size_t m_position = 0;
};

}  // namespace

HRESULT CreatePinEnumerator(CBaseFilter *filter, IEnumPins **pins) {
    // The pin list is copied under the filter's state lock with a reference on each pin, so the
    // enumerator stays valid if the pins change afterwards.
    std::vector<ComPtr<IPin>> list;
    {
        CAutoLock guard(*filter->StateLock());
        for (int i = 0, n = filter->GetPinCount(); i < n; ++i)
            if (CBasePin *pin = filter->GetPin(i)) list.emplace_back(static_cast<IPin *>(pin));
    }
    return MakeSnapshotEnumerator(std::move(list), pins);
}

HRESULT CreateMediaTypeEnumerator(CBasePin *pin, IEnumMediaTypes **types) {
    std::vector<AM_MEDIA_TYPE> list;
    // Collects types from position 0 until GetMediaType returns anything but S_OK; the 4096 cap
    // ends the loop for a pin that never stops.
    for (int i = 0; i < 4096; ++i) {
        AM_MEDIA_TYPE type;
        if (pin->GetMediaType(i, &type) != S_OK) break;
        list.push_back(std::move(type));
    }
    return CreateComObject<MediaTypeEnumerator>(IID_IEnumMediaTypes, reinterpret_cast<void **>(types), std::move(list));
}

HRESULT CreateMediaTypeEnumerator(const std::vector<AM_MEDIA_TYPE> &list, IEnumMediaTypes **types) {
    return CreateComObject<MediaTypeEnumerator>(IID_IEnumMediaTypes, reinterpret_cast<void **>(types), list);
}

// ---------------------------------------------------------------------------------------------
// CBaseFilter

CBaseFilter::CBaseFilter(const char *name, CCritSec *lock, REFCLSID clsid)
    : m_pLock(lock), m_Name(name ? name : ""), m_clsid(clsid) {}

CBaseFilter::~CBaseFilter() = default;

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void **object) {
    // All three interfaces are answered by the same IBaseFilter pointer.
    if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter *>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID *clsid) {
    if (!clsid) return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

HRESULT CBaseFilter::Stop() {
    CAutoLock guard(*m_pLock);
    HRESULT result = S_OK;
    // Pins are deactivated only when leaving another state. Every connected pin is tried even
    // after a failure, and the first failure is returned.
    if (m_State != State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin *pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(result)) result = hr;
            }
        }
    }
    // The filter counts as stopped even when a pin failed to deactivate.
    m_State = State_Stopped;
    return result;
}

HRESULT CBaseFilter::Pause() {
    CAutoLock guard(*m_pLock);
    // Only a stopped filter activates its pins, and unconnected pins are skipped; pausing a
    // running filter changes the state alone.
    if (m_State == State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin *pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            const HRESULT hr = pin->Active();
            if (FAILED(hr)) {
                // Still stopped: the pins already active stop again (a source pin's thread).
                for (int j = 0; j < i; ++j)
                    if (CBasePin *active = GetPin(j); active && active->IsConnected()) active->Inactive();
                return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock guard(*m_pLock);
    // The start time is stored even when a pin later fails.
    m_tStart = start;
    if (m_State == State_Stopped) {
        // Run from Stopped goes through Pause first, so pins are activated before they are told to
        // run.
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State != State_Running) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin *pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Run(start);
                // A pin's failure returns at once and leaves the filter in the Paused state.
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// The timeout argument is ignored and the stored state is returned at once.
HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE *state) {
    if (!state) return E_POINTER;
    *state = State();
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins **pins) { return CreatePinEnumerator(this, pins); }

HRESULT CBaseFilter::FindPin(const char *id, IPin **pin) {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    CAutoLock guard(*m_pLock);
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin *candidate = GetPin(i);
        // The id is matched against the pin name; the caller receives the pin with a reference it
        // must release.
        if (candidate && candidate->Name() == id) {
            *pin = candidate;
            candidate->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO *info) {
    if (!info) return E_POINTER;
    CAutoLock guard(*m_pLock);
    info->achName = m_Name;
    info->pGraph = m_pGraph;
    // The graph is returned with an added reference, which the caller releases.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph *graph, const char *name) {
    CAutoLock guard(*m_pLock);
    m_pGraph = graph;
    // Leaving with a null graph keeps the current name.
    if (graph) m_Name = name ? name : "";
    IMediaEventSink *sink = nullptr;
    // Held without a reference, like the graph: the sink is the graph itself.
    if (graph && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&sink))))
        sink->Release();
    // A null graph or a failed query leaves the sink null, and NotifyEvent then returns E_NOTIMPL.
    m_pSink = sink;
    return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    // The sink is read atomically, so events can be raised without taking the filter lock.
    IMediaEventSink *sink = m_pSink.load();
    return sink ? sink->Notify(code, param1, param2) : E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(CBaseFilter *filter, CCritSec *lock, HRESULT *result, const char *name, PIN_DIRECTION direction)
    : m_pFilter(filter), m_pLock(lock), m_Name(name ? name : ""), m_dir(direction) {
    // The result is written only on failure, so a caller that passed in S_OK still has it on
    // success.
    if (result && (!filter || !lock)) *result = E_POINTER;
}

CBasePin::~CBasePin() = default;

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IPin) return GetInterface(static_cast<IPin *>(this), object);
    // IUnknown is answered through IPin and is never passed on to CUnknown.
    if (iid == IID_IUnknown) return GetInterface(static_cast<IPin *>(this), object);
    return E_NOINTERFACE;
}

// By default a pin offers no types, so its enumerator is empty.
HRESULT CBasePin::GetMediaType(int, AM_MEDIA_TYPE *) { return VFW_S_NO_MORE_ITEMS; }

// A helper for pins with one type: position 0 gives S_OK, any higher position gives
// VFW_S_NO_MORE_ITEMS, and a negative one gives E_INVALIDARG.
HRESULT CBasePin::OneMediaTypeAt(int position, const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    return position > 0 ? VFW_S_NO_MORE_ITEMS : S_OK;
}

HRESULT CBasePin::SetMediaType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    return CopyMediaType(&m_mt, type);
}

HRESULT CBasePin::CheckConnect(IPin *pin) {
    PIN_DIRECTION direction;
    const HRESULT hr = pin->QueryDirection(&direction);
    if (FAILED(hr)) return hr;
    // Two inputs or two outputs cannot connect.
    return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin *) { return S_OK; }

void CBasePin::SetConnected(IPin *pin) {
    // Because it is declared before the guard, the old peer is released only after the connection
    // lock is dropped.
    ComPtr<IPin> previous;
    std::lock_guard guard(m_connectionLock);
    previous = std::move(m_Connected);
    m_Connected = pin;
    m_bConnected.store(pin != nullptr, std::memory_order_release);
}

HRESULT CBasePin::Connect(IPin *receivePin, const AM_MEDIA_TYPE *type) {
    if (!receivePin) return E_POINTER;
    CAutoLock guard(*m_pLock);
    // Only a pin that is unconnected and stopped can connect.
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return AgreeMediaType(receivePin, type);
}

HRESULT CBasePin::AgreeMediaType(IPin *receivePin, const AM_MEDIA_TYPE *pattern) {
    // A pattern with major type, subtype and format type all set is tried as it is, without
    // enumerating either pin.
    if (pattern && pattern->majortype != GUID_NULL && pattern->subtype != GUID_NULL && pattern->formattype != GUID_NULL)
        return AttemptConnection(receivePin, *pattern);
    // The receiver's preferences first, then ours.
    HRESULT hr = TryTypesOf(receivePin, receivePin, pattern);
    if (SUCCEEDED(hr)) return hr;
    const HRESULT ours = TryTypesOf(this, receivePin, pattern);
    if (SUCCEEDED(ours)) return ours;
    // Example: if the receiver offers no types, our own result is returned; if it offered some and
    // all failed, the result is VFW_E_NO_ACCEPTABLE_TYPES whatever ours was.
    return hr == VFW_E_NO_TYPES ? ours : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CBasePin::TryTypesOf(IPin *enumerated, IPin *receivePin, const AM_MEDIA_TYPE *pattern) {
    ComPtr<IEnumMediaTypes> types;
    // An enumeration that fails or yields no enumerator counts as offering no types.
    if (FAILED(enumerated->EnumMediaTypes(types.Put())) || !types) return VFW_E_NO_TYPES;
    AM_MEDIA_TYPE *type = nullptr;
    ULONG fetched = 0;
    bool any = false;
    while (types->Next(1, &type, &fetched) == S_OK && fetched == 1) {
        any = true;
        // A partly set pattern filters candidates through MatchesPartialType; types outside it are
        // skipped without a connection attempt.
        const bool fits = !pattern || MatchesPartialType(*type, *pattern);
        const HRESULT hr = fits ? AttemptConnection(receivePin, *type) : VFW_E_NO_ACCEPTABLE_TYPES;
        // Every fetched type is freed, whether or not the attempt succeeded.
        DeleteMediaType(type);
        if (SUCCEEDED(hr)) return hr;
    }
    // VFW_E_NO_TYPES is kept for an enumerator that produced no type at all.
    return any ? VFW_E_NO_ACCEPTABLE_TYPES : VFW_E_NO_TYPES;
}

HRESULT CBasePin::AttemptConnection(IPin *receivePin, const AM_MEDIA_TYPE &type) {
    // Every failure path calls BreakConnect, so state left by the checks is undone.
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    if (CheckMediaType(&type) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) {
        // The pin is marked connected before the peer's ReceiveConnection runs, and unmarked on
        // any later failure.
        SetConnected(receivePin);
        hr = receivePin->ReceiveConnection(this, &type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr)) return S_OK;
            // The peer has already accepted, so it is disconnected when our CompleteConnect fails.
            receivePin->Disconnect();
        }
    }
    SetConnected(nullptr);
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// Mirrors AttemptConnection from the receiving side, without calling back into the connector.
HRESULT CBasePin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) {
    if (!connector || !type) return E_POINTER;
    CAutoLock guard(*m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    if (CheckMediaType(type) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        SetConnected(connector);
        hr = CompleteConnect(connector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    SetConnected(nullptr);
    BreakConnect();
    return hr;
}

HRESULT CBasePin::Disconnect() {
    CAutoLock guard(*m_pLock);
    // Disconnecting requires the stopped state; an unconnected pin gives S_FALSE.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (!m_Connected) return S_FALSE;
    const HRESULT hr = BreakConnect();
    // If BreakConnect fails, the connection is kept.
    if (FAILED(hr)) return hr;
    SetConnected(nullptr);
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin **pin) {
    if (!pin) return E_POINTER;
    // Uses the connection lock rather than the state lock; CopyTo adds a reference for the caller.
    std::lock_guard guard(m_connectionLock);
    *pin = nullptr;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    return m_Connected.CopyTo(pin);
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    CAutoLock guard(*m_pLock);
    if (!m_Connected) {
        // The caller's type is freed before no connection is reported.
        FreeMediaType(*type);
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO *info) {
    if (!info) return E_POINTER;
    info->pFilter = m_pFilter;
    // The filter comes back with a reference the caller must release.
    m_pFilter->AddRef();
    info->dir = m_dir;
    info->achName = m_Name;
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION *direction) {
    if (!direction) return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryId(std::string *id) {
    if (!id) return E_POINTER;
    *id = m_Name;
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    // Any answer other than S_OK from CheckMediaType, failures included, becomes S_FALSE.
    return CheckMediaType(type) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes **types) { return CreateMediaTypeEnumerator(this, types); }

HRESULT CBasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// ---------------------------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(CBaseFilter *filter, CCritSec *lock, HRESULT *result, const char *name)
    : CBasePin(filter, lock, result, name, PINDIR_OUTPUT) {}

HRESULT CBaseOutputPin::CheckConnect(IPin *pin) {
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    ComPtr<IMemInputPin> input;
    hr = pin->QueryInterface(IID_IMemInputPin, input.PutVoid());
    // A peer without IMemInputPin has no way to receive samples and is refused.
    if (FAILED(hr)) return VFW_E_NO_TRANSPORT;
    // The input interface is kept for DecideAllocator and Deliver.
    m_pInputPin = input;
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin *) {
    ComPtr<IMemAllocator> allocator;
    // The connection fails when no allocator can be settled.
    const HRESULT hr = DecideAllocator(m_pInputPin.Get(), allocator.Put());
    if (FAILED(hr)) return hr;
    m_pAllocator = allocator;
    return S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin *input, IMemAllocator **out) {
    if (!input || !out) return E_POINTER;
    *out = nullptr;
    ALLOCATOR_PROPERTIES request;
    input->GetAllocatorRequirements(&request);
    // An alignment of 0 is treated as 1 before DecideBufferSize sees the request.
    if (request.cbAlign == 0) request.cbAlign = 1;

    ComPtr<IMemAllocator> allocator;
    HRESULT hr = input->GetAllocator(allocator.Put());
    // The input pin's own allocator is preferred: our sizes are set on it and it is handed back
    // through NotifyAllocator as not read-only.
    if (SUCCEEDED(hr) && allocator) {
        hr = DecideBufferSize(allocator.Get(), &request);
        if (SUCCEEDED(hr)) {
            hr = input->NotifyAllocator(allocator.Get(), 0);
            if (SUCCEEDED(hr)) {
                *out = allocator.Detach();
                return S_OK;
            }
        }
    }
    // The input pin has no allocator to offer, or refused our sizes on it: use our own.
    allocator = nullptr;
    // The fallback allocator gets the same request, and any failure here fails the connection.
    const HRESULT created = CreateComObject<CMemAllocator>(IID_IMemAllocator, allocator.PutVoid());
    if (FAILED(created)) return created;
    hr = DecideBufferSize(allocator.Get(), &request);
    if (FAILED(hr)) return hr;
    hr = input->NotifyAllocator(allocator.Get(), 0);
    if (FAILED(hr)) return hr;
    *out = allocator.Detach();
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        // Decommit wakes any thread waiting in GetBuffer before the allocator is dropped.
        m_pAllocator->Decommit();
        m_pAllocator = nullptr;
    }
    m_pInputPin = nullptr;
    return S_OK;
}

HRESULT CBaseOutputPin::Active() {
    // A pin whose connection never settled an allocator fails here, which makes Pause undo the
    // pins it had already activated.
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample **sample, REFERENCE_TIME *start, REFERENCE_TIME *stop,
                                          DWORD flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    IMemAllocator *allocator = m_pAllocator.Get();
    if (!allocator) return VFW_E_NO_ALLOCATOR;
    // Blocks until a buffer is free unless flags include AM_GBF_NOWAIT, and fails once the
    // allocator is decommitted.
    return allocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample *sample) {
    IMemInputPin *input = m_pInputPin.Get();
    if (!input) return VFW_E_NOT_CONNECTED;
    // Samples go straight to the peer's Receive on the calling thread.
    return input->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    IPin *peer = m_Connected.Get();
    // End of stream and flush notices go through the peer's IPin, not its IMemInputPin.
    return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin *peer = m_Connected.Get();
    return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin *peer = m_Connected.Get();
    return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

// ---------------------------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(CBaseFilter *filter, CCritSec *lock, HRESULT *result, const char *name)
    : CBasePin(filter, lock, result, name, PINDIR_INPUT) {}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin *>(this), object);
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator **allocator) {
    if (!allocator) return E_POINTER;
    CAutoLock guard(*m_pLock);
    // Created on first request and kept, so later calls return the same allocator.
    if (!m_pAllocator) {
        const HRESULT hr = CreateComObject<CMemAllocator>(IID_IMemAllocator, m_pAllocator.PutVoid());
        if (FAILED(hr)) return hr;
    }
    return m_pAllocator.CopyTo(allocator);
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) {
    if (!allocator) return E_POINTER;
    CAutoLock guard(*m_pLock);
    // Replaces any earlier allocator, which loses this pin's reference.
    m_pAllocator = allocator;
    m_bReadOnly = readOnly != 0;
    return S_OK;
}

// The order matters: an unconnected pin fails, a flushing pin answers S_FALSE rather than an
// error, and a stopped pin is in the wrong state.
HRESULT CBaseInputPin::CheckStreaming() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    if (m_bFlushing.load()) return S_FALSE;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample *sample) {
    if (!sample) return E_POINTER;
    // The sample itself is not examined here; only the streaming check is returned.
    return CheckStreaming();
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    // Stops at the first answer other than S_OK and returns it, with processed counting the
    // samples accepted before it; a count of 0 or less gives S_OK with nothing processed.
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

HRESULT CBaseInputPin::BeginFlush() {
    // Only a flag, which Receive reads through CheckStreaming.
    m_bFlushing = true;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
    m_bFlushing = false;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    // Going inactive also ends any flush, and Decommit wakes threads blocked in GetBuffer on this
    // allocator.
    m_bFlushing = false;
    if (m_pAllocator) m_pAllocator->Decommit();
    return S_OK;
}
