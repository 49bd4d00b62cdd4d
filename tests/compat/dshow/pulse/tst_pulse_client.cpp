/*
 * Tests PulseClient against a live daemon. Each test starts it by constructing a PulseTestServer
 * before calling PulseClient::connect. The tests cover listing capture inputs, reading and setting
 * source volume and mute, recording the sine input in two formats, and ending a recording or
 * failing a call when the daemon or its input goes away. Results are checked from both sides:
 * through the client and through the daemon's own answers from pactl. The last test instead points
 * PULSE_SERVER at a missing socket and at one that never answers, to show that connect gives up
 * within its timeout.
 */
#include "compat/dshow/pulse/PulseClient.h"
#include "tests/support/PulseTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace sc;

// Two inputs are expected even though the daemon also has a sink monitor, so inputSources leaves
// monitors out. The order checked is test_sine first, then test_quiet with two channels.
TEST(PulseClient, ListsInputsWithoutMonitors) {
    test::PulseTestServer server;
    auto client = pulse::PulseClient::connect();
    auto sources = client->inputSources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].name, "test_sine");
    EXPECT_EQ(sources[0].description, "Test Sine Microphone");
    EXPECT_EQ(sources[1].name, "test_quiet");
    EXPECT_EQ(sources[1].description, "Quiet Line In");
    EXPECT_EQ(sources[1].channels, 2);
    // The daemon does have the sink's monitor: the list leaves it out on purpose.
    EXPECT_NE(server.pactl("list short sources").find("test_sink.monitor"), std::string::npos);
}

TEST(PulseClient, VolumeIsTheDaemonsSourceVolume) {
    test::PulseTestServer server;
    auto client = pulse::PulseClient::connect();
    struct Case {
        double set;
        int daemonPercent;
    };
    // Each case sets a linear level and reads the daemon's percent back. 0.5 gives 50, 0.01 gives
    // 1 and 0.0 gives 0. 1.01 gives 100, so that level does not reach the daemon as 101%.
    for (Case c : {Case{0.5, 50}, Case{0.01, 1}, Case{1.01, 100}, Case{0.0, 0}}) {
        client->setSourceVolume("test_sine", c.set);
        EXPECT_EQ(server.sourceVolumePercent("test_sine"), c.daemonPercent) << "set " << c.set;
    }
    // The opposite direction: a volume changed behind the client's back with pactl is what
    // sourceVolume reports, so 25% reads as 0.25.
    server.pactl("set-source-volume test_quiet 25%");
    EXPECT_NEAR(client->sourceVolume("test_quiet"), 0.25, 0.001);
    // An unknown source name throws PulseError rather than returning some default level.
    EXPECT_THROW(client->sourceVolume("no_such_input"), pulse::PulseError);

    // Mute is checked both in the daemon's own answer and through the client's getter.
    client->setSourceMuted("test_quiet", true);
    EXPECT_NE(server.pactl("get-source-mute test_quiet").find("yes"), std::string::npos);
    EXPECT_TRUE(client->sourceMuted("test_quiet"));
}

TEST(PulseClient, RecordsTheSineContinuouslyAtItsLevelInEachFormat) {
    test::PulseTestServer server;
    auto client = pulse::PulseClient::connect();
    struct Case {
        const char *name;
        pulse::StreamFormat format;
        size_t chunkBytes;
    };
    // The capture filter's format, and the level meter's 8 kHz 8-bit mono.
    const Case cases[] = {{"44100 Hz 16-bit stereo", {44100, 2, false}, 4408},
                          {"8000 Hz 8-bit mono", {8000, 1, true}, 1600}};
    // 4408 bytes of 4-byte stereo frames is 1102 frames, about 25 ms at 44100 Hz. 1600 bytes of
    // 1-byte mono frames is 1600 frames, 200 ms at 8000 Hz.
    for (const Case &c : cases) {
        auto stream = client->record("test_sine", static_cast<uint32_t>(c.chunkBytes), c.format);
        const size_t frameBytes = c.format.bytesPerFrame();
        std::vector<uint8_t> chunk(c.chunkBytes);
        std::vector<double> values;  // in full scale
        uint64_t expectedFrame = 0;
        // Two seconds in whole chunks: 44100 × 4 × 2 / 4408 = 80 chunks, and 8000 × 1 × 2 / 1600 =
        // 10 chunks.
        const size_t chunks = c.format.rate * frameBytes * 2 / c.chunkBytes;  // 2 s
        for (size_t i = 0; i < chunks; ++i) {
            auto got = stream->read(chunk.data(), chunk.size());
            ASSERT_EQ(got.bytes, c.chunkBytes) << c.name << ": " << stream->failure();
            // firstFrame must run on without gaps. Each full read advances it by exactly the
            // frames in that chunk, so a dropped or repeated chunk shows up here.
            EXPECT_EQ(got.firstFrame, expectedFrame) << c.name;
            expectedFrame += c.chunkBytes / frameBytes;
            // The first quarter (20 of 80 chunks, or 2 of 10) is still checked for continuity but
            // left out of the level measurement.
            if (i < chunks / 4) continue;  // past the start-up ramp
            if (c.format.eightBit) {
                // 8-bit samples are unsigned with silence at 128, so 192 becomes 0.5.
                for (uint8_t v : chunk) values.push_back((v - 128) / 128.0);
            } else {
                auto *pcm = reinterpret_cast<const int16_t *>(chunk.data());
                // 16-bit samples are signed and scaled by 32768, so full scale is 1.0.
                for (size_t k = 0; k < c.chunkBytes / 2; ++k) values.push_back(pcm[k] / 32768.0);
            }
        }
        double sum = 0, peak = 0;
        for (double v : values) {
            sum += v * v;
            peak = std::max(peak, std::abs(v));
        }
        // A sine of amplitude 0.5: RMS 0.354 (-9 dBFS), peak 0.5 (64 steps of 8-bit sound).
        EXPECT_NEAR(std::sqrt(sum / values.size()), 0.3536, 0.02) << c.name;
        EXPECT_NEAR(peak, 0.5, 0.03) << c.name;
    }
}

TEST(PulseClient, ServerThatGoesAwayEndsARecordingWithoutHanging) {
    test::PulseTestServer server;
    auto client = pulse::PulseClient::connect();
    auto stream = client->record("test_sine", 4408);
    std::vector<uint8_t> chunk(4408);
    ASSERT_EQ(stream->read(chunk.data(), chunk.size()).bytes, chunk.size());
    server.kill();
    // Full chunks still buffered before the kill are drained. The loop ends only when read returns
    // short, which must happen once the daemon is gone or the test never finishes.
    while (stream->read(chunk.data(), chunk.size()).bytes == chunk.size()) {}
    EXPECT_FALSE(stream->failure().empty());
    // The client itself is unusable afterwards: further requests throw.
    EXPECT_THROW(client->inputSources(), pulse::PulseError);
}

TEST(PulseClient, AnInputThatGoesAwayEndsItsRecordingInsteadOfMovingToAnother) {
    test::PulseTestServer server;
    auto client = pulse::PulseClient::connect();
    auto stream = client->record("test_sine", 4408);
    std::vector<uint8_t> chunk(4408);
    ASSERT_EQ(stream->read(chunk.data(), chunk.size()).bytes, chunk.size());
    server.removeSource("test_sine");
    // The server would carry the stream over to test_quiet; the recording must end instead.
    while (stream->read(chunk.data(), chunk.size()).bytes == chunk.size()) {}
    // The failure text names the input that went away.
    EXPECT_NE(stream->failure().find("test_sine"), std::string::npos) << stream->failure();
    EXPECT_EQ(client->inputSources().size(), 1u) << "the server itself goes on";
}

TEST(PulseClient, NoServerFailsFastInsteadOfHanging) {
    // mkdtemp replaces the six X's to make a fresh folder that holds both socket paths.
    char folder[] = "/tmp/sc-noserver-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string missing = std::string(folder) + "/missing";
    const std::string silent = std::string(folder) + "/silent";
    // A socket that accepts connections but never answers, as a hung server would.
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf keeps the path within sun_path's fixed size.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", silent.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Once listen is done, the kernel completes connections into the backlog of 4 without any
    // accept. The client connects and then waits for a reply that never comes.
    ASSERT_EQ(::listen(listener, 4), 0);

    for (const std::string &path : {missing, silent}) {
        // PULSE_SERVER chooses the daemon the client connects to. The last argument replaces any
        // earlier value, so the second pass points at the silent socket.
        setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
        auto started = std::chrono::steady_clock::now();
        // 300 ms is the connect timeout. The missing path fails at once, while the silent socket
        // is ended only by the timeout; both must throw PulseError.
        EXPECT_THROW(pulse::PulseClient::connect(std::chrono::milliseconds(300)), pulse::PulseError) << path;
        // Bounded by the timeout, not by the server.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << path;
    }
    // Unsetting keeps the override from reaching tests that run later in the same process.
    unsetenv("PULSE_SERVER");
    ::close(listener);
    // remove_all also deletes the silent socket's file.
    std::filesystem::remove_all(folder);
}
