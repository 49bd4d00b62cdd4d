/*
 * Maps the aspect and quality choice to a row of a fixed picture table and formats the texts shown
 * for that row. Rows 0–2 hold the 4:3 presets and rows 3–5 the 16:9 ones.
 */
#include "recording/VideoPresets.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<TVideoPreset, TVideoPresets::RowCount> kPresets{{
    {640, 480, 500},
    {800, 600, 1000},
    {1024, 768, 2000},
    {640, 360, 500},
    {800, 450, 1000},
    {1280, 720, 2000},
}};

// This fails the build if WidestWidth stops matching the widest preset in the table.
constexpr bool WidestWidthIsTheTables() {
    int widest = 0;
    for (const TVideoPreset &preset : kPresets) widest = std::max(widest, preset.Width);
    return widest == TVideoPresets::WidestWidth;
}
static_assert(WidestWidthIsTheTables());

const char16_t *const kQualityNames[TVideoPresets::QualityCount] = {u"流畅  ", u"高清  ", u"超清  "};

}  // namespace

// For example, 16:9 at quality 2 gives 2 + 3 = 5, which is 1280×720 at 2000.
int TVideoPresets::Row(bool is4B3, int quality) {
    if (quality < 0 || quality >= QualityCount) quality = 0;
    return is4B3 ? quality : quality + QualityCount;
}

const TVideoPreset &TVideoPresets::At(int row) { return kPresets[row >= 0 && row < RowCount ? size_t(row) : 0]; }

QString TVideoPresets::BitRateText(int kbitRate) {
    // Whole thousands are truncated, so 1500 shows as "1MBs".
    if (kbitRate < 1000) return QString::number(kbitRate) + QStringLiteral("KBs");
    return QString::number(kbitRate / 1000) + QStringLiteral("MBs");
}

QString TVideoPresets::QualityText(int row) {
    const TVideoPreset &preset = At(row);
    // Row 4 gives 4 % 3 = 1, the second name, with 800*450 and "1MBs".
    const int quality = (row >= 0 && row < RowCount ? row : 0) % QualityCount;
    return QString::fromUtf16(kQualityNames[quality]) + QStringLiteral("(分辨率:") + QString::number(preset.Width) +
           u'*' + QString::number(preset.Height) + QStringLiteral(", 码流:") + BitRateText(preset.KBitRate) + u')';
}

QString TVideoPresets::Summary(int row) {
    const TVideoPreset &preset = At(row);
    return QString::number(preset.Width) + u'*' + QString::number(preset.Height) + QStringLiteral(", ") +
           QString::number(FramesPerSec) + QStringLiteral("帧率, ") + BitRateText(preset.KBitRate) +
           QStringLiteral("码流");
}
