// studiocast-record: records a lesson without any window, through the same preview and
// recording graphs as the program, from synthetic sources (two moving camera pictures, a
// slide show, a pen board) and optionally a microphone. The last line of its output gives the
// figures of the run.

#include "SyntheticMicrophone.h"
#include "SyntheticSources.h"

#include "HeadlessLesson.h"

#include "app/MessageBox.h"
#include "app/SettingIni.h"
#include "compat/dshow/Uuids.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Printed to stderr on any argument error, and the program then exits with status 2.
const char *Usage = R"(Usage: studiocast-record --seconds N --size WxH --layout 1-6 [--mic [NAME]]
                         [--sync-marks] [--synthetic-mic MODE] [--mic-ppm P] --out FILE.mp4

Records N seconds of a synthetic lesson composed at W x H in a layout mode:
  1 camera 1, 2 camera 2, 3 presentation, 4 presentation with camera 1 inset,
  5 camera 2 with camera 1 inset, 6 pen board.
  --mic [NAME]         record sound from the first sound input whose name contains NAME
                       (the first input without NAME)
  --sync-marks         every 2 s the pictures flash black and the synthetic microphone beeps
                       for 200 ms at the same instant (measure with studiocast-avsync)
  --synthetic-mic MODE record the synthetic microphone: beeps (with --sync-marks, else quiet),
                       "never" (never delivers) or "gone:S" (goes away after S seconds)
  --mic-ppm P          the synthetic microphone's clock runs P ppm fast (negative: slow)
  --disk-stop-mib M    stop when the recording folder has less than M MiB free (default 16;
                       0: only a failing write stops the recording)
The last line gives: frames composed, frames encoded, frames repeated, frames dropped, video
and audio seconds written, CPU seconds, wall seconds. Exit status: 0 recorded; 1 recording
failed (the file keeps what was written); 2 usage error; 3 recorded, but with a problem the
teacher was told of (no sound, a microphone gone or silent, little disk space).
)";

// The parsed command line. The zero and empty defaults fail the final check in ParseArguments
// unless the option was given.
struct TOptions {
    double seconds = 0;
    int width = 0, height = 0, layout = 0;
    bool mic = false;
    std::string micName;
    bool syncMarks = false;
    bool syntheticMic = false;
    // Holds the fault, clockPpm and goneAfterSeconds taken from --synthetic-mic and --mic-ppm;
    // main adds the marks.
    TSyntheticMicrophoneSetup micSetup;
    // A value of -1 means the option was not given, so the recording session keeps its own disk
    // limit.
    double diskStopMiB = -1;
    std::string out;
};

// Returns nullopt for an unknown option, an option missing its value, a bad --synthetic-mic mode
// or --size, or a failed final check. If an option is repeated, the later value overwrites the
// earlier one.
std::optional<TOptions> ParseArguments(int argc, char **argv) {
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A following argument counts as a value unless it starts with "--". So --mic-ppm -20
        // reads -20, while --mic followed by --out leaves micName empty.
        const bool hasValue = i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0;
        if (arg == "--mic") {
            options.mic = true;
            if (hasValue) options.micName = argv[++i];
        } else if (arg == "--sync-marks") {
            // Sync marks also turn on the synthetic microphone.
            options.syncMarks = true;
            options.syntheticMic = true;
        } else if (!hasValue) {
            return std::nullopt;
        } else if (arg == "--synthetic-mic") {
            options.syntheticMic = true;
            const std::string mode = argv[++i];
            if (mode == "never") {
                options.micSetup.fault = TMicrophoneFault::NeverDelivers;
            } else if (mode.rfind("gone:", 0) == 0) {
                options.micSetup.fault = TMicrophoneFault::GoesAway;
                // atof reads the seconds after "gone:", so "gone:2.5" gives 2.5, and text that is
                // not a number gives 0.
                options.micSetup.goneAfterSeconds = std::atof(mode.c_str() + 5);
            } else if (mode != "beep") {
                return std::nullopt;
            }
        } else if (arg == "--disk-stop-mib") {
            options.diskStopMiB = std::atof(argv[++i]);
        } else if (arg == "--mic-ppm") {
            options.micSetup.clockPpm = std::atof(argv[++i]);
        } else if (arg == "--seconds") {
            options.seconds = std::atof(argv[++i]);
        } else if (arg == "--size") {
            // --size 1280x720 sets both values; anything sscanf cannot read as two integers is an
            // error.
            if (std::sscanf(argv[++i], "%dx%d", &options.width, &options.height) != 2) return std::nullopt;
        } else if (arg == "--layout") {
            options.layout = std::atoi(argv[++i]);
        } else if (arg == "--out") {
            options.out = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    // The width must be even and both sides at least 16; the height may be odd.
    const bool valid = options.seconds > 0 && options.width >= 16 && options.height >= 16 && options.width % 2 == 0 &&
                       options.layout >= 1 && options.layout <= 6 && !options.out.empty();
    if (!valid) return std::nullopt;
    return options;
}

// Number (from 1) of the first sound input whose name contains `name`, 0 when there is none.
int FindMicrophone(const std::string &name) {
    // Walks the sound inputs in order. An empty name matches the first input, and a match on
    // either the friendly name or the display name counts.
    TSysDevEnum inputs(CLSID_AudioInputDeviceCategory);
    for (int i = 0; i < inputs.CountFilters(); ++i)
        if (name.empty() || inputs.FriendlyName(i).find(name) != std::string::npos ||
            inputs.DisplayName(i).find(name) != std::string::npos)
            return i + 1;
    return 0;
}

// User plus system CPU time of this process, in seconds. The microsecond parts are added before
// dividing, so 0.7 s plus 0.6 s gives 1.3.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Set by the signal handlers and read by the warm-up loop and the poll timer.
std::atomic<bool> Interrupted{false};

}  // namespace

// Builds the lesson, waits for composed pictures, records for the requested time while the Qt loop
// runs, then prints the figures line. The figures are printed whenever the run gets past choosing
// the microphone, including after a failure.
int main(int argc, char **argv) {
    const auto wallStart = std::chrono::steady_clock::now();
    const std::optional<TOptions> options = ParseArguments(argc, argv);
    if (!options) {
        std::fputs(Usage, stderr);
        return 2;
    }
    // Qt runs without a display unless the caller has chosen a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Messages meant for a dialog go to stderr instead.
    SetMessageBoxPresenter([](const QString &text, const QString &) {
        std::fprintf(stderr, "studiocast-record: %s\n", text.toLocal8Bit().constData());
    });
    // Ctrl-C or a termination request only sets the flag. The run then stops as if the time were
    // up, or exits before recording if recording has not begun.
    std::signal(SIGINT, [](int) { Interrupted = true; });
    std::signal(SIGTERM, [](int) { Interrupted = true; });

    // Settings live in an ini file in the temporary folder and are overridden here with the
    // requested size.
    TSettingIni settings(QDir::temp().filePath("studiocast-record.ini"), QDir::tempPath() + "/");
    settings.VideoWidth = options->width;
    settings.VideoHeight = options->height;
    // The same marks go to the microphone and to every source, so the black flashes and the beeps
    // share one time base.
    const TSyncMarks marks = options->syncMarks ? TSyncMarks::StartingNow() : TSyncMarks();
    if (marks.enabled) {
        std::printf("sync marks every %.0f s from reference time %lld\n", double(TSyncMarks::Interval) / 1e7,
                    static_cast<long long>(marks.epoch));
        std::fflush(stdout);
    }
    if (options->syntheticMic) {
        TSyntheticMicrophoneSetup setup = options->micSetup;
        setup.marks = marks;
        AddSyntheticMicrophone(setup);
        // The synthetic microphone is found by name like any other input, and --mic is then
        // ignored.
        settings.Mcf = FindMicrophone(SyntheticMicrophoneName);
    } else if (options->mic) {
        settings.Mcf = FindMicrophone(options->micName);
        // Only a missing real microphone stops the run, with status 1.
        if (settings.Mcf == 0) {
            std::fprintf(stderr, "studiocast-record: no sound input %s\n",
                         options->micName.empty() ? "at all" : ("named " + options->micName).c_str());
            return 1;
        }
    }
    const int fps = settings.VideoFramesPerSec;
    // The cameras are 640 x 480 whatever --size says. Seed 3 shifts camera 2's bars by three so
    // the two pictures differ.
    TSyntheticSource camera1("Camera1", TSyntheticKind::Camera, 640, 480, fps, 0);
    TSyntheticSource camera2("Camera2", TSyntheticKind::Camera, 640, 480, fps, 3);
    // The slides and the board are made at the output size.
    TSyntheticSource slides("Presentation", TSyntheticKind::Slide, options->width, options->height, fps, 0);
    TSyntheticSource board("PenBoard", TSyntheticKind::Drawing, options->width, options->height, fps, 0);
    // The marks are set while the sources are still stopped.
    for (TSyntheticSource *source : {&camera1, &camera2, &slides, &board}) source->SetSyncMarks(marks);
    TSyntheticCamera cameraView1(camera1), cameraView2(camera2);
    TSyntheticPanel slidePanel(slides), boardPanel(board);
    THeadlessLessonView view;
    TLessonSession lesson(settings, {cameraView1, cameraView2, slidePanel, boardPanel}, view);
    TPreviewPipeline &preview = lesson.Preview();
    TRecordingSession &record = lesson.Recording();
    // Counts the preview's requests for recovery: a synthetic source never pauses by itself.
    std::atomic<int> stalls{0};
    QObject::connect(&preview, &TPreviewPipeline::SourceStalled, [&stalls] { ++stalls; });
    // Converts MiB to bytes: 16 gives 16 * 1,048,576 = 16,777,216, and 0 is passed on as 0.
    if (options->diskStopMiB >= 0) record.DiskStopBytes = int64_t(options->diskStopMiB * (1 << 20));
    const bool withSound = options->mic || options->syntheticMic;
    bool warned = false;
    std::optional<TRecordingResult> ended;
    QObject::connect(&record, &TRecordingSession::RecordingFailed, &app, [](const QString &reason) {
        std::fprintf(stderr, "studiocast-record: %s\n", reason.toLocal8Bit().constData());
    });
    // Any warning turns an otherwise good run into exit status 3.
    QObject::connect(&record, &TRecordingSession::RecordingWarning, &app, [&warned](const QString &text) {
        warned = true;
        std::fprintf(stderr, "studiocast-record: %s\n", text.toLocal8Bit().constData());
    });
    // Both counters are incremented in the sample callback and read by this thread, so they are
    // atomic.
    std::atomic<int64_t> composed{0};
    std::atomic<int64_t> previewFrames{0};
    int result = 0;
    try {
        // The order is fixed: the sources open, the layout is chosen, the preview must be running,
        // and only then is the lesson attached and the sample callback set.
        if (!lesson.OpenSources()) throw std::runtime_error("the sources did not open");
        lesson.SelectSource(SourceId(options->layout));
        if (!preview.PreviewActive()) throw std::runtime_error("the preview graph did not run");
        lesson.AttachToPreview();
        // Counts the composed pictures on their way into the recording.
        preview.SetOnSample([&](TSampleGrabberEx *g, IMediaSample *s, double t) {
            ++previewFrames;
            if (record.Recording()) ++composed;
            record.FrameSample(g, s, t);
        });
        // The switcher shows black for an input until its first picture: let every source's
        // pictures reach the composed output before the recording starts.
        const auto warmUpEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits for ten composed pictures or at most 10 s; running out of time does not fail the
        // run.
        while (previewFrames < 10 && !Interrupted && std::chrono::steady_clock::now() < warmUpEnd)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const QString out = QString::fromStdString(options->out);
        // Creates the output's folder first; mkpath on a folder that already exists does nothing.
        QDir().mkpath(QFileInfo(out).absolutePath());
        if (Interrupted) {
            std::fputs("studiocast-record: interrupted before the recording began, no file is made\n", stderr);
            result = 1;
        } else if (lesson.StartRecording(out, withSound) != 0) {
            result = 1;
        } else {
            // The stop returns at once; the loop runs on until the file is final.
            QTimer poll;
            const auto recordStart = std::chrono::steady_clock::now();
            // Checked every 10 ms. The timer is stopped before StopRecordingAsync, so that call is
            // made only once.
            QObject::connect(&poll, &QTimer::timeout, [&] {
                const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - recordStart;
                if (Interrupted || elapsed.count() >= options->seconds) {
                    poll.stop();
                    record.StopRecordingAsync();
                }
            });
            // Only the Stopped signal ends the event loop, and its result is kept to decide the
            // exit status.
            QObject::connect(&record, &TRecordingSession::Stopped, &app, [&](const TRecordingResult &stopped) {
                ended = stopped;
                app.quit();
            });
            poll.start(10);
            app.exec();
            // No result, or a failed one, gives status 1, and the message says whether a partial
            // file was kept.
            if (!ended || !ended->ok) {
                result = 1;
                if (ended && ended->fileKept)
                    std::fprintf(stderr, "studiocast-record: the file keeps what was recorded: %s\n",
                                 ended->path.toLocal8Bit().constData());
                else if (ended)
                    std::fprintf(stderr, "studiocast-record: no picture was recorded, no file is left: %s\n",
                                 ended->path.toLocal8Bit().constData());
            } else if (warned) {
                result = 3;
            }
        }
    } catch (const std::exception &error) {
        // Any std::exception from the steps above gives status 1; the sources are still closed
        // below.
        std::fprintf(stderr, "studiocast-record: %s\n", error.what());
        result = 1;
    }
    // Reached on every path after the try, so the sources are always closed.
    lesson.CloseSources();
    if (stalls) std::fprintf(stderr, "studiocast-record: %d source stalls reported\n", stalls.load());

    // The figures are read after the sources close. Their times are in 100 ns units and are
    // divided by 1e7 to give seconds.
    const TRecordFigures figures = record.Figures();
    const int64_t encoded = figures.videoWritten;
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
    std::printf(
        "frames composed %lld, frames encoded %lld, frames repeated %lld, frames dropped %lld, "
        "video seconds %.3f, audio seconds %.3f, CPU seconds %.3f, wall seconds %.3f\n",
        static_cast<long long>(composed.load()), static_cast<long long>(encoded),
        static_cast<long long>(figures.videoRepeated), static_cast<long long>(figures.videoDropped),
        double(figures.lastVideoTime) / 1e7, double(figures.lastAudioTime) / 1e7, CpuSeconds(), wall.count());
    return result;
}
