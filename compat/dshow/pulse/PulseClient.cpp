/*
 * Talks to a PulseAudio server through a threaded main loop whose lock every public call takes.
 * Each query or change sends an operation, and waitFor sleeps on the loop until the callback
 * signals. Callbacks write into stack structures that outlive the wait. A RecordStream keeps the
 * client alive through a shared pointer. Its read callback, on the loop thread, appends audio to a
 * byte queue capped at ten seconds. read, on the consumer's thread, takes whole frames from the
 * front under a separate mutex and reports the frame number where each chunk starts.
 */
#include "compat/dshow/pulse/PulseClient.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <pulse/pulseaudio.h>

namespace sc::pulse {
namespace {

// Queued audio beyond this many seconds is dropped oldest first (the consumer stalled).
// Servers deliver in bursts of up to a few seconds (their source latency), so keep room.
constexpr size_t kMaxQueuedSeconds = 10;

// Holds the loop lock for one scope. Copying is deleted so that the lock is never released twice.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop *loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

// Filled by the source info callback. found tells an answer apart from an empty end-of-list.
struct SourceState {
    SourceInfo info;
    pa_cvolume volume{};
    bool muted = false;
    bool found = false;
    pa_threaded_mainloop *loop = nullptr;
};

struct Completion {
    bool success = false;
    pa_threaded_mainloop *loop = nullptr;
};

// Signals without waiting for an accept, so the loop thread never blocks on the caller.
void signalLoop(pa_threaded_mainloop *loop) { pa_threaded_mainloop_signal(loop, 0); }

void onSuccess(pa_context *, int success, void *data) {
    auto *completion = static_cast<Completion *>(data);
    completion->success = success != 0;
    signalLoop(completion->loop);
}

std::string serverError(pa_context *context) { return pa_strerror(pa_context_errno(context)); }

}  // namespace

PulseClient::PulseClient() = default;

// The state callback is cleared before disconnecting, so no signal fires into a half-destroyed
// client. The loop is stopped only after the lock is released, because stopping joins the loop
// thread.
PulseClient::~PulseClient() {
    if (m_context) {
        {
            LoopLock lock(m_loop);
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
    }
    if (m_loop) {
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }
}

std::shared_ptr<PulseClient> PulseClient::connect(std::chrono::milliseconds timeout) {
    // Held in a shared pointer at once, so that any throw below runs the destructor, which skips
    // whichever handles are still null.
    std::shared_ptr<PulseClient> client(new PulseClient);
    client->m_loop = pa_threaded_mainloop_new();
    if (!client->m_loop) throw PulseError("sound server: cannot create the client loop");
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(client->m_loop);
    client->m_context = pa_context_new(api, "studiocast");
    if (!client->m_context) throw PulseError("sound server: cannot create a client context");
    pa_context_set_state_callback(
        client->m_context, [](pa_context *, void *loop) { signalLoop(static_cast<pa_threaded_mainloop *>(loop)); },
        client->m_loop);
    // NOAUTOSPAWN connects only to a running server and never starts one.
    if (pa_context_connect(client->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw PulseError("sound server: " + serverError(client->m_context));
    if (pa_threaded_mainloop_start(client->m_loop) < 0) throw PulseError("sound server: cannot start the client loop");

    LoopLock lock(client->m_loop);
    struct Deadline {
        bool passed = false;
        pa_threaded_mainloop *loop;
    } deadline{false, client->m_loop};
    timeval when{};
    pa_gettimeofday(&when);
    // Milliseconds to microseconds. For example, 2000 ms arms the timer 2,000,000 µs from now.
    pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * 1000);
    pa_time_event *timer = api->time_new(
        api, &when,
        [](pa_mainloop_api *, pa_time_event *, const timeval *, void *data) {
        auto *d = static_cast<Deadline *>(data);
        d->passed = true;
        signalLoop(d->loop);
        },
        &deadline);
    pa_context_state_t state;
    // Stops at ready, at a failed or terminated context, or when the timer fires. The wait
    // releases the lock so the loop thread can run the callbacks.
    while ((state = pa_context_get_state(client->m_context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state) &&
           !deadline.passed)
        pa_threaded_mainloop_wait(client->m_loop);
    // Freed before returning or throwing, because the timer's callback points at the local
    // deadline.
    api->time_free(timer);
    if (state != PA_CONTEXT_READY) {
        std::string why = deadline.passed ? "no answer within " + std::to_string(timeout.count()) + " ms"
                                          : serverError(client->m_context);
        throw PulseError("sound server: " + why);
    }
    return client;
}

bool PulseClient::connected() const {
    LoopLock lock(m_loop);
    return pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

// The caller must hold the loop lock. The context is checked on every wake, so a dropped
// connection ends the wait instead of hanging, and the operation is unreferenced on every path
// after it exists.
void PulseClient::waitFor(pa_operation *operation, const std::string &step) {
    if (!operation) throw PulseError("sound server: " + step + ": " + serverError(m_context));
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            throw PulseError("sound server: " + step + ": the connection was lost");
        }
        pa_threaded_mainloop_wait(m_loop);
    }
    pa_operation_unref(operation);
}

std::vector<SourceInfo> PulseClient::inputSources() {
    struct Listing {
        std::vector<SourceInfo> sources;
        pa_threaded_mainloop *loop;
    } listing{{}, m_loop};
    LoopLock lock(m_loop);
    waitFor(pa_context_get_source_info_list(
                m_context,
                [](pa_context *, const pa_source_info *info, int eol, void *data) {
        auto *l = static_cast<Listing *>(data);
        if (eol) {
            signalLoop(l->loop);
            return;
        }
        // Monitor sources of outputs are left out, and a missing description falls back to the
        // name.
        if (info->monitor_of_sink == PA_INVALID_INDEX)
            l->sources.push_back({info->index, info->name, info->description ? info->description : info->name,
                                  info->channel_map.channels});
                },
                &listing),
            "listing the sound inputs");
    // The server's callback order is not relied on, so the list is sorted by index.
    std::sort(listing.sources.begin(), listing.sources.end(),
              [](const SourceInfo &a, const SourceInfo &b) { return a.index < b.index; });
    return listing.sources;
}

namespace {

// Takes the wait as a function, so the caller's waitFor, with its lock and error text, is used. A
// source that is not found throws.
SourceState querySource(pa_context *context, pa_threaded_mainloop *loop, const std::string &source,
                        const std::function<void(pa_operation *, const std::string &)> &wait) {
    SourceState state;
    state.loop = loop;
    wait(pa_context_get_source_info_by_name(
             context, source.c_str(),
             [](pa_context *, const pa_source_info *info, int eol, void *data) {
        auto *s = static_cast<SourceState *>(data);
        if (eol) {
            signalLoop(s->loop);
            return;
        }
        s->found = true;
        s->info = {info->index, info->name, info->description ? info->description : info->name,
                   info->channel_map.channels};
        s->volume = info->volume;
        s->muted = info->mute != 0;
             },
             &state),
         "reading sound input " + source);
    if (!state.found) throw PulseError("sound server: no sound input named " + source);
    return state;
}

}  // namespace

double PulseClient::sourceVolume(const std::string &source) {
    LoopLock lock(m_loop);
    SourceState state = querySource(m_context, m_loop, source,
                                    [this](pa_operation *op, const std::string &step) { waitFor(op, step); });
    // The channel average is scaled by the normal volume. For example, channels at 32768 and 65536
    // average 49152, which is 0.75.
    return static_cast<double>(pa_cvolume_avg(&state.volume)) / PA_VOLUME_NORM;
}

void PulseClient::setSourceVolume(const std::string &source, double level) {
    LoopLock lock(m_loop);
    auto wait = [this](pa_operation *op, const std::string &step) { waitFor(op, step); };
    // Queried first for the channel count. The single level is then written to every channel, so
    // any balance between channels is replaced.
    SourceState state = querySource(m_context, m_loop, source, wait);
    double kept = std::clamp(level, 0.0, 1.0);
    pa_cvolume volume;
    // For example, 0.5 gives 32768.
    pa_cvolume_set(&volume, state.volume.channels, static_cast<pa_volume_t>(std::lround(kept * PA_VOLUME_NORM)));
    Completion completion{false, m_loop};
    wait(pa_context_set_source_volume_by_name(m_context, source.c_str(), &volume, onSuccess, &completion),
         "setting the volume of " + source);
    // A sent operation can still be refused by the server. Only onSuccess's flag tells.
    if (!completion.success)
        throw PulseError("sound server: setting the volume of " + source + ": " + serverError(m_context));
}

bool PulseClient::sourceMuted(const std::string &source) {
    LoopLock lock(m_loop);
    return querySource(m_context, m_loop, source,
                       [this](pa_operation *op, const std::string &step) { waitFor(op, step); })
        .muted;
}

void PulseClient::setSourceMuted(const std::string &source, bool muted) {
    LoopLock lock(m_loop);
    Completion completion{false, m_loop};
    // No query comes first, so a missing source shows up as an unsuccessful completion.
    waitFor(pa_context_set_source_mute_by_name(m_context, source.c_str(), muted, onSuccess, &completion),
            "muting " + source);
    if (!completion.success) throw PulseError("sound server: muting " + source + ": " + serverError(m_context));
}

std::unique_ptr<RecordStream> PulseClient::record(const std::string &source, uint32_t fragmentBytes,
                                                  StreamFormat format) {
    if (format.rate == 0 || format.channels == 0 || format.channels > PA_CHANNELS_MAX)
        throw PulseError("sound server: recording " + source + ": unusable sample format");
    // Declared before the lock, so on a throw the lock is released first and the stream's
    // destructor takes it on its own.
    std::unique_ptr<RecordStream> stream(new RecordStream(shared_from_this(), source, format));
    LoopLock lock(m_loop);
    pa_sample_spec sampleFormat{format.eightBit ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE, format.rate, format.channels};
    pa_channel_map map;
    pa_channel_map_init_auto(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
    stream->m_stream = pa_stream_new(m_context, "studiocast capture", &sampleFormat, &map);
    if (!stream->m_stream) throw PulseError("sound server: recording " + source + ": " + serverError(m_context));
    pa_stream_set_read_callback(stream->m_stream, &RecordStream::onRead, stream.get());
    pa_stream_set_state_callback(stream->m_stream, &RecordStream::onState, stream.get());
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    // Rounded down to whole frames, with at least one. For example, 3 bytes with 4-byte frames
    // gives 4.
    attributes.fragsize = std::max<uint32_t>(fragmentBytes / format.bytesPerFrame(), 1) * format.bytesPerFrame();
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    // Not moved when its input goes away: the server would carry on from another input (a
    // silent one, or another microphone than the one chosen) without anyone being told.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream->m_stream, source.c_str(), &attributes, flags) < 0)
        throw PulseError("sound server: recording " + source + ": " + serverError(m_context));
    pa_stream_state_t state;
    // Waits out the creating state, unless the context fails meanwhile. onState signals every
    // change.
    while ((state = pa_stream_get_state(stream->m_stream)) == PA_STREAM_CREATING &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
        pa_threaded_mainloop_wait(m_loop);
    // A throw here destroys the stream object, which disconnects the half-made stream.
    if (state != PA_STREAM_READY) throw PulseError("sound server: recording " + source + ": " + serverError(m_context));
    return stream;
}

RecordStream::RecordStream(std::shared_ptr<PulseClient> client, const std::string &source, StreamFormat format)
    : m_client(std::move(client)), m_source(source), m_format(format) {}

RecordStream::~RecordStream() {
    if (m_stream) {
        LoopLock lock(m_client->loop());
        // Callbacks are cleared first so that the loop thread never calls into this object while
        // it is being destroyed.
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }
}

// Runs on the loop thread. It drains every readable fragment, dropping each one after it is
// copied.
void RecordStream::onRead(pa_stream *stream, size_t, void *self) {
    auto *record = static_cast<RecordStream *>(self);
    const void *data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        if (data) {
            record->append(static_cast<const uint8_t *>(data), bytes);
        } else {
            // A hole in the recording: silence.
            std::vector<uint8_t> silence(bytes, record->m_format.eightBit ? 128 : 0);
            record->append(silence.data(), bytes);
        }
        pa_stream_drop(stream);
    }
}

void RecordStream::onState(pa_stream *stream, void *self) {
    auto *record = static_cast<RecordStream *>(self);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_FAILED:
        record->fail("recording " + record->m_source +
                     " failed: " + pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
        break;
    case PA_STREAM_TERMINATED:
        record->fail("recording " + record->m_source + " ended: the input went away");
        break;
    default:
        break;
    }
    // Wakes record() while it waits out stream creation.
    signalLoop(record->m_client->loop());
}

void RecordStream::append(const uint8_t *data, size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_queue.insert(m_queue.end(), data, data + bytes);
    const size_t frameBytes = m_format.bytesPerFrame();
    // 44100 Hz × 4 bytes × 10 s gives 1,764,000 bytes.
    const size_t maxQueued = size_t(m_format.rate) * frameBytes * kMaxQueuedSeconds;
    if (m_queue.size() > maxQueued) {
        // Rounded up to whole frames. For example, 6 bytes over with 4-byte frames drops 2 frames,
        // 8 bytes, and the start frame advances by 2 so that later stamps show the gap.
        size_t excess = (m_queue.size() - maxQueued + frameBytes - 1) / frameBytes;
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(excess * frameBytes));
        m_queueStartFrame += excess;
    }
    m_arrived.notify_all();
}

void RecordStream::fail(const std::string &why) {
    std::lock_guard lock(m_mutex);
    // Only the first reason is kept.
    if (m_failure.empty()) m_failure = why;
    m_arrived.notify_all();
}

RecordStream::Chunk RecordStream::read(uint8_t *destination, size_t bytes) {
    // Requests are cut to whole frames, so a chunk never splits a frame.
    bytes -= bytes % m_format.bytesPerFrame();
    std::unique_lock lock(m_mutex);
    m_arrived.wait(lock, [&] { return m_queue.size() >= bytes || m_interrupted || !m_failure.empty(); });
    Chunk chunk{0, m_queueStartFrame};
    // Enough queued data is returned even after an interrupt or failure. A short result with 0
    // bytes comes only once the queue can no longer fill the request.
    if (m_queue.size() < bytes) return chunk;
    std::copy_n(m_queue.begin(), bytes, destination);
    m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(bytes));
    m_queueStartFrame += bytes / m_format.bytesPerFrame();
    chunk.bytes = bytes;
    return chunk;
}

void RecordStream::interrupt() {
    std::lock_guard lock(m_mutex);
    // Never cleared, so every later read on this stream returns at once. Each Run opens a new
    // stream.
    m_interrupted = true;
    m_arrived.notify_all();
}

std::string RecordStream::failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

}  // namespace sc::pulse
