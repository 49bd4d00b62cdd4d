// studiocast-upload against platform-stub: exits 0 only when the platform registered the file.

#include "UploadTestFiles.h"

#include "PlatformStubProcess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackAddresses.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Result of one run. exitCode stays -1 when popen fails or the tool ends by a signal rather than
// an exit.
struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output
};

// Wraps text in single quotes for the shell. An embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's turns into 'it'\''s'. Each argument, blanks and CJK text included, reaches the
// tool as exactly one word.
std::string Quote(const std::string &text) {
    std::string quoted(1, '\'');
    for (char c : text) {
        if (c == '\'') quoted.append("'\\''");
        else quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

// With mergeErrors, standard error is read into `output` too.
ToolRun RunTool(const std::vector<std::string> &arguments, bool mergeErrors = false) {
    // Builds one shell command: the quoted executable, then each quoted argument separated by a
    // space.
    std::string command = Quote(STUDIOCAST_UPLOAD_EXECUTABLE);
    for (const auto &argument : arguments) {
        command.push_back(' ');
        command.append(Quote(argument));
    }
    // Without mergeErrors, standard error is discarded, so only standard output is compared.
    command.append(mergeErrors ? " 2>&1" : " 2>/dev/null");
    ToolRun run;
    // popen runs the line through the shell, which is why every word was quoted.
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose gives the wait status. An exit code is only read when the tool exited normally.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

// Exit codes expected: 0 when the platform registered the upload, and 3 when the file went up but
// was not registered (no grade or subject, or a refusal). 1 means the platform could not be
// reached and 2 means a usage error. The 2*1048576+3 file needs three chunk requests.
TEST(UploadTool, ExitsZeroOnlyForARegisteredUpload) {
    TempFolder folder;
    const std::string file = folder.WriteRandomFile("课 1.mp4", 2 * 1048576 + 3);
    const struct {
        const char *name;
        std::vector<std::string> stubSwitches;
        bool platformGone;
        std::vector<std::string> extra;
        int exitCode;
    } cases[] = {
        {"registered", {}, false, {"--grade", "3", "--subject", "12"}, 0},
        {"no grade or subject", {}, false, {}, 3},
        {"refused", {"--refuse-registration", "6"}, false, {"--grade", "3", "--subject", "12"}, 3},
        {"platform gone", {}, true, {"--grade", "3", "--subject", "12"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PlatformStubProcess stub(c.stubSwitches);
        std::string platform = stub.BaseUrl();
        // The stub still runs but is never contacted. The tool is pointed at an address where
        // nothing listens.
        if (c.platformGone) platform = sc_test::ClosedPortUrl();
        std::vector<std::string> arguments{"--platform", platform, "--title",   "课 1",
                                           "--speaker",  "张",     "--retries", "1"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        arguments.push_back(file);
        const ToolRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (c.exitCode == 0) {
            // The reported name is the cleaned upload name, with the space of "课 1" turned into
            // '_'.
            EXPECT_EQ(run.output, "registered 课_1.mp4 as video 17\n");
            const auto requests = stub.Requests();
            // The last request the stub logged carries the session key in params.sessionId. The
            // stored file is named by that key followed by the cleaned name.
            const std::string key = requests.back()["params"]["sessionId"];
            EXPECT_TRUE(ReadWholeFile(stub.UploadedFile(key + "课_1.mp4")) == ReadWholeFile(file));
        }
    }
    // A run with only a title and a file is a usage error.
    EXPECT_EQ(RunTool({"--title", "x", file}).exitCode, 2);
}

// The ids are checked against the platform's lists before any upload. The message quotes a known
// entry as id, name and stage, and standard error is merged so the text is found on either stream.
TEST(UploadTool, UnknownGradeOrSubjectIsRefusedBeforeAnythingIsSent) {
    TempFolder folder;
    const std::string file = folder.WriteRandomFile("v.mp4", 5000);
    const struct {
        const char *name;
        std::vector<std::string> ids;
        const char *listed;
    } cases[] = {
        {"unknown grade", {"--grade", "99", "--subject", "12"}, "3 三年级 (小学)"},
        {"unknown subject", {"--grade", "3", "--subject", "1x"}, "21 物理 (初中)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PlatformStubProcess stub;
        std::vector<std::string> arguments{"--platform", stub.BaseUrl(), "--title", "t", "--speaker", "s"};
        arguments.insert(arguments.end(), c.ids.begin(), c.ids.end());
        arguments.push_back(file);
        const ToolRun run = RunTool(arguments, true);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.output.find(c.listed), std::string::npos) << run.output;
        // List requests are allowed here; only an upload request would break the rule.
        for (const auto &entry : stub.Requests()) EXPECT_NE(entry.value("path", ""), "/servlet/SingleUpload");
    }
}

// As the properties dialog, the tool registers no video without a title and a speaker: an empty
// one (blanks count as nothing) is a usage error, found before the platform is asked anything.
TEST(UploadTool, EmptyTitleOrSpeakerIsAUsageError) {
    TempFolder folder;
    const std::string file = folder.WriteRandomFile("v.mp4", 1000);
    PlatformStubProcess stub;
    const struct {
        const char *name;
        std::vector<std::string> texts;
        const char *message;
    } cases[] = {
        {"empty title", {"--title", "", "--speaker", "张"}, "--title must not be empty"},
        {"blank title", {"--title", " \t ", "--speaker", "张"}, "--title must not be empty"},
        {"empty speaker", {"--title", "课", "--speaker", ""}, "--speaker must not be empty"},
        {"blank speaker", {"--title", "课", "--speaker", "\r\n"}, "--speaker must not be empty"},
        {"no speaker", {"--title", "课"}, "--speaker must not be empty"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"--platform", stub.BaseUrl(), "--grade", "3", "--subject", "12"};
        arguments.insert(arguments.end(), c.texts.begin(), c.texts.end());
        arguments.push_back(file);
        const ToolRun run = RunTool(arguments, true);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
    EXPECT_TRUE(stub.Requests().empty());
}

// The platform check of the server address dialog comes first: an address that fails it is
// named as no platform, and neither its lists are read nor anything sent.
TEST(UploadTool, AddressThatIsNoPlatformIsToldBeforeTheLists) {
    TempFolder folder;
    const std::string file = folder.WriteRandomFile("v.mp4", 1000);
    // The path the platform check asks. A 404, an HTML page or a JSON "success":false all fail it.
    const std::string check = "/webservice/userSystem.action";
    const std::vector<std::string> upload{"--title", "t", "--speaker", "s", "--grade", "3", "--subject", "12", file};
    const struct {
        const char *name;
        std::vector<std::string> stubSwitches;
    } cases[] = {
        {"not found", {"--reply-status", check + "=404"}},
        {"a web page", {"--reply", check + "=<html>welcome</html>"}},
        {"says no", {"--reply", check + R"(={"data":false,"success":false})"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PlatformStubProcess stub(c.stubSwitches);
        // Both --list and a full upload must stop at the check with exit 1 and name the address.
        for (const bool list : {true, false}) {
            std::vector<std::string> arguments{"--platform", stub.BaseUrl()};
            if (list) arguments.push_back("--list");
            else arguments.insert(arguments.end(), upload.begin(), upload.end());
            const ToolRun run = RunTool(arguments, true);
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_NE(run.output.find(stub.BaseUrl() + " is not a platform"), std::string::npos) << run.output;
        }
        // The check is the only request the stub may have seen in either mode.
        for (const auto &entry : stub.Requests()) EXPECT_EQ(entry.value("path", ""), check);
    }

    // Against a working stub, --list makes exactly two requests: the check first, then the lists.
    PlatformStubProcess stub;
    const ToolRun run = RunTool({"--platform", stub.BaseUrl(), "--list"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("grade 3 三年级 (小学)"), std::string::npos) << run.output;
    const auto requests = stub.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].value("path", ""), check);
    EXPECT_EQ(requests[1].value("path", ""), "/webservice/categoryAndGradeJson.html");
}

// Lists that would crash a reader that trusts them (nesting that recurses past the stack,
// members of the wrong kinds) are a bad reply: a message and exit 1, never a signal.
TEST(UploadTool, HostileListsAreABadReply) {
    TempFolder folder;
    const std::string video = folder.WriteRandomFile("v.mp4", 1000);
    // 100000 opening brackets followed by 100000 closing ones.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char *name;
        std::string reply;
        const char *reason;
    } cases[] = {
        {"nested arrays", R"({"success":true,"data":)" + deep + "}", "did not give its grades and subjects"},
        {"nested in the document", R"({"success":true,"data":"{\"Category\":)" + deep + "}\"}",
         "nested deeper than 64 levels"},
        {"wrong kinds", R"({"success":true,"data":{"Category":[],"Grade":{"gradeSection":[]}}})",
         "Category is not an object"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is written to a file that the stub serves with --reply-file for the list path.
        const std::string replyFile = (folder.Path() / "reply.json").string();
        {
            std::FILE *out = std::fopen(replyFile.c_str(), "wb");
            ASSERT_TRUE(out);
            std::fwrite(c.reply.data(), 1, c.reply.size(), out);
            std::fclose(out);
        }
        PlatformStubProcess stub({"--reply-file", "/webservice/categoryAndGradeJson.html=" + replyFile});
        for (const std::vector<std::string> &arguments :
             {std::vector<std::string>{"--platform", stub.BaseUrl(), "--list"},
              std::vector<std::string>{"--platform", stub.BaseUrl(), "--title", "t", "--speaker", "s", "--grade", "3",
                                       "--subject", "12", video}}) {
            const ToolRun run = RunTool(arguments, true);
            // Output is cut to 300 characters so a failure does not print the 200 KB reply.
            EXPECT_EQ(run.exitCode, 1) << run.output.substr(0, 300);
            EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output.substr(0, 300);
        }
        for (const auto &entry : stub.Requests()) EXPECT_NE(entry.value("path", ""), "/servlet/SingleUpload");
    }
}

// A FIFO would hold the tool in open() for ever, deaf to Ctrl-C and SIGTERM; a directory cannot
// be sent. Both are refused before anything is opened or asked.
TEST(UploadTool, OnlyARegularFileIsSent) {
    TempFolder folder;
    const std::string fifo = (folder.Path() / "pipe.mp4").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PlatformStubProcess stub;
    for (const std::string &path : {fifo, folder.Path().string()}) {
        SCOPED_TRACE(path);
        // Should the tool wait in open(), a writer lets it go after 10 s so that the test ends.
        std::atomic<bool> ended{false};
        // Polls every 20 ms for up to 10 s. If the tool is still running by then, a non-blocking
        // writer open completes a read-side open() waiting on the FIFO, so the tool and the test
        // can end.
        std::thread release([&ended, &fifo] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!ended.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // When the run already ended, no writer is opened.
            if (ended.load()) return;
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        });
        const auto started = std::chrono::steady_clock::now();
        const ToolRun run =
            RunTool({"--platform", stub.BaseUrl(), "--title", "t", "--speaker", "s", "--retries", "1", path}, true);
        // Set before the join so the thread leaves within one 20 ms poll instead of waiting out
        // its 10 s.
        ended.store(true);
        release.join();
        // A finish under 10 s shows the tool refused the path instead of waiting in open().
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "waited in open()";
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.output.find("not a regular file"), std::string::npos) << run.output;
    }
    // Neither the FIFO nor the directory made the tool contact the stub.
    EXPECT_TRUE(stub.Requests().empty());
}

TEST(UploadTool, CtrlCDuringTheRegistrationEndsItAsInterrupted) {
    TempFolder folder;
    const std::string file = folder.WriteRandomFile("v.mp4", 1000);
    // The stub answers the registration request only after 20 s, longer than the 15 s limit below.
    PlatformStubProcess stub({"--slow", "/webservice/addVideo.action", "--slow-ms", "20000"});
    const std::vector<std::string> arguments{STUDIOCAST_UPLOAD_EXECUTABLE,
                                             "--platform",
                                             stub.BaseUrl(),
                                             "--title",
                                             "t",
                                             "--speaker",
                                             "s",
                                             "--grade",
                                             "3",
                                             "--subject",
                                             "12",
                                             file};
    const auto started = std::chrono::steady_clock::now();
    const pid_t test = getpid();
    // The tool is started with fork and execv rather than popen, so the test holds the tool's own
    // pid and SIGINT reaches the tool, not a shell.
    const pid_t tool = fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        sc::test::DieWithTest(test);
        // The child sends its output to /dev/null. 127 is its exit code if execv fails.
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        std::vector<char *> argv;
        for (const auto &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto registering = [&] {
        for (const auto &request : stub.Requests())
            if (request.value("path", "") == "/webservice/addVideo.action") return true;
        return false;
    };
    // Polls every 20 ms for up to 15 s until the stub has logged the registration request, so the
    // signal lands while that reply is pending.
    while (!registering() && std::chrono::steady_clock::now() - started < std::chrono::seconds(15))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(registering());
    kill(tool, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is 128 plus SIGINT's number 2, the usual exit code for an interrupt.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // Ending inside 15 s shows the tool stopped waiting for the 20 s reply.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << "waited for the slow reply";
}
