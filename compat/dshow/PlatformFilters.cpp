// The sample grabber and the null renderer, built-in classes of the layer.

#include "compat/com/ClassRegistry.h"
#include "compat/dshow/BaseFilter.h"
#include "compat/dshow/Renderer.h"
#include "compat/dshow/Uuids.h"

#include <cstring>
#include <vector>

namespace {

class CSampleGrabber;

// Accepts any type that fits the grabber's accept pattern and hands each sample that passes the
// base checks to Grab.
class GrabberInputPin final : public CBaseInputPin {
public:
    GrabberInputPin(CSampleGrabber *filter, CCritSec *lock, HRESULT *result);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT Receive(IMediaSample *sample) override;

private:
    // A back pointer that does not own the filter; the filter owns both pins through unique_ptr,
    // so it outlives them.
    CSampleGrabber *m_grabber;
};

// Offers only the input's current connection type and forwards the upstream allocator instead of
// sizing one, so the buffer-size hook only reports E_UNEXPECTED.
class GrabberOutputPin final : public CBaseOutputPin {
public:
    GrabberOutputPin(CSampleGrabber *filter, CCritSec *lock, HRESULT *result);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override;
    HRESULT DecideAllocator(IMemInputPin *input, IMemAllocator **allocator) override;
    HRESULT DecideBufferSize(IMemAllocator *, ALLOCATOR_PROPERTIES *) override { return E_UNEXPECTED; }

private:
    CSampleGrabber *m_grabber;
};

// Passes every sample on unchanged (the same sample: no copy), after handing it to the
// callback and, when asked, keeping a copy of its bytes. The callback lock is held while
// the callback runs, so that SetCallback returns only when no call is in progress.
class CSampleGrabber final : public CBaseFilter, public ISampleGrabber {
public:
    // Both pins share the filter's state lock.
    CSampleGrabber() : CBaseFilter("SampleGrabber", &m_stateLock, CLSID_SampleGrabber) {
        HRESULT hr = S_OK;
        m_input = std::make_unique<GrabberInputPin>(this, &m_stateLock, &hr);
        m_output = std::make_unique<GrabberOutputPin>(this, &m_stateLock, &hr);
    }
    ~CSampleGrabber() override = default;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override {
        if (iid == IID_ISampleGrabber) return GetInterface(static_cast<ISampleGrabber *>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    int GetPinCount() override { return 2; }
    CBasePin *GetPin(int n) override {
        // Pin 0 is the input, 1 the output, any other index null.
        return n == 0 ? static_cast<CBasePin *>(m_input.get()) : n == 1 ? m_output.get() : nullptr;
    }

    // Stop takes the state lock, then the callback lock, so it returns only after a running
    // callback has ended.
    HRESULT Stop() override {
        CAutoLock guard(m_stateLock);
        const HRESULT hr = CBaseFilter::Stop();
        std::lock_guard waiting(m_callbackLock);  // a callback in progress ends first
        return hr;
    }

    // Clearing m_gotOne lets the next sample through even if one was already taken.
    HRESULT SetOneShot(BOOL value) override {
        std::lock_guard guard(m_callbackLock);
        m_oneShot = value != 0;
        m_gotOne = false;
        return S_OK;
    }
    HRESULT SetMediaType(const AM_MEDIA_TYPE *type) override {
        CAutoLock guard(m_stateLock);
        // A null type resets the pattern to a default-constructed type.
        if (!type) {
            m_acceptType = AM_MEDIA_TYPE();
            return S_OK;
        }
        return CopyMediaType(&m_acceptType, type);
    }
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE *type) override {
        if (!type) return E_POINTER;
        // The input pin's result, including a not-connected error, is passed through.
        return m_input->ConnectionMediaType(type);
    }
    HRESULT SetBufferSamples(BOOL value) override {
        std::lock_guard guard(m_callbackLock);
        m_bufferSamples = value != 0;
        // Turning buffering off drops the stored bytes, and GetCurrentBuffer then answers
        // E_INVALIDARG.
        if (!m_bufferSamples) {
            m_buffered.clear();
            m_haveBuffer = false;
        }
        return S_OK;
    }
    // This works in two calls: with a null buffer, *size gets the byte count, say 921600; a second
    // call whose *size is at least that copies the bytes. A smaller *size gives E_OUTOFMEMORY and
    // leaves *size alone. VFW_E_WRONG_STATE means no sample has been buffered yet.
    HRESULT GetCurrentBuffer(LONG *size, LONG *buffer) override {
        if (!size) return E_POINTER;
        std::lock_guard guard(m_callbackLock);
        if (!m_bufferSamples) return E_INVALIDARG;
        if (!m_haveBuffer) return VFW_E_WRONG_STATE;
        const LONG needed = LONG(m_buffered.size());
        if (!buffer) {
            *size = needed;
            return S_OK;
        }
        if (*size < needed) return E_OUTOFMEMORY;
        std::memcpy(buffer, m_buffered.data(), m_buffered.size());
        *size = needed;
        return S_OK;
    }
    HRESULT SetCallback(ISampleGrabberCB *cb, LONG which) override {
        // With 0, the callback gets SampleCB with the sample; with 1, BufferCB with its bytes. A
        // null cb clears the callback.
        if (which != 0 && which != 1) return E_INVALIDARG;
        std::lock_guard guard(m_callbackLock);
        m_callback = cb;
        m_callbackMethod = which;
        return S_OK;
    }

    const AM_MEDIA_TYPE &AcceptType() const { return m_acceptType; }
    GrabberInputPin *Input() const { return m_input.get(); }
    GrabberOutputPin *Output() const { return m_output.get(); }

    // In one-shot mode every sample after the first returns S_FALSE and is not delivered. Each
    // buffered sample replaces the last, and a negative length is skipped.
    HRESULT Grab(IMediaSample *sample) {
        {
            std::lock_guard guard(m_callbackLock);
            if (m_oneShot && m_gotOne) return S_FALSE;
            m_gotOne = true;
            BYTE *data = nullptr;
            sample->GetPointer(&data);
            const LONG length = sample->GetActualDataLength();
            if (m_bufferSamples && data && length >= 0) {
                m_buffered.assign(data, data + length);
                m_haveBuffer = true;
            }
            REFERENCE_TIME start = 0, stop = 0;
            // The start time in seconds, e.g. 5000000 / UNITS = 0.5; a sample without a time
            // reports 0.0.
            const double time = sample->GetTime(&start, &stop) == S_OK ? double(start) / UNITS : 0.0;
            if (m_callback) {
                if (m_callbackMethod == 0) m_callback->SampleCB(time, sample);
                else if (data) m_callback->BufferCB(time, data, length);
            }
        }
        // Delivery runs after the callback lock is released, so a blocked downstream pin never
        // holds up SetCallback or Stop. With no downstream connection the sample is simply
        // consumed.
        if (!m_output->IsConnected()) return S_OK;
        return m_output->Deliver(sample);
    }

private:
    CCritSec m_stateLock;
    // Recursive, so a callback running under it can call back into SetCallback, GetCurrentBuffer
    // and the other lock-taking methods on the same thread.
    std::recursive_mutex m_callbackLock;
    std::unique_ptr<GrabberInputPin> m_input;
    std::unique_ptr<GrabberOutputPin> m_output;
    // The pattern for MatchesPartialType; its GUID_NULL fields accept anything.
    AM_MEDIA_TYPE m_acceptType;
    ComPtr<ISampleGrabberCB> m_callback;
    LONG m_callbackMethod = 0;
    bool m_bufferSamples = false, m_haveBuffer = false, m_oneShot = false, m_gotOne = false;
    // The bytes of the latest sample, kept only while buffering is on.
    std::vector<BYTE> m_buffered;
};

GrabberInputPin::GrabberInputPin(CSampleGrabber *filter, CCritSec *lock, HRESULT *result)
    : CBaseInputPin(filter, lock, result, "Input"), m_grabber(filter) {}

HRESULT GrabberInputPin::CheckMediaType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    return MatchesPartialType(*type, m_grabber->AcceptType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT GrabberInputPin::Receive(IMediaSample *sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Any result other than S_OK, S_FALSE included, is returned without grabbing the sample.
    if (hr != S_OK) return hr;
    return m_grabber->Grab(sample);
}

GrabberOutputPin::GrabberOutputPin(CSampleGrabber *filter, CCritSec *lock, HRESULT *result)
    : CBaseOutputPin(filter, lock, result, "Output"), m_grabber(filter) {}

HRESULT GrabberOutputPin::CheckMediaType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    if (!m_grabber->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
    // Only a type fully equal to the input's connection type passes, so the grabber never changes
    // the format on its way through.
    return MediaTypesEqual(*type, m_grabber->Input()->CurrentMediaType()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT GrabberOutputPin::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    if (!m_grabber->Input()->IsConnected()) return VFW_E_NOT_CONNECTED;
    // OneMediaTypeAt validates the position; only when it returns S_OK is the input's type copied
    // out.
    if (const HRESULT hr = OneMediaTypeAt(position, type); hr != S_OK) return hr;
    return CopyMediaType(type, &m_grabber->Input()->CurrentMediaType());
}

// Samples travel on through the upstream allocator, so the downstream sees the same buffers.
HRESULT GrabberOutputPin::DecideAllocator(IMemInputPin *downstream, IMemAllocator **out) {
    if (!downstream || !out) return E_POINTER;
    IMemAllocator *upstream = m_grabber->Input()->Allocator();
    if (!upstream) return VFW_E_NO_ALLOCATOR;
    // The downstream pin is told the input's read-only flag as well, since it sees the same
    // buffers.
    HRESULT hr = downstream->NotifyAllocator(upstream, m_grabber->Input()->IsReadOnly());
    if (FAILED(hr)) return hr;
    *out = upstream;
    // The out-parameter gets its own reference to the allocator.
    upstream->AddRef();
    return S_OK;
}

// Accepts any non-null type and discards every sample it renders.
class CNullRenderer final : public CBaseRenderer {
public:
    CNullRenderer() : CBaseRenderer("Null Renderer", CLSID_NullRenderer) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override { return type ? S_OK : E_POINTER; }
    HRESULT DoRenderSample(IMediaSample *) override { return S_OK; }
};

// Used as the registered pin type, with GUID_NULL for both major type and subtype.
const RegisteredMediaType kAnyType{GUID_NULL, GUID_NULL};

// These registrars run during static initialization with MERIT_DO_NOT_USE; the grabber lists one
// input and one output type, the renderer only an input.
const BuiltInClassRegistrar registerGrabber(ClassRegistration{CLSID_SampleGrabber,
                                                              "SampleGrabber",
                                                              "",
                                                              "Both",
                                                              MERIT_DO_NOT_USE,
                                                              {CLSID_LegacyAmFilterCategory},
                                                              {kAnyType},
                                                              {kAnyType}},
                                            &CreateUnaggregated<CSampleGrabber>);

const BuiltInClassRegistrar registerNullRenderer(ClassRegistration{CLSID_NullRenderer,
                                                                   "Null Renderer",
                                                                   "",
                                                                   "Both",
                                                                   MERIT_DO_NOT_USE,
                                                                   {CLSID_LegacyAmFilterCategory},
                                                                   {kAnyType},
                                                                   {}},
                                                 &CreateUnaggregated<CNullRenderer>);

}  // namespace
