// The uploader against a recording server: the exact bytes on the wire, connections, and
// what happens when a chunk is not confirmed.

#include "RecordingServer.h"
#include "UploadTestFiles.h"

#include "platform/http/OrinHttpClients.h"
#include "platform/http/UrlEncode.h"
#include "tests/support/LoopbackAddresses.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

using namespace OrinHttpClients;
using namespace std::chrono_literals;

namespace {

constexpr int64_t M = ChunkSize;
const std::string Servlet = "/servlet/SingleUpload";

// A 200 reply whose body is "success". A 200 with other text, as in "refusal text", does not
// confirm a chunk.
RecordingServer::Answer Success(int, const RecordingServer::Request &) {
    return RecordingServer::Reply(200, "success");
}

// The text between `before` and `after` in the head, when it is all digits.
std::string DigitsBetween(const std::string &head, const std::string &before, const std::string &after) {
    // Returns empty when `before` is missing, when `after` is missing (length 0), or when the text
    // between is not all digits. For example, "&Pos=1048576&FileFinalSize" with "&Pos=" and "&"
    // gives "1048576".
    const size_t start = head.find(before);
    if (start == std::string::npos) return {};
    // The search for `after` starts past `before`, so the delimiter that follows the value is
    // found, not an earlier one.
    const size_t end = head.find(after, start + before.size());
    const std::string digits =
        head.substr(start + before.size(), end == std::string::npos ? 0 : end - start - before.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return {};
    return digits;
}

std::string StampOf(const std::string &head) {
    const std::string stamp = DigitsBetween(head, "boundary=--------", "\r\n");
    return stamp.size() == 15 ? stamp : std::string();
}

int64_t PosOf(const RecordingServer::Request &request) {
    const std::string digits = DigitsBetween(request.head, "&Pos=", "&");
    // -1 marks a head without a Pos field.
    return digits.empty() ? -1 : std::stoll(digits);
}

std::vector<int64_t> Positions(const std::vector<RecordingServer::Request> &requests) {
    std::vector<int64_t> positions;
    for (const auto &request : requests) positions.push_back(PosOf(request));
    return positions;
}

// With a 400 ms socket time-out and one read per reply, a silent server leaves a request
// unconfirmed after about 400 ms. The 10 ms pause keeps retries quick, which keeps the fault tests
// short.
TUploadTiming FastTiming() {
    TUploadTiming timing;
    timing.socketTimeoutMs = 400;
    timing.chunkReplyReads = 1;
    timing.finalReplyReads = 1;
    timing.retryPauseMs = 10;
    return timing;
}

using sc::test::WaitFor;

}  // namespace

TEST(UploadWire, SendsEveryChunkByteForByteOnOneConnection) {
    TempFolder folder;
    const int64_t size = 3 * M + 10;
    // The space and apostrophe make the stored name a_b_c.mp4.
    const std::string file = folder.WriteRandomFile("a b'c.mp4", size);
    const std::string content = ReadWholeFile(file);
    RecordingServer server(Success);

    THttpClient client;
    std::vector<int64_t> progress;
    // The abort flag is left untouched, so the upload runs straight through.
    client.OnProgress = [&](std::atomic<int> &, int64_t position, int64_t total) {
        EXPECT_EQ(total, size);
        progress.push_back(position);
    };
    EXPECT_EQ(client.UploadFile(server.Url(Servlet), file), "ErrorCode=0\r\nFileName=a_b_c.mp4");
    EXPECT_EQ(client.LastOutcome().status, TUploadStatus::Done);

    const std::string key = client.SessionKey();
    const auto requests = server.Requests();
    // The plan for 3M+10 is four requests: 0, M, 2M and 3M carrying 10 bytes.
    ASSERT_EQ(requests.size(), 4u);
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    for (int64_t i = 0; i < 4; ++i) {
        const TChunk chunk = ChunkAt(size, i);
        const auto &request = requests[size_t(i)];
        EXPECT_EQ(request.connection, requests[0].connection) << "kept alive";
        const std::string stamp = StampOf(request.head);
        ASSERT_FALSE(stamp.empty()) << request.head;
        // The whole head is rebuilt by the format helpers around the stamp read back from it,
        // since the stamp comes from the clock. Content-Length is chunk length + 209.
        EXPECT_EQ(request.head, RequestHead(RequestTarget(Servlet, chunk, key + "a_b_c.mp4", size), stamp,
                                            chunk.length + 209, host, key));
        EXPECT_EQ(request.body,
                  PartHeader(stamp) + content.substr(size_t(chunk.position), size_t(chunk.length)) + ClosingLine(stamp))
            << "request " << i;
    }
    // The probe connection carried nothing; the real one carried all four requests.
    EXPECT_EQ(server.Connections(), 2);
    // Connection 0 is the probe, so the first request went on connection 1.
    EXPECT_EQ(requests[0].connection, 1);

    // Progress comes before each piece of at most 8192 bytes, and never reports the end.
    std::vector<int64_t> expected;
    // Each full chunk of M = 1048576 bytes gives 128 reports at 8192-byte steps. The 10-byte
    // closing chunk gives one at 3M. The last report is therefore 3M, never 3M+10.
    for (int64_t i = 0; i < 4; ++i)
        for (int64_t at = 0; at < ChunkAt(size, i).length; at += 8192)
            expected.push_back(ChunkAt(size, i).position + at);
    EXPECT_EQ(progress, expected);
}

TEST(UploadWire, FiftyFirstRequestOpensANewConnection) {
    TempFolder folder;
    // A 50M file plans max(1, 50) + 1 = 51 requests.
    const std::string file = folder.WriteSparseFile("long.mp4", 50 * M);
    RecordingServer server(Success);
    THttpClient client;
    // rfind with position 0 tests that the result starts with "ErrorCode=0".
    ASSERT_EQ(client.UploadFile(server.Url(Servlet), file).rfind("ErrorCode=0", 0), 0u);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 51u);
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(requests[i].connection, requests[0].connection) << i;
    // The first 50 requests share one connection; the 51st, the closing request at 50M, opens a
    // new one.
    EXPECT_GT(requests[50].connection, requests[0].connection);
    EXPECT_EQ(PosOf(requests[50]), 50 * M);
}

TEST(UploadWire, AReplyArrivingInPiecesIsOneReply) {
    TempFolder folder;
    const std::string file = folder.WriteRandomFile("v.mp4", M + 5);
    RecordingServer server([](int, const RecordingServer::Request &) {
        RecordingServer::Answer answer;
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nsuccess";
        // One reply is sent in pieces of 10 bytes, 20 bytes and the rest. The client must join
        // them before judging it.
        answer.pieces = {reply.substr(0, 10), reply.substr(10, 20), reply.substr(30)};
        return answer;
    });
    THttpClient client;
    client.SetTiming(FastTiming());
    EXPECT_EQ(client.UploadFile(server.Url(Servlet), file), "ErrorCode=0\r\nFileName=v.mp4");
    EXPECT_EQ(client.FailedAttempts(), 0);
    // M+5 plans two requests, at 0 and at M. No retry shows that no piece was taken for a whole
    // reply.
    EXPECT_EQ(Positions(server.Requests()), (std::vector<int64_t>{0, M}));
}

// Five ways a chunk goes unconfirmed: silence, a 200 without "success", "success" under status
// 500, bytes that are not HTTP, and a connection closed mid-body. The fault hits only the second
// request, at M.
TEST(UploadWire, AnUnconfirmedChunkIsSentAgainAtItsPosition) {
    const struct {
        const char *name;
        RecordingServer::Answer answer;
    } faults[] =
        {
            {"silence",
             [] {
        RecordingServer::Answer a;
        a.silent = true;
        return a;
             }()},
            {"refusal text", RecordingServer::Reply(200, "error: disk full")},
            {"error status", RecordingServer::Reply(500, "success")},
            {"not http", RecordingServer::Answer{{"this is not a reply but says success\r\n\r\n"}}},
            {"closed mid-body",
             [] {
        RecordingServer::Answer a;
        a.closeMidBody = true;
        return a;
             }()},
      };
    for (const auto &fault : faults) {
        SCOPED_TRACE(fault.name);
        TempFolder folder;
        const int64_t size = 2 * M + 5;
        const std::string file = folder.WriteRandomFile("v.mp4", size);
        const std::string content = ReadWholeFile(file);
        RecordingServer server([&](int index, const RecordingServer::Request &request) {
            // Index 1 is the second request. The retry gets index 2 and succeeds.
            return index == 1 ? fault.answer : Success(index, request);
        });
        THttpClient client;
        client.SetTiming(FastTiming());
        EXPECT_EQ(client.UploadFile(server.Url(Servlet), file), "ErrorCode=0\r\nFileName=v.mp4");
        EXPECT_EQ(client.FailedAttempts(), 1);
        const auto requests = server.Requests();
        // 2M+5 plans requests at 0, M and 2M, and M appears twice because only the failed chunk is
        // resent.
        ASSERT_EQ(Positions(requests), (std::vector<int64_t>{0, M, M, 2 * M}));
        // The retry does not reuse the connection the fault happened on.
        EXPECT_NE(requests[2].connection, requests[1].connection) << "retried on a new connection";
        const std::string stamp = StampOf(requests[2].head);
        // The resent body carries the same file bytes [M, 2M).
        EXPECT_EQ(requests[2].body, PartHeader(stamp) + content.substr(size_t(M), size_t(M)) + ClosingLine(stamp));
    }
}

// The closing request is not sent again. A 10-byte file plans requests at 0 and 10, and the
// failure names the end as not confirmed.
TEST(UploadWire, AnUnconfirmedEndFailsTheUploadWithoutRetrying) {
    const struct {
        const char *name;
        RecordingServer::Answer answer;
    } faults[] =
        {
            {"error status", RecordingServer::Reply(500, "no")},
            {"silence",
             [] {
        RecordingServer::Answer a;
        a.silent = true;
        return a;
             }()},
    };
    for (const auto &fault : faults) {
        SCOPED_TRACE(fault.name);
        TempFolder folder;
        const std::string file = folder.WriteRandomFile("end.mp4", 10);
        RecordingServer server([&](int index, const RecordingServer::Request &request) {
            return index == 1 ? fault.answer : Success(index, request);
        });
        THttpClient client;
        client.SetTiming(FastTiming());
        const std::string result = client.UploadFile(server.Url(Servlet), file);
        EXPECT_EQ(client.LastOutcome().status, TUploadStatus::Failed);
        EXPECT_NE(result.find("not confirmed"), std::string::npos) << result;
        EXPECT_EQ(Positions(server.Requests()), (std::vector<int64_t>{0, 10}));
    }
}

// The handler sets the abort flag to -1 once, when progress reaches M at the start of the second
// chunk. This counts as one failed attempt, and UploadFile then blocks until Resume. The stopped
// chunk is sent again from M.
TEST(UploadWire, AStoppedUploadWaitsForResumeAndContinuesAtTheSameChunk) {
    TempFolder folder;
    const std::string file = folder.WriteRandomFile("v.mp4", 2 * M + 5);
    RecordingServer server(Success);
    THttpClient client;
    client.SetTiming(FastTiming());
    std::atomic<bool> stopOnce{true};
    client.OnProgress = [&](std::atomic<int> &abortFlag, int64_t position, int64_t) {
        if (position == M && stopOnce.exchange(false)) abortFlag.store(-1);
    };
    auto upload = std::async(std::launch::async, [&] { return client.UploadFile(server.Url(Servlet), file); });
    ASSERT_TRUE(WaitFor([&] { return client.FailedAttempts() == 1; }));
    // Still unfinished after 300 ms: the stopped upload waits instead of retrying by itself.
    EXPECT_EQ(upload.wait_for(300ms), std::future_status::timeout) << "a stopped upload waits";
    // The server has seen the first chunk and the stopped second one.
    EXPECT_EQ(server.Requests().size(), 2u);
    client.Resume();
    ASSERT_EQ(upload.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(upload.get(), "ErrorCode=0\r\nFileName=v.mp4");
    EXPECT_EQ(Positions(server.Requests()), (std::vector<int64_t>{0, M, M, 2 * M}));
}

// Cancel must end both waits: one stopped like the test above, and one blocked on a silent reply
// to the second request.
TEST(UploadWire, CancelEndsTheUploadWhereverItWaits) {
    const struct {
        const char *name;
        bool stop;  // stopped by the progress handler, else waiting for a silent server
    } cases[] = {{"stopped", true}, {"waiting for a reply", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string file = folder.WriteRandomFile("v.mp4", 2 * M);
        RecordingServer server([&](int index, const RecordingServer::Request &request) {
            RecordingServer::Answer answer = Success(index, request);
            answer.silent = !c.stop && index == 1;
            return answer;
        });
        THttpClient client;
        TUploadTiming timing;
        timing.socketTimeoutMs = 600000;  // only the cancel can end the wait
        client.SetTiming(timing);
        client.OnProgress = [&](std::atomic<int> &abortFlag, int64_t position, int64_t) {
            if (c.stop && position == M) abortFlag.store(-1);
        };
        auto upload = std::async(std::launch::async, [&] { return client.UploadFile(server.Url(Servlet), file); });
        // Both cases have reached their wait once the second request has arrived.
        ASSERT_TRUE(WaitFor([&] { return server.Requests().size() == 2; }));
        client.Cancel();
        ASSERT_EQ(upload.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(upload.get(), "cancelled");
        EXPECT_EQ(client.LastOutcome().status, TUploadStatus::Cancelled);
    }
}

// Each failure names its cause: the address for a closed port, the path for a missing file, and
// the scheme for ftp.
TEST(UploadWire, StartFailuresAreReportedWithTheirCause) {
    TempFolder folder;
    const std::string file = folder.WriteRandomFile("v.mp4", 100);
    const std::string closedUrl = sc_test::ClosedPortUrl() + Servlet;

    const struct {
        std::string url, file, mention;
    } cases[] = {
        {closedUrl, file, "127.0.0.1"},
        {closedUrl, (folder.Path() / "missing.mp4").string(), "missing.mp4"},
        {"ftp://127.0.0.1/x", file, "ftp"},
    };
    for (const auto &c : cases) {
        THttpClient client;
        const std::string result = client.UploadFile(c.url, c.file);
        EXPECT_EQ(client.LastOutcome().status, TUploadStatus::Failed) << c.url;
        EXPECT_EQ(result.find("ErrorCode=0"), std::string::npos);
        EXPECT_NE(result.find(c.mention), std::string::npos) << result;
    }
}

// A FIFO holds open() until a writer comes, a directory cannot be sent: neither is opened.
TEST(UploadWire, OnlyARegularFileIsOpened) {
    TempFolder folder;
    const std::string fifo = (folder.Path() / "pipe.mp4").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {fifo, folder.Path().string()}) {
        THttpClient client;
        // The upload runs on its own thread so a blocking open() can be noticed after 10 s instead
        // of hanging the test.
        auto upload = std::async(std::launch::async, [&client, &path] {
            return client.UploadFile(sc_test::ClosedPortUrl() + Servlet, path);
        });
        if (upload.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the waiting open go, so that the test ends.
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
            FAIL() << path << " was opened and waited on";
        }
        const std::string result = upload.get();
        EXPECT_EQ(client.LastOutcome().status, TUploadStatus::Failed) << path;
        EXPECT_NE(result.find("not a regular file"), std::string::npos) << result;
    }
}
