// Uploads a 256 MiB file to platform-stub on loopback with the program's uploader, next to
// curl posting the same 1 MiB multipart chunks to the same servlet, and compares throughput
// and the uploader's peak memory. Each side runs as its own process (wall time, processor
// time and peak resident size from wait4; the stub's processor time from /proc). The sides
// take turns, each going first in every other round; a round's ratio compares two uploads
// made one after the other under much the same load, and the median of the rounds' ratios
// counts, so that one upload disturbed by other work on the machine does not decide. The
// processor times, the client's and the stub's, are printed too: they hardly depend on the
// load, and tell what each client costs itself and the server.

#include "PlatformStubProcess.h"
#include "platform/http/OrinHttpClients.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;
using OrinHttpClients::ChunkSize;

namespace {

constexpr int64_t FileSize = 256 * ChunkSize;
constexpr int Rounds = 6;
constexpr double ThroughputGoal = 0.9;
constexpr double MemoryGoalMiB = 16;

struct Run {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;      // user and system time of the client process
    double stubCpuSeconds = 0;  // and of the stub meanwhile
    double peakMiB = 0;
};

// User and system time a process has used so far, in seconds (0 when unknown).
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t afterName = text.rfind(')');
    if (afterName == std::string::npos) return 0;
    std::istringstream fields(text.substr(afterName + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stod(field);
        if (i == 15) system = std::stod(field);
    }
    return (user + system) / double(sysconf(_SC_CLK_TCK));
}

Run RunProcess(std::vector<std::string> arguments, pid_t stub) {
    const double stubBefore = ProcessCpuSeconds(stub);
    std::vector<char *> argv;
    for (auto &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.stubCpuSeconds = ProcessCpuSeconds(stub) - stubBefore;
    return run;
}

// The child side: one upload with the program's uploader, nothing else in the process.
int UploadChild(const std::string &url, const std::string &file) {
    OrinHttpClients::THttpClient client;
    OrinHttpClients::TUploadTiming timing;
    timing.maxRetriesPerChunk = 1;
    client.SetTiming(timing);
    const std::string result = client.UploadFile(url, file);
    if (client.LastOutcome().status != OrinHttpClients::TUploadStatus::Done || client.FailedAttempts() != 0) {
        std::cerr << "upload failed: " << result << "\n";
        return 1;
    }
    return 0;
}

bool SameContent(const fs::path &a, const fs::path &b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), std::streamsize(p.size()));
        y.read(q.data(), std::streamsize(q.size()));
        if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), size_t(x.gcount())) != 0) return false;
    }
    return x.eof() && y.eof();
}

// The stored file of the one upload in the stub's folder; removed after the check.
bool CheckAndRemoveStored(const fs::path &uploads, const fs::path &original) {
    bool ok = false;
    for (const auto &entry : fs::directory_iterator(uploads)) {
        ok = entry.path().extension() != ".part" && SameContent(entry.path(), original);
        fs::remove(entry.path());
    }
    return ok;
}

std::string CurlConfig(const fs::path &folder, const std::string &baseUrl, const std::string &key) {
    std::string config;
    const std::string cookie = std::string("Cookie: JSESSIONID=") + key + "; PrivateKey=" + OrinHttpClients::PrivateKey;
    for (int64_t i = 0; i < OrinHttpClients::ChunkCount(FileSize); ++i) {
        const OrinHttpClients::TChunk chunk = OrinHttpClients::ChunkAt(FileSize, i);
        const fs::path data = chunk.length == 0 ? folder / "empty" : folder / ("chunk" + std::to_string(i));
        if (i > 0) config += "next\n";
        config += "url = \"" + baseUrl +
                  OrinHttpClients::RequestTarget("/servlet/SingleUpload", chunk, key + "curl.mp4", FileSize) + "\"\n";
        config +=
            "form = \"file1=@" + data.string() + ";type=application/octet-stream;filename=xxxxxxxxxxxxxxx.avi\"\n";
        config += "header = \"" + cookie + "\"\nheader = \"Expect:\"\nfail\nsilent\nshow-error\noutput = /dev/null\n";
    }
    return config;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "--upload-child") return UploadChild(argv[2], argv[3]);

    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "bench-upload-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::cerr << "cannot create a work folder under " << base << "\n";
        return 1;
    }
    const fs::path folder = pattern;
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{folder};

    // The file and the same bytes cut into the chunks curl posts.
    const fs::path file = folder / "lesson.mp4";
    {
        std::ofstream whole(file, std::ios::binary);
        std::mt19937_64 generator(7);
        std::vector<uint64_t> block(ChunkSize / 8);
        for (int64_t i = 0; i < FileSize / ChunkSize; ++i) {
            for (auto &word : block) word = generator();
            const auto *bytes = reinterpret_cast<const char *>(block.data());
            whole.write(bytes, ChunkSize);
            std::ofstream(folder / ("chunk" + std::to_string(i)), std::ios::binary).write(bytes, ChunkSize);
        }
        std::ofstream(folder / "empty", std::ios::binary);
    }

    const fs::path stubFolder = folder / "stub";
    fs::create_directories(stubFolder);
    PlatformStubProcess stub({}, stubFolder.string());
    const std::string self = fs::canonical("/proc/self/exe").string();

    const fs::path config = folder / "curl.config";
    const auto uploadOwn = [&] {
        const Run run =
            RunProcess({self, "--upload-child", stub.BaseUrl() + "/servlet/SingleUpload", file.string()}, stub.Pid());
        if (!run.ok || !CheckAndRemoveStored(stubFolder / "uploads", file))
            throw std::runtime_error("the uploader's upload failed or stored other bytes");
        return run;
    };
    const auto uploadCurl = [&] {
        std::ofstream(config) << CurlConfig(folder, stub.BaseUrl(), OrinHttpClients::RandomKey());
        const Run run = RunProcess({"curl", "--config", config.string()}, stub.Pid());
        if (!run.ok || !CheckAndRemoveStored(stubFolder / "uploads", file))
            throw std::runtime_error("curl's upload failed or stored other bytes");
        return run;
    };

    std::vector<double> ratios;  // curl's time over the uploader's, one per round
    Run bestOwn, bestCurl;
    bestOwn.seconds = bestCurl.seconds = bestOwn.cpuSeconds = bestCurl.cpuSeconds = 1e9;
    bestOwn.stubCpuSeconds = bestCurl.stubCpuSeconds = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        Run own, curl;
        try {
            if (round % 2 == 0) {
                own = uploadOwn();
                curl = uploadCurl();
            } else {
                curl = uploadCurl();
                own = uploadOwn();
            }
        } catch (const std::exception &error) {
            std::cerr << error.what() << "\n";
            return 1;
        }
        std::printf(
            "round %d: uploader %.3f s (CPU %.3f s, stub %.3f s, %.1f MiB peak), curl %.3f s (CPU %.3f s, stub "
            "%.3f s, %.1f MiB peak)\n",
            round + 1, own.seconds, own.cpuSeconds, own.stubCpuSeconds, own.peakMiB, curl.seconds, curl.cpuSeconds,
            curl.stubCpuSeconds, curl.peakMiB);
        ratios.push_back(curl.seconds / own.seconds);
        for (auto [best, run] : {std::pair{&bestOwn, &own}, std::pair{&bestCurl, &curl}}) {
            best->seconds = std::min(best->seconds, run->seconds);
            best->cpuSeconds = std::min(best->cpuSeconds, run->cpuSeconds);
            best->stubCpuSeconds = std::min(best->stubCpuSeconds, run->stubCpuSeconds);
            best->peakMiB = std::max(best->peakMiB, run->peakMiB);
        }
    }
    const double mib = double(FileSize) / double(ChunkSize);
    std::printf(
        "best rounds: uploader %.0f MiB/s, curl %.0f MiB/s; peak resident size: uploader %.1f MiB, curl %.1f MiB\n",
        mib / bestOwn.seconds, mib / bestCurl.seconds, bestOwn.peakMiB, bestCurl.peakMiB);
    std::printf("# least processor time: uploader %.3f s and the stub %.3f s for it; curl %.3f s and the stub %.3f s\n",
                bestOwn.cpuSeconds, bestOwn.stubCpuSeconds, bestCurl.cpuSeconds, bestCurl.stubCpuSeconds);
    std::sort(ratios.begin(), ratios.end());
    const double median = (ratios[(ratios.size() - 1) / 2] + ratios[ratios.size() / 2]) / 2;
    std::printf("# rounds' ratios from %.2f to %.2f\n", ratios.front(), ratios.back());
    std::printf("BENCH upload_256mib_loopback_throughput_vs_curl %.2f >= %.1f\n", median, ThroughputGoal);
    std::printf("BENCH upload_256mib_uploader_peak_rss_mib %.1f <= %.0f\n", bestOwn.peakMiB, MemoryGoalMiB);
    return 0;
}
