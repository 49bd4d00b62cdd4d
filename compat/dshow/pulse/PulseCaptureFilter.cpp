/*
 * Records a PulseAudio sound input as a DirectShow audio capture source with one output pin. The
 * pin offers a single 16-bit PCM type and sizes buffers from an optional IAMBufferNegotiation
 * suggestion, rounded to whole sample frames. Run opens a RecordStream and starts a thread in
 * Capture that fills delivery buffers and stamps them from the stream's frame count. Stop
 * interrupts the stream, decommits the allocator and joins the thread. Mixer calls go straight to
 * the server through MixerCall, which keeps any error message for LastError.
 */
#include "compat/dshow/pulse/PulseCaptureFilter.h"

#include "compat/dshow/Uuids.h"

#include <algorithm>

namespace sc::pulse {
namespace {

const StreamFormat kCaptureFormat;  // 44100 Hz, 16-bit, stereo
// Bytes per sample frame: 4 for 16-bit stereo. Buffer sizes and reads are rounded to this.
const int32_t kBlockAlign = static_cast<int32_t>(kCaptureFormat.bytesPerFrame());

// Converts to 100 ns units by multiplying before dividing. Frame 44100 gives exactly 10,000,000,
// one second.
REFERENCE_TIME timeOfFrame(uint64_t frame) { return static_cast<REFERENCE_TIME>(frame * UNITS / kCaptureFormat.rate); }

}  // namespace

// ---- pin -------------------------------------------------------------------------------

PulseCapturePin::PulseCapturePin(PulseCaptureFilter *filter, HRESULT *result)
    : CBaseOutputPin(filter, filter->StateLock(), result, "Capture") {}

HRESULT PulseCapturePin::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IAMBufferNegotiation) return GetInterface(static_cast<IAMBufferNegotiation *>(this), object);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

AM_MEDIA_TYPE PulseCapturePin::CaptureType() {
    return MakePcmAudioType(kCaptureFormat.rate, kCaptureFormat.channels, 16);
}

// Compares only tag, channel count, rate and bit depth against CaptureType. Other WAVEFORMATEX
// fields are not checked.
HRESULT PulseCapturePin::CheckMediaType(const AM_MEDIA_TYPE *type) {
    if (!type) return E_POINTER;
    const AM_MEDIA_TYPE expected = CaptureType();
    const WAVEFORMATEX *wave = type->WaveFormat();
    const WAVEFORMATEX *ours = expected.WaveFormat();
    if (type->majortype != MEDIATYPE_Audio || type->subtype != MEDIASUBTYPE_PCM || !wave ||
        wave->wFormatTag != WAVE_FORMAT_PCM || wave->nChannels != ours->nChannels ||
        wave->nSamplesPerSec != ours->nSamplesPerSec || wave->wBitsPerSample != ours->wBitsPerSample)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT PulseCapturePin::GetMediaType(int position, AM_MEDIA_TYPE *type) {
    // OneMediaTypeAt decides the result for the position and pointer. The type is written only
    // when it returns S_OK.
    if (const HRESULT hr = OneMediaTypeAt(position, type); hr != S_OK) return hr;
    *type = CaptureType();
    return S_OK;
}

HRESULT PulseCapturePin::SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES *props) {
    if (!props) return E_POINTER;
    // A suggestion counts only before connection, since DecideBufferSize reads it during
    // connection.
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    m_suggested = *props;
    return S_OK;
}

HRESULT PulseCapturePin::GetAllocatorProperties(ALLOCATOR_PROPERTIES *props) {
    if (!props) return E_POINTER;
    if (!IsConnected() || !Allocator()) return VFW_E_NOT_CONNECTED;
    return Allocator()->GetProperties(props);
}

HRESULT PulseCapturePin::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
    if (!allocator || !request) return E_POINTER;
    int32_t buffers = kDefaultBuffers, bytes = kDefaultBufferBytes;
    if (m_suggested) {
        // Zero or negative fields mean "no preference". A buffer holds whole sample frames,
        // so a suggestion of 4410 bytes (25 ms) gives 4408: a frame is never split.
        if (m_suggested->cBuffers > 0) buffers = m_suggested->cBuffers;
        // A suggestion of 1 to 3 bytes rounds to 0, so the max lifts it to one full frame of 4
        // bytes.
        if (m_suggested->cbBuffer > 0) bytes = std::max(m_suggested->cbBuffer / kBlockAlign * kBlockAlign, kBlockAlign);
        if (m_suggested->cbAlign > 0) request->cbAlign = m_suggested->cbAlign;
        if (m_suggested->cbPrefix > 0) request->cbPrefix = m_suggested->cbPrefix;
    }
    request->cBuffers = buffers;
    request->cbBuffer = bytes;
    // The allocator gets an alignment of at least 1, even when neither the caller nor the
    // suggestion set one.
    request->cbAlign = std::max(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // The buffer count the allocator grants is accepted as it is, but a buffer smaller than
    // requested fails the connection.
    return actual.cbBuffer >= bytes ? S_OK : E_FAIL;
}

// ---- filter ----------------------------------------------------------------------------

PulseCaptureFilter::PulseCaptureFilter(std::shared_ptr<PulseClient> client, std::string source)
    : CBaseFilter("Audio Capture", &m_lock, CLSID_PulseCaptureFilter),
      m_client(std::move(client)),
      m_source(std::move(source)) {
    HRESULT hr = S_OK;
    m_pin = std::make_unique<PulseCapturePin>(this, &hr);
}

// Joins any capture thread before the members it uses are destroyed.
PulseCaptureFilter::~PulseCaptureFilter() { EndCapture(); }

HRESULT PulseCaptureFilter::Create(const std::string &source, PulseCaptureFilter **filter) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    try {
        auto client = PulseClient::connect();
        // Called only for its exception: a missing input throws PulseError, which turns into
        // VFW_E_NO_CAPTURE_HARDWARE below.
        client->sourceVolume(source);  // the input exists
        *filter = new PulseCaptureFilter(std::move(client), source);
        return S_OK;
    } catch (const PulseError &) {
        return VFW_E_NO_CAPTURE_HARDWARE;
    }
}

HRESULT PulseCaptureFilter::NonDelegatingQueryInterface(REFIID iid, void **object) {
    if (iid == IID_IAMAudioInputMixer) return GetInterface(static_cast<IAMAudioInputMixer *>(this), object);
    if (iid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags *>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

std::string PulseCaptureFilter::LastError() const {
    std::lock_guard lock(m_errorLock);
    return m_lastError;
}

HRESULT PulseCaptureFilter::Fail(const std::string &what) {
    std::lock_guard lock(m_errorLock);
    m_lastError = what;
    return VFW_E_NO_CAPTURE_HARDWARE;
}

HRESULT PulseCaptureFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(m_lock);
    // Computed before the base Run changes state. Resuming from pause finds the thread still
    // joinable and starts nothing new.
    const bool starting = !m_thread.joinable() && m_pin->IsConnected();  // unconnected: nothing to record for
    HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr) || !starting) return hr;
    ALLOCATOR_PROPERTIES props;
    m_pin->Allocator()->GetProperties(&props);
    // The stream's fragment size and each read use the allocator's actual buffer size, cut to
    // whole frames.
    const size_t bufferBytes = static_cast<size_t>(props.cbBuffer) / kBlockAlign * kBlockAlign;
    try {
        m_stream = m_client->record(m_source, static_cast<uint32_t>(bufferBytes), kCaptureFormat);
    } catch (const PulseError &error) {
        // Returns the filter to stopped so a failed Run does not leave it marked as running
        // without a thread.
        CBaseFilter::Stop();
        return Fail(error.what());
    }
    // Cleared before the thread starts, because a previous Stop left it set.
    m_stopping = false;
    m_thread = std::thread(&PulseCaptureFilter::Capture, this, bufferBytes);
    return hr;
}

// The order matters. The interrupt ends a blocked read, and the base Stop decommits so that
// GetDeliveryBuffer fails. Only then can EndCapture join without hanging.
HRESULT PulseCaptureFilter::Stop() {
    CAutoLock lock(m_lock);
    m_stopping = true;
    if (m_stream) m_stream->interrupt();  // wakes a thread waiting for sound
    HRESULT hr = CBaseFilter::Stop();     // decommits: wakes a thread waiting for a buffer
    EndCapture();
    return hr;
}

void PulseCaptureFilter::EndCapture() {
    m_stopping = true;
    if (m_stream) m_stream->interrupt();
    if (m_thread.joinable()) m_thread.join();
    // Reset after the join, so the thread never reads a destroyed stream.
    m_stream.reset();
}

void PulseCaptureFilter::Capture(size_t bufferBytes) {
    // Starts at 0 to match the first chunk's frame, so the first buffer is not flagged as a
    // discontinuity.
    uint64_t expectedFrame = 0;
    while (!m_stopping) {
        ComPtr<IMediaSample> sample;
        if (FAILED(m_pin->GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0))) return;  // decommitted: stopping
        BYTE *buffer = nullptr;
        sample->GetPointer(&buffer);
        const size_t bytes = std::min(bufferBytes, static_cast<size_t>(sample->GetSize())) / kBlockAlign * kBlockAlign;
        // Blocks until the whole amount is queued, the stream is interrupted, or it fails.
        const RecordStream::Chunk chunk = m_stream->read(buffer, bytes);
        if (chunk.bytes < bytes) {
            // A short read during Stop is the interrupt and is not reported. Otherwise it is a
            // stream failure.
            if (!m_stopping) {
                Fail(m_stream->failure());
                m_pin->DeliverEndOfStream();
                // The input went away or the server quit: for the recording, the microphone is gone.
                NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this)), 0);
            }
            return;
        }
        // The chunk is read and the sample released without delivery. The frame count still
        // advances, so after resume the stamps jump ahead and the discontinuity flag is set.
        if (State() != State_Running) continue;  // paused: the sound of the pause is not kept, its time still counts
        const uint64_t frames = chunk.bytes / kBlockAlign;
        REFERENCE_TIME startTime = timeOfFrame(chunk.firstFrame);
        // For example, firstFrame 4410 and 4410 frames give a start of 1,000,000 and a stop of
        // 2,000,000.
        REFERENCE_TIME stopTime = timeOfFrame(chunk.firstFrame + frames);
        int64_t firstSample = static_cast<int64_t>(chunk.firstFrame);
        int64_t endSample = firstSample + static_cast<int64_t>(frames);
        sample->SetActualDataLength(static_cast<LONG>(chunk.bytes));
        sample->SetTime(&startTime, &stopTime);
        sample->SetMediaTime(&firstSample, &endSample);
        sample->SetSyncPoint(1);
        // Set when frames went missing since the last delivery, through a pause or through the
        // queue dropping its oldest audio.
        sample->SetDiscontinuity(chunk.firstFrame != expectedFrame ? 1 : 0);
        expectedFrame = chunk.firstFrame + frames;
        // A failed delivery ends the thread only while stopping. Otherwise the next buffer is
        // tried.
        if (FAILED(m_pin->Deliver(sample.Get())) && m_stopping) return;
    }
}

HRESULT PulseCaptureFilter::put_Enable(BOOL enable) {
    // Enabled means unmuted on the server.
    return MixerCall([&] { m_client->setSourceMuted(m_source, !enable); });
}

HRESULT PulseCaptureFilter::get_Enable(BOOL *enable) {
    if (!enable) return E_POINTER;
    return MixerCall([&] { *enable = m_client->sourceMuted(m_source) ? 0 : 1; });
}

HRESULT PulseCaptureFilter::put_MixLevel(double level) {
    if (!(level >= 0))  // also rejects NaN
        return E_INVALIDARG;
    // Levels above 1 are cut to 1 here. Valid levels pass unchanged, because setSourceVolume
    // clamps to the same range.
    return MixerCall([&] { m_client->setSourceVolume(m_source, std::min(level, 1.0)); });
}

HRESULT PulseCaptureFilter::get_MixLevel(double *level) {
    if (!level) return E_POINTER;
    return MixerCall([&] { *level = m_client->sourceVolume(m_source); });
}

}  // namespace sc::pulse
