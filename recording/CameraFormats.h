#pragma once

// A camera's capture formats as the settings dialog offers them: read from the media types of
// the camera's first pin, one entry per picture size of the first usable subtype.

#include "compat/dshow/MediaType.h"

#include <QString>

#include <optional>
#include <vector>

// One format a camera offers.
struct TOneVideoInfo {
    int Width = 0;
    int Height = 0;
    int Index = 0;  // position among the pin's media types: what Cam1Type/Cam2Type store
    bool Is4B3 = false;
};

class TCameraFormatList {
public:
    struct Entry {
        QString Text;
        std::optional<TOneVideoInfo> Info;  // none for the "不符合采集需求" entry
    };

    // Pictures at most this flat (height ÷ width) are wide screen.
    static constexpr double WideAspectLimit = 0.6625;
    // Blanks that push the format index out of the visible part of an entry.
    static constexpr int IndexPadding = 64;

    TCameraFormatList() = default;
    // The entries for a pin's media types, in the pin's order. The first YUV subtype is used,
    // else the first RGB one, else MJPG; only the run of that subtype from its first type is
    // listed, one entry per size, sizes up to the widest preset. A pin with types of none of
    // those subtypes gives one entry naming the subtype and "不符合采集需求"; a pin without
    // types gives no entry.
    static TCameraFormatList FromMediaTypes(const std::vector<AM_MEDIA_TYPE> &types);

    // "640*480  (4:3)" + 64 blanks + "=" + index.
    static QString EntryText(int width, int height, int index);
    // The number after the first "=" (at most four characters), or −1.
    static int FormatIndexOfText(const QString &text);

    bool IsEmpty() const { return m_entries.empty(); }
    int Count() const { return int(m_entries.size()); }
    const Entry &At(int position) const { return m_entries.at(size_t(position)); }

    // The entry whose format index is formatIndex, or −1.
    int EntryOfFormat(int formatIndex) const;
    // The entry whose width is nearest to the target's (heights are not compared), among the
    // entries of the target's aspect, else among all; the first one on ties; differences of
    // 2000 or more never win. −1 when no entry qualifies.
    int Nearest(int width, int height) const;

private:
    std::vector<Entry> m_entries;
};
