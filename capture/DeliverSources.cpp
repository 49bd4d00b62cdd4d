/*
 * Implements the push source that code outside a graph feeds with frames. TDeliverSource owns a
 * list of TPushPin output pins; callers size and type them only while the filter is stopped
 * (SetPinCount, SetPin) and feed them while it runs. Each delivery first opens the pin's delivery
 * gate under the filter lock (OpenGate). It then either copies the bytes into a sample from the
 * pin's one-buffer allocator (CopyAndDeliver) or wraps shared bytes in a lent sample
 * (LendAndDeliver). The sample goes downstream on the caller's thread with the pin lock held.
 * Every delivery result passes through Reported, which logs only the first failure of each run.
 */
#include "capture/DeliverSources.h"

#include "app/Log.h"
#include "capture/DSUtilEx.h"

#include <cstring>
#include <mutex>
#include <utility>

// ---------------------------------------------------------------------------------------------
// TPushPin

TPushPin::TPushPin(TDeliverSource *filter, HRESULT *result) : CBaseOutputPin(filter, &m_PinLock, result, "Out") {}

// Only the major type is compared, so any subtype or format of that major type is accepted.
HRESULT TPushPin::CheckMediaType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    CAutoLock guard(m_PinLock);
    return type->majortype == m_mt.majortype ? S_OK : E_INVALIDARG;
}

// Any result other than S_OK from OneMediaTypeAt is returned unchanged; otherwise the one stored
// type is copied out.
HRESULT TPushPin::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    if (const HRESULT hr = OneMediaTypeAt(position, type); hr != S_OK) return hr;
    CAutoLock guard(m_PinLock);
    return CopyMediaType(type, &m_mt);
}

// Only video formats are changed. For example, a VideoInfo type with AvgTimePerFrame 0 is stored
// with 400000 (25 frames per second), and a format block too short for either header gives
// VFW_E_INVALIDMEDIATYPE.
HRESULT TPushPin::SetMediaType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    AM_MEDIA_TYPE normalised(*type);
    if (normalised.formattype == FORMAT_VideoInfo || normalised.formattype == FORMAT_VideoInfo2) {
        VIDEOINFOHEADER *vih = normalised.VideoInfo();
        VIDEOINFOHEADER2 *vih2 = normalised.VideoInfo2();
        if (!vih && !vih2) return VFW_E_INVALIDMEDIATYPE;
        REFERENCE_TIME &duration = vih ? vih->AvgTimePerFrame : vih2->AvgTimePerFrame;
        BITMAPINFOHEADER &header = vih ? vih->bmiHeader : vih2->bmiHeader;
        if (duration == 0) duration = DefaultFrameDuration;
        // The image size is always recomputed, replacing whatever biSizeImage the caller gave.
        header.biSizeImage = BitmapImageSize(header);
    }
    CAutoLock guard(m_PinLock);
    return CBaseOutputPin::SetMediaType(&normalised);
}

// The buffer size comes from the bitmap header or, for sound, from 2 × (nAvgBytesPerSec / 40). For
// example, 176400 bytes per second gives 2 × 4410 = 8820 bytes.
HRESULT TPushPin::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    CAutoLock guard(m_PinLock);
    if (!allocator || !request) return E_POINTER;
    int64_t size = 0;
    if (const BITMAPINFOHEADER *header = m_mt.BitmapHeader()) {
        size = header->biSizeImage ? header->biSizeImage : BitmapImageSize(*header);
    } else if (const WAVEFORMATEX *wave = m_mt.WaveFormat()) {
        size = 2 * int64_t(wave->nAvgBytesPerSec / 40);  // 1/20 s of sound
    }
    // Types with neither header, and sizes that do not fit a LONG, fall back to 0x80000 (524288)
    // bytes.
    if (size <= 0 || size > INT32_MAX) size = DefaultPushBufferSize;
    request->cBuffers = 1;
    request->cbBuffer = LONG(size);
    if (request->cbAlign <= 0) request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual;
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // An allocator that grants a smaller buffer is refused, because copied frames of the stored
    // size would not fit it.
    if (actual.cbBuffer < request->cbBuffer || actual.cBuffers < 1) return E_FAIL;
    return S_OK;
}

// The report flag is reset before the pin counts as active, so each run logs its own first
// failure.
HRESULT TPushPin::Active() {
    m_failureReported.store(false, std::memory_order_relaxed);
    m_active.store(true, std::memory_order_release);
    return CBaseOutputPin::Active();
}

HRESULT TPushPin::Inactive() {
    m_active.store(false, std::memory_order_release);
    // Decommitting wakes a delivery that waits for the buffer; the gate then waits for every
    // delivery still running downstream.
    const HRESULT hr = CBaseOutputPin::Inactive();
    // The lock is released again at return. Taking it only makes Inactive wait until every shared
    // holder has left; deliveries that start later find the pin inactive.
    std::unique_lock wait(m_deliveryGate);
    return hr;
}

// This public entry takes the gate by itself. The filter's entries take it under the filter lock
// in OpenGate instead.
HRESULT TPushPin::DeliverBuffer(const BYTE *buffer, LONG length, BOOL syncPoint) {
    std::shared_lock gate(m_deliveryGate);
    return DeliverGated(buffer, length, syncPoint);
}

void TPushPin::ReportDeliveryFailure(HRESULT result) {
    // Once per run: a source that fails on every frame must not flood the log.
    if (m_failureReported.exchange(true, std::memory_order_relaxed)) return;
    Notice(QStringLiteral("%1: a frame was not delivered: %2 ($%3)")
               .arg(QString::fromStdString(Filter()->Name()), QString::fromStdString(HResultText(result)))
               .arg(static_cast<uint32_t>(result), 8, 16, QLatin1Char('0')));
}

// The result is returned unchanged; only logging depends on it.
HRESULT TPushPin::Reported(HRESULT hr) {
    // A stop under way decommits the buffer or stops downstream: that is no failure to report.
    if (FAILED(hr) && hr != VFW_E_NOT_COMMITTED && hr != VFW_E_WRONG_STATE) ReportDeliveryFailure(hr);
    return hr;
}

HRESULT TPushPin::DeliverGated(const BYTE *buffer, LONG length, BOOL syncPoint) {
    return Reported(CopyAndDeliver(buffer, length, syncPoint));
}

HRESULT TPushPin::LendGated(std::shared_ptr<const BYTE> bytes, LONG length, BOOL syncPoint) {
    return Reported(LendAndDeliver(std::move(bytes), length, syncPoint));
}

HRESULT TPushPin::CopyAndDeliver(const BYTE *buffer, LONG length, BOOL syncPoint) {
    try {
        // An inactive or unconnected pin drops the frame with S_FALSE before any argument is
        // checked.
        if (!IsPinActive() || !IsConnected()) return S_FALSE;
        if (!buffer) return E_POINTER;
        if (length < 0) return E_INVALIDARG;
        ComPtr<IMediaSample> sample;
        HRESULT hr = GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        // The pin lock is held from filling the sample through Deliver. DeliverEndOfStream takes
        // the same lock, so it cannot come between a frame's copy and its delivery.
        CAutoLock guard(m_PinLock);
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        // For example, with a 524288-byte buffer a 600000-byte frame is dropped with
        // VFW_E_BUFFER_OVERFLOW and nothing is copied.
        if (length > sample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
        std::memcpy(data, buffer, size_t(length));
        sample->SetActualDataLength(length);
        if (syncPoint) sample->SetSyncPoint(1);
        return Deliver(sample.Get());
    } catch (...) {
        // Delivery runs on foreign streaming threads: nothing may escape.
        return E_UNEXPECTED;
    }
}

// No buffer is taken from the allocator; its properties are read only to apply the same size limit
// as the copying path.
HRESULT TPushPin::LendAndDeliver(std::shared_ptr<const BYTE> bytes, LONG length, BOOL syncPoint) {
    try {
        if (!IsPinActive() || !IsConnected()) return S_FALSE;
        if (!bytes) return E_POINTER;
        if (length < 0) return E_INVALIDARG;
        ALLOCATOR_PROPERTIES properties{};
        if (!Allocator() || FAILED(Allocator()->GetProperties(&properties))) return VFW_E_NO_ALLOCATOR;
        // The limit of the copying delivery: a frame larger than the pin's buffer is dropped.
        if (length > properties.cbBuffer) return VFW_E_BUFFER_OVERFLOW;
        ComPtr<IMediaSample> lent(new CLentSample(std::move(bytes), length));
        if (syncPoint) lent->SetSyncPoint(1);
        CAutoLock guard(m_PinLock);
        return Deliver(lent.Get());
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// ---------------------------------------------------------------------------------------------
// TDeliverSource

TDeliverSource::TDeliverSource(const char *name) : CBaseFilter(name, &m_FilterLock, CLSID_DeliverSource) {
    // The first pin is made here. If CreatePin raises, construction fails with EDirectShowError.
    CreatePin();
}

TDeliverSource::~TDeliverSource() {
    // The filter is stopped first, so it leaves the running states before its pins are
    // disconnected and destroyed.
    Stop();
    CAutoLock guard(m_FilterLock);
    while (!m_Pins.empty()) RemoveLastPin();
}

HRESULT TDeliverSource::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags *>(this), object);
    if (iid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages *>(this), object);
    if (iid == IID_IDeliverControl) return GetInterface(static_cast<IDeliverControl *>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

TPushPin *TDeliverSource::CreatePin() {
    HRESULT hr = S_OK;
    // The pin is made before the lock is taken. If CheckDSResult raises, the unique_ptr frees the
    // pin and the list stays unchanged.
    auto pin = std::make_unique<TPushPin>(this, &hr);
    CheckDSResult(hr, QStringLiteral("TPushPin.Create failed."));
    CAutoLock guard(m_FilterLock);
    m_Pins.push_back(std::move(pin));
    return m_Pins.back().get();
}

void TDeliverSource::RemoveLastPin() {
    // The caller holds the filter lock. The peer is disconnected before the pin itself, and only
    // when a connection exists.
    TPushPin *pin = m_Pins.back().get();
    ComPtr<IPin> peer;
    if (pin->ConnectedTo(peer.Put()) == S_OK) {
        peer->Disconnect();
        pin->Disconnect();
    }
    m_Pins.pop_back();
}

int TDeliverSource::GetPinCount() {
    CAutoLock guard(m_FilterLock);
    return int(m_Pins.size());
}

CBasePin *TDeliverSource::GetPin(int n) { return PushPin(n); }

TPushPin *TDeliverSource::PushPin(int index) {
    CAutoLock guard(m_FilterLock);
    // An index out of range gives null, which GetPin passes on to the base filter.
    return index >= 0 && index < int(m_Pins.size()) ? m_Pins[index].get() : nullptr;
}

HRESULT TDeliverSource::Pause() {
    CAutoLock guard(m_FilterLock);
    // Once a running filter is paused its pins stay silent until they are activated anew
    // by leaving the stopped state; the compositing graph treats this as a fault to recover.
    if (m_State == State_Running)
        for (auto &pin : m_Pins) pin->ClearActive();
    return CBaseFilter::Pause();
}

HRESULT TDeliverSource::SetPinCount(int count) {
    // Pins are added or removed only while stopped. Growing appends pins with an empty type;
    // shrinking disconnects and removes from the end. For example, from 3 to 1 removes pins 2 and
    // then 1.
    if (count < 0) return E_INVALIDARG;
    CAutoLock guard(m_FilterLock);
    if (!IsStopped()) return E_ACCESSDENIED;
    while (int(m_Pins.size()) < count) CreatePin();
    while (int(m_Pins.size()) > count) RemoveLastPin();
    return S_OK;
}

HRESULT TDeliverSource::SetPin(int index, const char *name, const AM_MEDIA_TYPE *type) {
    CAutoLock guard(m_FilterLock);
    // The index is checked before the type, so a bad index with a null type gives E_INVALIDARG.
    // The name is set even when SetMediaType fails, and that call's result is returned.
    if (!IsStopped()) return E_ACCESSDENIED;
    TPushPin *pin = PushPin(index);
    if (!pin) return E_INVALIDARG;
    if (!type) return E_POINTER;
    const HRESULT hr = pin->SetMediaType(type);
    pin->SetName(name);
    return hr;
}

TPushPin *TDeliverSource::OpenGate(int index, std::shared_lock<std::shared_mutex> &gate) {
    // Holding the filter lock keeps the pin from being deactivated or removed while the gate
    // is taken; once it is held, deactivation waits for this delivery.
    CAutoLock guard(m_FilterLock);
    // A stopped filter, a missing pin or an unconnected pin gives null, which callers turn into
    // S_FALSE.
    if (IsStopped()) return nullptr;
    TPushPin *pin = PushPin(index);
    if (!pin || !pin->IsConnected()) return nullptr;
    // The shared lock is moved out to the caller's `gate` and stays held until the caller's
    // delivery returns.
    gate = std::shared_lock(pin->m_deliveryGate);
    return pin;
}

HRESULT TDeliverSource::DeliverBuffer(int index, const BYTE *buffer, LONG length, BOOL syncPoint) {
    std::shared_lock<std::shared_mutex> gate;
    TPushPin *pin = OpenGate(index, gate);
    return pin ? pin->DeliverGated(buffer, length, syncPoint) : S_FALSE;
}

HRESULT TDeliverSource::DeliverSample(int index, IMediaSample *sample, BOOL syncPoint) {
    if (!sample) return E_POINTER;
    // The length sent is the sample's actual data length, not its buffer size.
    return DeliverShared(index, SharedBytesOf(sample), sample->GetActualDataLength(), syncPoint);
}

HRESULT TDeliverSource::DeliverShared(int index, std::shared_ptr<const BYTE> bytes, LONG length, BOOL syncPoint) {
    std::shared_lock<std::shared_mutex> gate;
    TPushPin *pin = OpenGate(index, gate);
    return pin ? pin->LendGated(std::move(bytes), length, syncPoint) : S_FALSE;
}

HRESULT TDeliverSource::DeliverEndOfStream(int index) {
    std::shared_lock<std::shared_mutex> gate;
    TPushPin *pin = OpenGate(index, gate);
    // An inactive pin sends no end of stream and gives S_FALSE, like a dropped frame.
    if (!pin || !pin->IsPinActive()) return S_FALSE;
    CAutoLock delivering(pin->m_PinLock);  // after the frame in delivery
    return pin->DeliverEndOfStream();
}
