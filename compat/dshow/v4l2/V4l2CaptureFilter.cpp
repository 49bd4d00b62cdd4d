/*
 * Presents one V4L2 camera as a capture filter with one output pin. The pin offers one media type
 * per camera format and keeps two selections under its lock. One is chosen through SetFormat and
 * limits what the pin will connect with; the other is fixed when a connection is made, and
 * CurrentSelection prefers it. When the filter leaves the stopped state with a connected pin, it
 * sets the camera to the current selection and runs a CaptureStream whose thread calls OnFrame and
 * OnDeviceError. Stop decommits the allocator before ending the stream, and a camera once reported
 * gone is not started again.
 */
#include "compat/dshow/v4l2/V4l2CaptureFilter.h"

#include "compat/dshow/Uuids.h"
#include "compat/dshow/v4l2/PictureFormats.h"

#include <algorithm>
#include <cstring>

namespace sc::v4l2 {
namespace {

// Buffers between the camera thread and the graph: enough for a frame on its way and one
// being filled; a slow downstream makes the driver drop frames, never the graph stall.
constexpr int32_t kSampleBuffers = 3;

}  // namespace

// ---- pin -------------------------------------------------------------------------------

V4l2CapturePin::V4l2CapturePin(V4l2CaptureFilter *filter, HRESULT *result, std::vector<CaptureFormat> formats)
    : CBaseOutputPin(filter, filter->StateLock(), result, "Capture"), m_formats(std::move(formats)) {}

HRESULT V4l2CapturePin::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig *>(this), object);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

// Returns the first camera format whose subtype and size match, ignoring the frame rate, or -1
// when none matches.
int V4l2CapturePin::FindFormat(const AM_MEDIA_TYPE &type) const {
    for (size_t i = 0; i < m_formats.size(); ++i)
        if (describes(type, m_formats[i])) return static_cast<int>(i);
    return -1;
}

// A positive duration picks the nearest interval the format offers and 0 picks the first; a format
// that lists no intervals keeps a default interval.
V4l2CapturePin::Selection V4l2CapturePin::Select(size_t format, REFERENCE_TIME duration) const {
    const auto &intervals = m_formats[format].intervals;
    Selection selection{format, {}};
    if (!intervals.empty())
        selection.interval = duration > 0 ? nearestInterval(intervals, duration) : intervals.front();
    return selection;
}

AM_MEDIA_TYPE V4l2CapturePin::TypeOf(const Selection &selection) const {
    return mediaTypeFor(m_formats[selection.format], selection.interval.duration100ns());
}

// Order: the connection's selection, then the one SetFormat chose, then the first format at its
// first interval, which needs a non-empty format list.
V4l2CapturePin::Selection V4l2CapturePin::CurrentSelection() const {
    std::lock_guard lock(m_selectionLock);
    if (m_connected) return *m_connected;
    if (m_chosen) return *m_chosen;
    return Select(0, 0);
}

HRESULT V4l2CapturePin::CheckMediaType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    const int format = FindFormat(*type);
    if (format < 0) return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard lock(m_selectionLock);
    // After SetFormat the pin connects with that format only.
    if (m_chosen && static_cast<size_t>(format) != m_chosen->format) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// After SetFormat only that one type is offered; otherwise position n offers format n at its first
// interval.
HRESULT V4l2CapturePin::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    std::optional<Selection> chosen;
    {
        std::lock_guard lock(m_selectionLock);
        chosen = m_chosen;
    }
    if (chosen) {
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        *type = TypeOf(*chosen);
        return S_OK;
    }
    if (static_cast<size_t>(position) >= m_formats.size()) return VFW_S_NO_MORE_ITEMS;
    *type = TypeOf(Select(static_cast<size_t>(position), 0));
    return S_OK;
}

HRESULT V4l2CapturePin::SetMediaType(const AM_MEDIA_TYPE *type) {
    HRESULT hr = CBaseOutputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    const int format = FindFormat(*type);
    if (format < 0) return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard lock(m_selectionLock);
    // A format chosen by SetFormat wins, interval included; otherwise the type's own
    // AvgTimePerFrame picks the nearest interval.
    m_connected = m_chosen ? *m_chosen : Select(static_cast<size_t>(format), type->AvgTimePerFrame());
    return S_OK;
}

// Three buffers, each sized to the image size of the current selection's media type.
HRESULT V4l2CapturePin::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    const Selection selection = CurrentSelection();
    AM_MEDIA_TYPE type = TypeOf(selection);
    return RequestAtLeast(allocator, request, kSampleBuffers,
                          static_cast<int32_t>(type.VideoInfo()->bmiHeader.biSizeImage));
}

HRESULT V4l2CapturePin::SetFormat(AM_MEDIA_TYPE *type) {
    // Formats change only while the filter is stopped; a null type clears the choice.
    if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
    if (!type) {
        std::lock_guard lock(m_selectionLock);
        m_chosen.reset();  // back to the camera's own order of formats
        return S_OK;
    }
    const int format = FindFormat(*type);
    if (format < 0) return VFW_E_INVALIDMEDIATYPE;
    const Selection selection = Select(static_cast<size_t>(format), type->AvgTimePerFrame());
    {
        std::lock_guard lock(m_selectionLock);
        m_chosen = selection;
    }
    // A pin connected with another format reconnects to the same pin with this one.
    if (IsConnected()) {
        std::optional<Selection> connected;
        {
            std::lock_guard lock(m_selectionLock);
            connected = m_connected;
        }
        // SetMediaType takes the same lock during the reconnect, so it is not held across these
        // graph calls.
        if (!connected || connected->format != selection.format || !(connected->interval == selection.interval)) {
            IFilterGraph *graph = m_pFilter->GetFilterGraph();
            ComPtr<IPin> peer(GetConnected());
            if (!graph || !peer) return VFW_E_NOT_CONNECTED;
            AM_MEDIA_TYPE reconnectType = TypeOf(selection);
            graph->Disconnect(peer.Get());
            graph->Disconnect(this);
            return graph->ConnectDirect(this, peer.Get(), &reconnectType);
        }
    }
    return S_OK;
}

HRESULT V4l2CapturePin::GetFormat(AM_MEDIA_TYPE **type) {
    if (!type) return E_POINTER;
    *type = nullptr;
    if (m_formats.empty()) return VFW_E_NO_TYPES;  // a camera that lists no picture format
    AM_MEDIA_TYPE current = TypeOf(CurrentSelection());
    *type = CreateMediaType(&current);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT V4l2CapturePin::GetNumberOfCapabilities(int *count, int *capsSize) {
    if (!count || !capsSize) return E_POINTER;
    *count = static_cast<int>(m_formats.size());
    *capsSize = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT V4l2CapturePin::GetStreamCaps(int index, AM_MEDIA_TYPE **type, BYTE *caps) {
    if (!type || !caps) return E_POINTER;
    // An index past the end gives S_FALSE rather than an error code.
    if (index < 0 || static_cast<size_t>(index) >= m_formats.size()) return S_FALSE;
    const CaptureFormat &format = m_formats[index];
    AM_MEDIA_TYPE offered = TypeOf(Select(static_cast<size_t>(index), 0));
    *type = CreateMediaType(&offered);
    if (!*type) return E_OUTOFMEMORY;
    VIDEO_STREAM_CONFIG_CAPS config;
    config.guid = FORMAT_VideoInfo;
    const int32_t width = static_cast<int32_t>(format.width), height = static_cast<int32_t>(format.height);
    // Each format has one fixed size, so every size bound equals it and no cropping or scaling is
    // offered.
    for (int32_t *size : {config.InputSize, config.MinCroppingSize, config.MaxCroppingSize, config.MinOutputSize,
                          config.MaxOutputSize}) {
        size[0] = width;
        size[1] = height;
    }
    config.CropGranularityX = config.CropGranularityY = 1;
    config.CropAlignX = config.CropAlignY = 1;
    config.OutputGranularityX = config.OutputGranularityY = 1;
    if (!format.intervals.empty()) {
        // The front interval is taken as the shortest and the back as the longest, which holds
        // when the camera lists intervals shortest first, as the test cameras do.
        config.MinFrameInterval = format.intervals.front().duration100ns();
        config.MaxFrameInterval = format.intervals.back().duration100ns();
    }
    const int64_t bitsPerFrame = int64_t(offered.VideoInfo()->bmiHeader.biSizeImage) * 8;
    // e.g. 1843200-byte pictures at 333333 per frame give 14745600 × 10^7 / 333333 ≈ 442 million
    // bits/s, capped at INT32_MAX; the longest interval yields the minimum rate.
    auto bitsPerSecond = [&](int64_t interval) {
        return interval > 0 ? static_cast<int32_t>(std::min<int64_t>(bitsPerFrame * UNITS / interval, INT32_MAX)) : 0;
    };
    config.MinBitsPerSecond = bitsPerSecond(config.MaxFrameInterval);
    config.MaxBitsPerSecond = bitsPerSecond(config.MinFrameInterval);
    std::memcpy(caps, &config, sizeof config);
    return S_OK;
}

// ---- filter ----------------------------------------------------------------------------

V4l2CaptureFilter::V4l2CaptureFilter(std::unique_ptr<V4l2Device> device)
    : CBaseFilter(device->identity().card.c_str(), &m_lock, CLSID_V4l2CaptureFilter), m_device(std::move(device)) {
    HRESULT hr = S_OK;
    m_pin = std::make_unique<V4l2CapturePin>(this, &hr, m_device->formats());
}

// Ending the stream here keeps the camera thread from calling into a destroyed filter.
V4l2CaptureFilter::~V4l2CaptureFilter() { StopStreaming(); }

HRESULT V4l2CaptureFilter::Create(std::shared_ptr<V4l2Io> io, const std::string &path, V4l2CaptureFilter **filter) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    try {
        *filter = new V4l2CaptureFilter(V4l2Device::open(std::move(io), path));
        return S_OK;
    } catch (const V4l2Error &error) {
        // Any open failure other than a busy device is reported as the camera being gone.
        return error.deviceBusy() ? kCameraBusy : kCameraGone;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT V4l2CaptureFilter::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags *>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

std::string V4l2CaptureFilter::LastError() const {
    std::lock_guard lock(m_errorLock);
    return m_lastError;
}

HRESULT V4l2CaptureFilter::Fail(const V4l2Error &error) {
    std::lock_guard lock(m_errorLock);
    m_lastError = error.what();
    // Records the message for LastError; busy and gone map to their own codes, and anything else
    // to E_FAIL.
    return error.deviceBusy() ? kCameraBusy : error.deviceGone() ? kCameraGone : E_FAIL;
}

HRESULT V4l2CaptureFilter::Pause() {
    CAutoLock lock(m_lock);
    if (IsStopped()) {
        if (!m_pin->IsConnected()) return CBaseFilter::Pause();  // nothing to stream to: the camera stays idle
        HRESULT hr = CBaseFilter::Pause();  // commits the allocator first: frames may arrive at once
        if (FAILED(hr)) return hr;
        hr = StartStreaming();
        if (FAILED(hr)) {
            // Back to stopped, so the allocator is decommitted again and the filter is not left
            // paused without a stream.
            CBaseFilter::Stop();
            return hr;
        }
        return hr;
    }
    return CBaseFilter::Pause();
}

HRESULT V4l2CaptureFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(m_lock);
    if (IsStopped()) {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // Sample times count from here, on the same monotonic clock the frames are stamped with; a run
    // from paused restarts the count too, and the next sample is marked as a discontinuity.
    m_runStart100ns = monotonicNow100ns();
    m_firstAfterRun = true;
    return CBaseFilter::Run(start);
}

HRESULT V4l2CaptureFilter::Stop() {
    CAutoLock lock(m_lock);
    HRESULT hr = CBaseFilter::Stop();  // decommits: a camera thread waiting for a buffer wakes
    // Only after the decommit: otherwise stop() could wait on a thread blocked in
    // GetDeliveryBuffer.
    StopStreaming();
    return hr;
}

HRESULT V4l2CaptureFilter::StartStreaming() {
    // Set by OnDeviceError; a lost camera is not reopened here, so every later start fails with
    // kCameraGone.
    if (m_deviceLost) {
        std::lock_guard lock(m_errorLock);
        m_lastError = m_device->identity().path + " (" + m_device->identity().card + ") was unplugged";
        return kCameraGone;
    }
    const V4l2CapturePin::Selection selection = m_pin->CurrentSelection();
    const CaptureFormat &format = m_device->formats()[selection.format];
    try {
        // The driver may answer with a different interval; the applied one sets the sample
        // durations, and the requested one is used when the driver reports none.
        m_applied =
            m_device->setFormat(format.pixelFormat, format.width, format.height, selection.interval.duration100ns());
        m_frameDuration = m_applied.interval.duration100ns();
        if (m_frameDuration <= 0) m_frameDuration = selection.interval.duration100ns();
        // A new stream on each start; if anything throws, it is dropped before Fail records the
        // error.
        m_stream = std::make_unique<CaptureStream>(*m_device);
        m_stream->start([this](const CapturedFrame &frame) { OnFrame(frame); },
                        [this](const V4l2Error &error) { OnDeviceError(error); });
    } catch (const V4l2Error &error) {
        m_stream.reset();
        return Fail(error);
    }
    return S_OK;
}

void V4l2CaptureFilter::StopStreaming() {
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
}

// Runs on the camera thread.
void V4l2CaptureFilter::OnFrame(const CapturedFrame &frame) {
    // A live source: pictures taken while paused are not kept.
    if (State() != State_Running) return;
    ComPtr<IMediaSample> sample;
    if (FAILED(m_pin->GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0))) return;  // stopping
    BYTE *buffer = nullptr;
    sample->GetPointer(&buffer);
    const size_t written =
        packPicture(m_applied, frame.data, frame.size, buffer, static_cast<size_t>(sample->GetSize()));
    if (written == 0) {
        ++m_dropped;  // a damaged picture
        return;
    }
    sample->SetActualDataLength(static_cast<LONG>(written));
    // e.g. a frame captured 5,000,000 after Run at 333333 per frame is stamped 5,000,000 to
    // 5,333,333; frames stamped before Run start at 0.
    REFERENCE_TIME start = std::max<int64_t>(frame.captureTime100ns - m_runStart100ns.load(), 0);
    REFERENCE_TIME stop = start + m_frameDuration;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(1);
    // exchange clears the flag, so only the first sample after each Run is marked.
    sample->SetDiscontinuity(m_firstAfterRun.exchange(false) ? 1 : 0);
    m_pin->Deliver(sample.Get());
}

// Runs on the stream thread, once per failure, before that thread ends; end of stream tells
// downstream that no more samples follow.
void V4l2CaptureFilter::OnDeviceError(const V4l2Error &error) {
    if (error.deviceGone()) m_deviceLost = true;
    const HRESULT result = Fail(error);
    m_pin->DeliverEndOfStream();
    // The graph's owner learns of it at once: nothing downstream can tell an unplugged camera
    // from one that is slow.
    const auto self = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this));
    // The lost event carries the filter as its parameter, and the abort event the error's HRESULT.
    if (error.deviceGone()) NotifyEvent(EC_DEVICE_LOST, self, 0);
    else NotifyEvent(EC_ERRORABORT, result, 0);
}

}  // namespace sc::v4l2
