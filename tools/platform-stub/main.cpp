// platform-stub: a stand-in of the school platform's HTTP interface on loopback.

#include "HttpServer.h"
#include "Platform.h"
#include "TlsContext.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace {

// PlatformStubProcess parses the stdout lines described here by their exact prefixes, so those two
// lines must keep their wording.
const char *kHelp = R"(Usage: platform-stub [options]

A stand-in of the school platform on 127.0.0.1, for tests, benchmarks and for running the
program without a platform. The first line on standard output is
    listening on 127.0.0.1:PORT
then, with --tls, a second one
    tls on 127.0.0.1:PORT
and nothing else is written there.

Endpoints: POST /j_spring_security_check, POST /app/user/saveAvatar.do, GET /photo/NAME,
GET /webservice/userSystem.action, GET /webservice/categoryAndGradeJson.html,
GET /webservice/addVideo.action, POST /servlet/SingleUpload, GET /redirect?to=/PATH,
GET /_stub/requests (every request seen, as JSON).

Account: user "demo", password "demo" (name "演示老师", avatar /photo/demo.png).

Options:
  --port N                  port to bind (default 0: a free port)
  --folder DIR              where uploads and avatars are stored (default: a new folder
                            under /tmp); uploads in DIR/uploads, avatars in DIR/photo
  --account USER:PASSWORD   another account (repeatable)
  --login-redirect          answer the sign-in with a 302 and a JSESSIONID cookie; the
                            reply then comes from GET /app/login/result.do with that cookie
  --login-redirect-to S     with --login-redirect: name the target by its full address on
                            the plain listener (S = http) or the TLS listener (S = https)
  --tls                     also serve every endpoint over TLS on a second free port, with
                            a key and self-signed certificate for 127.0.0.1 made at start;
                            the certificate is written to DIR/tls-cert.pem
  --watch-stdin             exit when standard input closes (tests keep a pipe open)
  --lifetime SECONDS        exit after this long
  --verbose                 one line per request on standard error
Faults:
  --drop-chunk N            cut the connection half-way through the body of the N-th
                            upload request (1-based, counting every upload request)
  --slow-chunk N            answer the N-th upload request only after --slow-ms
  --slow PATH               answer every request to PATH only after --slow-ms
  --slow-ms MS              delay of the slow answers (default 15000)
  --drop-first PATH=N       close the first N requests to PATH without any reply
  --malformed-json PATH     cut the JSON reply of PATH in half
  --reply PATH=TEXT         answer an accepted request to PATH with TEXT instead
  --reply-file PATH=FILE    the same with the contents of FILE (for replies longer than
                            an argument may be)
  --reply-status PATH=CODE  answer an accepted request to PATH with this HTTP status
  --refuse-registration C   answer a valid registration with the line "ErrorCode=C"
Every request is still checked strictly first; a request that breaks the platform's
rules gets HTTP 400 (or 404/405/411/413/431/501) with the reason as text.
)";

// Exit status 2 marks a usage or startup error; since it never returns, ToInt and SplitPair can
// end in it without returning a value.
[[noreturn]] void Fail(const std::string &message) {
    std::cerr << "platform-stub: " << message << "\n(see --help)\n";
    std::exit(2);
}

// Accepts only a whole non-negative decimal: "12" gives 12, "12x" stops with used 2 and fails,
// "-1" fails the sign check, and text out of int range makes stoi throw, which also ends in Fail.
int ToInt(const std::string &text, const std::string &option) {
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used == text.size() && value >= 0) return value;
    } catch (const std::exception &) {}
    Fail(option + " expects a non-negative number, got \"" + text + "\"");
}

// Splits at the first separator only, so "/a=b=c" gives path "/a" and text "b=c"; an empty left
// side fails, an empty right side is allowed.
std::pair<std::string, std::string> SplitPair(const std::string &text, char separator, const std::string &option) {
    const size_t at = text.find(separator);
    if (at == std::string::npos || at == 0) Fail(option + " expects A" + separator + "B, got \"" + text + "\"");
    return {text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

int main(int argc, char **argv) {
    // With SIGPIPE ignored, a write to a peer that has already closed fails with EPIPE instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    stub::StubOptions options;
    // The demo account is present unless --account demo:PASSWORD replaces it; that entry then
    // shows the user name and has no photo.
    options.accounts["demo"] = {"demo", "演示老师", "demo.png"};
    int port = 0;
    bool watchStdin = false;
    bool tls = false;
    int lifetime = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // value() advances i past the argument it consumes, so the loop does not see it again; a
        // missing value exits through Fail.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Fail(option + " needs a value");
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            std::cout << kHelp;
            return 0;
        } else if (option == "--port") {
            port = ToInt(value(), option);
            // ToInt already rejects negatives, so only the upper bound needs checking.
            if (port > 65535) Fail("--port out of range");
        } else if (option == "--folder") {
            options.folder = value();
        } else if (option == "--account") {
            const auto [user, password] = SplitPair(value(), ':', option);
            options.accounts[user] = {password, user, ""};
        } else if (option == "--login-redirect") {
            options.loginRedirect = true;
        } else if (option == "--login-redirect-to") {
            options.loginRedirectScheme = value();
            if (options.loginRedirectScheme != "http" && options.loginRedirectScheme != "https")
                Fail("--login-redirect-to expects http or https");
        } else if (option == "--tls") {
            tls = true;
        } else if (option == "--watch-stdin") {
            watchStdin = true;
        } else if (option == "--lifetime") {
            lifetime = ToInt(value(), option);
        } else if (option == "--verbose") {
            options.verbose = true;
        } else if (option == "--drop-chunk") {
            options.dropChunks.insert(ToInt(value(), option));
        } else if (option == "--slow-chunk") {
            options.slowChunks.insert(ToInt(value(), option));
        } else if (option == "--slow") {
            options.slowPaths.insert(value());
        } else if (option == "--slow-ms") {
            options.slowMs = ToInt(value(), option);
        } else if (option == "--drop-first") {
            const auto [path, count] = SplitPair(value(), '=', option);
            options.dropFirstRequests[path] = ToInt(count, option);
        } else if (option == "--malformed-json") {
            options.malformedJsonPaths.insert(value());
        } else if (option == "--reply") {
            const auto [path, text] = SplitPair(value(), '=', option);
            options.replyBodies[path] = text;
        } else if (option == "--reply-file") {
            const auto [path, file] = SplitPair(value(), '=', option);
            std::ifstream in(file, std::ios::binary);
            if (!in) Fail("--reply-file cannot read " + file);
            // Read whole and in binary, so the reply keeps its exact bytes; a later --reply or
            // --reply-file for the same path replaces it.
            options.replyBodies[path].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (option == "--reply-status") {
            const auto [path, code] = SplitPair(value(), '=', option);
            options.replyStatuses[path] = ToInt(code, option);
        } else if (option == "--refuse-registration") {
            options.refuseRegistrationCode = value();
        } else {
            Fail("unknown option " + option);
        }
    }

    try {
        // The default folder is made before anything writes into it, including the TLS certificate
        // below.
        if (options.folder.empty()) {
            std::string pattern = "/tmp/platform-stub-XXXXXX";
            if (!mkdtemp(pattern.data())) Fail("cannot create a folder under /tmp");
            options.folder = pattern;
        }
        // Checked after the loop because options may come in any order, e.g. --login-redirect-to
        // before --login-redirect or --tls.
        if (!options.loginRedirectScheme.empty() &&
            (!options.loginRedirect || (options.loginRedirectScheme == "https" && !tls)))
            Fail("--login-redirect-to needs --login-redirect, and https needs --tls");
        std::unique_ptr<stub::TlsContext> tlsContext;
        if (tls) {
            // The certificate is written before Platform::Prepare runs, so a caller-given folder
            // that does not exist yet is created here.
            std::filesystem::create_directories(options.folder);
            tlsContext = std::make_unique<stub::TlsContext>((options.folder / "tls-cert.pem").string());
        }
        stub::Platform platform(options);
        stub::HttpServer server(platform);
        // Port 0 binds a free port; Listen returns the port actually bound, which Prepare and the
        // stdout line need.
        const uint16_t bound = server.Listen(uint16_t(port));
        std::unique_ptr<stub::HttpServer> tlsServer;
        uint16_t tlsBound = 0;
        if (tlsContext) {
            tlsServer = std::make_unique<stub::HttpServer>(platform, tlsContext.get());
            tlsBound = tlsServer->Listen(0);
        }
        // Prepare gets both bound ports (tlsBound 0 without TLS), so it runs after both Listen
        // calls and before the port line tells the parent the stub is ready.
        platform.Prepare(bound, tlsBound);
        // std::endl flushes, so a parent reading a pipe sees the line at once even though stdout
        // is then fully buffered.
        std::cout << "listening on 127.0.0.1:" << bound << std::endl;
        if (tlsServer) {
            std::cout << "tls on 127.0.0.1:" << tlsBound << std::endl;
            // The TLS server runs on a detached thread while the main thread runs the plain
            // server.
            std::thread([&tlsServer] { tlsServer->Run(); }).detach();
        }
        // When the parent's end of the stdin pipe closes, read returns 0 and std::_Exit ends the
        // process at once, without running destructors or atexit handlers.
        if (watchStdin)
            std::thread([] {
                char byte;
                while (read(STDIN_FILENO, &byte, 1) > 0) {}
                std::_Exit(0);
            }).detach();
        // The default --lifetime of 0 means no time limit.
        if (lifetime > 0)
            std::thread([lifetime] {
                std::this_thread::sleep_for(std::chrono::seconds(lifetime));
                std::_Exit(0);
            }).detach();
        // Blocks serving the plain listener; an exception from setup or from Run ends in Fail with
        // exit status 2.
        server.Run();
    } catch (const std::exception &error) {
        Fail(error.what());
    }
}
