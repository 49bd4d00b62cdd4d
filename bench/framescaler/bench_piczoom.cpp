// The scaling of PicZoom and PicZoom_Bilinear with each kernel set this CPU runs (up to
// FRAMESCALER_CPU), next to libyuv's ARGBScale (point sampling and bilinear) limited to the same
// instructions, next to the memory floor of each case (reading the source rows and columns the
// routine's formula needs and writing the destination, no arithmetic), and a memcpy of the
// destination's size, on the frame sizes a resize filter meets. Each goal is measured in paired
// rounds: a batch of our calls and a batch of the peer's, one after the other in alternating
// order, so that a busy neighbour slows both sides of a round alike; the median of the rounds'
// time ratios is the goal, one per kernel set, case and peer.
#include "zoom/Zoom.h"

#include <benchmark/benchmark.h>
#include <libyuv/cpu_id.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <map>
#include <random>
#include <string>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Case {
    int srcW, srcH, dstW, dstH;
    std::string name() const {
        return std::to_string(srcW) + "x" + std::to_string(srcH) + "_to_" + std::to_string(dstW) + "x" +
               std::to_string(dstH);
    }
};

const Case kCases[] = {
    {1280, 720, 1920, 1080},
    {1920, 1080, 1280, 720},
    {640, 480, 1024, 768},
    {1920, 1080, 640, 360},
};

enum class Method { PicZoom, PicZoomBilinear, LibyuvNone, LibyuvBilinear, Floor, Memcpy };

const char *methodName(Method m) {
    switch (m) {
    case Method::PicZoom:
        return "piczoom";
    case Method::PicZoomBilinear:
        return "piczoom_bilinear";
    case Method::LibyuvNone:
        return "libyuv_none";
    case Method::LibyuvBilinear:
        return "libyuv_bilinear";
    case Method::Floor:
        return "floor";
    case Method::Memcpy:
        return "memcpy";
    }
    return "";
}

struct Frames {
    std::vector<std::uint8_t> src;
    std::vector<std::uint8_t> dst;
    std::vector<std::uint8_t> copySource;
    explicit Frames(const Case &c)
        : src(std::size_t(c.srcW) * c.srcH * 4), dst(std::size_t(c.dstW) * c.dstH * 4, 0), copySource(dst.size(), 1) {
        std::mt19937 random(1);
        for (auto &b : src) b = static_cast<std::uint8_t>(random());
    }
};

// The memory traffic of a case that no scaler can do without: the source rows the routine's
// formula reads (nearest: the row each destination row samples; bilinear: its row Y, and Y + 1
// where the vertical weight is not 0, clamped to the picture), each read once from the first
// column the formula reads to the last, and every destination row written once, with the stores
// the routine uses (cache-bypassing for nearest, and for bilinear destinations from
// kStreamingThresholdBytes on). Plain vector loads and stores, no arithmetic.
class MemoryFloor {
public:
    MemoryFloor(const Case &c, Method routine)
        : m_srcStride(std::size_t(c.srcW) * 4),
          m_dstStride(std::size_t(c.dstW) * 4),
          m_streaming(routine == Method::PicZoom ||
                      std::int64_t{c.dstW} * c.dstH * 4 >= framescaler::kStreamingThresholdBytes) {
        const bool bilinear = routine == Method::PicZoomBilinear;
        const Samples across = samples(c.srcW, c.dstW, bilinear);
        m_firstByte = std::size_t(across.first) * 4;
        m_rowBytes = std::size_t(across.last - across.first + 1) * 4;
        const std::int64_t stepY = framescaler::zoomStep(c.srcH, c.dstH);
        const std::int64_t offsetY = bilinear ? (stepY >> 1) - 32768 : 0;
        int lastRead = -1;
        for (int y = 0; y < c.dstH; ++y) {
            m_firstRead.push_back(int(m_reads.size()));
            const std::int64_t position = offsetY + y * stepY;
            const bool secondRow = bilinear && ((position >> 8) & 255) != 0;
            for (std::int64_t k = position >> 16; k <= (position >> 16) + (secondRow ? 1 : 0); ++k) {
                const int row = int(std::clamp<std::int64_t>(k, 0, c.srcH - 1));
                if (row > lastRead) m_reads.push_back(lastRead = row);
            }
        }
        m_firstRead.push_back(int(m_reads.size()));
    }

    int sourceRows() const { return int(m_reads.size()); }

    void run(const std::uint8_t *src, std::uint8_t *dst) const {
        const bool wide = framescaler::cpuHasAvx2();
        const std::size_t rows = m_firstRead.size() - 1;
        for (std::size_t y = 0; y < rows; ++y) {
            for (int r = m_firstRead[y]; r < m_firstRead[y + 1]; ++r) {
                const std::uint8_t *from = src + std::size_t(m_reads[std::size_t(r)]) * m_srcStride + m_firstByte;
                wide ? readAvx2(from, m_rowBytes) : readSse2(from, m_rowBytes);
            }
            std::uint8_t *to = dst + y * m_dstStride;
            wide ? writeAvx2(to, m_dstStride, m_streaming) : writeSse2(to, m_dstStride, m_streaming);
        }
        if (m_streaming) _mm_sfence();
    }

private:
    struct Samples {
        std::int64_t first;
        std::int64_t last;
    };

    // The first and last source column (or row) the formula reads along an axis.
    static Samples samples(int source, int destination, bool bilinear) {
        const std::int64_t step = framescaler::zoomStep(source, destination);
        const std::int64_t offset = bilinear ? (step >> 1) - 32768 : 0;
        const auto clamped = [source](std::int64_t k) { return std::clamp<std::int64_t>(k, 0, source - 1); };
        const std::int64_t lastPosition = offset + std::int64_t{destination - 1} * step;
        const bool lastBlends = bilinear && ((lastPosition >> 8) & 255) != 0;
        return {clamped(offset >> 16), clamped((lastPosition >> 16) + (lastBlends ? 1 : 0))};
    }

    // Loads that nothing uses but the empty asm statements, which keep them.
    __attribute__((target("avx2"))) static void readAvx2(const std::uint8_t *from, std::size_t bytes) {
        const auto *at = reinterpret_cast<const __m256i *>(from);
        const auto *end = at + bytes / 32;
        for (; at + 4 <= end; at += 4) {
            const __m256i a = _mm256_loadu_si256(at), b = _mm256_loadu_si256(at + 1);
            const __m256i c = _mm256_loadu_si256(at + 2), d = _mm256_loadu_si256(at + 3);
            asm volatile("" : : "x"(a), "x"(b), "x"(c), "x"(d));
        }
        for (; at < end; ++at) {
            const __m256i a = _mm256_loadu_si256(at);
            asm volatile("" : : "x"(a));
        }
        readSse2(reinterpret_cast<const std::uint8_t *>(end), bytes % 32);
    }

    static void readSse2(const std::uint8_t *from, std::size_t bytes) {
        std::size_t at = 0;
        for (; at + 16 <= bytes; at += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + at));
            asm volatile("" : : "x"(a));
        }
        for (; at < bytes; at += 4) {
            std::uint32_t pixel;
            std::memcpy(&pixel, from + at, 4);
            asm volatile("" : : "r"(pixel));
        }
    }

    __attribute__((target("avx2"))) static void writeAvx2(std::uint8_t *to, std::size_t bytes, bool streaming) {
        const __m256i zero = _mm256_setzero_si256();
        std::size_t at = streaming ? writeHead(to, bytes, 32) : 0;
        for (; at + 32 <= bytes; at += 32) {
            auto *out = reinterpret_cast<__m256i *>(to + at);
            streaming ? _mm256_stream_si256(out, zero) : _mm256_storeu_si256(out, zero);
        }
        writePixels(to + at, bytes - at, streaming);
    }

    static void writeSse2(std::uint8_t *to, std::size_t bytes, bool streaming) {
        const __m128i zero = _mm_setzero_si128();
        std::size_t at = streaming ? writeHead(to, bytes, 16) : 0;
        for (; at + 16 <= bytes; at += 16) {
            auto *out = reinterpret_cast<__m128i *>(to + at);
            streaming ? _mm_stream_si128(out, zero) : _mm_storeu_si128(out, zero);
        }
        writePixels(to + at, bytes - at, streaming);
    }

    // Pixels up to the first `alignment`-byte boundary, for the aligned stores that bypass the cache.
    static std::size_t writeHead(std::uint8_t *to, std::size_t bytes, std::size_t alignment) {
        const std::size_t head =
            std::min(bytes, (alignment - reinterpret_cast<std::uintptr_t>(to) % alignment) % alignment);
        writePixels(to, head, true);
        return head;
    }

    static void writePixels(std::uint8_t *to, std::size_t bytes, bool streaming) {
        for (std::size_t at = 0; at + 4 <= bytes; at += 4) {
            if (streaming) _mm_stream_si32(reinterpret_cast<int *>(to + at), 0);
            else std::memset(to + at, 0, 4);
        }
    }

    std::size_t m_srcStride;
    std::size_t m_dstStride;
    bool m_streaming;
    std::size_t m_firstByte = 0;
    std::size_t m_rowBytes = 0;
    // Source rows read before destination row y is written: m_reads[m_firstRead[y]] up to
    // m_reads[m_firstRead[y + 1]].
    std::vector<int> m_reads;
    std::vector<int> m_firstRead;
};

const MemoryFloor &floorFor(const Case &c, Method routine) {
    static std::map<std::string, MemoryFloor> floors;
    return floors.try_emplace(c.name() + methodName(routine), c, routine).first->second;
}

// The source rows libyuv's ARGBScale reads in a case: each row on pages of its own, all of them
// unreadable at first; the first read of a row faults into a handler that notes the row and makes
// it readable.
class LibyuvRowProbe {
public:
    static int rowsRead(const Case &c, libyuv::FilterMode mode) {
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        s_rowBytes = (std::size_t(c.srcW) * 4 + page - 1) / page * page;
        s_bytes = s_rowBytes * std::size_t(c.srcH);
        void *mapping = mmap(nullptr, s_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) return -1;
        s_base = static_cast<std::uint8_t *>(mapping);
        std::vector<char> read(std::size_t(c.srcH), 0);
        s_read = read.data();
        struct sigaction probe {};
        struct sigaction previous {};
        probe.sa_sigaction = onFault;
        probe.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &probe, &previous);
        std::vector<std::uint8_t> dst(std::size_t(c.dstW) * c.dstH * 4);
        libyuv::ARGBScale(s_base, int(s_rowBytes), c.srcW, c.srcH, dst.data(), c.dstW * 4, c.dstW, c.dstH, mode);
        sigaction(SIGSEGV, &previous, nullptr);
        munmap(mapping, s_bytes);
        return int(std::count(read.begin(), read.end(), 1));
    }

private:
    static void onFault(int, siginfo_t *info, void *) {
        const auto *at = static_cast<const std::uint8_t *>(info->si_addr);
        if (at < s_base || at >= s_base + s_bytes) {
            signal(SIGSEGV, SIG_DFL);  // a fault of its own: the read is repeated and ends the program
            return;
        }
        const std::size_t row = std::size_t(at - s_base) / s_rowBytes;
        s_read[row] = 1;
        mprotect(s_base + row * s_rowBytes, s_rowBytes, PROT_READ);
    }

    static inline std::uint8_t *s_base = nullptr;
    static inline std::size_t s_rowBytes = 0;
    static inline std::size_t s_bytes = 0;
    static inline char *s_read = nullptr;
};

// libyuv's CPU features that match a kernel set's instructions.
int libyuvFlagsFor(framescaler::KernelSet set) {
    using namespace libyuv;
    switch (set) {
    case framescaler::KernelSet::C:
        return kCpuInitialized;
    case framescaler::KernelSet::SSE2:
        return kCpuInitialized | kCpuHasX86 | kCpuHasSSE2;
    case framescaler::KernelSet::AVX2:
        return kCpuInitialized | kCpuHasX86 | kCpuHasSSE2 | kCpuHasSSSE3 | kCpuHasSSE41 | kCpuHasSSE42 | kCpuHasAVX |
               kCpuHasAVX2 | kCpuHasERMS | kCpuHasFMA3 | kCpuHasF16C;
    case framescaler::KernelSet::AVX512:
    case framescaler::KernelSet::AVX512_VBMI:
        break;
    }
    return -1;  // all the CPU has
}

// The frames of a case, made once: filling the source is slower than many calls.
Frames &framesFor(const Case &c) {
    static std::map<std::string, Frames> frames;
    return frames.try_emplace(c.name(), c).first->second;
}

void maskLibyuvTo(framescaler::KernelSet set) {
    // 0 first: libyuv masks what it detected last, so the earlier mask must go.
    libyuv::MaskCpuFlags(0);
    libyuv::MaskCpuFlags(libyuvFlagsFor(set));
}

// `floor` is the memory floor Method::Floor runs.
void scaleOnce(const Case &c, Method method, framescaler::KernelSet set, Frames &f, const MemoryFloor *floor) {
    const framescaler::SourcePicture s{f.src.data(), c.srcW * 4, c.srcW, c.srcH};
    const framescaler::DestPicture d{f.dst.data(), c.dstW * 4, c.dstW, c.dstH};
    switch (method) {
    case Method::PicZoom:
        framescaler::zoomNearest(d, s, *framescaler::kernelsFor(set).nearest);
        break;
    case Method::PicZoomBilinear:
        framescaler::zoomBilinear(d, s, *framescaler::kernelsFor(set).bilinear);
        break;
    case Method::LibyuvNone:
        libyuv::ARGBScale(f.src.data(), c.srcW * 4, c.srcW, c.srcH, f.dst.data(), c.dstW * 4, c.dstW, c.dstH,
                          libyuv::kFilterNone);
        break;
    case Method::LibyuvBilinear:
        libyuv::ARGBScale(f.src.data(), c.srcW * 4, c.srcW, c.srcH, f.dst.data(), c.dstW * 4, c.dstW, c.dstH,
                          libyuv::kFilterBilinear);
        break;
    case Method::Floor:
        floor->run(f.src.data(), f.dst.data());
        break;
    case Method::Memcpy:
        std::memcpy(f.dst.data(), f.copySource.data(), f.dst.size());
        break;
    }
    benchmark::DoNotOptimize(f.dst.data());
    benchmark::ClobberMemory();
}

void runMemcpy(benchmark::State &state, Case c) {
    Frames &f = framesFor(c);
    for (auto _ : state) scaleOnce(c, Method::Memcpy, framescaler::KernelSet::C, f, nullptr);
    state.SetItemsProcessed(state.iterations() * std::int64_t{c.dstW} * c.dstH);
}

// CPU time of this thread: on a shared machine the time it was not running would only add noise.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// What the paired rounds of one goal gave: the median of the rounds' ratios, and each side's
// median seconds per call.
struct PairedResult {
    double ratio = 0;
    double ours = 0;
    double peer = 0;
};

std::map<std::string, PairedResult> &pairedResults() {
    static std::map<std::string, PairedResult> results;
    return results;
}

// A batch of calls takes at least this long, so that the first call's cold cache and the clock's
// resolution weigh little.
constexpr double kBatchSeconds = 0.5e-3;
// Rounds per goal; their median ratio counts.
constexpr int kRounds = 101;

// One iteration is one round: a batch of our calls and a batch of the peer's, ours first in even
// rounds and second in odd ones, so that neither side always meets the cache the other left.
void runPaired(benchmark::State &state, const std::string &name, Case c, Method ours, Method peer,
               framescaler::KernelSet set) {
    Frames &f = framesFor(c);
    const MemoryFloor &floor = floorFor(c, ours);
    maskLibyuvTo(set);
    const auto batchSeconds = [&](Method m, int calls) {
        const double t0 = threadSeconds();
        for (int i = 0; i < calls; ++i) scaleOnce(c, m, set, f, &floor);
        return threadSeconds() - t0;
    };
    // Warm-up, which also sizes the batch by the slower side.
    batchSeconds(ours, 2);
    batchSeconds(peer, 2);
    const double slowest = std::max(batchSeconds(ours, 1), batchSeconds(peer, 1));
    const int calls = std::max(1, static_cast<int>(kBatchSeconds / std::max(slowest, 1e-9)) + 1);
    std::vector<double> ratios, oursTimes, peerTimes;
    for (auto _ : state) {
        const bool oursFirst = ratios.size() % 2 == 0;
        const double first = batchSeconds(oursFirst ? ours : peer, calls);
        const double second = batchSeconds(oursFirst ? peer : ours, calls);
        const double oursTime = oursFirst ? first : second;
        const double peerTime = oursFirst ? second : first;
        ratios.push_back(oursTime / peerTime);
        oursTimes.push_back(oursTime / calls);
        peerTimes.push_back(peerTime / calls);
    }
    const PairedResult result{median(ratios), median(oursTimes), median(peerTimes)};
    pairedResults()[name] = result;
    state.counters["ratio"] = result.ratio;
    state.counters["ours_us"] = result.ours * 1e6;
    state.counters["peer_us"] = result.peer * 1e6;
}

// Keeps the median CPU time of the memcpy repetitions, in seconds per call.
class MedianCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] =
                    run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

std::string benchName(const Case &c, Method m, framescaler::KernelSet set) {
    const std::string prefix = m == Method::Memcpy ? "" : std::string(framescaler::kernelSetName(set)) + "/";
    return prefix + methodName(m) + "/" + c.name();
}

std::string loadAverage() {
    char text[128] = {};
    if (FILE *file = std::fopen("/proc/loadavg", "r")) {
        if (std::fgets(text, sizeof text, file) == nullptr) text[0] = 0;
        std::fclose(file);
    }
    text[std::strcspn(text, "\n")] = 0;
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    const struct {
        Method ours, peer;
        libyuv::FilterMode peerMode;
    } goals[] = {{Method::PicZoom, Method::LibyuvNone, libyuv::kFilterNone},
                 {Method::PicZoomBilinear, Method::LibyuvBilinear, libyuv::kFilterBilinear}};
    const std::vector<framescaler::KernelSet> sets = framescaler::usableKernelSets();
    for (const Case &c : kCases) {
        benchmark::RegisterBenchmark(benchName(c, Method::Memcpy, sets.back()).c_str(), runMemcpy, c)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.05)
            ->Repetitions(11)
            ->ReportAggregatesOnly(true);
        for (framescaler::KernelSet set : sets)
            for (const auto &g : goals)
                for (const Method peer : {g.peer, Method::Floor}) {
                    const std::string name = benchName(c, g.ours, set) + "/vs_" + methodName(peer);
                    benchmark::RegisterBenchmark(name.c_str(), runPaired, name, c, g.ours, peer, set)
                        ->Unit(benchmark::kMicrosecond)
                        ->Iterations(kRounds);
                }
    }

    int count = argc;
    benchmark::Initialize(&count, argv);
    MedianCollector collector;
    const std::string loadBefore = loadAverage();
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    std::printf("load average (/proc/loadavg) before: %s, after: %s\n", loadBefore.c_str(), loadAverage().c_str());

    for (framescaler::KernelSet set : sets)
        for (const Case &c : kCases) {
            const double megapixels = double(c.dstW) * c.dstH / 1e6;
            const double copy = collector.medians[benchName(c, Method::Memcpy, set)];
            const char *setName = framescaler::kernelSetName(set);
            for (const auto &g : goals) {
                const std::string name = benchName(c, g.ours, set);
                const auto versusPeer = pairedResults().find(name + "/vs_" + methodName(g.peer));
                const auto versusFloor = pairedResults().find(name + "/vs_floor");
                if (versusPeer == pairedResults().end() || versusFloor == pairedResults().end())
                    continue;  // filtered out on the command line
                const PairedResult &p = versusPeer->second;
                const PairedResult &f = versusFloor->second;
                const int ourRows = floorFor(c, g.ours).sourceRows();
                static std::map<std::string, int> peerRows;
                const std::string peerKey = c.name() + methodName(g.peer);
                if (peerRows.count(peerKey) == 0) peerRows[peerKey] = LibyuvRowProbe::rowsRead(c, g.peerMode);
                const int libyuvRows = peerRows[peerKey];
                std::printf(
                    "%s %s %s: %.0f Mpx/s (libyuv with the same instructions %.0f Mpx/s, memory floor %.0f Mpx/s, "
                    "memcpy of the destination %.0f Mpx/s); source rows read: ours and the floor %d, libyuv %d\n",
                    methodName(g.ours), setName, c.name().c_str(), megapixels / p.ours, megapixels / p.peer,
                    megapixels / f.peer, copy > 0 ? megapixels / copy : 0.0, ourRows, libyuvRows);
                // Where the formula reads more rows than libyuv, libyuv's time per row read is the goal.
                const double libyuvGoal = libyuvRows > 0 ? std::max(1.0, double(ourRows) / libyuvRows) : 1.0;
                std::printf("BENCH %s_%s_%s_time_vs_libyuv %.2f <= %.2f\n", methodName(g.ours), setName,
                            c.name().c_str(), p.ratio, libyuvGoal);
                std::printf("BENCH %s_%s_%s_time_vs_floor %.2f <= 1.15\n", methodName(g.ours), setName,
                            c.name().c_str(), f.ratio);
            }
        }
    return 0;
}
