// Recording integrity, on studiocast-record's real pipeline and files:
//  - a 60 s lesson with sync marks and a microphone whose clock runs 100 ppm fast, during
//    which the whole recorder is frozen for 1.5 s (SIGSTOP, SIGCONT): the offset of picture
//    against sound at every mark, how far each track ends from the recorded time, and (judged
//    from runs of 600 s on) the drift;
//  - the sound clock over a simulated 2-hour recording with the microphone 100 ppm off, next to
//    counting samples alone (what the recording did before);
//  - a recording onto a 256 KiB file system that fills up: the exit status and how much of what
//    the recorder accepted the file still plays.
//
// Usage: bench_integrity [seconds]

#include "SimulatedMicrophone.h"
#include "SyncMarks.h"
#include "SyncMeasure.h"

#include "compat/dshow/ReferenceClock.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int MinDriftSeconds = 600;

struct TChild {
    int status = -1;
    std::string lastLine;
};

// Runs studiocast-record with `arguments`; `whileRunning` gets its process id.
template <typename While>
TChild RunRecorder(const std::vector<std::string> &arguments, const std::string &outputFile, While whileRunning) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE *out = std::freopen(outputFile.c_str(), "w", stdout);
        (void)out;
        std::vector<char *> argv{const_cast<char *>(STUDIOCAST_RECORD)};
        for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    whileRunning(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    TChild child;
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream file(outputFile);
    for (std::string line; std::getline(file, line);)
        if (!line.empty()) child.lastLine = line;
    return child;
}

double Figure(const std::string &line, const std::string &name) {
    const size_t at = line.find(name + " ");
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + name.size() + 1);
}

// The reference time of the recorder's first sync mark, from the line it prints first.
int64_t SyncEpoch(const std::string &outputFile) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(outputFile);
        std::string line;
        if (std::getline(file, line)) {
            const size_t at = line.find("reference time ");
            if (at != std::string::npos) return std::atoll(line.c_str() + at + 15);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ReferenceTimeNow();
}

double VideoSecondsInFile(const std::string &path) {
    const std::string command =
        "ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 '" + path + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char text[64] = {};
    const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
    pclose(pipe);
    return read ? std::atof(text) : -1;
}

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const auto folder = std::filesystem::temp_directory_path() / ("bench_integrity-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    // A freeze of the whole recorder a third of the way in, between two marks (a picture
    // source frozen over a mark shows no flash to measure).
    const std::string frozen = (folder / "frozen.mp4").string();
    const std::string frozenText = (folder / "frozen.txt").string();
    const TChild freeze = RunRecorder({"--seconds", std::to_string(seconds), "--size", "1280x720", "--layout", "4",
                                       "--sync-marks", "--mic-ppm", "100", "--out", frozen},
                                      frozenText,
                                      [&](pid_t pid) {
        const int64_t epoch = SyncEpoch(frozenText);
        int64_t at = epoch + TSyncMarks::Length + 1'000'000;
        while (at < ReferenceTimeNow() + int64_t(seconds / 3) * 10'000'000) at += TSyncMarks::Interval;
        std::this_thread::sleep_for(std::chrono::microseconds((at - ReferenceTimeNow()) / 10));
        kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        kill(pid, SIGCONT);
    });
    std::printf("studiocast-record, frozen 1.5 s: exit %d: %s\n", freeze.status, freeze.lastLine.c_str());
    std::string error;
    const std::optional<TSyncReading> reading = MeasureSync(frozen, error);
    if (!reading || reading->marks.empty()) {
        std::fprintf(stderr, "no sync marks measured: %s\n", error.c_str());
        return 1;
    }
    for (const TSyncReading::TMark &mark : reading->marks)
        std::printf("  mark at %7.3f s: picture %+6.1f ms against sound\n", mark.sound, mark.offset * 1000);
    const double trackError =
        std::max(std::fabs(reading->videoSeconds - seconds), std::fabs(reading->soundSeconds - seconds));
    std::printf("video %.3f s, sound %.3f s, recorded %d s\n", reading->videoSeconds, reading->soundSeconds, seconds);
    std::printf("BENCH avsync_freeze_1500ms_in_%ds_worst_offset_ms %.1f <= 40\n", seconds, reading->Worst() * 1000);
    std::printf("BENCH avsync_freeze_1500ms_in_%ds_track_end_error_ms %.1f <= 100\n", seconds, trackError * 1000);
    // The sound clock corrects in steps of up to 1 ms, so the slope of a short file's offsets
    // is mostly those steps: only a run of ten minutes or more is judged.
    const double drift = std::fabs(reading->DriftPerHour()) * 1000;
    if (seconds >= MinDriftSeconds) {
        std::printf("BENCH avsync_mic_100ppm_fast_drift_ms_per_hour %.1f <= 40\n", drift);
    } else {
        std::printf("drift of the file's offsets: %.1f ms per hour (judged from runs of %d s on)\n", drift,
                    MinDriftSeconds);
    }

    // Two simulated hours of a microphone 100 ppm slow: the sound clock against counting samples.
    TSimulatedMicrophone microphone;
    microphone.rate = 44100;
    microphone.bufferFrames = 1102;
    microphone.ppm = -100;
    filters::SoundClock clock(microphone.rate, 1);
    const double hours = 2;
    const TSimulatedMicrophone::TResult clocked = microphone.Run(clock, hours * 3600);
    std::printf("sound clock: %.1f ms off after %.0f h; counting samples alone: %.1f ms\n", clocked.endError * 1000,
                hours, std::fabs(microphone.ppm) * 1e-6 * hours * 3600 * 1000);
    std::printf("BENCH sound_clock_100ppm_2h_drift_ms_per_hour %.1f <= 40\n",
                std::fabs(clocked.endError) * 1000 / hours);

    // A file system that fills up: the recorder must fail, and keep what it wrote.
    const std::filesystem::path small = folder / "small";
    std::filesystem::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
        std::printf("no tmpfs can be mounted here (needs root): the full-disk case is left out\n");
    } else {
        const std::string full = (small / "full.mp4").string();
        const TChild filled = RunRecorder({"--seconds", std::to_string(seconds), "--size", "1280x720", "--layout", "4",
                                           "--sync-marks", "--disk-stop-mib", "0", "--out", full},
                                          (folder / "full.txt").string(), [](pid_t) {});
        const double accepted = Figure(filled.lastLine, "video seconds");
        const double playable = VideoSecondsInFile(full);
        std::printf("studiocast-record onto 256 KiB: exit %d: %s\nfile plays %.3f s of the %.3f s accepted\n",
                    filled.status, filled.lastLine.c_str(), playable, accepted);
        std::printf("BENCH record_full_disk_exit_status %d >= 1\n", filled.status);
        std::printf("BENCH record_full_disk_seconds_lost %.2f <= 2\n", playable < 0 ? accepted : accepted - playable);
        umount2(small.c_str(), MNT_DETACH);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
