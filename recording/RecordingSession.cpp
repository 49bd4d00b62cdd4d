/*
 * Records one session at a time into an MP4 file. Composed pictures come in through FrameSample,
 * are placed on a fixed frame grid by TVideoSlots, wait in a picture queue and are pushed into a
 * graph that encodes them to H.264; an optional microphone branch encodes AAC, and sample grabbers
 * hand both encoded streams to WriteVideo and WriteAudio. StartRecording builds the graph, opens
 * the file and starts the queue and the Watch thread, which warns about the microphone and free
 * disk space. Every stop, asked for or caused by a failure, goes through BeginStop, which leaves
 * Recording once and hands the teardown to a finisher thread running Finish.
 */
#include "recording/RecordingSession.h"

#include "capture/DSUtilEx.h"

#include "app/Errors.h"
#include "app/Log.h"
#include "app/MessageBox.h"
#include "app/SettingIni.h"
#include "compat/dshow/Devices.h"
#include "compat/dshow/ReferenceClock.h"
#include "compat/dshow/Uuids.h"
#include "compat/filters/FilterInterfaces.h"

#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>

namespace {

// Moniker of the software video encoder that the constructor binds H264EncodeFilter to.
const char *const H264EncoderMoniker = "@device:sw:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\ffdshow video encoder";

// Free bytes of the file system the file goes to (its folder), when they can be read.
std::optional<int64_t> FreeBytes(const QString &path) {
    // Zero-initialised so no field is left undefined if statvfs fails.
    struct statvfs info {};
    // The folder is queried rather than the file, which need not exist yet before MP4_Start
    // creates it.
    const QByteArray folder = QFileInfo(path).absolutePath().toLocal8Bit();
    // A failed query gives no figure, and the callers then neither refuse to start nor stop the
    // recording.
    if (statvfs(folder.constData(), &info) != 0) return std::nullopt;
    // Blocks available to the process times the fragment size, e.g. 1,000,000 blocks of 4096 bytes
    // give 4,096,000,000 bytes.
    return int64_t(info.f_bavail) * int64_t(info.f_frsize);
}

// A composed picture holds each source's newest frame; sources and the switcher run on
// clocks of their own, so that frame is on average half a frame old when it is composed.
int FramesPerSecond(const TSettingIni &settings) {
    // Unset or non-positive settings fall back to 20 fps, the same default TVideoSlots::Reset
    // uses, so the delay and the slot grid agree.
    return settings.VideoFramesPerSec > 0 ? settings.VideoFramesPerSec : 20;
}

// Half a frame in 100 ns units, e.g. at 25 fps 10000000 / 25 / 2 = 200000, which is 20 ms.
int64_t ComposeDelay(int framesPerSecond) { return 10000000 / framesPerSecond / 2; }

// How many composed pictures may wait for the encoder: those of a second, within 32 MiB.
size_t WaitingPictures(const AM_MEDIA_TYPE &composed, int framesPerSecond) {
    const BITMAPINFOHEADER *header = composed.BitmapHeader();
    // A missing header or a zero image size counts as 1 byte, which avoids a division by zero.
    const int64_t bytes = header ? std::max<int64_t>(BitmapImageSize(*header), 1) : 1;
    // Example: a 1920x1080 32-bit picture is 8294400 bytes, 33554432 / 8294400 = 4, and at 25 fps
    // the clamp keeps 4. Small pictures are capped at one second's worth, and at least two may
    // wait.
    return size_t(std::clamp<int64_t>((int64_t(32) << 20) / bytes, 2, framesPerSecond));
}

// User-facing texts, passed to message boxes or carried by the RecordingWarning and
// RecordingFailed signals.
QString DiskFullText() { return QStringLiteral("磁盘空间不足，录制已停止，已录制的内容已保存。"); }
QString NoRoomToStartText() { return QStringLiteral("磁盘空间不足，无法开始录制！"); }
QString LowDiskText() { return QStringLiteral("录制文件夹所在磁盘空间不足，请尽快结束录制。"); }
QString WriteFailedText() { return QStringLiteral("录制文件写入失败，录制已停止，已录制的内容已保存。"); }
QString SaveFailedText() { return QStringLiteral("录制文件保存失败！"); }
QString NoSoundText() { return QStringLiteral("麦克风没有声音输入，本次录制只有画面。"); }
QString SoundStoppedText() { return QStringLiteral("麦克风已断开或停止工作，录制继续但没有声音。"); }
QString SoundBackText() { return QStringLiteral("麦克风声音已恢复，录制继续。"); }
QString SilentText() { return QStringLiteral("麦克风声音很小或已静音，请检查麦克风。"); }
QString MicrophoneLostText(const QString &device) {
    return QStringLiteral("麦克风“%1”已断开，录制继续但没有声音。").arg(device);
}
QString GraphFailedText() { return QStringLiteral("录制出错，录制已停止，已录制的内容已保存。"); }

}  // namespace

::Mp4Params MakeMp4Params(const AM_MEDIA_TYPE &encodedVideo, const AM_MEDIA_TYPE *encodedAudio, int framesPerSecond,
                          int videoKBitRate, int audioKBitRate) {
    ::Mp4Params params{};
    // The writer is given the size of the record it receives.
    params.recordSize = sizeof params;
    params.videoPresent = 1;
    params.videoFormat = kMp4VideoFormatH264;
    // Without a bitmap header the width and height stay zero from the value-initialisation above.
    if (const BITMAPINFOHEADER *header = encodedVideo.BitmapHeader()) {
        params.width = uint32_t(header->biWidth);
        params.height = uint32_t(header->biHeight);
    }
    params.videoBitDepth = 24;
    params.frameRate = uint32_t(framesPerSecond);
    // Settings hold kbit/s while the writer takes bit/s, e.g. 2000 becomes 2000000.
    params.videoBitRate = uint32_t(videoKBitRate) * 1000;
    const WAVEFORMATEX *wave = encodedAudio ? encodedAudio->WaveFormat() : nullptr;
    // With no audio type, or one without a wave format, every audio field stays zero and the file
    // gets a video track only.
    if (wave) {
        params.audioPresent = 1;
        params.audioTrackCount = 1;
        params.aacObjectType = 2;
        params.audioBitRate = uint32_t(audioKBitRate) * 1000;
        params.audioSampleRate = wave->nSamplesPerSec;
        // The decoder configuration is the cbSize extra bytes right after the WAVEFORMATEX in the
        // format block. The writer gets their address, so EncodedAudioType must outlive its use.
        params.decoderConfigLength = wave->cbSize;
        params.decoderConfigAddress = reinterpret_cast<uintptr_t>(encodedAudio->pbFormat + sizeof(WAVEFORMATEX));
    }
    return params;
}

// A full reset also clears the anchor, so the first picture of the next recording anchors the grid
// again.
void TVideoSlots::Reset(int framesPerSecond) {
    *this = TVideoSlots();
    m_fps = framesPerSecond > 0 ? framesPerSecond : 20;
}

// Start time of a slot on the grid, e.g. anchor 0, 25 fps: slot 3 is 3 * 10000000 / 25 = 1200000.
int64_t TVideoSlots::Time(int64_t slot) const { return m_anchor + slot * 10000000 / m_fps; }

// Returns the first slot the picture fills and how many slots it fills; a count of 0 means the
// picture is dropped.
TVideoSlots::TPlacement TVideoSlots::Place(int64_t elapsed) {
    if (!m_anchored) {
        // A picture from before the recording began is not part of it.
        if (elapsed < 0) return {0, 0};
        // The first picture at or after the start fixes slot 0 at its own time, so later slots are
        // counted from it.
        m_anchored = true;
        m_anchor = elapsed;
        m_lastSlot = 0;
        return {0, 1};
    }
    // The next slot takes any picture within three quarters of a frame of it: the jitter of
    // composing neither drops nor repeats pictures. Further off, the nearest slot.
    const double step = 1e7 / m_fps;
    int64_t slot = m_lastSlot + 1;
    // Example at 25 fps (step 400000), anchor 0, last slot 10: elapsed 4500000 is 100000 from slot
    // 11 and takes it; elapsed 5300000 is 900000 off, so it rounds to slot 13.
    if (std::fabs(double(elapsed - Time(slot))) >= 0.75 * step) slot = std::llround(double(elapsed - m_anchor) / step);
    // A picture that rounds onto a slot already filled, e.g. elapsed 4000000 rounding to slot 10,
    // would repeat a time and is dropped.
    if (slot <= m_lastSlot) return {slot, 0};
    // A long stall is bridged by repeating the picture over the empty slots, but by no more than
    // MaxFillSeconds worth; earlier gaps stay empty.
    const int64_t first = std::max(m_lastSlot + 1, slot - int64_t(MaxFillSeconds) * m_fps);
    m_lastSlot = slot;
    // Continuing the example, slot 13 after slot 10 yields {11, 3}: slots 11, 12 and 13 get this
    // picture.
    return {first, int(slot - first + 1)};
}

TRecordingSession::TRecordingSession(const TSettingIni &settings, QObject *parent)
    : QObject(parent), m_settings(settings) {
    // Lets TRecordingResult travel through queued signal connections, because Stopped is emitted
    // from the finisher thread.
    qRegisterMetaType<TRecordingResult>();
    RegisterOutsideFilters();
    H264EncodeFilter.SetMonikerName(H264EncoderMoniker);
    NullRenderV.SetMonikerName(SoftwareMonikerName(CLSID_LegacyAmFilterCategory, CLSID_NullRenderer));
    AACEncodeFilter.SetMonikerName(SoftwareMonikerName(CLSID_LegacyAmFilterCategory, CLSID_AacEncoder));
    NullRenderA.SetMonikerName(SoftwareMonikerName(CLSID_LegacyAmFilterCategory, CLSID_NullRenderer));
    // The four fixed filters join the recording graph once here; BuildGraph only adds the sources
    // and grabbers.
    for (TFilter *filter : {&H264EncodeFilter, &NullRenderV, &AACEncodeFilter, &NullRenderA})
        filter->SetFilterGraph(&FilterGraphRecord);
    // Device loss and aborts reported by the graph reach OnGraphEvent.
    FilterGraphRecord.SetOnGraphEvent([this](const TGraphEvent &event) { OnGraphEvent(event); });
}

TRecordingSession::~TRecordingSession() {
    // A recording still running is stopped, and the join waits for Finish, which uses this
    // object's members.
    StopRecordingAsync();
    WaitForFinisher();
}

ComPtr<IBaseFilter> TRecordingSession::NewAudioDevice() {
    ComPtr<IBaseFilter> device;
    TSysDevEnum devices(CLSID_AudioInputDeviceCategory);
    // Mcf is one-based, so setting 1 selects device 0; a failed creation yields null.
    const int index = m_settings.Mcf - 1;
    if (FAILED(devices.CreateFilter(index, device.Put()))) return nullptr;
    return device;
}

HRESULT TRecordingSession::ApplyMixLevel() {
    ComPtr<IBaseFilter> device = NewAudioDevice();
    // Without a device there is no level to set, and that is not an error.
    if (!device) return S_OK;
    ComPtr<IAMAudioInputMixer> mixer;
    HRESULT result = device.As(&mixer);
    if (FAILED(result)) return result;
    // The level only applies to an enabled input, so the input is enabled first.
    mixer->put_Enable(1);
    // The stored level keeps its +0.01; the device takes no more than full level.
    return mixer->put_MixLevel(std::clamp(MixLevel, 0.0, 1.0));
}

HRESULT TRecordingSession::SetMixLevel(double level) {
    // The stored value is raised by 0.01 and then clamped to [0, 1] when applied, e.g. 0.995 is
    // stored as 1.005 and set as 1.0.
    MixLevel = level + 0.01;
    return ApplyMixLevel();
}

double TRecordingSession::GetMixLevel() {
    DebugTrace("1");
    ComPtr<IBaseFilter> device = NewAudioDevice();
    // Returned unchanged when there is no device, no mixer interface or the read fails.
    double level = 0.00001;
    DebugTrace("2");
    ComPtr<IAMAudioInputMixer> mixer;
    if (device && SUCCEEDED(device.As(&mixer))) {
        DebugTrace("3");
        const HRESULT result = mixer->get_MixLevel(&level);
        if (FAILED(result)) DebugTrace(QStringLiteral("4: InputMixer.get_MixLevel hr=%1").arg(result));
    }
    return level;
}

void TRecordingSession::BuildGraph() {
    const TSettingIni &settings = m_settings;
    // The graph must be active before a builder exists to add filters to.
    FilterGraphRecord.SetActive(true);
    Notice(QStringLiteral("FilterGraphRecord.Active"));
    IGraphBuilder *graph = FilterGraphRecord.GraphBuilder();
    if (!graph) throw TAppError(QStringLiteral("FilterGraphRecord.Active"));

    ComPtr<TDeliverSource> source(new TDeliverSource("FVideoSource"));
    graph->AddFilter(source.Get(), "VideoSource");
    {
        // Published under the lock that EncodePicture reads it with, so the queue thread sees
        // either the old source or the complete new one.
        std::lock_guard lock(m_sourceLock);
        VideoSource = source;
    }
    // The push source's pin offers the composed picture type, which WaitingPictures also sizes the
    // queue by.
    CheckDSResult(source->SetPin(0, "out1", &VideoMediaType), "FRecordSource.SetPin");
    // Created once and reused by later recordings; only its graph is set again.
    if (!VideoGrabber) VideoGrabber = std::make_unique<TSampleGrabberEx>("FH264Grabber");
    VideoGrabber->SetFilterGraph(&FilterGraphRecord);
    // The encoder is configured before it is connected, so the connection takes its settings.
    CheckDSResult(ConfigffdshowEncoder(H264EncodeFilter.GetFilter().Get(), settings.VideoKBitRate),
                  "ConfigffdshowEncoder");
    // Video chain: push source, encoder, grabber (which feeds WriteVideo), null renderer.
    CheckDSResult(ConnectFilters(source.Get(), &H264EncodeFilter), "FRecordSource --> H264EncodeFilter");
    CheckDSResult(ConnectFilters(&H264EncodeFilter, VideoGrabber.get()), "H264EncodeFilter --> FH264Grabber");
    CheckDSResult(ConnectFilters(VideoGrabber.get(), &NullRenderV), "FH264Grabber --> NullRender");

    if (WithAudio) {
        AudioSource = NewAudioDevice();
        // The device's friendly name, using the same index as NewAudioDevice, so a device-lost
        // warning can name it.
        m_audioDevice =
            QString::fromStdString(TSysDevEnum(CLSID_AudioInputDeviceCategory).FriendlyName(m_settings.Mcf - 1));
        // Cleared for each recording, because OnGraphEvent reports only the first loss.
        m_soundLost = false;
        ApplyMixLevel();
        graph->AddFilter(AudioSource.Get(), "AudioSource");
        ComPtr<IPin> capturePin;
        ComPtr<IAMBufferNegotiation> negotiation;
        // Buffer sizes are only suggested when the capture pin offers negotiation; otherwise the
        // pin keeps its own.
        if (SUCCEEDED(FindPin(AudioSource.Get(), PINDIR_OUTPUT, 0, capturePin.Put())) &&
            SUCCEEDED(capturePin.As(&negotiation))) {
            ALLOCATOR_PROPERTIES properties;
            properties.cBuffers = AudioBufferCount;
            properties.cbBuffer = AudioBufferBytes;
            // -1 leaves alignment and prefix to the pin.
            properties.cbAlign = -1;
            properties.cbPrefix = -1;
            negotiation->SuggestAllocatorProperties(&properties);
        }
        if (!AudioGrabber) AudioGrabber = std::make_unique<TSampleGrabberEx>("FAACGrabber");
        AudioGrabber->SetFilterGraph(&FilterGraphRecord);
        CheckDSResult(ConfigAudioCodecAAC(AACEncodeFilter.GetFilter().Get(), settings.AudioKBitRate),
                      "ConfigAudioCodecAAC");
        // Released first, so an interface from an earlier recording is not kept when the query
        // fails.
        m_liveSound = nullptr;
        CheckDSResult(AACEncodeFilter.GetFilter()->QueryInterface(IID_ILiveSoundClock, m_liveSound.PutVoid()),
                      "AACEncodeFilter.ILiveSoundClock");
        // Makes the encoder stamp its output on the reference clock, which WriteAudio relates to
        // m_startTime.
        CheckDSResult(m_liveSound->SetFollowReferenceClock(1), "AACEncodeFilter.SetFollowReferenceClock");
        // Audio chain: device, AAC encoder, grabber (which feeds WriteAudio), null renderer.
        CheckDSResult(ConnectFilters(AudioSource.Get(), &AACEncodeFilter), "FAudioSource --> AACEncodeFilter");
        CheckDSResult(ConnectFilters(&AACEncodeFilter, AudioGrabber.get()), "AACEncodeFilter --> FAACGrabber");
        CheckDSResult(ConnectFilters(AudioGrabber.get(), &NullRenderA), "FAACGrabber --> NullRender");
    }
    // A graph that does not run is reported like a failed build step, and StartRecording's catch
    // tears it down.
    if (!FilterGraphRecord.Play()) throw TAppError(QStringLiteral("FilterGraphRecord.Run"));
}

void TRecordingSession::ReleaseGraph() {
    {
        std::lock_guard lock(m_sourceLock);
        // The source is dropped first, under the lock, so EncodePicture stops delivering before
        // the graph stops.
        VideoSource = nullptr;
    }
    FilterGraphRecord.Stop();
    FilterGraphRecord.SetActive(false);
    AudioSource = nullptr;
    // Dropping the live-sound interface makes Watch and Finish skip the sound checks of a graph
    // that is gone.
    m_liveSound = nullptr;
}

// Returns 0 when the recording runs and -1 when it could not start, after a message box has been
// shown.
int TRecordingSession::StartRecording(const QString &path, bool withAudio) {
    // A Finish still running from the last recording must end before its members are reset here.
    WaitForFinisher();
    WithAudio = withAudio;
    // FrameSample ignores pictures until the queue and the file are ready.
    Delivering = false;
    m_path = path;
    const std::optional<int64_t> freeBytes = FreeBytes(path);
    // Space below the stop limit refuses the start; an unreadable figure lets it go ahead.
    if (freeBytes && *freeBytes < DiskStopBytes) {
        Notice(QStringLiteral("%1: only %2 bytes free, the recording does not start").arg(path).arg(*freeBytes));
        ShowMessageBox(NoRoomToStartText());
        return -1;
    }
    try {
        BuildGraph();
        const TSettingIni &settings = m_settings;
        {
            std::lock_guard lock(m_fileLock);
            // Reset under the file lock, which the sample handlers take before they touch these
            // fields.
            m_slots.Reset(settings.VideoFramesPerSec);
            m_figures = TRecordFigures();
            m_stopping = false;
            m_soundReachedStop = false;
            m_writeFailed = false;
        }
        {
            std::lock_guard lock(m_stateLock);
            m_failure.clear();
            m_failureDetail.clear();
        }

        // The encoded types are only known once the grabbers are connected, and MakeMp4Params
        // takes the picture size and the AAC configuration from them.
        EncodedVideoType = AM_MEDIA_TYPE();
        CheckDSResult(VideoGrabber->GetConnectedMediaType(&EncodedVideoType), "FH264Grabber.GetConnectedMediaType");
        if (WithAudio) {
            EncodedAudioType = AM_MEDIA_TYPE();
            CheckDSResult(AudioGrabber->GetConnectedMediaType(&EncodedAudioType), "FAACGrabber.GetConnectedMediaType");
        }
        Mp4Params = MakeMp4Params(EncodedVideoType, WithAudio ? &EncodedAudioType : nullptr, settings.VideoFramesPerSec,
                                  settings.VideoKBitRate, settings.AudioKBitRate);

        // The handlers are in place before the file opens; they drop samples until it is.
        VideoGrabber->SetOnSample(
            [this](TSampleGrabberEx *, IMediaSample *sample, double) { VideoSampleHandler(sample); });
        if (WithAudio)
            AudioGrabber->SetOnSample(
                [this](TSampleGrabberEx *, IMediaSample *sample, double) { AudioSampleHandler(sample); });

        const std::u16string path16 = path.toStdU16String();
        uint8_t started;
        {
            std::lock_guard lock(m_fileLock);
            uint32_t handle = 0;
            started = MP4_Start(path16.c_str(), &Mp4Params, &handle);
            // The handle is published only on success, so the write handlers keep dropping samples
            // after a failed start.
            if (started == 0) Mp4Handle = handle;
            // The recording's time begins here, for both tracks.
            m_startTime = ReferenceTimeNow();
        }
        Notice(QStringLiteral(" MP4_Start") + path);
        if (started != 0) {
            Notice(QString::fromStdString(mp4::lastError()));
            // The graph built above is taken down again, since no file is open to record into.
            ReleaseGraph();
            Notice(QStringLiteral("创建MP4文件错误！"));
            ShowMessageBox(QStringLiteral("创建MP4文件错误！"));
            return -1;
        }
        {
            std::lock_guard lock(m_stateLock);
            // From here on BeginStop treats the session as one to stop.
            m_state = TState::Recording;
        }
        // The queue is sized from the composed type and calls EncodePicture on its own thread for
        // each queued picture.
        m_pictures.Start(WaitingPictures(VideoMediaType, FramesPerSecond(m_settings)),
                         [this](const TPictureQueue::TPicture &picture) { EncodePicture(picture); });
        Delivering = true;
        {
            std::lock_guard lock(m_watchLock);
            m_watchEnd = false;
        }
        // A warning given at the start is not repeated by Watch, which starts from this flag.
        m_lowDiskTold = freeBytes && *freeBytes < DiskWarningBytes;
        m_watcher = std::thread(&TRecordingSession::Watch, this);
        if (m_lowDiskTold) Warn(LowDiskText(), QStringLiteral("%1: %2 MiB free").arg(path).arg(*freeBytes >> 20));
        return 0;
    } catch (const std::exception &error) {
        Notice(QString::fromStdString(error.what()));
        // Teardown in reverse: stop taking pictures, end the queue, close any opened file, then
        // the graph.
        Delivering = false;
        m_pictures.Finish();
        {
            std::lock_guard lock(m_fileLock);
            if (Mp4Handle) MP4_Stop(std::exchange(Mp4Handle, 0));
        }
        ReleaseGraph();
        ShowMessageBox(QStringLiteral("启动录制失败！"));
        return -1;
    }
}

// Empty reason and detail: a stop that was asked for records no failure.
void TRecordingSession::StopRecordingAsync() { BeginStop({}, {}); }

// Blocks until Finish has run; returns -1 if any failure was recorded for this recording.
int TRecordingSession::StopRecording() {
    StopRecordingAsync();
    WaitForFinisher();
    std::lock_guard lock(m_stateLock);
    return m_failure.isEmpty() ? 0 : -1;
}

void TRecordingSession::WaitForFinisher() {
    std::thread finisher;
    {
        std::lock_guard lock(m_stateLock);
        // Taken out under the lock and joined outside it, because Finish locks m_stateLock itself.
        finisher = std::move(m_finisher);
    }
    if (finisher.joinable()) finisher.join();
}

void TRecordingSession::BeginStop(const QString &reason, const QString &detail) {
    std::lock_guard lock(m_stateLock);
    // Only the first failure is kept; later ones and plain stops leave it unchanged.
    if (!reason.isEmpty() && m_failure.isEmpty()) {
        m_failure = reason;
        m_failureDetail = detail;
    }
    // A stop while Stopping or Idle only records the failure and starts no second Finish.
    if (m_state != TState::Recording) return;
    m_state = TState::Stopping;
    Delivering = false;
    {
        std::lock_guard fileLock(m_fileLock);
        // The stop time is relative to the file's start, like the audio times WriteAudio compares
        // it with.
        m_stopTime = ReferenceTimeNow() - m_startTime;
        // FrameSample then places no more pictures, and WriteAudio starts looking for sound past
        // the stop.
        m_stopping = true;
    }
    // A failure on a streaming thread also comes here: the graph is stopped from a thread
    // of its own, never from one of the graph's.
    std::thread previous = std::move(m_finisher);
    m_finisher = std::thread([this, previous = std::move(previous)]() mutable {
        // Each new finisher first joins the one it replaced, so Finish calls never overlap.
        if (previous.joinable()) previous.join();
        Finish();
    });
}

void TRecordingSession::Fail(const QString &reason, const QString &detail) {
    Notice(QStringLiteral("录制失败: ") + detail);
    bool first;
    {
        std::lock_guard lock(m_stateLock);
        // Decided before BeginStop records the reason, so RecordingFailed is emitted once per
        // recording and never while idle.
        first = m_failure.isEmpty() && m_state != TState::Idle;
    }
    BeginStop(reason, detail);
    if (first) emit RecordingFailed(reason);
}

void TRecordingSession::Warn(const QString &text, const QString &detail) {
    Notice(text + QStringLiteral(" (") + detail + QStringLiteral(")"));
    emit RecordingWarning(text);
}

// Called with m_fileLock held, after a write the writer refused: what to report once the lock
// is released (nothing when a failure was already noted).
std::optional<TRecordingSession::TWriteFailure> TRecordingSession::NoteWriteFailure(const char *track) {
    // Only the first refused write of a recording is reported; later writes are dropped by the
    // checks in WriteVideo and WriteAudio.
    if (m_writeFailed) return std::nullopt;
    m_writeFailed = true;
    // Wakes a Finish that is waiting for the last sound, because none will be written now.
    m_soundArrived.notify_all();
    const std::string cause = mp4::lastError();
    // The writer's error text chooses the message: "No space" or "too large" counts as a full
    // disk, anything else as a write failure.
    const bool full = cause.find("No space") != std::string::npos || cause.find("too large") != std::string::npos;
    return TWriteFailure{full ? DiskFullText() : WriteFailedText(),
                         QStringLiteral("%1 %2: %3").arg(m_path, QLatin1String(track), QString::fromStdString(cause))};
}

void TRecordingSession::Finish() {
    {
        std::lock_guard lock(m_watchLock);
        // Set under the watcher's lock, so Watch cannot miss it between its check and its wait.
        m_watchEnd = true;
    }
    m_watchWake.notify_all();
    // The watcher is joined first, so it cannot start another stop or warning while the session is
    // torn down.
    if (m_watcher.joinable()) m_watcher.join();
    // The pictures composed before the stop are in the file.
    m_pictures.Finish();

    // The sound of the last moments is still on its way (capture buffers, the encoder's
    // frame): wait for it, within a bound, so the file holds the sound up to the stop.
    // (A microphone that never delivered has nothing on its way.)
    LiveSoundFigures sound{};
    if (WithAudio && m_liveSound) m_liveSound->GetLiveFigures(&sound);
    // Example: with LastSoundWaitMilliseconds at 500 the stop waits up to 0.5 s, and ends early
    // once a sample past m_stopTime arrives, a write fails or the microphone is lost.
    if (WithAudio && sound.inputFrames > 0 && !m_soundLost) {
        std::unique_lock lock(m_fileLock);
        m_soundArrived.wait_for(lock, std::chrono::milliseconds(LastSoundWaitMilliseconds),
                                [this] { return m_soundReachedStop || m_writeFailed || m_soundLost; });
    }
    uint32_t handle;
    {
        std::lock_guard lock(m_fileLock);
        // Zeroed under the lock, so every handler that still runs finds no file and writes
        // nothing.
        handle = std::exchange(Mp4Handle, 0);
    }
    // The graph stops before the file is closed, while the handlers already skip writes.
    ReleaseGraph();
    TRecordingResult result;
    result.path = m_path;
    result.figures = Figures();
    QString stopError;
    if (handle) {
        MP4_Stop(handle);
        // Any error text read right after MP4_Stop is taken to come from it.
        stopError = QString::fromStdString(mp4::lastError());
    }
    {
        std::lock_guard lock(m_stateLock);
        result.reason = m_failure;
        result.detail = m_failureDetail;
    }
    // A recording that stopped without a failure still fails when closing reported an error or no
    // picture was written.
    if (result.reason.isEmpty() && (!stopError.isEmpty() || result.figures.videoWritten == 0)) {
        result.reason = SaveFailedText();
        result.detail = stopError.isEmpty() ? m_path + QStringLiteral(": no picture was written") : stopError;
        Notice(QStringLiteral("录制失败: ") + result.detail);
        {
            std::lock_guard lock(m_stateLock);
            m_failure = result.reason;
            m_failureDetail = result.detail;
        }
        emit RecordingFailed(result.reason);
    } else if (!stopError.isEmpty()) {
        Notice(stopError);
    }
    result.ok = result.reason.isEmpty();
    // Kept only with at least one picture written and a non-empty file on disk.
    result.fileKept = result.figures.videoWritten > 0 && QFileInfo(m_path).size() > 0;
    // A file without a single picture plays nowhere: it goes rather than sit in the folder.
    if (!result.fileKept && QFile::remove(m_path)) {
        result.detail += QStringLiteral("; the file without pictures was removed");
        Notice(QStringLiteral("%1: no picture was recorded, the file was removed").arg(m_path));
    }
    Notice(QStringLiteral("录制结束 %1: %2 s of pictures, %3 s of sound%4")
               .arg(m_path)
               .arg(double(result.figures.lastVideoTime) / 1e7, 0, 'f', 2)
               .arg(double(result.figures.lastAudioTime) / 1e7, 0, 'f', 2)
               .arg(result.ok ? QString() : QStringLiteral(", failed: ") + result.reason));
    {
        std::lock_guard lock(m_stateLock);
        // Idle only at the very end, so Finishing stays true for the whole teardown.
        m_state = TState::Idle;
    }
    emit Stopped(result);
}

void TRecordingSession::Watch() {
    constexpr auto kWatchInterval = std::chrono::milliseconds(100);
    // A wake much later than asked means that no thread of the program could run (the process
    // was stopped, the machine was swapping): the microphone is not to blame for that time.
    constexpr auto kLongestAwakeStep = 3 * kWatchInterval;
    auto lastWake = std::chrono::steady_clock::now();
    // Only awake time counts, so a suspended process does not set off the sound warnings.
    std::chrono::milliseconds running{0};  // awake time since the start
    bool toldNoSound = false, toldSilent = false, toldLowDisk = m_lowDiskTold, toldSoundStopped = false;
    int32_t loudest = 0;
    int64_t lastInput = 0;
    std::chrono::milliseconds lastInputChange{0};
    int64_t picturesAtLastInput = 0;
    auto nextDiskCheck = lastWake;
    std::unique_lock lock(m_watchLock);
    // Wakes every 100 ms, or at once when Finish sets m_watchEnd; the lock is not held during the
    // checks, which may call Fail and so BeginStop.
    while (!m_watchWake.wait_for(lock, kWatchInterval, [this] { return m_watchEnd; })) {
        lock.unlock();
        const auto now = std::chrono::steady_clock::now();
        // Each wake adds at most 300 ms, e.g. a wake 2 s late adds 300 ms, not 2000.
        running += std::min(std::chrono::duration_cast<std::chrono::milliseconds>(now - lastWake),
                            std::chrono::duration_cast<std::chrono::milliseconds>(kLongestAwakeStep));
        lastWake = now;
        if (WithAudio && m_liveSound) {
            LiveSoundFigures sound{};
            m_liveSound->GetLiveFigures(&sound);
            const int64_t pictures = Figures().videoWritten;
            // Any change in the captured frame count means the microphone delivers; the time and
            // the picture count of that moment are noted.
            if (sound.inputFrames != lastInput) {
                lastInput = sound.inputFrames;
                lastInputChange = running;
                picturesAtLastInput = pictures;
                if (toldSoundStopped) {
                    toldSoundStopped = false;
                    Warn(SoundBackText(), QStringLiteral("%1: the microphone delivers again").arg(m_path));
                }
            }
            // The loudest peak is taken only from the first SilentSeconds of running time.
            if (running.count() < SilentSeconds * 1000) loudest = std::max(loudest, sound.peak);
            // Sound counts as missing only while the rest of the recording goes on.
            const bool soundMissing = running - lastInputChange >= std::chrono::milliseconds(NoSoundMilliseconds) &&
                                      pictures > picturesAtLastInput;
            // A microphone that never delivered gets its own message once; the stopped-sound
            // warning needs frames first.
            if (!toldNoSound && sound.inputFrames == 0 && running.count() >= NoSoundMilliseconds) {
                toldNoSound = true;
                Warn(NoSoundText(), QStringLiteral("%1: the microphone delivered nothing in %2 ms")
                                        .arg(m_path)
                                        .arg(NoSoundMilliseconds));
            } else if (!toldSoundStopped && sound.inputFrames > 0 && !m_soundLost && soundMissing) {
                toldSoundStopped = true;
                Warn(SoundStoppedText(), QStringLiteral("%1: the microphone stopped delivering").arg(m_path));
            }
            // The silence verdict is made once, at SilentSeconds, from that early peak.
            if (!toldSilent && sound.inputFrames > 0 && running.count() >= SilentSeconds * 1000) {
                toldSilent = true;
                if (loudest < SilentPeak)
                    Warn(SilentText(), QStringLiteral("%1: loudest sample %2 of 32768 in the first %3 s")
                                           .arg(m_path)
                                           .arg(loudest)
                                           .arg(SilentSeconds));
            }
        }
        // Free space is read at most once a second, on the first wake and on every wake a second
        // or more after the last read.
        if (now >= nextDiskCheck) {
            nextDiskCheck = now + std::chrono::seconds(1);
            if (const std::optional<int64_t> free = FreeBytes(m_path)) {
                // Below the stop limit the recording is failed, and the watcher ends at once,
                // which lets Finish join it.
                if (*free < DiskStopBytes) {
                    Fail(DiskFullText(), QStringLiteral("%1: %2 bytes left on its file system").arg(m_path).arg(*free));
                    return;
                }
                if (!toldLowDisk && *free < DiskWarningBytes) {
                    toldLowDisk = true;
                    Warn(LowDiskText(), QStringLiteral("%1: %2 MiB free").arg(m_path).arg(*free >> 20));
                }
            }
        }
        lock.lock();
    }
}

void TRecordingSession::OnGraphEvent(const TGraphEvent &event) {
    // EC_DEVICE_LOST with param2 0 marks a removal; the value for a device that came back is
    // ignored.
    if (event.code == EC_DEVICE_LOST && event.param2 == 0) {
        // The microphone is the graph's one device. The pictures go on without sound.
        if (m_soundLost.exchange(true)) return;
        {
            // Taking the lock before notifying keeps Finish from missing the wake between its
            // predicate check and its wait.
            std::lock_guard lock(m_fileLock);  // a stop waiting for the last sound sees it
        }
        m_soundArrived.notify_all();
        Warn(MicrophoneLostText(m_audioDevice),
             QStringLiteral("%1: the sound input %2 was lost").arg(m_path, m_audioDevice));
    } else if (event.code == EC_ERRORABORT) {
        // The result is shown as 8 zero-padded hex digits, e.g. 5 becomes 00000005.
        Fail(GraphFailedText(), QStringLiteral("%1: a filter of the recording graph stopped: %2 ($%3)")
                                    .arg(m_path, QString::fromStdString(HResultText(event.result)))
                                    .arg(static_cast<uint32_t>(event.result), 8, 16, QLatin1Char('0')));
    }
}

void TRecordingSession::FrameSample(TSampleGrabberEx *, IMediaSample *sample, double) {
    // Pictures outside a running recording are not placed and not counted.
    if (!Delivering) return;
    BYTE *buffer = nullptr;
    if (!sample || FAILED(sample->GetPointer(&buffer))) return;
    TVideoSlots::TPlacement placement;
    {
        std::lock_guard lock(m_fileLock);
        if (!Mp4Handle || m_stopping) return;
        // The picture's time is measured from the file's start, less the compose delay, so it sits
        // on average at the moment it shows.
        placement = m_slots.Place(ReferenceTimeNow() - m_startTime - ComposeDelay(FramesPerSecond(m_settings)));
        if (placement.count == 0) {
            ++m_figures.videoDropped;
            return;
        }
    }
    // Encoding happens on the queue's thread: this thread composes the next picture on time.
    if (!m_pictures.Push(buffer, size_t(sample->GetActualDataLength()), placement.firstSlot, placement.count)) {
        std::lock_guard lock(m_fileLock);
        ++m_figures.videoDropped;
    }
}

void TRecordingSession::EncodePicture(const TPictureQueue::TPicture &picture) {
    ComPtr<TDeliverSource> source;
    {
        std::lock_guard lock(m_sourceLock);
        source = VideoSource;
    }
    // After ReleaseGraph the source is null and queued pictures are discarded.
    if (!source) return;
    FILTER_STATE state = State_Stopped;
    if (FAILED(source->GetState(0, &state)) || state != State_Running) return;
    // A stall's empty slots get this picture again: the pictures after it keep their times.
    for (int i = 0; i < picture.count; ++i) {
        int64_t time;
        {
            std::lock_guard lock(m_fileLock);
            if (!Mp4Handle || m_writeFailed) return;
            // Each repetition takes the time of its own slot, e.g. {11, 3} at 25 fps delivers at
            // 4400000, 4800000 and 5200000.
            time = m_slots.Time(picture.firstSlot + i);
            if (i > 0) ++m_figures.videoRepeated;
        }
        // WriteVideo stamps the encoded sample with the last time stored here.
        m_pictureTime = time;
        // The queue's picture itself goes in: it was copied once, out of the preview's buffer.
        source->DeliverShared(0, std::shared_ptr<const BYTE>(picture.bytes, picture.bytes->data()),
                              LONG(picture.bytes->size()), 1);
    }
}

void TRecordingSession::VideoSampleHandler(IMediaSample *sample) {
    std::optional<TWriteFailure> failure;
    {
        // Written under the file lock; Fail is called only after the lock is released, since
        // BeginStop takes it again.
        std::lock_guard lock(m_fileLock);
        failure = WriteVideo(sample);
    }
    if (failure) Fail(failure->reason, failure->detail);
}

std::optional<TRecordingSession::TWriteFailure> TRecordingSession::WriteVideo(IMediaSample *sample) {
    if (!Mp4Handle || m_writeFailed) return std::nullopt;
    // Key frames are passed to the writer as such, and it refuses samples before the first one.
    const bool key = sample->IsSyncPoint() == S_OK;
    const int64_t time = m_pictureTime.load();
    BYTE *bytes = nullptr;
    if (FAILED(sample->GetPointer(&bytes))) {
        ++m_figures.videoDropped;
        return std::nullopt;
    }
    const uint8_t written =
        MP4_WriteSample(Mp4Handle, 0, time, bytes, uint32_t(sample->GetActualDataLength()), key ? 1 : 0);
    // Refusals before the first key frame only count as drops and do not end the recording.
    if (written == Mp4NotWritten) {
        // Before the first key frame: the file starts decodable.
        ++m_figures.videoDropped;
        return std::nullopt;
    }
    if (written != Mp4Ok) {
        DebugTrace(QStringLiteral(" H264 no"));
        ++m_figures.videoDropped;
        // Any other refusal stops the recording through NoteWriteFailure.
        return NoteWriteFailure("video");
    }
    ++m_figures.videoWritten;
    // Finish reports this as the length of the pictures.
    m_figures.lastVideoTime = time;
    if (key) DebugTrace(QString::number(time / 10000));
    return std::nullopt;
}

void TRecordingSession::AudioSampleHandler(IMediaSample *sample) {
    std::optional<TWriteFailure> failure;
    {
        std::lock_guard lock(m_fileLock);
        failure = WriteAudio(sample);
    }
    if (failure) Fail(failure->reason, failure->detail);
}

std::optional<TRecordingSession::TWriteFailure> TRecordingSession::WriteAudio(IMediaSample *sample) {
    if (!Mp4Handle || m_writeFailed) return std::nullopt;
    REFERENCE_TIME start = 0, stop = 0;
    // A sample without a time cannot be placed and is skipped.
    if (FAILED(sample->GetTime(&start, &stop))) return std::nullopt;
    // The encoder stamps on the reference clock; sound from before the file opened is not part
    // of the recording, sound from after the stop neither.
    const int64_t time = start - m_startTime;
    if (time < 0) return std::nullopt;
    // The first sample past the stop only marks the sound complete and wakes Finish; it is not
    // written.
    if (m_stopping && time >= m_stopTime) {
        m_soundReachedStop = true;
        m_soundArrived.notify_all();
        return std::nullopt;
    }
    BYTE *bytes = nullptr;
    if (FAILED(sample->GetPointer(&bytes))) return std::nullopt;
    // Every audio sample is written as a sync sample; any refusal ends the recording.
    if (MP4_WriteSample(Mp4Handle, 1, time, bytes, uint32_t(sample->GetActualDataLength()), 1) != Mp4Ok) {
        DebugTrace(QStringLiteral("Audio AAC no"));
        return NoteWriteFailure("audio");
    }
    ++m_figures.audioWritten;
    m_figures.lastAudioTime = time;
    return std::nullopt;
}

// A copy taken under the file lock, so Watch and Finish read counters the handlers are not
// changing at that moment.
TRecordFigures TRecordingSession::Figures() {
    std::lock_guard lock(m_fileLock);
    return m_figures;
}

// True only between the file opening and the start of a stop.
bool TRecordingSession::Recording() const {
    std::lock_guard lock(m_stateLock);
    return m_state == TState::Recording;
}

// True while Finish tears the recording down; Idle follows just before Stopped is emitted.
bool TRecordingSession::Finishing() const {
    std::lock_guard lock(m_stateLock);
    return m_state == TState::Stopping;
}
