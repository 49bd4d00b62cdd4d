#pragma once
// Slide titles read from the presentation file itself, exactly as written: the title
// placeholder of each shown slide, in show order. LibreOffice's own slide names differ
// (titles beginning with "Slide " and repeated titles are renamed), so they are not used.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace office {

struct TSlideTitle {
    bool hasTitle = false;
    QString text;  // the placeholder's paragraphs joined by one blank
};

// .pptx (.ppsx): from ppt/presentation.xml, its relationships and each slide part; hidden
// slides are left out, as the show leaves them out, and their numbers in the file go to
// `hidden`. Empty when the file is no readable package of that kind.
std::optional<std::vector<TSlideTitle>> ReadPptxTitles(const QString &file, std::vector<int> *hidden = nullptr);
// .odp: from content.xml of the package.
std::optional<std::vector<TSlideTitle>> ReadOdpTitles(const QString &file, std::vector<int> *hidden = nullptr);
// The flat XML of a presentation (.fodp, or content.xml of an .odp); hidden pages as above.
std::optional<std::vector<TSlideTitle>> ReadOdfPresentationXml(const QByteArray &xml,
                                                               std::vector<int> *hidden = nullptr);

// One part of a zip package; empty when the package or the part cannot be read or the part
// is larger than `maxBytes`.
std::optional<QByteArray> ReadZipPart(const QString &file, const QString &part, qint64 maxBytes = 64 << 20);

}  // namespace office
