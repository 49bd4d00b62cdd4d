// Starts and stops 100 recordings while the preview composes synthetic sources, and reports
// how much the process grew between the 10th and the 100th (the first ones warm up the
// allocators, codecs and threads), and how many files came out unplayable.
#include "HeadlessLesson.h"

#include "app/MessageBox.h"
#include "app/SettingIni.h"

#include <QApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Each take records for 300 ms, and the resident size is first sampled after cycle kWarmUpCycles,
// so the growth figure covers the last kCycles - kWarmUpCycles = 90 cycles, the count the printed
// name carries.
constexpr int kCycles = 100;
constexpr int kWarmUpCycles = 10;
constexpr double kGrowthGoalMiB = 8.0;

// Reads the VmRSS line, which the kernel gives in kB: "VmRSS:   204800 kB" leaves "   204800 kB",
// which stod reads as 204800 before the unit, so 200 MiB. It returns -1 if no such line is found.
double ResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// ffprobe decodes the first video stream and prints how many frames it read. A failed popen, no
// output or zero frames (a missing or broken file) all count as unplayable.
bool Playable(const std::string &path) {
    const std::string command =
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=nb_read_frames -of csv=p=0 '" +
        path + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char text[64] = {};
    const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
    pclose(pipe);
    return read && std::atoi(text) >= 1;
}

}  // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const auto folder = std::filesystem::temp_directory_path() / ("bench_record_cycles-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    TSettingIni settings(QString::fromStdString((folder / "Setting.ini").string()),
                         QString::fromStdString(folder.string()) + "/");
    settings.VideoWidth = 640;
    settings.VideoHeight = 480;
    // Message boxes are counted rather than shown, and each one counts as a failure in the last
    // figure.
    int messages = 0;
    SetMessageBoxPresenter([&](const QString &, const QString &) { ++messages; });

    TSyntheticSource camera1{"Camera1", TSyntheticKind::Camera, 320, 240, 20, 0};
    TSyntheticSource camera2{"Camera2", TSyntheticKind::Camera, 320, 240, 20, 3};
    TSyntheticSource slides{"Presentation", TSyntheticKind::Slide, 640, 480, 20, 0};
    TSyntheticSource board{"PenBoard", TSyntheticKind::Drawing, 640, 480, 20, 0};
    TSyntheticCamera cameraView1(camera1), cameraView2(camera2);
    TSyntheticPanel slidePanel(slides), boardPanel(board);
    THeadlessLessonView view;
    TLessonSession lesson(settings, {cameraView1, cameraView2, slidePanel, boardPanel}, view);
    // Recording needs open sources and a running preview; without them the benchmark stops with
    // status 1.
    if (!lesson.OpenSources() || !lesson.Preview().PreviewActive()) {
        std::fprintf(stderr, "the preview could not be built\n");
        return 1;
    }
    lesson.SelectSource(SourceId::PresentationWithCamera);
    lesson.AttachToPreview();
    TRecordingSession &record = lesson.Recording();

    double afterWarmUp = 0;
    int unplayable = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        // The same path serves every cycle, so each probe looks at the file of the take just
        // stopped.
        const std::string path = (folder / "take.mp4").string();
        // A refused start counts as a failure. The take is still stopped and probed, so one bad
        // cycle can count twice.
        if (record.StartRecording(QString::fromStdString(path), false) != 0) ++unplayable;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        record.StopRecording();
        if (!Playable(path)) ++unplayable;
        // The baseline is taken once the warm-up cycles are done; later cycles only add to the
        // growth.
        if (cycle == kWarmUpCycles) afterWarmUp = ResidentMiB();
    }
    const double growth = ResidentMiB() - afterWarmUp;

    lesson.CloseSources();
    SetMessageBoxPresenter(nullptr);
    std::filesystem::remove_all(folder);

    std::printf("resident after %d cycles: %.1f MiB, after %d: %.1f MiB\n", kWarmUpCycles, afterWarmUp, kCycles,
                afterWarmUp + growth);
    std::printf("BENCH record_start_stop_x%d_rss_growth_mib %.1f <= %.1f\n", kCycles - kWarmUpCycles, growth,
                kGrowthGoalMiB);
    // Unplayable takes and message boxes are added together, and the goal is none of either.
    std::printf("BENCH record_start_stop_x%d_failed_files %d <= 0\n", kCycles, unplayable + messages);
    return 0;
}
