#pragma once

// The recording pipeline: for each recording a graph that encodes the composed pictures
// (pushed in by the preview) to H.264 and the microphone to AAC, and hands every encoded
// sample with its time stamp to the MP4 writer. The recording frame and the headless recorder
// both drive it.
//
// Both tracks are stamped on one clock, the reference clock (compat/dshow/ReferenceClock.h),
// counted from the moment the file opens: a picture carries the time it was composed, put on
// the grid of the frame rate; the sound encoder holds the microphone's clock to the same
// reference. A stall of the program therefore repeats (or drops) pictures but never moves
// picture against sound.
//
// Composed pictures are encoded on a thread of their own (TPictureQueue): a stall's repeats
// hold up no picture composed meanwhile.
//
// Failures end the recording and are told by signals; the file keeps what was written. A
// microphone lost on the way (the graph's EC_DEVICE_LOST) is told and the pictures go on; a
// filter that stops with an error (EC_ERRORABORT) ends the recording. The stop's slow part
// (the last pictures and sound, the file's rewrite) runs on a thread of its own.

#include "capture/DeliverSources.h"
#include "capture/SampleGrabberExs.h"
#include "recording/PictureQueue.h"

#include "compat/dshow/Components.h"
#include "compat/filters/FilterInterfaces.h"
#include "compat/mp4/Mp4Api.h"

#include <QObject>
#include <QString>

class TSettingIni;

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The writer's start parameters from the encoded types (encodedAudio null: no audio track).
::Mp4Params MakeMp4Params(const AM_MEDIA_TYPE &encodedVideo, const AM_MEDIA_TYPE *encodedAudio, int framesPerSecond,
                          int videoKBitRate, int audioKBitRate);

// The pictures of a recording on the grid of its frame rate, anchored at the first picture. A
// picture takes the next slot, or, when it was composed far from that, the nearest one; slots a stall left empty are
// filled by repeating the picture that ends it (at most MaxFillSeconds of them: after a longer stall the track simply
// resumes at the right time), and a picture whose slot is taken is dropped.
class TVideoSlots {
public:
    static constexpr int MaxFillSeconds = 3;

    struct TPlacement {
        int64_t firstSlot = 0;
        int count = 0;  // 0: drop the picture; more than 1: repeat it
    };

    void Reset(int framesPerSecond);
    // elapsed: 100 ns since the recording began (a picture from before it is dropped).
    TPlacement Place(int64_t elapsed);
    // The time of a slot, in 100 ns since the recording began.
    int64_t Time(int64_t slot) const;

private:
    int m_fps = 20;
    bool m_anchored = false;
    int64_t m_anchor = 0;
    int64_t m_lastSlot = 0;
};

// What a recording did so far, for progress and for the headless recorder's figures.
struct TRecordFigures {
    int64_t videoWritten = 0;
    int64_t videoRepeated = 0;  // written again to fill a stall
    int64_t videoDropped = 0;   // composed but not written (slot taken, or not writable)
    int64_t audioWritten = 0;
    int64_t lastAudioTime = 0;  // 100 ns from the start of the recording
    int64_t lastVideoTime = 0;
};

// How a recording ended: handed over by Stopped once its file is final.
struct TRecordingResult {
    QString path;
    bool ok = false;        // the file is complete and holds the whole recording
    bool fileKept = false;  // a playable file is left at `path` (also after most failures)
    QString reason;         // for the teacher, empty when ok
    QString detail;         // the cause, as logged
    TRecordFigures figures;
};
Q_DECLARE_METATYPE(TRecordingResult)

// 25 ms of 44100 Hz 16-bit stereo (176400 bytes a second), in whole sample frames: 4410 bytes
// would split a frame across two buffers.
inline constexpr int32_t AudioBufferCount = 1000 / 25;
inline constexpr int32_t AudioBufferBytes = (176400 * 25 / 1000) / 4 * 4;

class TRecordingSession : public QObject {
    Q_OBJECT

public:
    // Sound that has not come 2 s after the start is reported; video is written regardless.
    static constexpr int NoSoundMilliseconds = 2000;
    // Sound that stays below this level (of 32768) for the first 5 s is reported.
    static constexpr int SilentSeconds = 5;
    static constexpr int32_t SilentPeak = 330;  // about -40 dB
    // How long the stop waits for the sound of its last moments.
    static constexpr int LastSoundWaitMilliseconds = 2000;

    explicit TRecordingSession(const TSettingIni &settings, QObject *parent = nullptr);
    ~TRecordingSession() override;
    TRecordingSession(const TRecordingSession &) = delete;
    TRecordingSession &operator=(const TRecordingSession &) = delete;

    // 0 when the file is open and recording, -1 after a failure (shown and logged). A stop
    // still finishing is waited for first.
    int StartRecording(const QString &path, bool withAudio);
    // Ends the recording and returns at once; Stopped follows when the file is final.
    void StopRecordingAsync();
    // Ends the recording and waits until the file is final: 0 when it is complete, -1 when
    // the recording failed (Stopped is emitted as well).
    int StopRecording();
    // The preview's composed-frame hand-over, on the preview's streaming thread.
    void FrameSample(TSampleGrabberEx *sender, IMediaSample *sample, double sampleTime);
    HRESULT SetMixLevel(double level);
    double GetMixLevel();

    TRecordFigures Figures();
    // The file is open and takes samples (not while a stop is finishing).
    bool Recording() const;
    // A stop is finishing (waiting for the last sound, rewriting the file).
    bool Finishing() const;

    TFilterGraph FilterGraphRecord{"FilterGraphRecord"};
    TFilter H264EncodeFilter{"H264EncodeFilter"};
    TFilter NullRenderV{"NullRenderV"};
    TFilter AACEncodeFilter{"AACEncodeFilter"};
    TFilter NullRenderA{"NullRenderA"};

    AM_MEDIA_TYPE VideoMediaType;
    AM_MEDIA_TYPE EncodedVideoType;
    AM_MEDIA_TYPE EncodedAudioType;
    ::Mp4Params Mp4Params{};
    double MixLevel = 1.0;
    // Free space of the recording folder: below the first the teacher is warned (before the
    // start and while recording), below the second the recording stops and keeps its file. The
    // recording's watch reads them on its own thread.
    std::atomic<int64_t> DiskWarningBytes = int64_t(512) << 20;
    std::atomic<int64_t> DiskStopBytes = int64_t(16) << 20;

signals:
    // The recording failed and is being stopped; the text is for the teacher. From any
    // thread: connect with a receiver on the GUI thread (queued).
    void RecordingFailed(const QString &reason);
    // Something the teacher should fix while the recording goes on (no sound, a microphone
    // gone or silent, little disk space). From any thread.
    void RecordingWarning(const QString &text);
    // Emitted once per started recording, from the finishing thread, when its file is final.
    void Stopped(const TRecordingResult &result);

private:
    enum class TState { Idle, Recording, Stopping };

    void BuildGraph();
    struct TWriteFailure {
        QString reason;
        QString detail;
    };
    // Events of the recording graph, on the thread that posted them.
    void OnGraphEvent(const TGraphEvent &event);
    // On the picture queue's thread: the picture into the encoder, once per slot it fills.
    void EncodePicture(const TPictureQueue::TPicture &picture);
    void VideoSampleHandler(IMediaSample *sample);
    void AudioSampleHandler(IMediaSample *sample);
    std::optional<TWriteFailure> WriteVideo(IMediaSample *sample);
    std::optional<TWriteFailure> WriteAudio(IMediaSample *sample);
    std::optional<TWriteFailure> NoteWriteFailure(const char *track);
    void ReleaseGraph();
    ComPtr<IBaseFilter> NewAudioDevice();
    HRESULT ApplyMixLevel();
    // Ends the recording from any thread; `reason` empty for an ordinary stop.
    void BeginStop(const QString &reason, const QString &detail);
    void Fail(const QString &reason, const QString &detail);
    void Finish();
    void Watch();
    void Warn(const QString &text, const QString &detail);
    void WaitForFinisher();

    const TSettingIni &m_settings;
    bool WithAudio = false;
    std::atomic<bool> Delivering{false};
    QString m_path;

    std::mutex m_sourceLock;
    ComPtr<TDeliverSource> VideoSource;
    ComPtr<IBaseFilter> AudioSource;
    QString m_audioDevice;  // its name, for the teacher and the log
    std::atomic<bool> m_soundLost{false};
    ComPtr<ILiveSoundClock> m_liveSound;
    std::unique_ptr<TSampleGrabberEx> VideoGrabber;
    std::unique_ptr<TSampleGrabberEx> AudioGrabber;

    // The state of the recording and the reason it failed; the finishing thread.
    mutable std::mutex m_stateLock;
    TState m_state = TState::Idle;
    QString m_failure;
    QString m_failureDetail;
    std::thread m_finisher;

    // Held around every test of the handle and every write, and around taking the handle
    // away: no sample is written into a closed file.
    std::mutex m_fileLock;
    std::condition_variable m_soundArrived;
    uint32_t Mp4Handle = 0;
    int64_t m_startTime = 0;  // reference time the file opened
    int64_t m_stopTime = 0;   // 100 ns from the start; sound up to here goes in
    bool m_stopping = false;
    bool m_soundReachedStop = false;
    bool m_writeFailed = false;
    TVideoSlots m_slots;
    TRecordFigures m_figures;
    // The time of the picture being delivered: the encoder hands its sample to the video
    // handler on the delivering thread, before DeliverBuffer returns.
    std::atomic<int64_t> m_pictureTime{0};
    TPictureQueue m_pictures;

    std::thread m_watcher;
    std::mutex m_watchLock;
    std::condition_variable m_watchWake;
    bool m_watchEnd = false;
    bool m_lowDiskTold = false;  // warned at the start already
};
