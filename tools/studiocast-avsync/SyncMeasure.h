#pragma once

// Finds the sync marks of a recording (pictures that turn black, sound that starts to beep
// after a quiet spell) and pairs each beep with the flash nearest to it.

#include <optional>
#include <string>
#include <vector>

struct TSyncReading {
    struct TMark {
        double sound;   // seconds: where the beep starts
        double offset;  // seconds: flash minus beep (positive: the picture is late)
    };
    std::vector<TMark> marks;
    int flashes = 0;
    int beeps = 0;
    double videoSeconds = 0;  // end of the last picture
    double soundSeconds = 0;  // end of the last sound
    double frameSeconds = 0;  // duration of one picture

    double Worst() const;
    // Least-squares slope of the offsets over time, in seconds per hour.
    double DriftPerHour() const;
};

// Reads and decodes the file; nothing when it cannot be read (the reason in `error`).
std::optional<TSyncReading> MeasureSync(const std::string &path, std::string &error);
