/*
 * Tests the MP4 recording API end to end with real H.264 and AAC samples: the MP4_Start,
 * MP4_WriteSample and MP4_Stop calls, and the Mp4FileWriter class with remuxToPlainMp4. Samples
 * are encoded once through media() and shared, and writeRecording feeds them with a recording's
 * stamps. Output is judged by ffprobe, by MediaProbe's box lists and fragment tables, and by
 * libavformat through plainSamples, with LibavErrors catching what libav logs as errors. Cases
 * cover a stopped file, a writer killed mid-recording, uneven sample durations, a rewrite that
 * runs out of room, bad arguments and a stop racing a writer thread.
 */
#include "MediaProbe.h"
#include "Mp4Api.h"
#include "Mp4FileWriter.h"
#include "Mp4Remux.h"
#include "TestMedia.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testmedia::ffprobe;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 200;  // 10 s at 50 ms per frame
constexpr int kSampleRate = 44100;

// Makes a fresh directory from the mkdtemp pattern and deletes it, with everything in it, when the
// test ends.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/tst_mp4_XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(m_path); }
    // Names are taken as UTF-8, so a non-ASCII file name survives into the UTF-16 path.
    fs::path operator/(const std::string &name) const { return m_path / fs::u8path(name); }

private:
    fs::path m_path;
};

// MP4_Start takes UTF-16 paths.
std::u16string utf16(const fs::path &p) { return p.u16string(); }

struct Media {
    std::vector<testmedia::Sample> video = testmedia::h264Frames(kWidth, kHeight, kFrames);
    testmedia::AacStream audio = testmedia::aacTone(kSampleRate, 2, 10.0);
};

// Encoding happens on the first call only, and every test shares the samples; the key interval
// defaults to 40 frames, which is 2 s at 20 frames per second.
const Media &media() {
    static const Media m;
    return m;
}

Mp4Params paramsFor(bool withAudio) {
    Mp4Params p{};
    // recordSize lets MP4_Start check the record's layout; BadCallsFailWithoutHarm expects 64 to
    // be refused.
    p.recordSize = sizeof(Mp4Params);
    p.videoPresent = 1;
    p.videoFormat = kMp4VideoFormatH264;
    p.width = kWidth;
    p.height = kHeight;
    p.videoBitDepth = 24;
    p.frameRate = 20;
    p.videoBitRate = 500000;
    if (withAudio) {
        p.audioPresent = 1;
        p.audioTrackCount = 1;
        p.aacObjectType = 2;
        p.audioBitRate = 64000;
        p.audioSampleRate = kSampleRate;
        p.decoderConfigLength = static_cast<uint32_t>(media().audio.audioSpecificConfig.size());
        // The address points into the static Media, which lives for the whole process.
        p.decoderConfigAddress = reinterpret_cast<uintptr_t>(media().audio.audioSpecificConfig.data());
    }
    return p;
}

// Writes the samples with the recording's stamps: audio from the capture clock starting at
// 157, video at 500160 + 500000 per frame after the first audio sample (0 without audio).
// One audio sample repeats its predecessor's stamp, as a sample without a start time does.
int writeRecording(uint32_t handle, bool withAudio) {
    int failures = 0;
    const auto &audio = media().audio.frames;
    size_t nextAudio = 0;
    auto audioStamp = [](size_t k) {
        // Stamps are in 100 ns units, frame k starting k * 1024 samples in: k = 1 gives 1024e7 /
        // 44100, truncated to 232199; frame 0 gets 157 instead of 0.
        return k == 0 ? int64_t{157} : static_cast<int64_t>(k * 1024 * 10'000'000LL / kSampleRate);
    };
    for (int v = 0; v < kFrames; ++v) {
        const int64_t videoTime = withAudio ? 500160 + int64_t{500000} * v : int64_t{500000} * v;
        // Before each picture, every audio frame not later than it is written, so audio after the
        // last picture, at 10.000016 s, is never written.
        while (withAudio && nextAudio < audio.size() && audioStamp(nextAudio) <= videoTime) {
            // Frame 100 is written with frame 99's stamp.
            const size_t stampOf = nextAudio == 100 ? 99 : nextAudio;
            const auto &a = audio[nextAudio++];
            failures += MP4_WriteSample(handle, 1, audioStamp(stampOf), a.bytes.data(),
                                        static_cast<uint32_t>(a.bytes.size()), 1) != Mp4Ok;
        }
        const auto &s = media().video[v];
        failures += MP4_WriteSample(handle, 0, videoTime, s.bytes.data(), static_cast<uint32_t>(s.bytes.size()),
                                    s.key) != Mp4Ok;
    }
    // The count of writes that did not return Mp4Ok.
    return failures;
}

// ffprobe reports these counts as JSON strings; a missing key throws from at.
int streamInt(const nlohmann::json &stream, const char *key) { return std::stoi(stream.at(key).get<std::string>()); }

// Collects what libav reports as errors while it lives (libav's log is the process's).
class LibavErrors {
public:
    LibavErrors() {
        std::lock_guard guard(s_lock);
        s_messages.clear();
        av_log_set_callback(&LibavErrors::Log);
    }
    ~LibavErrors() { av_log_set_callback(av_log_default_callback); }
    std::vector<std::string> Messages() const {
        std::lock_guard guard(s_lock);
        return s_messages;
    }

private:
    static void Log(void *object, int level, const char *format, va_list arguments) {
        // Lower levels are more severe, so errors and worse are kept and warnings and info
        // dropped.
        if (level > AV_LOG_ERROR) return;
        char line[1024];
        int prefix = 1;
        // prefix 1 asks for the context prefix; longer lines are cut to the buffer.
        av_log_format_line(object, level, format, arguments, line, sizeof line, &prefix);
        // The list is shared with Messages, so both take the lock.
        std::lock_guard guard(s_lock);
        s_messages.emplace_back(line);
    }
    static inline std::mutex s_lock;
    static inline std::vector<std::string> s_messages;
};

// Decoding time and duration of every sample of each track of a plain MP4, by track index,
// as libavformat reads them, in the track's time base.
std::map<int, std::vector<testmedia::FragmentSample>> plainSamples(const std::string &path,
                                                                   std::map<int, AVRational> *timeBases) {
    std::map<int, std::vector<testmedia::FragmentSample>> tracks;
    AVFormatContext *input = nullptr;
    // An unreadable file yields no samples, which the callers' size checks catch.
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return tracks;
    for (unsigned i = 0; i < input->nb_streams; ++i) (*timeBases)[int(i)] = input->streams[i]->time_base;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        // dts and duration are in the stream time base recorded above.
        tracks[packet->stream_index].push_back({packet->dts, packet->duration});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return tracks;
}

}  // namespace

class Mp4Recording : public ::testing::TestWithParam<bool> {};

TEST_P(Mp4Recording, StoppedFileIsPlainSeekableMp4WithEverySample) {
    const bool withAudio = GetParam();
    TempDir dir;
    // A non-ASCII name exercises the UTF-16 path conversion.
    const fs::path path = dir / "录像 260101120000.mp4";
    const Mp4Params params = paramsFor(withAudio);
    uint32_t handle = 0;
    ASSERT_EQ(MP4_Start(utf16(path).c_str(), &params, &handle), Mp4Ok) << mp4::lastError();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(writeRecording(handle, withAudio), 0) << mp4::lastError();
    MP4_Stop(handle);
    // Stop reports trouble only through lastError, so an empty string means it finished the file.
    EXPECT_EQ(mp4::lastError(), "");

    const auto boxes = testmedia::topLevelBoxes(path);
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], "ftyp");
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    EXPECT_LT(moov, std::find(boxes.begin(), boxes.end(), "mdat")) << "index before the media";
    EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "moof"), boxes.end()) << "no fragments left";

    const auto info = ffprobe(path, "-show_streams -show_format");
    ASSERT_TRUE(info.contains("streams"));
    const auto &streams = info["streams"];
    ASSERT_EQ(streams.size(), withAudio ? 2u : 1u);
    const auto &video = streams[0];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], kWidth);
    EXPECT_EQ(video["height"], kHeight);
    EXPECT_EQ(streamInt(video, "nb_frames"), kFrames);
    // With audio the first picture is stamped 500160 x 100 ns while audio starts near 0, so video
    // starts at 0.050016 s.
    EXPECT_NEAR(std::stod(video["start_time"].get<std::string>()), withAudio ? 0.050016 : 0.0, 1e-3);
    if (withAudio) {
        const auto &audio = streams[1];
        EXPECT_EQ(audio["codec_name"], "aac");
        EXPECT_EQ(audio["sample_rate"], std::to_string(kSampleRate));
        EXPECT_EQ(audio["channels"], 2);
        // Every sample written, including the one that repeated its predecessor's stamp.
        const int audioWritten =
            static_cast<int>(std::min(media().audio.frames.size(), size_t((10.0 + 0.05) * kSampleRate / 1024 + 1)));
        // (10 + 0.05) s of 1024-sample frames at 44100 Hz, plus one, is 433, capped at the number
        // of frames encoded.
        EXPECT_NEAR(streamInt(audio, "nb_frames"), audioWritten, 1);
    }
    EXPECT_EQ(std::stoull(info["format"]["size"].get<std::string>()), fs::file_size(path));
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), 10.0, 0.1);

    // Seeking to 5 s lands on the key frame before it (key frames every 2 s).
    const auto seek = ffprobe(path,
                              "-select_streams v:0 -read_intervals 5%+#1 -show_packets "
                              "-show_entries packet=pts_time,flags");
    // -read_intervals 5%+#1 seeks to 5 s and reads one packet, which should be the key frame at 4
    // s, shifted by the video's start.
    ASSERT_EQ(seek["packets"].size(), 1u);
    const double landed = std::stod(seek["packets"][0]["pts_time"].get<std::string>());
    EXPECT_NEAR(landed, (withAudio ? 0.050016 : 0.0) + 4.0, 1e-3);
    EXPECT_EQ(seek["packets"][0]["flags"].get<std::string>().front(), 'K');

    // Every frame decodes.
    const auto decoded = ffprobe(path, "-select_streams v:0 -count_frames -show_entries stream=nb_read_frames");
    // -count_frames decodes the whole stream, so nb_read_frames counts pictures that really
    // decode.
    EXPECT_EQ(streamInt(decoded["streams"][0], "nb_read_frames"), kFrames);
}

INSTANTIATE_TEST_SUITE_P(AudioAndVideoOrVideoOnly, Mp4Recording, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "WithAudio" : "VideoOnly"; });

TEST(Mp4Writer, KilledWriterLeavesFilePlayableUpToTwoSecondsBeforeTheKill) {
    media();  // encode before forking: the child only writes
    TempDir dir;
    const fs::path path = dir / "killed.mp4";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t test = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child writes a whole recording with audio, tells the parent over the pipe and waits to
    // be killed; _exit keeps it from running exit handlers inherited from the test process.
    if (child == 0) {
        sc::test::DieWithTest(test);
        const Mp4Params params = paramsFor(true);
        uint32_t handle = 0;
        if (MP4_Start(utf16(path).c_str(), &params, &handle) != Mp4Ok || writeRecording(handle, true)) _exit(1);
        const char done = 1;
        (void)!write(ready[1], &done, 1);
        pause();
        _exit(0);
    }
    // With the write end closed here, read returns 0 instead of blocking if the child exits
    // without writing.
    close(ready[1]);
    char done = 0;
    const bool wroteAll = read(ready[0], &done, 1) == 1;
    close(ready[0]);
    // SIGKILL gives the writer no chance to finish the file, so only what already reached the disk
    // counts.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(wroteAll) << "the writer child failed before the kill";

    const auto info = ffprobe(path, "-count_frames -show_streams");
    ASSERT_TRUE(info.contains("streams"));
    ASSERT_EQ(info["streams"].size(), 2u);
    const auto &video = info["streams"][0];
    EXPECT_EQ(video["codec_name"], "h264");
    // 10 s were written before the kill; at most 2 s (40 frames) may be missing.
    EXPECT_GE(streamInt(video, "nb_read_frames"), kFrames - 40);
    // (10 - 2) s at 44100 Hz in 1024-sample frames is 344 frames.
    EXPECT_GE(streamInt(info["streams"][1], "nb_read_frames"), int((10.0 - 2.0) * kSampleRate / 1024));
}

// Times as a recording makes them, with gaps that differ from sample to sample (at the ends of
// fragments too): pictures on the 50 ms grid, every third one 20 ms late, and a 1.5 s stall;
// sound frames whose stamps wander a few samples either way of the 1024-sample grid.
TEST(Mp4Writer, EverySampleLastsUntilTheNextOneOfItsTrackBegins) {
    const auto &audio = media().audio;
    std::vector<int64_t> videoTicks, audioTicks;  // 1/90000 s and 1/44100 s
    // In 90 kHz ticks picture 1 is at 90 * 70 = 6300 and picture 100, after the stall, at 90 *
    // 6500 = 585000.
    for (int v = 0; v < kFrames; ++v)
        videoTicks.push_back(90 * (50 * v + (v % 3 == 1 ? 20 : 0) + (v >= 100 ? 1500 : 0)));
    constexpr int kWobble[] = {0, 3, -2, 1};
    for (size_t a = 0; a < audio.frames.size(); ++a) audioTicks.push_back(int64_t(a) * 1024 + kWobble[a % 4]);
    // Truncates into 100 ns units, e.g. 6300 ticks at 90000 Hz give 700000; the checks below
    // require the writer to recover the exact ticks from these.
    const auto hundredNanoseconds = [](int64_t ticks, int rate) { return ticks * 10'000'000 / rate; };

    TempDir dir;
    const std::string path = (dir / "uneven.mp4").string();
    LibavErrors errors;
    {
        auto writer = mp4::Mp4FileWriter::create(path, {kWidth, kHeight, 20, 500000},
                                                 mp4::AudioTrackConfig{kSampleRate, 64000, audio.audioSpecificConfig});
        size_t nextAudio = 0;
        for (int v = 0; v < kFrames; ++v) {
            const int64_t videoTime = hundredNanoseconds(videoTicks[v], 90000);
            // Audio is interleaved as in writeRecording: every sound frame not later than the next
            // picture goes first.
            for (; nextAudio < audioTicks.size() && hundredNanoseconds(audioTicks[nextAudio], kSampleRate) <= videoTime;
                 ++nextAudio)
                ASSERT_EQ(writer->writeAudio(hundredNanoseconds(audioTicks[nextAudio], kSampleRate),
                                             audio.frames[nextAudio].bytes),
                          Mp4Ok)
                    << writer->lastError();
            ASSERT_EQ(writer->writeVideo(videoTime, media().video[v].bytes, media().video[v].key), Mp4Ok)
                << writer->lastError();
        }
        // Frames after the last picture are never written, so the expected list is cut to those
        // that were.
        audioTicks.resize(nextAudio);
    }  // closed without the rewrite: the file stays as it was written, in fragments

    // Each sample lasts until the next of its track; the last one of each track a frame.
    const auto expectSamples = [](const std::vector<testmedia::FragmentSample> &samples,
                                  const std::vector<int64_t> &ticks, int64_t lastDuration, const std::string &what) {
        ASSERT_EQ(samples.size(), ticks.size()) << what;
        for (size_t i = 0; i < ticks.size(); ++i) {
            EXPECT_EQ(samples[i].time, ticks[i]) << what << " sample " << i;
            // Each duration is the gap to the next sample of its track; the last is one frame,
            // 4500 ticks (50 ms) for video and 1024 for audio.
            EXPECT_EQ(samples[i].duration, i + 1 < ticks.size() ? ticks[i + 1] - ticks[i] : lastDuration)
                << what << " sample " << i;
        }
    };
    const auto fragments = testmedia::fragmentSamples(path);
    // Fragments name tracks by ID, video 1 and audio 2; libavformat below numbers them 0 and 1.
    ASSERT_EQ(fragments.size(), 2u);
    expectSamples(fragments.at(1), videoTicks, 4500, "written video");
    expectSamples(fragments.at(2), audioTicks, 1024, "written audio");

    // remuxToPlainMp4 rewrites the file in place and returns an empty string on success.
    ASSERT_EQ(mp4::remuxToPlainMp4(path), "");
    EXPECT_EQ(testmedia::topLevelBoxes(path).back(), "mdat") << "rewritten as a plain MP4";
    std::map<int, AVRational> timeBases;
    const auto plain = plainSamples(path, &timeBases);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(timeBases[0].den, 90000);
    EXPECT_EQ(timeBases[1].den, kSampleRate);
    expectSamples(plain.at(0), videoTicks, 4500, "rewritten video");
    expectSamples(plain.at(1), audioTicks, 1024, "rewritten audio");

    const std::vector<std::string> reported = errors.Messages();
    // Anything libav logged as an error while writing, rewriting or reading fails the test.
    EXPECT_TRUE(reported.empty()) << "libav reported: " << testing::PrintToString(reported);
}

// The rewrite's last bytes reach the disk only when its file is closed: a disk that fills up
// there must not leave a cut copy in place of the recording.
TEST(Mp4Writer, ARewriteThatRunsOutOfSpaceKeepsTheRecordedFile) {
    TempDir dir;
    const std::string path = (dir / "lesson.mp4").string(), probe = (dir / "probe.mp4").string();
    {
        auto writer = mp4::Mp4FileWriter::create(path, {kWidth, kHeight, 20, 500000}, std::nullopt);
        for (int v = 0; v < kFrames; ++v)
            ASSERT_EQ(writer->writeVideo(int64_t{500000} * v, media().video[v].bytes, media().video[v].key), Mp4Ok);
    }  // closed without the rewrite
    // The probe copy, rewritten once, gives the size a successful rewrite reaches.
    fs::copy_file(path, probe);
    ASSERT_EQ(mp4::remuxToPlainMp4(probe), "");
    const auto readAll = [](const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string recorded = readAll(path);

    const uintmax_t size = fs::file_size(probe);
    // Each room is below that size, so every rewrite must hit the limit before it finishes.
    for (const uintmax_t room : {size - 1, size - 33000, size / 2}) {  // the last byte, the last buffer, half
        // A file size limit fails writes past it with EFBIG, as a full disk does with ENOSPC.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = room;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const std::string error = mp4::remuxToPlainMp4(path);
        // The limit is restored before any check, so the test's own output and later tests are
        // unaffected.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_NE(error, "") << room << " bytes of room";
        EXPECT_TRUE(readAll(path) == recorded) << "the recorded file is untouched with " << room << " bytes of room";
        // The rewrite's temporary file must not be left behind either.
        EXPECT_FALSE(fs::exists(path + ".remux"));
    }
}

TEST(Mp4Writer, BadCallsFailWithoutHarm) {
    TempDir dir;
    const Mp4Params good = paramsFor(false);
    Mp4Params wrongSize = good;
    wrongSize.recordSize = 64;
    uint32_t handle = 0;
    const std::u16string missingFolder = utf16(dir / "missing" / "a.mp4");
    const std::u16string okPath = utf16(dir / "a.mp4");

    struct StartCase {
        const char *name;
        const char16_t *path;
        const Mp4Params *params;
        uint32_t *handle;
        uint8_t expected;
    };
    // Each refused start must also set lastError; the missing folder passes the argument checks
    // and fails on opening the file.
    const StartCase starts[] = {
        {"null path", nullptr, &good, &handle, Mp4BadArgument},
        {"null params", okPath.c_str(), nullptr, &handle, Mp4BadArgument},
        {"null handle", okPath.c_str(), &good, nullptr, Mp4BadArgument},
        {"64-byte record", okPath.c_str(), &wrongSize, &handle, Mp4BadArgument},
        {"missing folder", missingFolder.c_str(), &good, &handle, Mp4IoError},
    };
    for (const auto &c : starts) {
        EXPECT_EQ(MP4_Start(c.path, c.params, c.handle), c.expected) << c.name;
        EXPECT_FALSE(mp4::lastError().empty()) << c.name;
    }

    ASSERT_EQ(MP4_Start(okPath.c_str(), &good, &handle), Mp4Ok);
    const auto &key = media().video[0].bytes;
    const auto &delta = media().video[1].bytes;
    const auto keyLen = static_cast<uint32_t>(key.size());
    struct WriteCase {
        const char *name;
        uint32_t handle;
        uint32_t track;
        const uint8_t *data;
        uint32_t length;
        uint8_t key;
        uint8_t expected;
    };
    // Order matters: the delta frame is refused while no key frame has been written, and the last
    // case then starts the video with a key frame.
    const WriteCase writes[] = {
        {"unknown handle", handle + 1000, 0, key.data(), keyLen, 1, Mp4UnknownHandle},
        {"zero length", handle, 0, key.data(), 0, 1, Mp4BadArgument},
        {"null data", handle, 0, nullptr, keyLen, 1, Mp4BadArgument},
        {"track 2", handle, 2, key.data(), keyLen, 1, Mp4BadArgument},
        {"audio without audio track", handle, 1, key.data(), keyLen, 1, Mp4BadArgument},
        {"video before a key frame", handle, 0, delta.data(), uint32_t(delta.size()), 0, Mp4NotWritten},
        {"first key frame", handle, 0, key.data(), keyLen, 1, Mp4Ok},
    };
    for (const auto &c : writes)
        EXPECT_EQ(MP4_WriteSample(c.handle, c.track, 0, c.data, c.length, c.key), c.expected) << c.name;

    // After a stop the handle is unknown to MP4_WriteSample, and stopping it again must do no
    // harm.
    MP4_Stop(handle);
    EXPECT_EQ(MP4_WriteSample(handle, 0, 500000, key.data(), keyLen, 1), Mp4UnknownHandle) << "closed file";
    MP4_Stop(handle);  // a second stop is harmless
    // lastError is left non-empty by the calls on the closed handle.
    EXPECT_FALSE(mp4::lastError().empty());
    // The file keeps the one video stream written before the stop.
    EXPECT_EQ(ffprobe(dir / "a.mp4", "-show_streams")["streams"].size(), 1u);
}

TEST(Mp4Writer, StopWhileAnotherThreadWritesEndsItsWritesCleanly) {
    TempDir dir;
    const Mp4Params params = paramsFor(false);
    uint32_t handle = 0;
    ASSERT_EQ(MP4_Start(utf16(dir / "race.mp4").c_str(), &params, &handle), Mp4Ok);
    std::atomic<int> written{0};
    uint8_t lastResult = Mp4Ok;
    std::thread writer([&] {
        // Writes go on until one is refused; i == 0 is forced to key so the first write is
        // accepted, and i % kFrames cycles the pictures while the times keep rising.
        for (int i = 0; lastResult == Mp4Ok; ++i) {
            const auto &s = media().video[i % kFrames];
            lastResult = MP4_WriteSample(handle, 0, int64_t{500000} * i, s.bytes.data(),
                                         static_cast<uint32_t>(s.bytes.size()), s.key || i == 0);
            written += lastResult == Mp4Ok;
        }
    });
    while (written < 50) std::this_thread::yield();
    // The stop comes only after 50 accepted writes, so it lands while the thread is busy writing.
    MP4_Stop(handle);
    writer.join();
    // The refusal that ends the loop must be the closed-handle result, and every accepted sample
    // must be in the file.
    EXPECT_EQ(lastResult, Mp4UnknownHandle);
    const auto info = ffprobe(dir / "race.mp4", "-show_streams");
    ASSERT_EQ(info["streams"].size(), 1u);
    EXPECT_EQ(streamInt(info["streams"][0], "nb_frames"), written.load());
}
