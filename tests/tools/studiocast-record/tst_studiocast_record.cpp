// studiocast-record from the command line: refused options, a recording with sound and its
// figures, a missing microphone, a run killed in the middle of a recording, a run held still for
// a while (no lost microphone), sync marks measured
// by studiocast-avsync, and the exit status of recordings with problems.

#include "MediaProbe.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PulseTestServer.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// What Wait collects from one finished run: the status, and the last non-empty line the program
// printed, which the tests parse for figures or show when a check fails.
struct Result {
    int status = -1;  // exit status, or -signal
    std::string lastLine;
};

// Runs the recorder binary as a child whose standard output goes to a temporary file of its own.
// The constructor starts the child, Signal, Kill and Catches act on it while it runs, and Wait
// must be called once to reap it and read the file.
class Recorder {
public:
    explicit Recorder(std::vector<std::string> arguments) {
        // The name joins the test's pid with a counter shared by every Recorder, so each run in
        // this process gets its own file, e.g. tst_studiocast_record-1234-0.txt, then -1234-1.txt.
        m_output = std::filesystem::temp_directory_path() /
                   ("tst_studiocast_record-" + std::to_string(getpid()) + "-" + std::to_string(m_counter++) + ".txt");
        // Read before fork so the child is handed the test's pid and not its own.
        const pid_t test = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            sc::test::DieWithTest(test);
            // Standard output is replaced before exec so everything the program prints lands in
            // the file; 126 and 127 let a failed redirect and a failed exec show up as distinct
            // statuses in Wait.
            if (!std::freopen(m_output.c_str(), "w", stdout)) _exit(126);
            // execv needs writable char pointers; `arguments` is this constructor's own copy, and
            // it outlives the exec call.
            std::vector<char *> argv{const_cast<char *>(STUDIOCAST_RECORD)};
            for (std::string &a : arguments) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    void Kill() { Signal(SIGKILL); }
    void Signal(int signal) { kill(m_pid, signal); }
    // The program has installed its own handler for `signal`.
    bool Catches(int signal) const {
        // The SigCgt line is a hexadecimal mask with bit n-1 set for each caught signal n, so
        // SIGINT (2) is bit 1; stoull skips the tab after the label. If the file cannot be read or
        // has no such line, the answer is false.
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
        return false;
    }
    Result Wait() {
        Result result;
        int status = 0;
        waitpid(m_pid, &status, 0);
        // A normal exit gives its code and death by a signal gives the negated signal number, so a
        // killed run reads as -SIGKILL; waitpid here returns only when the child has ended.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        std::ifstream file(m_output);
        // Only the last non-empty line is kept, and the file is removed afterwards, so a second
        // Wait has nothing left to read.
        for (std::string line; std::getline(file, line);)
            if (!line.empty()) result.lastLine = line;
        std::filesystem::remove(m_output);
        return result;
    }

private:
    static inline int m_counter = 0;
    pid_t m_pid = -1;
    std::filesystem::path m_output;
};

// One folder per test process, created on demand and shared by all tests; the same name always
// gives the same path, and the folder is not removed.
std::string OutPath(const std::string &name) {
    const auto folder = std::filesystem::temp_directory_path() / ("tst_studiocast_record-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

}  // namespace

// The cases cover no options, no --out, layout 7, zero seconds, an odd width, a size without a
// height and an unknown option; each must end with status 2.
TEST(StudiocastRecord, RefusesIncompleteOrInvalidOptions) {
    const std::string out = OutPath("never.mp4");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--seconds", "2", "--size", "640x480", "--layout", "4"},
        {"--seconds", "2", "--size", "640x480", "--layout", "7", "--out", out},
        {"--seconds", "0", "--size", "640x480", "--layout", "1", "--out", out},
        {"--seconds", "2", "--size", "641x480", "--layout", "1", "--out", out},
        {"--seconds", "2", "--size", "640", "--layout", "1", "--out", out},
        {"--seconds", "2", "--size", "640x480", "--layout", "1", "--out", out, "--colour", "red"},
    };
    for (const auto &arguments : cases) {
        std::string joined;
        for (const auto &a : arguments) joined += a + " ";
        EXPECT_EQ(Recorder(arguments).Wait().status, 2) << joined;
    }
    // Checked once after every case, so any refused run that still wrote the file fails here.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(StudiocastRecord, RecordsALessonWithSoundAndPrintsItsFigures) {
    // The server lives until the test ends, so the test_sine input named with --mic is there for
    // the whole recording.
    sc::test::PulseTestServer server;
    const std::string out = OutPath("lesson.mp4");
    const Result result =
        Recorder({"--seconds", "3", "--size", "320x240", "--layout", "5", "--mic", "test_sine", "--out", out}).Wait();
    ASSERT_EQ(result.status, 0) << result.lastLine;
    int composed = 0, encoded = 0, repeated = 0, dropped = 0;
    double videoSeconds = 0, audioSeconds = 0, cpuSeconds = 0, wallSeconds = 0;
    // All eight figures must parse from the final line, or the test stops and prints that line.
    ASSERT_EQ(
        std::sscanf(result.lastLine.c_str(),
                    "frames composed %d, frames encoded %d, frames repeated %d, frames dropped %d, video seconds "
                    "%lf, audio seconds %lf, CPU seconds %lf, wall seconds %lf",
                    &composed, &encoded, &repeated, &dropped, &videoSeconds, &audioSeconds, &cpuSeconds, &wallSeconds),
        8)
        << result.lastLine;
    // Three seconds at a picture every 50 ms is 60 pictures, so 50 leaves room for a slow start.
    EXPECT_GE(composed, 50);
    // Every composed picture is written once, a stall's slots again, a picture for a taken slot
    // not at all (the first and last picture may fall either side of the start and stop).
    EXPECT_NEAR(encoded, composed + repeated - dropped, 2);
    EXPECT_NEAR(videoSeconds, 3.0, 0.3) << "a picture every 50 ms for the 3 seconds";
    EXPECT_NEAR(audioSeconds, 3.0, 0.3);
    EXPECT_GT(cpuSeconds, 0.0);
    // The run cannot finish faster than the length asked for.
    EXPECT_GE(wallSeconds, 3.0);

    // -count_frames makes ffprobe decode the streams and fill nb_read_frames, which is reported as
    // a string, hence the to_string. Stream 0 is the video and stream 1 the sound.
    const auto info = testmedia::ffprobe(out, "-count_frames -show_streams");
    ASSERT_EQ(info["streams"].size(), 2u);
    EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(info["streams"][0]["width"], 320);
    EXPECT_EQ(info["streams"][0]["nb_read_frames"], std::to_string(encoded));
    EXPECT_EQ(info["streams"][1]["codec_name"], "aac");
}

// An unknown input stops the run with status 1, "not recorded", unlike the status 3 of a
// microphone that fails later.
TEST(StudiocastRecord, AMissingMicrophoneEndsTheRun) {
    sc::test::PulseTestServer server;
    const Result result = Recorder({"--seconds", "1", "--size", "320x240", "--layout", "1", "--mic", "no-such-input",
                                    "--out", OutPath("nomic.mp4")})
                              .Wait();
    EXPECT_EQ(result.status, 1);
}

TEST(StudiocastRecord, AKilledRecordingLeavesAPlayableFile) {
    const std::string out = OutPath("killed.mp4");
    // No --mic, so the file must hold only a video stream; 60 seconds keeps the run going well
    // past the kill.
    Recorder recorder({"--seconds", "60", "--size", "320x240", "--layout", "4", "--out", out});
    // Wait until the file has grown past its first fragments, then kill without warning.
    EXPECT_TRUE(
        sc::test::WaitFor([&] { return std::filesystem::exists(out) && std::filesystem::file_size(out) >= 60000; },
                          std::chrono::seconds(60)));
    recorder.Kill();
    // -SIGKILL shows the program died from the signal and did not finish on its own before it
    // arrived.
    EXPECT_EQ(recorder.Wait().status, -SIGKILL);
    const auto info = testmedia::ffprobe(out, "-count_frames -show_streams");
    ASSERT_EQ(info["streams"].size(), 1u) << out;
    EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
    // At least 20 decodable frames show that the fragments written before the kill survive without
    // a clean close.
    EXPECT_GE(std::stoi(info["streams"][0]["nb_read_frames"].get<std::string>()), 20);
}

TEST(StudiocastRecord, ARunInterruptedInItsFirstMomentsLeavesNoFile) {
    const std::string out = OutPath("interrupted.mp4");
    Recorder recorder({"--seconds", "60", "--size", "320x240", "--layout", "1", "--out", out});
    // Waiting for the program's own SIGINT handler matters: sent earlier, the default action would
    // end it with -SIGINT instead of the status 1 checked below.
    ASSERT_TRUE(sc::test::WaitFor([&] { return recorder.Catches(SIGINT); }, std::chrono::seconds(30)));
    recorder.Signal(SIGINT);
    EXPECT_EQ(recorder.Wait().status, 1) << "nothing was recorded";
    EXPECT_FALSE(std::filesystem::exists(out)) << "no empty file that nothing plays";
}

// The file must already hold 30000 bytes, so the stop falls inside a running recording; status 0
// means the pause is not reported as a problem, which would give status 3.
TEST(StudiocastRecord, AStallOfTheWholeProgramIsNoLostMicrophone) {
    const std::string out = OutPath("stalled.mp4");
    Recorder recorder({"--seconds", "8", "--size", "320x240", "--layout", "1", "--sync-marks", "--out", out});
    ASSERT_TRUE(
        sc::test::WaitFor([&] { return std::filesystem::exists(out) && std::filesystem::file_size(out) >= 30000; },
                          std::chrono::seconds(60)));
    // Every thread held longer than the microphone may stay silent, as under memory pressure.
    recorder.Signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    recorder.Signal(SIGCONT);
    EXPECT_EQ(recorder.Wait().status, 0) << "no problem to tell the teacher of";
}

TEST(StudiocastRecord, SyncMarksMeasuredFromTheFile) {
    const std::string out = OutPath("marks.mp4");
    const Result result =
        Recorder({"--seconds", "9", "--size", "320x240", "--layout", "4", "--sync-marks", "--out", out}).Wait();
    ASSERT_EQ(result.status, 0) << result.lastLine;
    // popen runs the command through the shell, so the path is single-quoted.
    FILE *pipe = popen((std::string(STUDIOCAST_AVSYNC) + " '" + out + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string last;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) last = line;
    // pclose returns the wait status, which is 0 only when studiocast-avsync exited with 0.
    ASSERT_EQ(pclose(pipe), 0) << last;
    int marks = 0;
    double worst = 0, drift = 0;
    // The last line avsync prints must give all three figures.
    ASSERT_EQ(std::sscanf(last.c_str(), "marks %d, worst %lf ms, drift %lf ms per hour", &marks, &worst, &drift), 3)
        << last;
    EXPECT_GE(marks, 3) << "a mark every 2 s";
    EXPECT_LT(worst, 100) << "picture and sound of each mark together";
}

// Status 3 means the file was recorded but with a problem, 1 that nothing was recorded; each case
// adds its options to the same 3.5 second base run.
TEST(StudiocastRecord, ProblemsOfTheRecordingSetTheExitStatus) {
    struct Case {
        const char *name;
        std::vector<std::string> options;
        int status;
    };
    const Case cases[] = {
        {"a microphone that never delivers: recorded, with a problem", {"--synthetic-mic", "never"}, 3},
        {"a microphone that goes away: recorded, with a problem", {"--synthetic-mic", "gone:1"}, 3},
        {"no room in the recording folder: not recorded", {"--disk-stop-mib", "1000000000"}, 1},
    };
    for (const Case &c : cases) {
        // Every case writes to the same problem.mp4 in the shared folder.
        const std::string out = OutPath("problem.mp4");
        std::vector<std::string> arguments{"--seconds", "3.5", "--size", "320x240", "--layout", "3", "--out", out};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(Recorder(arguments).Wait().status, c.status) << c.name;
    }
}
