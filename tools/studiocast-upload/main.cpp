// studiocast-upload: sends a recording to a platform the way the program does (1 MiB
// chunks, resumed at the chunk that failed) and registers it with its title, speaker, grade
// and subject. Exits 0 only when the platform confirmed the registration.

#include "platform/webservice/CategoryDocument.h"
#include "platform/http/OrinHttpClients.h"
#include "platform/webservice/OrinWebService.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

namespace {

enum ExitCode { Ok = 0, UploadFailed = 1, UsageError = 2, RegistrationRefused = 3, Interrupted = 130 };

const char *Usage = R"(Usage: studiocast-upload --platform URL --title T --speaker S [--grade ID]
                         [--subject ID] [--remark R] [--retries N] FILE
       studiocast-upload --platform URL --list

Sends FILE to the platform at URL (for example http://10.0.0.5) in 1 MiB chunks, resuming at
the chunk that failed, then registers it. Progress and rate go to standard error. First it
makes the platform check, as the program's server address dialog does.

  --platform URL   the platform's base address
  --title T        title of the video (required)
  --speaker S      the speaker (required)
  --grade ID       grade id and
  --subject ID     subject id, as listed by --list
  --remark R       a remark
  --retries N      give up after N failed attempts at one chunk (default 10; 0 = never)
  --list           print the platform's subjects and grades with their ids

Exit status: 0 registered; 1 upload failed (or URL is no platform); 2 usage error (an empty
title or speaker included); 3 registration refused;
130 interrupted.
)";

struct Options {
    std::string platform, title, speaker, grade, subject, remark, file;
    int retries = 10;
    bool list = false;
};

// Nothing but blanks and control characters (bytes up to 0x20; no byte of a longer UTF-8
// sequence is one), which the properties dialog trims away.
bool Blank(const std::string &text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

bool ParseArguments(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value = [&](std::string &target) {
            if (i + 1 >= argc) return false;
            target = argv[++i];
            return true;
        };
        bool ok = true;
        if (argument == "--platform") ok = value(options.platform);
        else if (argument == "--title") ok = value(options.title);
        else if (argument == "--speaker") ok = value(options.speaker);
        else if (argument == "--grade") ok = value(options.grade);
        else if (argument == "--subject") ok = value(options.subject);
        else if (argument == "--remark") ok = value(options.remark);
        else if (argument == "--list") options.list = true;
        else if (argument == "--retries") {
            std::string count;
            ok = value(count) && !count.empty() && count.find_first_not_of("0123456789") == std::string::npos &&
                 count.size() < 7;
            if (ok) options.retries = std::stoi(count);
        } else if (argument.rfind("--", 0) == 0 || !options.file.empty()) ok = false;
        else options.file = argument;
        if (!ok) {
            std::cerr << "studiocast-upload: bad or incomplete argument " << argument << "\n";
            return false;
        }
    }
    while (!options.platform.empty() && options.platform.back() == '/') options.platform.pop_back();
    if (options.platform.empty()) return false;
    if (options.list) return true;
    // As the properties dialog: a video is registered with a title and a speaker.
    for (const auto &[name, text] : {std::pair{"--title", &options.title}, std::pair{"--speaker", &options.speaker}}) {
        if (Blank(*text)) {
            std::cerr << "studiocast-upload: " << name << " must not be empty\n";
            return false;
        }
    }
    return !options.file.empty();
}

std::string Megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
    return text;
}

// One status line on a terminal, rewritten at most five times a second.
class ProgressLine {
public:
    void Show(int64_t position, int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastShown < std::chrono::milliseconds(200)) return;
        m_lastShown = now;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const double rate = seconds > 0 ? double(position) / seconds : 0;
        if (!isatty(STDERR_FILENO)) return;
        std::fprintf(stderr, "\r%3d%%  %s of %s  %s/s   ", total > 0 ? int(position * 100 / total) : 0,
                     Megabytes(double(position)).c_str(), Megabytes(double(total)).c_str(), Megabytes(rate).c_str());
        std::fflush(stderr);
    }
    void Finish(int64_t total) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        if (isatty(STDERR_FILENO)) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "sent %s in %.1f s (%s/s)\n", Megabytes(double(total)).c_str(), seconds,
                     Megabytes(seconds > 0 ? double(total) / seconds : 0).c_str());
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_lastShown{};
};

// The platform check of the server address dialog: an address that does not answer it as the
// platform does is no platform, and nothing is sent there.
bool IsPlatform(const Options &options) {
    WebServiceSoap_java service;
    service.ServiceUrl = QString::fromStdString(options.platform);
    if (service.CheckUserSystem().success) return true;
    std::cerr << "studiocast-upload: " << options.platform
              << " is not a platform (it did not answer the platform check /webservice/userSystem.action)\n";
    return false;
}

// The platform's grades and subjects, decoded as the properties dialog decodes them; nullopt
// (with the reason on standard error) for a platform that gives none or a reply that is no
// category document.
std::optional<TAllParam> ReadGradesAndSubjects(const Options &options) {
    WebServiceSoap_java service;
    service.ServiceUrl = QString::fromStdString(options.platform);
    const TCategoryAndGradeJson lists = service.GetCategoryAndGrade();
    QString error;
    std::optional<TAllParam> decoded = lists.success ? DecodeCategoryDocument(lists.data, &error) : std::nullopt;
    if (!decoded)
        std::cerr << "studiocast-upload: " << options.platform << " did not give its grades and subjects"
                  << (error.isEmpty() ? std::string() : ": " + error.toStdString()) << "\n";
    return decoded;
}

int ListGradesAndSubjects(const Options &options) {
    const std::optional<TAllParam> lists = ReadGradesAndSubjects(options);
    if (!lists) return UploadFailed;
    const auto print = [](const char *kind, const auto &entries) {
        for (const auto &entry : entries)
            std::cout << kind << ' ' << entry.Id << ' ' << entry.Name.toStdString() << " ("
                      << entry.SectionName.toStdString() << ")\n";
    };
    print("subject", *lists->Categories);
    print("grade", *lists->Grades);
    return Ok;
}

// The given ids must be among the platform's lists: an unknown one would only be refused after
// the whole file was sent. Returns Ok, UsageError (with the valid ids) or UploadFailed.
int CheckGradeAndSubject(const Options &options) {
    if (options.grade.empty() && options.subject.empty()) return Ok;
    const std::optional<TAllParam> decoded = ReadGradesAndSubjects(options);
    if (!decoded) return UploadFailed;
    int result = Ok;
    const auto check = [&result](const char *kind, const std::string &id, const auto &entries) {
        if (id.empty()) return;
        std::string valid;
        for (const auto &entry : entries) {
            if (QString::number(entry.Id).toStdString() == id) return;
            valid += "  " + std::to_string(entry.Id) + " " + entry.Name.toStdString() + " (" +
                     entry.SectionName.toStdString() + ")\n";
        }
        std::cerr << "studiocast-upload: the platform has no " << kind << " with id " << id << "; its " << kind
                  << "s are:\n"
                  << valid;
        result = UsageError;
    };
    check("grade", options.grade, *decoded->Grades);
    check("subject", options.subject, *decoded->Categories);
    return result;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        std::cerr << Usage;
        return UsageError;
    }
    if (options.list) return IsPlatform(options) ? ListGradesAndSubjects(options) : UploadFailed;
    // Opening a FIFO or a device could wait for ever, deaf to Ctrl-C: only a regular file goes.
    struct stat file {};
    const bool found = stat(options.file.c_str(), &file) == 0;
    if (!found || !S_ISREG(file.st_mode)) {
        const std::string reason = found ? "not a regular file" : std::strerror(errno);
        std::cerr << "studiocast-upload: cannot read " << options.file << ": " << reason << "\n";
        return UploadFailed;
    }
    if (!IsPlatform(options)) return UploadFailed;
    if (const int checked = CheckGradeAndSubject(options); checked != Ok) return checked;

    // Ctrl-C and SIGTERM end the upload cleanly through the client's cancel.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    OrinHttpClients::THttpClient client;
    OrinHttpClients::TUploadTiming timing;
    timing.maxRetriesPerChunk = options.retries;
    client.SetTiming(timing);
    ProgressLine progress;
    client.OnProgress = [&](std::atomic<int> &, int64_t position, int64_t total) { progress.Show(position, total); };

    // The first signal cancels the upload, or the registration that follows it.
    std::stop_source interrupt;
    std::thread([&client, interrupt, stopSignals]() mutable {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        interrupt.request_stop();
        client.Cancel();
    }).detach();

    client.UploadFile(options.platform + "/servlet/SingleUpload", options.file);
    const OrinHttpClients::TUploadOutcome &outcome = client.LastOutcome();
    if (outcome.status == OrinHttpClients::TUploadStatus::Cancelled) {
        std::cerr << "\nstudiocast-upload: interrupted\n";
        return Interrupted;
    }
    if (outcome.status != OrinHttpClients::TUploadStatus::Done) {
        std::cerr << "\nstudiocast-upload: upload of " << options.file << " failed: " << outcome.error << "\n";
        return UploadFailed;
    }
    progress.Finish(outcome.size);

    WebServiceSoap_java service;
    service.ServiceUrl = QString::fromStdString(options.platform);
    service.Stop = interrupt.get_token();
    TAddVideoParms parms;
    parms.title = QString::fromStdString(options.title);
    parms.speaker = QString::fromStdString(options.speaker);
    parms.category = QString::fromStdString(options.subject);
    parms.grade = QString::fromStdString(options.grade);
    parms.remark = QString::fromStdString(options.remark);
    parms.fileName = QString::fromStdString(outcome.cleanedName);
    parms.sessionId = QString::fromStdString(client.SessionKey());
    parms.fileSize = QString::number(outcome.size);
    const TAddVideoResult registration = service.AddVideo(parms);
    if (interrupt.stop_requested()) {
        std::cerr << "studiocast-upload: interrupted during the registration\n";
        return Interrupted;
    }
    if (!WebServiceSoap_java::IsTrue(registration.success)) {
        std::cerr << "studiocast-upload: the platform refused the registration: " << registration.message.toStdString()
                  << "\n";
        return RegistrationRefused;
    }
    std::cout << "registered " << outcome.cleanedName << " as video " << registration.id.toStdString() << "\n";
    return Ok;
}
