// The recording frame: the writer's start parameters, the time stamps of both tracks, and whole
// recordings of a composed synthetic lesson with a microphone on a private sound server, read
// back with ffprobe and ffmpeg.

#include "SyncMeasure.h"
#include "SyntheticMicrophone.h"
#include "SyntheticSources.h"

#include "capture/DSUtilEx.h"
#include "capture/PreviewPipeline.h"
#include "recording/RecordingSession.h"

#include "MediaProbe.h"
#include "tests/support/CaughtMessageBoxes.h"
#include "tests/support/PulseTestServer.h"
#include "tests/support/WaitFor.h"

#include "app/DataModule.h"
#include "app/SettingIni.h"
#include "compat/dshow/ReferenceClock.h"
#include "compat/dshow/Uuids.h"

#include <QApplication>
#include <QDir>
#include <QScopeGuard>
#include <QThread>

#include <sys/mount.h>
#include <sys/resource.h>
#include <csignal>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

namespace {

// Builds the one QApplication for the whole test program on the first call and hands the same
// object back afterwards. The argument count and vector are static because QApplication keeps
// references to them for as long as it lives. Each RecordingRig gets it through m_app, so every
// test shares one event loop and one GUI thread.
QApplication &App() {
    static int argc = 1;
    static char name[] = "tst_recording_session";
    static char *argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

std::filesystem::path TempFolder() {
    // The process id in the name keeps parallel runs of this program out of each other's files.
    // create_directories does nothing if the folder already exists, so every fixture in one run
    // gets the same folder, and TearDown removes it.
    const auto folder = std::filesystem::temp_directory_path() / ("tst_recording_session-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

// Mean luma of the first decoded picture, or -1 when nothing decodes.
double FirstPictureLuma(const std::string &path) {
    // ffmpeg decodes only the first video picture and writes it to stdout as raw 8-bit gray, one
    // byte of luma per pixel. The mean of all the bytes read is therefore the picture's mean luma.
    // Its error text is thrown away, so a file that fails to decode just yields no bytes.
    const std::string command = "ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    // A 64 KiB buffer. A 640x480 gray picture is 307200 bytes, so the loop reads it in about five
    // passes until fread returns 0 at the end of the pipe.
    std::vector<uint8_t> bytes(1 << 16);
    double sum = 0;
    size_t count = 0, got;
    while ((got = fread(bytes.data(), 1, bytes.size(), pipe)) > 0) {
        for (size_t i = 0; i < got; ++i) sum += bytes[i];
        count += got;
    }
    pclose(pipe);
    // No bytes means nothing decoded. Returning -1 then fails any caller's "greater than" check
    // instead of dividing by zero.
    return count ? sum / double(count) : -1;
}

double Seconds(const nlohmann::json &stream, const char *field) {
    // ffprobe's JSON gives durations as strings. A missing field gives -1, so EXPECT_NEAR against
    // a real duration fails visibly rather than throwing.
    return stream.contains(field) ? std::stod(stream[field].get<std::string>()) : -1;
}

}  // namespace

TEST(Mp4Params, FieldsFromTheEncodedTypes) {
    // The H.264 video type at 1280x720 with 24, and 16-bit stereo PCM at 44100, are the inputs
    // whose fields must come out at fixed byte offsets of the packed parameter block.
    AM_MEDIA_TYPE video = MakeVideoType(MEDIASUBTYPE_H264, 1280, 720, 24);
    AM_MEDIA_TYPE audio = MakePcmAudioType(44100, 2, 16);
    const uint8_t config[2] = {0x12, 0x10};
    // Makes the audio format a WAVEFORMATEX followed by two extra bytes (cbSize 2), so
    // MakeMp4Params has a decoder config to point at. The check at the end compares those two
    // bytes through decoderConfigAddress.
    WAVEFORMATEX wave = *audio.WaveFormat();
    wave.cbSize = 2;
    std::vector<uint8_t> block(sizeof wave + 2);
    std::memcpy(block.data(), &wave, sizeof wave);
    std::memcpy(block.data() + sizeof wave, config, 2);
    audio.SetFormat(block.data(), ULONG(block.size()));

    // The last three arguments reappear in the block: 20 at offset 20, 1000 as 1000000 at offset
    // 24, and 96 as 96000 at offset 48. The second call traces the same way, with 15 giving 15 and
    // 800 giving 800000.
    const ::Mp4Params with = MakeMp4Params(video, &audio, 20, 1000, 96);
    // Reads the struct as raw bytes, so the test checks the layout by offset, not by member name.
    // memcpy into u32 avoids unaligned or aliased reads.
    uint8_t bytes[sizeof with];
    std::memcpy(bytes, &with, sizeof with);
    auto u32 = [&](int at) {
        uint32_t v;
        std::memcpy(&v, bytes + at, 4);
        return v;
    };
    // The first two bytes, read little-endian, must equal the struct's own size.
    EXPECT_EQ(bytes[0] | bytes[1] << 8, int(sizeof with));
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(u32(4), 0x34363248u);
    EXPECT_EQ(u32(8), 1280u);
    EXPECT_EQ(u32(12), 720u);
    EXPECT_EQ(u32(16), 24u);
    EXPECT_EQ(u32(20), 20u);
    EXPECT_EQ(u32(24), 1000000u);
    EXPECT_EQ(bytes[36], 1);
    EXPECT_EQ(u32(40), 1u);
    EXPECT_EQ(u32(44), 2u);
    EXPECT_EQ(u32(48), 96000u);
    EXPECT_EQ(u32(52), 44100u);
    EXPECT_EQ(u32(56), 2u);
    // The address is stored as an integer. Reading through it works here only because audio and
    // block are both still in scope.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void *>(uintptr_t(with.decoderConfigAddress)), config, 2), 0);

    // Without an audio type every byte from offset 36 to the end must be zero. The whole struct
    // was copied over bytes first, so nothing left from the first call can pass this check.
    const ::Mp4Params without = MakeMp4Params(video, nullptr, 15, 800, 96);
    std::memcpy(bytes, &without, sizeof without);
    EXPECT_EQ(u32(20), 15u);
    EXPECT_EQ(u32(24), 800000u);
    for (size_t at = 36; at < sizeof without; ++at) EXPECT_EQ(bytes[at], 0) << "byte " << at;
    // 4408 bytes is 1102 frames of 4 bytes (2 channels of 16 bits), so a buffer never ends partway
    // through a sample frame.
    EXPECT_EQ(AudioBufferBytes, 4408) << "whole 4-byte sample frames";
}

// At 20 frames a second a slot lasts 500000 units of 100 ns. In the stall case, 2620000 falls in
// slot 5, so the picture fills slots 2 to 5 (count 4) and the next one at 3120000 takes slot 6. In
// the long stall, 100500000 is slot 201, but only 61 slots are filled (141 to 201), and 101000000
// goes on at slot 202.
TEST(VideoSlots, PicturesKeepTheTimeTheyWereComposed) {
    // At 20 frames a second: each step composes a picture at `elapsed` (100 ns since the start)
    // and expects the first slot it goes to and how often it is written (0: dropped).
    struct Step {
        int64_t elapsed;
        int64_t firstSlot;
        int count;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"steady pictures take one slot each", {{120000, 0, 1}, {620000, 1, 1}, {1120000, 2, 1}}},
        {"jitter of composing moves no picture", {{120000, 0, 1}, {860000, 1, 1}, {880000, 2, 1}, {1850000, 3, 1}}},
        {"a picture for a slot already taken is dropped", {{120000, 0, 1}, {200000, 0, 0}, {620000, 1, 1}}},
        {"a picture from before the start is not recorded", {{-100000, 0, 0}, {400000, 0, 1}, {900000, 1, 1}}},
        {"a 1.5 s stall is filled by repeating the picture that ends it",
         {{120000, 0, 1}, {620000, 1, 1}, {2620000, 2, 4}, {3120000, 6, 1}}},
        {"after a stall longer than the fill the track resumes at the right time",
         {{0, 0, 1}, {500000, 1, 1}, {100500000, 141, 61}, {101000000, 202, 1}}},
    };
    for (const Case &c : cases) {
        // A fresh grid for each case, so no slot taken in one case affects the next.
        TVideoSlots grid;
        grid.Reset(20);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const TVideoSlots::TPlacement placement = grid.Place(c.steps[i].elapsed);
            EXPECT_EQ(placement.count, c.steps[i].count) << c.name << ", step " << i;
            if (placement.count > 0) {
                EXPECT_EQ(placement.firstSlot, c.steps[i].firstSlot) << c.name << ", step " << i;
            }
        }
        // Consecutive slot times must differ by 1e7 / 20 = 500000, whatever pictures were placed
        // before.
        EXPECT_EQ(grid.Time(2) - grid.Time(1), 500000) << c.name;
    }
}

// A running preview of synthetic sources, as the headless recorder builds it, and the settings.
class RecordingRig : public ::testing::Test {
protected:
    // The recording size, matching the 640x480 frame StartPreview gives the preview.
    void SetUp() override {
        m_settings->VideoWidth = 640;
        m_settings->VideoHeight = 480;
    }
    void TearDown() override {
        // The sample hook is dropped first, so no picture reaches m_record while the sources and
        // the preview shut down. Set KEEP_RECORDINGS in the environment to keep the files for
        // inspection.
        m_preview.SetOnSample(nullptr);
        for (TSyntheticSource *source : {&m_camera1, &m_slides}) source->Stop();
        m_preview.StopPreview();
        m_preview.CloseMainPush();
        if (!getenv("KEEP_RECORDINGS")) std::filesystem::remove_all(m_settingsFolder);
    }
    void StartPreview(int mode) {
        // Order matters here. The frame size and main push are set before the sources start. Both
        // media types are handed over before BuildPreview. The recording's video type is taken
        // from the built preview's connected output. Only then does every composed picture go to
        // FrameSample. mode is passed on as SourceId(mode); the tests use 1, 3 and 4.
        m_preview.SetFrameSize(640, 480);
        m_preview.OpenMainPush();
        m_camera1.Start([this](TSampleGrabberEx *g, IMediaSample *s, double t) { m_preview.Cam1Sample(g, s, t); });
        m_slides.Start(
            [this](TSampleGrabberEx *g, IMediaSample *s, double t) { m_preview.PresentationSample(g, s, t); });
        m_preview.Camera1MediaType = m_camera1.MediaType();
        m_preview.PresentationMediaType = m_slides.MediaType();
        m_preview.PenBoardEnabled = false;
        ASSERT_TRUE(m_preview.BuildPreview(true, false, SourceId(mode)));
        m_preview.GetConnectedMediaType(m_record.VideoMediaType);
        m_preview.SetOnSample([this](TSampleGrabberEx *g, IMediaSample *s, double t) {
            // Atomic because it is raised on the thread that delivers composed pictures and read
            // by WaitFor on the test thread.
            ++m_previewFrames;
            m_record.FrameSample(g, s, t);
        });
        // Until a source's first picture arrives the switcher shows black for it: start
        // recording once the sources' pictures are in the composed output, as a user would.
        ASSERT_TRUE(sc::test::WaitFor([this] { return m_previewFrames >= 10; })) << "the preview composes";
    }
    // The number (from 1) of the sound input with `name` in its names.
    int Input(const std::string &name) {
        // Numbers are 1-based so that 0 can mean "no such input", the value the mix-level test
        // uses for no device. The third device listed gives 3. Either the display name or the
        // friendly name may hold the searched text.
        TSysDevEnum inputs(CLSID_AudioInputDeviceCategory);
        for (int i = 0; i < inputs.CountFilters(); ++i)
            if (inputs.DisplayName(i).find(name) != std::string::npos ||
                inputs.FriendlyName(i).find(name) != std::string::npos)
                return i + 1;
        return 0;
    }
    // The sine source set up by PulseTestServer. It is found only while such a server object
    // lives.
    int SineInput() { return Input("test_sine"); }
    // The synthetic microphone as the recording's sound input.
    void UseSyntheticMicrophone(const TSyntheticMicrophoneSetup &setup) {
        // The microphone must be registered before the enumeration in Input can list it.
        AddSyntheticMicrophone(setup);
        m_settings->Mcf = Input(SyntheticMicrophoneName);
        ASSERT_GT(m_settings->Mcf, 0);
    }
    // For RecordFor: does `action` once, when `after` has passed from now.
    static std::function<void()> OnceAfter(std::chrono::milliseconds after, std::function<void()> action) {
        // The time is fixed when OnceAfter is called, which is while RecordFor's arguments are
        // evaluated, just before StartRecording. "After 2 s" is therefore counted from about the
        // start of the recording.
        const auto at = std::chrono::steady_clock::now() + after;
        // mutable lets done change between calls. RecordFor calls this on every loop pass, roughly
        // every 25 ms, but action runs at most once.
        return [at, action = std::move(action), done = false]() mutable {
            if (done || std::chrono::steady_clock::now() < at) return;
            done = true;
            action();
        };
    }
    // Records until the session reports its end (or `seconds` pass, then stops it), with the
    // event loop running as in the program; the result and the signals seen.
    struct TRun {
        // Stays empty when StartRecording fails or when no Stopped arrives before the deadline.
        std::optional<TRecordingResult> result;
        QStringList failures;
        QStringList warnings;
        // Set by a direct connection, so it records the thread that emitted Stopped rather than
        // the GUI thread.
        bool stoppedOffTheGuiThread = false;
    };
    TRun RecordFor(const std::string &path, bool withAudio, double seconds,
                   const std::function<void()> &whileRecording = {}) {
        TRun run;
        // A local context object. The three connections made with it are queued to the GUI thread
        // when the session emits from another thread, so they only run inside processEvents below.
        // They are dropped when receiver is destroyed at return.
        QObject receiver;
        QObject::connect(&m_record, &TRecordingSession::RecordingFailed, &receiver,
                         [&](const QString &reason) { run.failures << reason; });
        QObject::connect(&m_record, &TRecordingSession::RecordingWarning, &receiver,
                         [&](const QString &text) { run.warnings << text; });
        QObject::connect(&m_record, &TRecordingSession::Stopped, &receiver,
                         [&](const TRecordingResult &result) { run.result = result; });
        QObject::connect(
            &m_record, &TRecordingSession::Stopped, &m_record,
            [&] { run.stoppedOffTheGuiThread = QThread::currentThread() != m_app.thread(); }, Qt::DirectConnection);
        // On a failed start the run comes back with no result. Callers then fail at
        // ASSERT_TRUE(run.result).
        if (m_record.StartRecording(QString::fromStdString(path), withAudio) != 0) return run;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        bool stopAsked = false;
        // After the planned stop there are 30 more seconds for the asynchronous stop to finish the
        // file and emit Stopped. The loop also ends earlier whenever the session stops by itself
        // and reports a result.
        const auto deadline = end + std::chrono::seconds(30);
        while (!run.result && std::chrono::steady_clock::now() < deadline) {
            if (whileRecording) whileRecording();
            // Asked at most once. The result then comes only through the Stopped signal.
            if (!stopAsked && std::chrono::steady_clock::now() >= end) {
                stopAsked = true;
                m_record.StopRecordingAsync();
            }
            // Processes events for up to 20 ms so queued signals reach run, then sleeps 5 ms so
            // the loop does not spin.
            m_app.processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return run;
    }
    std::string Path(const std::string &name) { return (m_settingsFolder / name).string(); }

    // Members are built in declaration order. The QApplication exists before any Qt object below,
    // and m_settings exists before m_record takes a reference to it. Destruction runs the other
    // way, so m_record goes before the settings it uses.
    QApplication &m_app = App();
    std::filesystem::path m_settingsFolder = TempFolder();
    std::unique_ptr<TSettingIni> m_settings =
        std::make_unique<TSettingIni>(QString::fromStdString((m_settingsFolder / "Setting.ini").string()),
                                      QString::fromStdString(m_settingsFolder.string()) + "/");
    // Collects the texts of message boxes shown during the test. The failure and disk tests count
    // and compare them.
    sc::test::CaughtMessageBoxes m_messages;
    std::atomic<int> m_previewFrames{0};
    TPreviewPipeline m_preview;
    TRecordingSession m_record{*m_settings};
    // Both sources run at 20 pictures a second, the rate the recordings are checked against
    // (avg_frame_rate 20/1, 20 pictures per second of duration).
    TSyntheticSource m_camera1{"Camera1", TSyntheticKind::Camera, 320, 240, 20, 0};
    TSyntheticSource m_slides{"Presentation", TSyntheticKind::Slide, 640, 480, 20, 0};
};

TEST_F(RecordingRig, FiveSecondsWithMicrophoneMakeAPlayableMp4) {
    sc::test::PulseTestServer server;
    // A real sound input from the test server, so the file must have an AAC track as well.
    m_settings->Mcf = SineInput();
    ASSERT_GT(m_settings->Mcf, 0) << "the test server's sine source is listed";
    StartPreview(4);
    const std::string path = Path("lesson.mp4");
    ASSERT_EQ(m_record.StartRecording(QString::fromStdString(path), true), 0)
        << m_messages.texts.join("\n").toStdString();
    // A plain sleep with no event processing is enough here, because StopRecording is synchronous
    // and returns its status.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_EQ(m_record.StopRecording(), 0);
    const TRecordFigures figures = m_record.Figures();
    // 5 s at 20 a second is 100 pictures. More than 80 allows for start-up.
    EXPECT_GT(figures.videoWritten, 80);

    const auto info = testmedia::ffprobe(path, "-count_frames -show_streams -show_format");
    ASSERT_TRUE(info.contains("streams")) << path;
    ASSERT_EQ(info["streams"].size(), 2u);
    const auto &video = info["streams"][0];
    const auto &audio = info["streams"][1];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 640);
    EXPECT_EQ(video["height"], 480);
    EXPECT_EQ(video["avg_frame_rate"], "20/1");
    // ffprobe's -count_frames gives nb_read_frames, the number of pictures it actually decoded. It
    // must equal the number the session says it wrote.
    EXPECT_EQ(video["nb_read_frames"], std::to_string(figures.videoWritten)) << "every written picture decodes";
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "44100");
    const double videoSeconds = Seconds(video, "duration"), audioSeconds = Seconds(audio, "duration");
    EXPECT_NEAR(videoSeconds, audioSeconds, 0.1);
    EXPECT_NEAR(videoSeconds, 5.0, 0.5);
    // A 5.0 s duration gives 100 slots, so the written count must be within one of duration times
    // 20.
    EXPECT_NEAR(double(figures.videoWritten), videoSeconds * 20, 1) << "a picture every 50 ms, no gaps";
    // Mode 4 must show the slide from the first picture. A mean luma above 40 rules out the black
    // a source shows before its first picture.
    EXPECT_GT(FirstPictureLuma(path), 40) << "the first picture shows the slide, not black";
}

TEST_F(RecordingRig, StartAndStopWhileThePreviewRuns) {
    StartPreview(4);
    // Twenty start and stop cycles of 300 ms each on one running preview, with no audio. Each file
    // must hold one decodable H.264 stream, and no message box may appear in any round.
    for (int round = 0; round < 20; ++round) {
        const std::string path = Path("take" + std::to_string(round) + ".mp4");
        ASSERT_EQ(m_record.StartRecording(QString::fromStdString(path), false), 0) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_record.StopRecording();
        const auto info = testmedia::ffprobe(path, "-count_frames -show_streams");
        ASSERT_TRUE(info.contains("streams")) << path;
        ASSERT_EQ(info["streams"].size(), 1u) << path;
        EXPECT_EQ(info["streams"][0]["codec_name"], "h264") << path;
        EXPECT_GE(std::stoi(info["streams"][0]["nb_read_frames"].get<std::string>()), 1) << path;
    }
    EXPECT_TRUE(m_messages.texts.isEmpty()) << m_messages.texts.join("\n").toStdString();
}

TEST_F(RecordingRig, FailuresAreShownAndLeaveNoGraph) {
    StartPreview(3);
    // A folder that cannot exist: the writer refuses the file.
    EXPECT_EQ(m_record.StartRecording("/dev/null/lesson.mp4", false), -1);
    ASSERT_EQ(m_messages.texts.size(), 1);
    EXPECT_EQ(m_messages.texts[0], QStringLiteral("创建MP4文件错误！"));
    // After each failed start the record graph must be inactive, so the next start begins from
    // nothing.
    EXPECT_FALSE(m_record.FilterGraphRecord.Active());

    // Sound asked for, but no such input: the audio branch cannot be connected.
    m_settings->Mcf = 99;
    EXPECT_EQ(m_record.StartRecording(QString::fromStdString(Path("nosound.mp4")), true), -1);
    ASSERT_EQ(m_messages.texts.size(), 2);
    EXPECT_EQ(m_messages.texts[1], QStringLiteral("启动录制失败！"));
    EXPECT_FALSE(m_record.FilterGraphRecord.Active());
    EXPECT_FALSE(m_record.Recording());

    // The frame records again afterwards.
    m_settings->Mcf = 0;
    EXPECT_EQ(m_record.StartRecording(QString::fromStdString(Path("after.mp4")), false), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_record.StopRecording();
    EXPECT_EQ(testmedia::ffprobe(Path("after.mp4"), "-show_streams")["streams"].size(), 1u);
}

TEST_F(RecordingRig, AStopBeforeTheFirstPictureLeavesNoFile) {
    StartPreview(1);
    // Hooked after StartPreview has waited for 10 composed pictures, so from here on no picture
    // reaches m_record.
    m_preview.SetOnSample(nullptr);  // no picture reaches the recording
    const std::string path = Path("empty.mp4");
    ASSERT_EQ(m_record.StartRecording(QString::fromStdString(path), false), 0);
    ASSERT_TRUE(std::filesystem::exists(path)) << "the file is made at the start";
    // -1 because nothing was written, and the file made at the start is removed.
    EXPECT_EQ(m_record.StopRecording(), -1);
    EXPECT_FALSE(std::filesystem::exists(path)) << "a file that nothing plays does not stay";
}

TEST_F(RecordingRig, MixLevelOfTheMicrophone) {
    sc::test::PulseTestServer server;
    m_settings->Mcf = 0;
    // With Mcf 0 there is no device, and 0.00001 is the level reported.
    EXPECT_DOUBLE_EQ(m_record.GetMixLevel(), 0.00001) << "no device";
    m_settings->Mcf = SineInput();
    ASSERT_GT(m_settings->Mcf, 0);
    // Asking for 0.5 stores 0.51 and sets the server's source to 51 percent. Asking for 1.0 stores
    // 1.01, but the source stays at 100 percent.
    EXPECT_EQ(m_record.SetMixLevel(0.5), S_OK);
    EXPECT_DOUBLE_EQ(m_record.MixLevel, 0.51);
    EXPECT_NEAR(m_record.GetMixLevel(), 0.51, 0.01);
    EXPECT_NEAR(server.sourceVolumePercent("test_sine"), 51, 1);
    EXPECT_EQ(m_record.SetMixLevel(1.0), S_OK);
    EXPECT_DOUBLE_EQ(m_record.MixLevel, 1.01);
    EXPECT_NEAR(server.sourceVolumePercent("test_sine"), 100, 1) << "no boost above full level";
}

TEST_F(RecordingRig, AStallOfThePicturesMovesNoPictureAgainstTheSound) {
    TSyntheticMicrophoneSetup setup;
    setup.marks = TSyncMarks::StartingNow();
    UseSyntheticMicrophone(setup);
    m_camera1.SetSyncMarks(setup.marks);
    m_slides.SetSyncMarks(setup.marks);
    StartPreview(4);
    const std::string path = Path("stall.mp4");
    // Once, some 5 s in and just after a mark, the composed pictures stop for 1.5 s (a program
    // held up) while the microphone's sound waits in its buffer. (Pictures frozen over a mark
    // would show no flash to measure.)
    std::atomic<bool> stalled{false};
    // Starts one mark length plus 1000000 (0.1 s) after the marks' epoch. The next line then steps
    // a whole mark interval at a time until the point is at least 50000000 (5 s) past now. The
    // stall therefore always begins just after a mark ends.
    int64_t stallAt = setup.marks.epoch + TSyncMarks::Length + 1'000'000;
    while (stallAt < ReferenceTimeNow() + 50'000'000) stallAt += TSyncMarks::Interval;
    // Replaces the hook StartPreview set. The one 1.5 s sleep blocks the thread that delivers
    // composed pictures, so none reach the session during the stall. stalled is atomic because the
    // test thread reads it afterwards.
    m_preview.SetOnSample([&](TSampleGrabberEx *g, IMediaSample *s, double t) {
        if (!stalled && ReferenceTimeNow() >= stallAt) {
            stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        m_record.FrameSample(g, s, t);
    });
    // Taken just before RecordFor starts the recording, so stallAt - started approximates the
    // stall's place in the file.
    const int64_t started = ReferenceTimeNow();
    const TRun run = RecordFor(path, true, 12);
    ASSERT_TRUE(run.result) << "the recording ends";
    EXPECT_TRUE(run.result->ok) << run.result->reason.toStdString() << " " << run.result->detail.toStdString();
    EXPECT_TRUE(run.stoppedOffTheGuiThread) << "the file is finished off the GUI thread";
    EXPECT_TRUE(stalled);
    // 1.5 s at 20 a second is 30 slots. At least 20 repeats leaves room for timing.
    EXPECT_GE(run.result->figures.videoRepeated, 20) << "the stall's pictures are filled in";

    std::string error;
    const std::optional<TSyncReading> reading = MeasureSync(path, error);
    ASSERT_TRUE(reading) << error;
    ASSERT_GE(reading->marks.size(), 4u) << "marks before and after the stall";
    // Without the reference clock every picture after the stall is 1.5 s late. With it, and
    // with the pictures composed while the encoder catches up on the stall's repeats kept, every
    // mark is in step, the first after the stall too.
    const double stallEnd = double(stallAt - started) / 1e7 + 1.5;
    bool markAfterStall = false;
    for (const TSyncReading::TMark &mark : reading->marks) {
        // A mark counts as after the stall when its sound lies within the first second after the
        // stall ends. That is the time when the encoder is still writing the repeats.
        markAfterStall = markAfterStall || (mark.sound > stallEnd && mark.sound < stallEnd + 1);
        EXPECT_LT(std::fabs(mark.offset), 0.1) << "mark at " << mark.sound << " s";
    }
    EXPECT_TRUE(markAfterStall) << "a mark while the encoder catches up is measured";
    // Both tracks must reach about 12 s, the planned stop, so neither the stall nor the catch-up
    // shortens one of them.
    EXPECT_NEAR(reading->videoSeconds, 12, 0.3);
    EXPECT_NEAR(reading->soundSeconds, 12, 0.3) << "the sound reaches the stop";
}

TEST_F(RecordingRig, AMicrophoneThatNeverDeliversLeavesThePicturesAndIsReported) {
    // A microphone whose graph runs but never hands over a sample.
    TSyntheticMicrophoneSetup setup;
    setup.fault = TMicrophoneFault::NeverDelivers;
    UseSyntheticMicrophone(setup);
    StartPreview(3);
    const std::string path = Path("nosound.mp4");
    const TRun run = RecordFor(path, true, 4);
    ASSERT_TRUE(run.result);
    // 4 s at 20 a second is 80. More than 40 shows the pictures did not wait for the sound.
    EXPECT_GT(run.result->figures.videoWritten, 40);
    EXPECT_EQ(run.result->figures.audioWritten, 0);
    EXPECT_TRUE(run.warnings.contains(QStringLiteral("麦克风没有声音输入，本次录制只有画面。")))
        << run.warnings.join("|").toStdString();
    const auto info = testmedia::ffprobe(path, "-show_streams");
    ASSERT_TRUE(info.contains("streams"));
    EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
    EXPECT_NEAR(Seconds(info["streams"][0], "duration"), 4, 0.5);
}

TEST_F(RecordingRig, AMicrophoneThatGoesAwayIsReportedAndTheRecordingGoesOn) {
    // The microphone reports that it is gone 2 s in. Its beeps keep it from being taken for a
    // silent microphone, which would raise a different warning.
    TSyntheticMicrophoneSetup setup;
    setup.fault = TMicrophoneFault::GoesAway;
    setup.goneAfterSeconds = 2;
    setup.marks = TSyncMarks::StartingNow();  // beeps: not a silent microphone
    UseSyntheticMicrophone(setup);
    StartPreview(3);
    const TRun run = RecordFor(Path("gone.mp4"), true, 6);
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.result->ok);
    // The microphone told its graph it went: the teacher hears which one, at once.
    EXPECT_TRUE(run.warnings.contains(QStringLiteral("麦克风“Synthetic Microphone”已断开，录制继续但没有声音。")))
        << run.warnings.join("|").toStdString();
    // lastVideoTime is in 100 ns units. About 6 s means the pictures ran to the planned stop.
    EXPECT_NEAR(double(run.result->figures.lastVideoTime) / 1e7, 6, 0.5) << "the pictures go on";
}

TEST_F(RecordingRig, AMicrophoneLostOnTheSoundServerIsNamedAndThePicturesGoOn) {
    const struct {
        const char *name;
        const char *file;
        std::function<void(sc::test::PulseTestServer &)> takeAway;
    } cases[] = {
        {"the input is removed", "removed.mp4",
         [](sc::test::PulseTestServer &server) { server.removeSource("test_sine"); }},
        {"the server quits", "server-quit.mp4", [](sc::test::PulseTestServer &server) { server.kill(); }},
    };
    // One preview serves both cases. Each case starts its own sound server, so the input number is
    // looked up again every time.
    StartPreview(3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sc::test::PulseTestServer server;
        m_settings->Mcf = SineInput();
        ASSERT_GT(m_settings->Mcf, 0);
        const std::string path = Path(c.file);
        // The loss happens 2 s into the 5 s recording, while RecordFor keeps the event loop
        // turning.
        const TRun run = RecordFor(path, true, 5, OnceAfter(std::chrono::seconds(2), [&] { c.takeAway(server); }));
        ASSERT_TRUE(run.result);
        EXPECT_TRUE(run.result->ok) << run.result->reason.toStdString();
        EXPECT_TRUE(run.warnings.contains(QStringLiteral("麦克风“Test Sine Microphone”已断开，录制继续但没有声音。")))
            << run.warnings.join("|").toStdString();
        // Only the named warning may appear, not the general one as well.
        EXPECT_FALSE(run.warnings.contains(QStringLiteral("麦克风已断开或停止工作，录制继续但没有声音。")))
            << "told once, by name";
        EXPECT_GT(run.result->figures.audioWritten, 0) << "the sound before the loss is kept";
        const auto info = testmedia::ffprobe(path, "-count_frames -show_streams");
        ASSERT_TRUE(info.contains("streams"));
        ASSERT_EQ(info["streams"].size(), 2u);
        EXPECT_NEAR(Seconds(info["streams"][0], "duration"), 5, 0.5) << "the pictures go on to the stop";
        EXPECT_EQ(info["streams"][0]["nb_read_frames"], std::to_string(run.result->figures.videoWritten));
        // The server hands its sound over in bursts: what it still held when the input went is
        // gone with it. What it handed over is in the file.
        const double soundWritten = double(run.result->figures.lastAudioTime) / 1e7;
        EXPECT_LE(soundWritten, 2.5);
        EXPECT_NEAR(Seconds(info["streams"][1], "duration"), soundWritten, 0.1);
    }
}

// Posts the abort from a thread other than the GUI thread, then joins it. An ASSERT inside the
// lambda only ends the lambda. The session must end the recording by itself, keep the file, and
// put the HRESULT in hex in the detail.
TEST_F(RecordingRig, AFilterThatStopsWithAnErrorEndsTheRecordingAndKeepsTheFile) {
    StartPreview(3);
    const std::string path = Path("aborted.mp4");
    const TRun run = RecordFor(
        path, false, 10, OnceAfter(std::chrono::seconds(2), [&] {
            // What an encoder or writer filter posts when it cannot go on.
            ComPtr<IMediaEventSink> sink;
            ASSERT_EQ(m_record.FilterGraphRecord.GraphBuilder()->QueryInterface(IID_IMediaEventSink, sink.PutVoid()),
                      S_OK);
            std::thread streaming([&] { sink->Notify(EC_ERRORABORT, E_OUTOFMEMORY, 0); });
            streaming.join();
        }));
    ASSERT_TRUE(run.result);
    EXPECT_FALSE(run.result->ok);
    EXPECT_TRUE(run.result->fileKept);
    EXPECT_EQ(run.failures, QStringList{QStringLiteral("录制出错，录制已停止，已录制的内容已保存。")});
    EXPECT_NE(run.result->detail.indexOf(QStringLiteral("8007000e")), -1) << run.result->detail.toStdString();
    // Stopped well before the planned 10 s, about where the error was posted 2 s in.
    EXPECT_LT(double(run.result->figures.lastVideoTime) / 1e7, 5) << "it ended at the error, not at the planned stop";
    const auto info = testmedia::ffprobe(path, "-show_streams");
    ASSERT_TRUE(info.contains("streams"));
    // About 2 s of pictures were written before the error, and they play.
    EXPECT_NEAR(Seconds(info["streams"][0], "duration"), 2, 0.6);
}

TEST_F(RecordingRig, AnEncoderThatCannotGoOnEndsTheRecordingAndKeepsTheFile) {
    StartPreview(3);
    const std::string path = Path("encoder-failed.mp4");
    bool handed = false;
    const TRun run = RecordFor(
        path, false, 10, OnceAfter(std::chrono::seconds(2), [&] {
            handed = true;
            // A picture of another size reaches the H.264 encoder, as from a source that changed
            // its format mid-stream, in a buffer of the encoder's own input.
            ComPtr<IPin> input;
            ASSERT_EQ(FindPin(m_record.H264EncodeFilter.GetFilter().Get(), PINDIR_INPUT, 0, input.Put()), S_OK);
            ComPtr<IMemInputPin> memory;
            ASSERT_EQ(input.As(&memory), S_OK);
            ComPtr<IMemAllocator> allocator;
            ASSERT_EQ(memory->GetAllocator(allocator.Put()), S_OK);
            ComPtr<IMediaSample> sample;
            ASSERT_EQ(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
            const AM_MEDIA_TYPE smaller =
                MakeVideoType(MEDIASUBTYPE_YUY2, 320, 240, 16, UNITS / 20, MakeFourCC('Y', 'U', 'Y', '2'));
            sample->SetMediaType(&smaller);
            sample->SetActualDataLength(320 * 240 * 2);
            EXPECT_EQ(memory->Receive(sample.Get()), VFW_E_CHANGING_FORMAT);
        }));
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(handed);
    EXPECT_FALSE(run.result->ok);
    EXPECT_TRUE(run.result->fileKept);
    EXPECT_EQ(run.failures, QStringList{QStringLiteral("录制出错，录制已停止，已录制的内容已保存。")});
    // The detail must carry the error code in hex, the same way the aborted-filter test checks it.
    EXPECT_NE(run.result->detail.indexOf(QStringLiteral("80040219")), -1) << run.result->detail.toStdString();
    EXPECT_LT(double(run.result->figures.lastVideoTime) / 1e7, 5) << "it ended at the error, not at the planned stop";
    const auto info = testmedia::ffprobe(path, "-count_frames -show_streams");
    ASSERT_TRUE(info.contains("streams")) << "what was written plays";
    EXPECT_NEAR(Seconds(info["streams"][0], "duration"), 2, 0.6);
    // Every picture written before the failure decodes from the file.
    EXPECT_EQ(info["streams"][0]["nb_read_frames"], std::to_string(run.result->figures.videoWritten));
}

TEST_F(RecordingRig, ASilentMicrophoneIsReportedWithinTheFirstSeconds) {
    sc::test::PulseTestServer server;
    // A server source that yields almost no sound. The warning must come within 1.5 s after
    // SilentSeconds.
    m_settings->Mcf = Input("test_quiet");
    ASSERT_GT(m_settings->Mcf, 0);
    StartPreview(3);
    const TRun run = RecordFor(Path("quiet.mp4"), true, TRecordingSession::SilentSeconds + 1.5);
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(run.warnings.contains(QStringLiteral("麦克风声音很小或已静音，请检查麦克风。")))
        << run.warnings.join("|").toStdString();
}

TEST_F(RecordingRig, AFullFileSystemEndsTheRecordingAndKeepsWhatWasWritten) {
    // A 40 KiB file system where one can be mounted; else a 40 KiB limit on file size. Either
    // way the writer's writes really fail (the synthetic lesson takes some 3 KiB a second).
    const std::filesystem::path small = m_settingsFolder / "small";
    std::filesystem::create_directories(small);
    // Mounting tmpfs needs privileges, so its failure is expected, not fatal. The fallback below
    // uses a file size limit instead.
    const bool mounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=40k") == 0;
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Undoes the mount and the limit even when an ASSERT leaves the test early.
    auto restore = qScopeGuard([&] {
        if (mounted) umount2(small.c_str(), MNT_DETACH);
        setrlimit(RLIMIT_FSIZE, &saved);
    });
    if (!mounted) {
        // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending
        // the process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // 40 << 10 = 40960 bytes. At about 3 KiB a second the 40 s recording would need some 120
        // KiB, so the writes fail after roughly 13 s.
        limit.rlim_cur = 40 << 10;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // With 0 the free-space watch never stops the recording first, so only the writer's failed
    // writes end it.
    m_record.DiskStopBytes = 0;  // the writer, not the watch, meets the full disk
    StartPreview(1);
    const std::string path = (small / "lesson.mp4").string();
    const TRun run = RecordFor(path, false, 40);
    ASSERT_TRUE(run.result) << "the recording ends by itself";
    EXPECT_FALSE(run.result->ok) << (mounted ? "on a small file system, " : "with a file size limit, ")
                                 << run.result->figures.videoWritten << " pictures written";
    EXPECT_EQ(run.result->reason, QStringLiteral("磁盘空间不足，录制已停止，已录制的内容已保存。"))
        << run.result->detail.toStdString();
    EXPECT_TRUE(run.failures.contains(run.result->reason));
    EXPECT_TRUE(run.result->fileKept);
    // The guard is dismissed, and the limit is restored at once, before ffprobe runs. ffprobe is a
    // child process and would inherit the limit. The unmount then happens at the end of the test.
    restore.dismiss();
    setrlimit(RLIMIT_FSIZE, &saved);
    const auto info = testmedia::ffprobe(path, "-count_frames -show_streams");
    ASSERT_TRUE(info.contains("streams")) << "the file plays";
    const int frames = std::stoi(info["streams"][0]["nb_read_frames"].get<std::string>());
    EXPECT_GT(frames, 0);
    // What the writer accepted up to the failure is in the file, less at most its last 2 s.
    EXPECT_GE(frames, run.result->figures.videoWritten - 40)
        << "the file plays to within 2 s of the moment the space ran out";
    if (mounted) umount2(small.c_str(), MNT_DETACH);
}

TEST_F(RecordingRig, TheRecordingFolderRunningOutOfSpaceStopsTheRecording) {
    StartPreview(3);
    // Thresholds above what the folder has: the teacher is warned before the start would be
    // refused, and a recording that falls below the stop threshold ends and keeps its file.
    const TRun warned = [&] {
        // No folder has this much free space, so the warning comes right after the start while the
        // recording still succeeds. The threshold also stays set for the rest of the test.
        m_record.DiskWarningBytes = std::numeric_limits<int64_t>::max();
        return RecordFor(Path("warned.mp4"), false, 1.5);
    }();
    ASSERT_TRUE(warned.result);
    EXPECT_TRUE(warned.result->ok);
    EXPECT_TRUE(warned.warnings.contains(QStringLiteral("录制文件夹所在磁盘空间不足，请尽快结束录制。")));

    const TRun stopped = RecordFor(Path("stopped.mp4"), false, 30, [&] {
        // Once more than 20 pictures are written (about 1 s), the stop threshold is raised above
        // any free space, and the recording must end with the disk message and keep its file.
        if (m_record.Figures().videoWritten > 20) m_record.DiskStopBytes = std::numeric_limits<int64_t>::max();
    });
    ASSERT_TRUE(stopped.result);
    EXPECT_FALSE(stopped.result->ok);
    EXPECT_EQ(stopped.result->reason, QStringLiteral("磁盘空间不足，录制已停止，已录制的内容已保存。"));
    EXPECT_TRUE(stopped.result->fileKept);
    EXPECT_GE(testmedia::ffprobe(Path("stopped.mp4"), "-show_streams")["streams"].size(), 1u);

    // DiskStopBytes is still at its maximum, so a new start is refused with a message box.
    EXPECT_EQ(m_record.StartRecording(QString::fromStdString(Path("refused.mp4")), false), -1) << "no room to start";
    EXPECT_TRUE(m_messages.texts.contains(QStringLiteral("磁盘空间不足，无法开始录制！")));
}
