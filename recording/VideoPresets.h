#pragma once

#include <QString>

// The picture presets a teacher chooses from: three qualities for each aspect. A row of the
// table is what the settings store as VideoIndex: the quality for 4:3, the quality + 3 for
// 16:9. Recordings always run at 20 frames per second with 96 kbit/s sound at 44.1 kHz.
struct TVideoPreset {
    int Width;
    int Height;
    int KBitRate;
};

class TVideoPresets {
public:
    static constexpr int QualityCount = 3;
    static constexpr int RowCount = 2 * QualityCount;
    static constexpr int FramesPerSec = 20;
    static constexpr int AudioKBitRate = 96;
    static constexpr int SamplesPerSec = 44100;
    // The widest picture any preset records; wider camera formats are never offered.
    static constexpr int WidestWidth = 1280;

    // Qualities out of 0…2 count as 0.
    static int Row(bool is4B3, int quality);
    // Rows out of the table count as row 0.
    static const TVideoPreset &At(int row);

    // "500KBs" below 1000, else whole thousands: "1MBs", "2MBs".
    static QString BitRateText(int kbitRate);
    // "高清  (分辨率:800*600, 码流:1MBs)": the entry of the quality list for this row.
    static QString QualityText(int row);
    // "800*600, 20帧率, 1MBs码流": the picture summary of this row.
    static QString Summary(int row);
};
