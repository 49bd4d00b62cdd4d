// A long recording of the working screen: the teacher's test camera recorded with a beeping
// synthetic microphone while an imported presentation pages every 10 s. Resident memory from
// minute 2 to the end, the pictures dropped, picture against sound at the end (the camera's
// pictures and the microphone mark the same instants) and the GUI's longest stall.
//
//     bench_soak [minutes]     (30 when not given)

#include "SyncMarks.h"
#include "SyncMeasure.h"
#include "SyntheticMicrophone.h"
#include "WaitUntil.h"

#include "studiocast/ApplicationWindows.h"
#include "studiocast/MainFrm.h"

#include "app/DataModule.h"
#include "app/SettingIni.h"
#include "compat/dshow/Devices.h"
#include "compat/dshow/Uuids.h"
#include "capture/VolumeForm.h"
#include "compat/dshow/v4l2/TestCameras.h"
#include "platform/login/Teacher.h"
#include "presentation/PresentationSource.h"
#include "recording/FrameRecords.h"
#include "tests/support/CaughtMessageBoxes.h"
#include "tests/support/PresentationDecks.h"
#include "tests/support/PulseTestServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// One page turn every 10 s: the paging timer gets 10 × 1000 = 10000 ms, so a 30-minute run turns
// about 170 pages after the first 2 s of preview.
constexpr int kPageEverySeconds = 10;
// The deck has this many numbered slides, and the paging lambda turns back at either end: 1 → 8 →
// 1.
constexpr int kSlides = 8;
// Memory is first read after this many minutes of recording, so growth during start-up is not
// counted; main keeps at least one minute after it.
constexpr int kMemoryFromMinute = 2;

// VmRSS in /proc/self/status is in kB: "VmRSS:   204800 kB" gives the field 204800, and 204800 /
// 1024 = 200 MiB. Returns 0 when the file cannot be read or has no such line.
double ResidentMiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    return 0;
}

int SyntheticMicrophoneNumber() {
    TSysDevEnum inputs(CLSID_AudioInputDeviceCategory);
    for (int i = 0; i < inputs.CountFilters(); ++i)
        if (inputs.FriendlyName(i) == SyntheticMicrophoneName) return i + 1;
    return 0;
}

// Prints the reason and the texts of any caught message boxes; returns 1 so that main can return
// it directly.
int Fail(const char *what, const sc::test::CaughtMessageBoxes &boxes) {
    std::fprintf(stderr, "bench_soak: %s %s\n", what, qPrintable(boxes.texts.join(u' ')));
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    // At least 3 minutes, so that at least one minute follows kMemoryFromMinute: "1", or text atoi
    // reads as 0, both give 3.
    const int minutes = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv(sc::v4l2::kTestCamerasVariable, "1");
    const TSyncMarks marks = TSyncMarks::StartingNow();
    // The cameras and the microphone get the same marks epoch through the environment before the
    // application starts, so both mark the same instants in the recording.
    qputenv(sc::v4l2::kTestCameraMarksVariable, QByteArray::number(qlonglong(marks.epoch)));
    TSyntheticMicrophoneSetup microphone;
    microphone.marks = marks;
    // Registered before the window exists, so the input is among the devices
    // SyntheticMicrophoneNumber lists later.
    AddSyntheticMicrophone(microphone);
    sc::test::PulseTestServer sound;  // the level meter's sound server
    QApplication app(argc, argv);
    sc::test::CaughtMessageBoxes boxes;

    QTemporaryDir work;
    const QString profile = work.filePath(QStringLiteral("profile"));
    const QString flat = work.filePath(QStringLiteral("lesson.fodp"));
    // The deck is written as flat ODP, then converted to pptx in its own folder with a separate
    // profile in the work folder.
    WriteFlatOdp(flat, NumberedDeck(kSlides));
    const QString deck = ConvertDeck(flat, QStringLiteral("pptx"), work.filePath(QStringLiteral("decks")), profile);

    QTemporaryDir appFolder, lockFolder;
    auto dataModule = std::make_unique<TRDM>(appFolder.path() + u'/', lockFolder.path());
    TSettingIni &settings = dataModule->Settings();
    settings.Is4B3 = false;
    settings.VideoQuality = 2;  // 16:9 超清: 1280 x 720
    TTeacher teacher;
    TMainWindowParts parts = ProgramParts(settings);
    TPresentation *presentation = nullptr;
    // Wraps the program's own factory: the source it makes is returned unchanged, and a raw
    // pointer is kept when it is a TPresentation. The pointer is only valid while the window owns
    // the source.
    parts.makePresentation = [&, make = parts.makePresentation](TMainWindowHost &host, QWidget *parent) {
        std::unique_ptr<TPresentationSource> made = make(host, parent);
        presentation = dynamic_cast<TPresentation *>(made.get());
        return made;
    };
    auto window = std::make_unique<TMainFrm>(*dataModule, teacher, parts);
    window->show();
    // The first start chooses the cameras; the recording takes the beeping microphone before the
    // sources open.
    WaitUntil([] { return false; }, 300);
    // Chosen after the first 300 ms but before the sources finish opening, so the recording's
    // microphone is the synthetic one.
    settings.Mcf = SyntheticMicrophoneNumber();
    if (settings.Mcf == 0) return Fail("no synthetic microphone", boxes);
    if (!WaitUntil([&] { return !window->Busy() && window->Session().Preview().PreviewActive(); }, 60000))
        return Fail("the sources did not open:", boxes);
    // The synthetic microphone has no input level of its own to start from.
    window->VolumeForm->SetVolume(100);

    bool imported = false;
    // imported takes the signal's argument, so a failed import leaves it false and the wait runs
    // to its 300 s limit.
    QObject::connect(presentation, &TPresentation::ImportFinished, [&](bool opened) { imported = opened; });
    presentation->ImportFile(deck);
    if (!WaitUntil([&] { return imported; }, 300000)) return Fail("the lesson was not imported:", boxes);
    // The camera with the marks is the selected source, and the presentation pages alongside.
    window->SelectSource(SourceId::Camera1);

    // The longest gap between two ticks of a 2 ms timer, less the 2 ms it waits by itself.
    QElapsedTimer sinceTick;
    qint64 longestStallMs = 0;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { longestStallMs = std::max(longestStallMs, sinceTick.restart() - 2); });
    // Pages down to the last slide and back up, one page every 10 s.
    int page = 1, step = 1, pagings = 0;
    QTimer paging;
    QObject::connect(&paging, &QTimer::timeout, [&] {
        // The step flips before a turn would leave 1..kSlides: at page 8 with step +1, 9 > 8 makes
        // step −1, so the next turn is PageUp to 7.
        if (page + step < 1 || page + step > kSlides) step = -step;
        page += step;
        presentation->HandlePageKey(step > 0 ? Qt::Key_PageDown : Qt::Key_PageUp);
        ++pagings;
    });

    WaitUntil([] { return false; }, 2000);  // the first pictures reach the preview
    window->FrameRecord1->btnStart->click();
    if (!window->IsRecording()) return Fail("the recording did not start:", boxes);
    // Read right after the start, then used after the window is gone to measure the file and to
    // remove it.
    const QString video = settings.RecordDir + window->Recorder().RecordFileName();
    sinceTick.start();
    watch.start(2);
    // The stall watch and the paging start only after the click on start, so the start itself is
    // not counted.
    paging.start(kPageEverySeconds * 1000);
    WaitUntil([] { return false; }, qint64(kMemoryFromMinute) * 60000);
    const double residentAtStart = ResidentMiB();
    QElapsedTimer measured;
    measured.start();
    WaitUntil([] { return false; }, qint64(minutes - kMemoryFromMinute) * 60000);
    const double residentAtEnd = ResidentMiB();
    // Hours over which growth is measured: for 30 minutes, 28 × 60000 ms / 3.6e6 ≈ 0.467 h, so 4
    // MiB of growth reports about 8.6 MiB per hour.
    const double measuredHours = double(measured.elapsed()) / 3.6e6;
    paging.stop();
    // Both stop before the click on stop, so saving does not count as a stall.
    watch.stop();
    window->FrameRecord1->btnStop->click();
    // Saving may take up to 10 minutes before the run counts as failed.
    if (!WaitUntil([&] { return !window->Recorder().Saving(); }, 600000)) return Fail("the file was not saved", boxes);
    // Figures are read while the window and its session still exist.
    const TRecordFigures figures = window->Session().Recording().Figures();
    window->CloseSources();
    window.reset();
    dataModule.reset();

    std::string error;
    const std::optional<TSyncReading> reading = MeasureSync(video.toStdString(), error);
    if (!reading || reading->marks.empty()) {
        std::fprintf(stderr, "bench_soak: no sync marks in %s: %s\n", qPrintable(video), error.c_str());
        return 1;
    }
    // The last mark's offset is in seconds; its absolute value in milliseconds is what the goal
    // compares.
    const double endOffsetMs = std::fabs(reading->marks.back().offset) * 1000;
    const int64_t composed = figures.videoWritten + figures.videoDropped;
    // With no pictures composed, 100 % is reported so the goal fails: 27000 written and 27 dropped
    // give 0.0999 %.
    const double droppedPercent = composed > 0 ? 100.0 * double(figures.videoDropped) / double(composed) : 100;
    std::printf(
        "recorded %d min: %lld pictures written, %lld dropped, %lld repeated; %zu marks; %d pages turned; "
        "resident %.1f MiB at minute %d, %.1f MiB at the end\n",
        minutes, static_cast<long long>(figures.videoWritten), static_cast<long long>(figures.videoDropped),
        static_cast<long long>(figures.videoRepeated), reading->marks.size(), pagings, residentAtStart,
        kMemoryFromMinute, residentAtEnd);
    std::printf("BENCH soak_%dmin_rss_growth_mib_per_hour %.2f <= 8\n", minutes,
                (residentAtEnd - residentAtStart) / measuredHours);
    std::printf("BENCH soak_%dmin_frames_dropped_percent %.3f <= 0.1\n", minutes, droppedPercent);
    std::printf("BENCH soak_%dmin_av_offset_at_end_ms %.1f <= 40\n", minutes, endOffsetMs);
    std::printf("BENCH soak_%dmin_gui_longest_stall_ms %lld <= 50\n", minutes, static_cast<long long>(longestStallMs));
    // The video and its picture are removed only on success; every failure return leaves them for
    // inspection.
    QFile::remove(video);
    QFile::remove(video + QStringLiteral(".jpg"));
    return 0;
}
