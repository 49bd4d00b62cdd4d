// Runs a libFuzzer entry point without libFuzzer (for compilers that lack it): every corpus
// file first, then random and mutated inputs until the time is up. Built with AddressSanitizer
// and UndefinedBehaviorSanitizer; when one of them stops the program, the input that did it
// is written to fuzz-crash-input in the working folder.
//
//   <target> [--seconds N] [--seed S] [corpus files or folders ...]

#include <sanitizer/common_interface_defs.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Supplied by the fuzz target this driver is linked with.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Long enough for about 200 KB of nesting; libFuzzer is given the same with -max_len.
constexpr size_t kMaxInput = 1 << 20;

// Global so the sanitizer's death callback, which takes no arguments, can reach the input being
// run.
std::vector<uint8_t> currentInput;

// Runs when a sanitizer stops the program, and replaces any file left by an earlier run.
void SaveCurrentInput() {
    std::ofstream out("fuzz-crash-input", std::ios::binary);
    out.write(reinterpret_cast<const char *>(currentInput.data()), std::streamsize(currentInput.size()));
    std::fprintf(stderr, "the failing input was written to fuzz-crash-input (%zu bytes)\n", currentInput.size());
}

void RunOne(const std::vector<uint8_t> &input) {
    // The target is given the global's own bytes, so what SaveCurrentInput writes is exactly what
    // was being run.
    currentInput = input;
    LLVMFuzzerTestOneInput(currentInput.data(), currentInput.size());
}

// Pieces of text the parsers react to, spliced into inputs.
const char *const Tokens[] = {"\r\n",
                              "\r\n\r\n",
                              "HTTP/1.1 200 OK\r\n",
                              "HTTP/1.0 100 Continue\r\n",
                              "Content-Length: ",
                              "Transfer-Encoding: chunked\r\n",
                              "Connection: close\r\n",
                              "0\r\n\r\n",
                              "ffffffff\r\n",
                              "%",
                              "%%",
                              "+",
                              "{",
                              "}",
                              "[",
                              "]",
                              "\"",
                              ":",
                              ",",
                              "\"success\":true",
                              "\"list\":",
                              "\"id\":",
                              "ErrorCode=",
                              "\\u00",
                              "null",
                              "1e999"};

std::vector<uint8_t> Mutate(std::vector<uint8_t> input, std::mt19937_64 &random) {
    // Between 1 and 8 edits per call, since random() % 8 is 0 to 7.
    const int steps = 1 + int(random() % 8);
    for (int step = 0; step < steps; ++step) {
        // at ranges over 0..size so inserts can append; the cases that touch an existing byte
        // reduce it modulo size, so at == size means byte 0.
        const size_t at = input.empty() ? 0 : size_t(random() % (input.size() + 1));
        // Seven outcomes: cases 0 to 5 and the default, which truncates.
        switch (random() % 7) {
        case 0:
            if (!input.empty()) input[at % input.size()] ^= uint8_t(1u << (random() % 8));
            break;
        case 1:
            input.insert(input.begin() + std::ptrdiff_t(at), uint8_t(random()));
            break;
        case 2:
            if (!input.empty()) input.erase(input.begin() + std::ptrdiff_t(at % input.size()));
            break;
        case 3: {
            const std::string token = Tokens[random() % std::size(Tokens)];
            input.insert(input.begin() + std::ptrdiff_t(at), token.begin(), token.end());
            break;
        }
        case 4:
            if (!input.empty()) {  // repeat a slice
                const size_t from = random() % input.size();
                // The slice stays inside the input and within 64 bytes: with size 10 and from 7
                // the length is 1 to 3. It is copied out first because inserting a range of the
                // same vector would invalidate the source iterators.
                const size_t length = 1 + random() % std::min<size_t>(64, input.size() - from);
                const std::vector<uint8_t> slice(input.begin() + std::ptrdiff_t(from),
                                                 input.begin() + std::ptrdiff_t(from + length));
                input.insert(input.begin() + std::ptrdiff_t(at), slice.begin(), slice.end());
            }
            break;
        case 5: {  // a deeply nested value: readers that recurse per level meet it only in long inputs
            const bool arrays = random() % 2;
            const std::string opener = arrays ? "[" : "{\"a\":", closer = arrays ? "]" : "}";
            // Up to 120000 levels: an object nest takes 6 bytes per level plus the innermost 1, up
            // to 720001 bytes, and an array nest up to 240000; the cap at the end trims whatever
            // passes kMaxInput.
            const size_t levels = 1 + random() % 120000;
            std::string value;
            value.reserve(levels * (opener.size() + closer.size()) + 1);
            for (size_t level = 0; level < levels; ++level) value += opener;
            // Object nests need a value after the innermost "a":, while array nests end as an
            // empty [].
            value += arrays ? "" : "1";
            for (size_t level = 0; level < levels; ++level) value += closer;
            input.insert(input.begin() + std::ptrdiff_t(at), value.begin(), value.end());
            break;
        }
        default:
            // Truncates at a random point, which can leave the input empty.
            input.resize(at);
            break;
        }
    }
    // Keeps every run within 1 MiB, the same limit given to libFuzzer.
    if (input.size() > kMaxInput) input.resize(kMaxInput);
    return input;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = 10;
    uint64_t seed = std::random_device{}();
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A flag with no value after it falls through and is taken as a corpus path; a non-numeric
        // --seconds reads as 0, which leaves only the corpus runs.
        if (argument == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (argument == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::vector<std::filesystem::path> files;
            // A folder is read one level deep.
            if (std::filesystem::is_directory(argument)) {
                for (const auto &entry : std::filesystem::directory_iterator(argument)) files.push_back(entry.path());
            } else {
                files.emplace_back(argument);
            }
            for (const auto &file : files) {
                std::ifstream in(file, std::ios::binary);
                // A file that cannot be opened adds an empty input.
                corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
    }
    // Set before any run, so a crash on a corpus file is saved too.
    __sanitizer_set_death_callback(SaveCurrentInput);
    std::printf("seed %llu, %zu corpus inputs, %.0f s\n", static_cast<unsigned long long>(seed), corpus.size(),
                seconds);
    // Flushed so the seed is on record for --seed even if a sanitizer ends the process with output
    // still buffered.
    std::fflush(stdout);

    for (const auto &input : corpus) RunOne(input);
    std::mt19937_64 random(seed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t runs = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // The deadline is checked only every 256 runs, so the loop can run a little past it.
        for (int batch = 0; batch < 256; ++batch, ++runs) {
            // With a corpus, three runs in four mutate a corpus entry; the rest, and every run
            // without a corpus, mutate 0 to 511 random bytes.
            if (!corpus.empty() && random() % 4 != 0) {
                RunOne(Mutate(corpus[random() % corpus.size()], random));
            } else {
                std::vector<uint8_t> input(random() % 512);
                for (auto &byte : input) byte = uint8_t(random());
                RunOne(Mutate(std::move(input), random));
            }
        }
    }
    std::printf("%llu runs without a finding\n", static_cast<unsigned long long>(runs));
    return 0;
}
