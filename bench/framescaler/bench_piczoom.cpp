// The scaling of PicZoom and PicZoom_Bilinear with each kernel set this CPU runs (up to
// FRAMESCALER_CPU), next to libyuv's ARGBScale (point sampling and bilinear) limited to the same
// instructions, and a memcpy of the destination's size, on the frame sizes a resize filter
// meets. Each goal is measured in paired rounds: a batch of our calls and a batch of libyuv's,
// one after the other in alternating order, so that a busy neighbour slows both sides of a round
// alike; the median of the rounds' time ratios is the goal, one per kernel set and case.
#include "zoom/Zoom.h"

#include <benchmark/benchmark.h>
#include <libyuv/cpu_id.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <time.h>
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

enum class Method { PicZoom, PicZoomBilinear, LibyuvNone, LibyuvBilinear, Memcpy };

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

void scaleOnce(const Case &c, Method method, framescaler::KernelSet set, Frames &f) {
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
    case Method::Memcpy:
        std::memcpy(f.dst.data(), f.copySource.data(), f.dst.size());
        break;
    }
    benchmark::DoNotOptimize(f.dst.data());
    benchmark::ClobberMemory();
}

void runMemcpy(benchmark::State &state, Case c) {
    Frames &f = framesFor(c);
    for (auto _ : state) scaleOnce(c, Method::Memcpy, framescaler::KernelSet::C, f);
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
    maskLibyuvTo(set);
    const auto batchSeconds = [&](Method m, int calls) {
        const double t0 = threadSeconds();
        for (int i = 0; i < calls; ++i) scaleOnce(c, m, set, f);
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

}  // namespace

int main(int argc, char **argv) {
    const struct {
        Method ours, peer;
    } goals[] = {{Method::PicZoom, Method::LibyuvNone}, {Method::PicZoomBilinear, Method::LibyuvBilinear}};
    const std::vector<framescaler::KernelSet> sets = framescaler::usableKernelSets();
    for (const Case &c : kCases) {
        benchmark::RegisterBenchmark(benchName(c, Method::Memcpy, sets.back()).c_str(), runMemcpy, c)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.05)
            ->Repetitions(11)
            ->ReportAggregatesOnly(true);
        for (framescaler::KernelSet set : sets)
            for (const auto &g : goals) {
                const std::string name = benchName(c, g.ours, set);
                benchmark::RegisterBenchmark(name.c_str(), runPaired, name, c, g.ours, g.peer, set)
                    ->Unit(benchmark::kMicrosecond)
                    ->Iterations(kRounds);
            }
    }

    int count = argc;
    benchmark::Initialize(&count, argv);
    MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    for (framescaler::KernelSet set : sets)
        for (const Case &c : kCases) {
            const double megapixels = double(c.dstW) * c.dstH / 1e6;
            const double copy = collector.medians[benchName(c, Method::Memcpy, set)];
            const char *setName = framescaler::kernelSetName(set);
            for (const auto &g : goals) {
                const auto found = pairedResults().find(benchName(c, g.ours, set));
                if (found == pairedResults().end()) continue;  // filtered out on the command line
                const PairedResult &r = found->second;
                std::printf(
                    "%s %s %s: %.0f Mpx/s (libyuv with the same instructions %.0f Mpx/s, memcpy of the "
                    "destination %.0f Mpx/s)\n",
                    methodName(g.ours), setName, c.name().c_str(), megapixels / r.ours, megapixels / r.peer,
                    copy > 0 ? megapixels / copy : 0.0);
                std::printf("BENCH %s_%s_%s_time_vs_libyuv %.2f <= 1.0\n", methodName(g.ours), setName,
                            c.name().c_str(), r.ratio);
            }
        }
    return 0;
}
