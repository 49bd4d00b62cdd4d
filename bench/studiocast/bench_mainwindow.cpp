// The working screen while it records: the main window with the test cameras, the preview and
// both camera views on show, recording a lesson at 1280x720 with a sine microphone. Measures
// the GUI thread's longest stall from the click on start to the end of the stop (a 2 ms timer
// that should fire steadily), and the program's CPU time while recording next to
// studiocast-record making the same lesson (same size, frame rate, microphone and length) in a
// child process.
//
// Usage: bench_mainwindow [seconds]   (default 60)

#include "WaitUntil.h"

#include "studiocast/ApplicationWindows.h"
#include "studiocast/MainFrm.h"

#include "app/DataModule.h"
#include "app/SettingIni.h"
#include "capture/FramePreviews.h"
#include "platform/login/Teacher.h"
#include "recording/FrameRecords.h"
#include "tests/support/CaughtMessageBoxes.h"
#include "tests/support/PulseTestServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

double CpuSeconds(const rusage &usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// CPU seconds of a child run to its end; negative when it failed.
double ChildCpuSeconds(const std::vector<std::string> &arguments) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    rusage usage{};
    int status = 0;
    wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? CpuSeconds(usage) : -1;
}

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("STUDIOCAST_TEST_CAMERAS", "1");
    sc::test::PulseTestServer sound;
    QApplication app(argc, argv);
    sc::test::CaughtMessageBoxes boxes;

    QTemporaryDir appFolder;
    QTemporaryDir lockFolder;
    auto dataModule = std::make_unique<TRDM>(appFolder.path() + u'/', lockFolder.path());
    TSettingIni &settings = dataModule->Settings();
    settings.Is4B3 = false;
    settings.VideoQuality = 2;  // 16:9 超清: 1280 x 720
    TTeacher teacher;
    auto window = std::make_unique<TMainFrm>(*dataModule, teacher, ProgramParts(settings));
    window->show();
    if (!WaitUntil([&] { return !window->Busy() && window->Session().Preview().PreviewActive(); }, 60000)) {
        std::fprintf(stderr, "bench_mainwindow: the sources did not open: %s\n", qPrintable(boxes.texts.join(' ')));
        return 1;
    }
    if (settings.VideoWidth != 1280 || settings.VideoHeight != 720) {
        std::fprintf(stderr, "bench_mainwindow: picture is %dx%d, not 1280x720\n", settings.VideoWidth,
                     settings.VideoHeight);
        return 1;
    }

    // The longest gap between two ticks of a 2 ms timer, less the 2 ms it waits by itself.
    QElapsedTimer sinceTick;
    qint64 longestStallMs = 0;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { longestStallMs = std::max(longestStallMs, sinceTick.restart() - 2); });

    WaitUntil([] { return false; }, 2000);  // the first pictures reach the preview
    sinceTick.start();
    watch.start(2);
    const double cpuBefore = OwnCpuSeconds();
    window->FrameRecord1->btnStart->click();
    if (!window->IsRecording()) {
        std::fprintf(stderr, "bench_mainwindow: the recording did not start: %s\n", qPrintable(boxes.texts.join(' ')));
        return 1;
    }
    WaitUntil([] { return false; }, seconds * 1000);
    window->FrameRecord1->btnStop->click();
    WaitUntil([&] { return !window->IsRecording(); }, 30000);
    WaitUntil([] { return false; }, 200);
    const double windowCpu = OwnCpuSeconds() - cpuBefore;
    watch.stop();

    window->CloseSources();
    window.reset();
    dataModule.reset();

    const std::string out = (QDir::tempPath() + QStringLiteral("/bench_mainwindow-%1.mp4").arg(getpid())).toStdString();
    const double recorderCpu = ChildCpuSeconds({STUDIOCAST_RECORD, "--seconds", std::to_string(seconds), "--size",
                                                "1280x720", "--layout", "1", "--mic", "test_sine", "--out", out});
    std::remove(out.c_str());
    if (recorderCpu <= 0) {
        std::fprintf(stderr, "bench_mainwindow: studiocast-record failed\n");
        return 1;
    }
    std::printf("main window: %.2f CPU seconds recording %d s; studiocast-record: %.2f\n", windowCpu, seconds,
                recorderCpu);
    std::printf("BENCH mainwindow_record_%ds_gui_longest_stall_ms %lld <= 50\n", seconds,
                static_cast<long long>(longestStallMs));
    std::printf("BENCH mainwindow_record_%ds_cpu_vs_studiocast_record %.2f <= 1.3\n", seconds, windowCpu / recorderCpu);
    return 0;
}
