/*
 * Builds the camera resolution list from a device's media types: one subtype is picked by a fixed
 * preference, then each distinct size and aspect among the consecutive types of that subtype
 * becomes an entry whose text ends in "=" and the type's index. FormatIndexOfText reads that index
 * back from the text, EntryOfFormat finds an entry by it, and Nearest picks the entry closest in
 * width, of the same aspect class when one exists.
 */
#include "recording/CameraFormats.h"

#include "capture/DSUtilEx.h"
#include "recording/VideoPresets.h"

#include <cstdlib>
#include <set>
#include <string>

namespace {

const QString Wide = QStringLiteral("  (宽屏)");
const QString Standard = QStringLiteral("  (4:3)");

bool IsWide(int width, int height) { return double(height) / double(width) <= TCameraFormatList::WideAspectLimit; }

// The position of the first type whose subtype name fits, or −1.
template <class Fits>
int FirstNamed(const std::vector<std::string> &names, Fits fits) {
    for (size_t i = 0; i < names.size(); ++i)
        if (!names[i].empty() && fits(names[i])) return int(i);
    return -1;
}

int ChooseFirstType(const std::vector<std::string> &names) {
    // Preference: the first name starting with I, U, V or Y; failing that, one starting with R;
    // failing that, exactly "MJPG".
    int chosen = FirstNamed(names, [](const std::string &name) {
        return name[0] == 'I' || name[0] == 'U' || name[0] == 'V' || name[0] == 'Y';
    });
    if (chosen < 0) chosen = FirstNamed(names, [](const std::string &name) { return name[0] == 'R'; });
    if (chosen < 0) chosen = FirstNamed(names, [](const std::string &name) { return name == "MJPG"; });
    return chosen;
}

// The picture of a type that the list can offer: a plain video header of a positive size.
const VIDEOINFOHEADER *ListableHeader(const AM_MEDIA_TYPE &type) {
    // The format block must be exactly the size of VIDEOINFOHEADER and the width positive; the
    // height may be negative.
    if (type.formattype != FORMAT_VideoInfo || type.cbFormat != sizeof(VIDEOINFOHEADER)) return nullptr;
    const VIDEOINFOHEADER *header = type.VideoInfo();
    if (!header || header->bmiHeader.biWidth <= 0 || header->bmiHeader.biHeight == 0) return nullptr;
    return header;
}

}  // namespace

QString TCameraFormatList::EntryText(int width, int height, int index) {
    return QString::number(width) + u'*' + QString::number(height) + (IsWide(width, height) ? Wide : Standard) +
           QString(IndexPadding, u' ') + u'=' + QString::number(index);
}

int TCameraFormatList::FormatIndexOfText(const QString &text) {
    const qsizetype equals = text.indexOf(u'=');
    if (equals < 0) return -1;
    bool ok = false;
    // Up to four characters after the first '=' are read as the index; text without '=' or without
    // a number there gives −1.
    const int index = text.mid(equals + 1, 4).toInt(&ok);
    return ok ? index : -1;
}

TCameraFormatList TCameraFormatList::FromMediaTypes(const std::vector<AM_MEDIA_TYPE> &types) {
    TCameraFormatList list;
    if (types.empty()) return list;
    std::vector<std::string> names;
    names.reserve(types.size());
    for (const AM_MEDIA_TYPE &type : types) names.push_back(SubtypeName(type.subtype));

    const int chosen = ChooseFirstType(names);
    // With no acceptable subtype the list holds a single entry without Info, naming the last
    // type's subtype, so Nearest finds nothing in it.
    if (chosen < 0) {
        const std::string subtype = GuidToString(types.back().subtype);
        list.m_entries.push_back({QString::fromStdString(subtype) + QStringLiteral("不符合采集需求"), std::nullopt});
        return list;
    }

    std::set<QString> listed;
    const GUID subtype = types[size_t(chosen)].subtype;
    // Only the run of types starting at the chosen one with the same subtype is scanned; a type of
    // that subtype after a different one is left out.
    for (size_t i = size_t(chosen); i < types.size() && types[i].subtype == subtype; ++i) {
        const VIDEOINFOHEADER *header = ListableHeader(types[i]);
        if (!header || header->bmiHeader.biWidth > TVideoPresets::WidestWidth) continue;
        const int width = header->bmiHeader.biWidth;
        const int height = std::abs(header->bmiHeader.biHeight);
        const QString key =
            QString::number(width) + u'*' + QString::number(height) + (IsWide(width, height) ? Wide : Standard);
        // Duplicates by size and aspect are dropped, keeping the lowest media-type index.
        if (!listed.insert(key).second) continue;
        const QString text = EntryText(width, height, int(i));
        // Is4B3 follows the aspect suffix, so it is true exactly when IsWide is false.
        list.m_entries.push_back({text, TOneVideoInfo{width, height, int(i), text.contains(QStringLiteral("4:3"))}});
    }
    return list;
}

int TCameraFormatList::EntryOfFormat(int formatIndex) const {
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (FormatIndexOfText(m_entries[i].Text) == formatIndex) return int(i);
    return -1;
}

int TCameraFormatList::Nearest(int width, int height) const {
    const bool wantStandard = !IsWide(width, height);
    const auto search = [&](bool byAspect) {
        // Widths 2000 or more away never match; with entries 640 and 1280 wide and a wanted width
        // of 1024, 1280 wins by 256 against 384.
        int best = 2000;
        int found = -1;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const std::optional<TOneVideoInfo> &info = m_entries[i].Info;
            if (!info || (byAspect && info->Is4B3 != wantStandard)) continue;
            const int difference = std::abs(width - info->Width);
            if (difference < best) {
                best = difference;
                found = int(i);
            }
        }
        return found;
    };
    // The aspect-matched search runs first; only when it finds nothing are all entries compared by
    // width alone.
    const int found = search(true);
    return found >= 0 ? found : search(false);
}
