// studiocast-avsync: measures, from a recording alone, how far picture and sound are apart.
// The recording must carry sync marks (studiocast-record --sync-marks): pictures that flash
// black while the sound beeps. Prints each mark's offset, then the worst and the drift.

#include "SyncMeasure.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2 || std::string(argv[1]).rfind("--", 0) == 0) {
        std::fputs(
            "Usage: studiocast-avsync FILE.mp4\n\n"
            "Pairs each beep of the sound track with the black flash of the pictures nearest to it and\n"
            "prints the offset (positive: the picture comes later than the sound), then a summary line:\n"
            "  marks N, worst W ms, drift D ms per hour, video V s, sound S s\n"
            "Exit status: 0 measured; 1 the file cannot be read or holds no marks; 2 usage error.\n",
            stderr);
        return 2;
    }
    std::string error;
    const std::optional<TSyncReading> reading = MeasureSync(argv[1], error);
    if (!reading) {
        std::fprintf(stderr, "studiocast-avsync: %s\n", error.c_str());
        return 1;
    }
    for (const TSyncReading::TMark &mark : reading->marks)
        std::printf("mark at %8.3f s: picture %+7.1f ms against sound\n", mark.sound, mark.offset * 1000);
    std::printf("flashes %d, beeps %d, one picture %.1f ms\n", reading->flashes, reading->beeps,
                reading->frameSeconds * 1000);
    std::printf("marks %zu, worst %.1f ms, drift %.1f ms per hour, video %.3f s, sound %.3f s\n", reading->marks.size(),
                reading->Worst() * 1000, reading->DriftPerHour() * 1000, reading->videoSeconds, reading->soundSeconds);
    if (reading->marks.empty()) {
        std::fprintf(stderr, "studiocast-avsync: %s holds no sync marks\n", argv[1]);
        return 1;
    }
    return 0;
}
