/*
 * Reads slide titles straight from presentation files. For a .pptx, ReadPptxTitles reads the
 * presentation part and its relationships through ReadZipPart and maps each p:sldId, in document
 * order, to a part path with ResolvePart. It then parses each slide part with ReadPptxSlide. For
 * an .odp, ReadOdpTitles reads content.xml and passes it to ReadOdfPresentationXml, which also
 * accepts flat .fodp XML. Both parsers stream the XML, collect the paragraphs of the first title
 * shape and join them with JoinParagraphs, and report hidden slides as 1-based numbers instead of
 * titles. Any unreadable part or malformed XML makes the whole result nullopt.
 */
#include "SlideTitles.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QXmlStreamReader>

#include <zip.h>

namespace office {

namespace {

struct ZipCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t *entry) const { zip_fclose(entry); }
};

// Drops paragraphs that are blank after trimming but keeps the others untrimmed, so ["Plan", "  ",
// "B"] gives "Plan B".
QString JoinParagraphs(const QStringList &paragraphs) {
    QStringList kept;
    for (const QString &p : paragraphs)
        if (!p.trimmed().isEmpty()) kept << p;
    return kept.join(QLatin1Char(' '));
}

// The text of one shape's paragraphs: a:p / a:t (OOXML).
std::optional<TSlideTitle> ReadPptxSlide(const QByteArray &xml, bool *hidden) {
    QXmlStreamReader reader(xml);
    TSlideTitle title;
    int shapeDepth = 0;  // >0 while inside a p:sp
    bool shapeIsTitle = false;
    QStringList paragraphs;
    *hidden = false;
    while (!reader.atEnd()) {
        reader.readNext();
        const auto name = reader.qualifiedName();
        if (reader.isStartElement()) {
            // show="0" on the slide root marks the slide hidden. A slide without the attribute
            // counts as shown.
            if (name == QLatin1String("p:sld"))
                *hidden = reader.attributes().value(QLatin1String("show")) == QLatin1String("0");
            else if (name == QLatin1String("p:sp")) {
                // A p:sp nested in another only deepens the count. The title flag and paragraphs
                // are reset only when an outermost shape starts, so a group's inner shapes add to
                // its outer shape.
                ++shapeDepth;
                if (shapeDepth == 1) {
                    shapeIsTitle = false;
                    paragraphs.clear();
                }
            } else if (shapeDepth > 0 && name == QLatin1String("p:ph")) {
                const auto type = reader.attributes().value(QLatin1String("type"));
                // The placeholder may appear anywhere inside the shape, and once the flag is set
                // it stays set until the next outermost shape.
                shapeIsTitle = shapeIsTitle || type == QLatin1String("title") || type == QLatin1String("ctrTitle");
            } else if (shapeDepth > 0 && name == QLatin1String("a:p")) {
                paragraphs << QString();
            } else if (shapeDepth > 0 && name == QLatin1String("a:t") && !paragraphs.isEmpty()) {
                // readElementText consumes the whole a:t up to its end tag and appends it to the
                // paragraph opened by the latest a:p. An a:t before any a:p is ignored.
                paragraphs.last() += reader.readElementText();
            }
        } else if (reader.isEndElement() && name == QLatin1String("p:sp") && shapeDepth > 0) {
            --shapeDepth;
            // Only the first title shape that closes gives the text. A slide without one keeps
            // hasTitle false and an empty text.
            if (shapeDepth == 0 && shapeIsTitle && !title.hasTitle) {
                title.hasTitle = true;
                title.text = JoinParagraphs(paragraphs);
            }
        }
    }
    // A parse error anywhere discards the slide, even if a title was already found.
    if (reader.hasError()) return std::nullopt;
    return title;
}

// Resolves a relationship target against the folder of `base`. With base "ppt/presentation.xml",
// "slides/slide1.xml" gives "ppt/slides/slide1.xml" and "../media/a.png" gives "media/a.png". A
// leading slash is package-absolute and is dropped. A ".." at the top leaves the list as it is.
QString ResolvePart(const QString &base, const QString &target) {
    if (target.startsWith(QLatin1Char('/'))) return target.mid(1);
    QStringList parts = base.split(QLatin1Char('/'));
    parts.removeLast();
    for (const QString &piece : target.split(QLatin1Char('/'))) {
        if (piece == QLatin1String("..")) parts.isEmpty() ? void() : parts.removeLast();
        else if (piece != QLatin1String(".")) parts << piece;
    }
    return parts.join(QLatin1Char('/'));
}

}  // namespace

std::optional<QByteArray> ReadZipPart(const QString &file, const QString &part, qint64 maxBytes) {
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &error));
    if (!archive) return std::nullopt;
    const QByteArray name = part.toUtf8();
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The size check uses the size the directory declares, before anything is inflated, so an
    // oversized part is refused unread.
    if (zip_stat(archive.get(), name.constData(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        stat.size > quint64(maxBytes))
        return std::nullopt;
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen(archive.get(), name.constData(), 0));
    if (!entry) return std::nullopt;
    // The buffer is allocated at the declared size and reading stops once it is full.
    QByteArray data(qsizetype(stat.size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < data.size()) {
        const zip_int64_t got = zip_fread(entry.get(), data.data() + done, quint64(data.size() - done));
        // Both an error and an end of data before the declared size make the part unreadable.
        if (got <= 0) return std::nullopt;
        done += got;
    }
    return data;
}

// hiddenSlides receives each hidden slide's 1-based position in p:sldId order, counting shown and
// hidden slides alike.
std::optional<std::vector<TSlideTitle>> ReadPptxTitles(const QString &file, std::vector<int> *hiddenSlides) {
    const auto presentation = ReadZipPart(file, QStringLiteral("ppt/presentation.xml"));
    const auto relations = ReadZipPart(file, QStringLiteral("ppt/_rels/presentation.xml.rels"));
    if (!presentation || !relations) return std::nullopt;

    QHash<QString, QString> targets;
    QXmlStreamReader rels(*relations);
    while (!rels.atEnd()) {
        rels.readNext();
        // Matched by local name, so the relationship prefix does not matter. A repeated Id keeps
        // its last Target, since QHash::insert replaces.
        if (rels.isStartElement() && rels.name() == QLatin1String("Relationship"))
            targets.insert(rels.attributes().value(QLatin1String("Id")).toString(),
                           rels.attributes().value(QLatin1String("Target")).toString());
    }
    if (rels.hasError()) return std::nullopt;

    QStringList order;
    QXmlStreamReader pres(*presentation);
    while (!pres.atEnd()) {
        pres.readNext();
        if (pres.isStartElement() && pres.qualifiedName() == QLatin1String("p:sldId"))
            order << pres.attributes().value(QLatin1String("r:id")).toString();
    }
    if (pres.hasError()) return std::nullopt;

    std::vector<TSlideTitle> titles;
    int number = 0;
    for (const QString &id : order) {
        ++number;
        // An id missing from the relationships gives an empty target, which resolves to "ppt/".
        const QString part = ResolvePart(QStringLiteral("ppt/presentation.xml"), targets.value(id));
        const auto xml = ReadZipPart(file, part);
        if (!xml) return std::nullopt;
        bool hidden = false;
        const auto title = ReadPptxSlide(*xml, &hidden);
        if (!title) return std::nullopt;
        // A hidden slide still uses up a number, so its number counts the shown slides before it.
        if (!hidden) titles.push_back(*title);
        else if (hiddenSlides) hiddenSlides->push_back(number);
    }
    return titles;
}

std::optional<std::vector<TSlideTitle>> ReadOdfPresentationXml(const QByteArray &xml, std::vector<int> *hidden) {
    QXmlStreamReader reader(xml);
    std::vector<TSlideTitle> titles;
    // Pages are hidden through their style; the styles come before the pages.
    QSet<QString> hiddenStyles;
    QString style;  // the style:style being read
    std::vector<bool> pageHidden;
    int pageDepth = 0;   // inside a draw:page
    int notesDepth = 0;  // inside its presentation:notes
    int titleDepth = 0;  // inside a title frame
    QStringList paragraphs;
    bool inPresentation = false;
    while (!reader.atEnd()) {
        reader.readNext();
        const auto name = reader.qualifiedName();
        if (reader.isStartElement()) {
            // style is not reset when style:style ends, so a drawing-page-properties element is
            // credited to the latest style:style opened.
            if (name == QLatin1String("style:style"))
                style = reader.attributes().value(QLatin1String("style:name")).toString();
            else if (name == QLatin1String("style:drawing-page-properties") && !style.isEmpty() &&
                     reader.attributes().value(QLatin1String("presentation:visibility")) == QLatin1String("hidden"))
                hiddenStyles.insert(style);
            // Style tracking runs over the whole document. Pages count only inside
            // office:presentation.
            if (name == QLatin1String("office:presentation")) inPresentation = true;
            if (!inPresentation) continue;
            // pageDepth is 1 at draw:page. Every start element inside raises it and every end
            // element lowers it, so closing the page returns it to 0. A draw:page nested inside a
            // page is not a new page.
            if (name == QLatin1String("draw:page") && pageDepth == 0) {
                pageDepth = 1;
                titles.push_back({});
                // The page's draw:style-name is looked up only among the hidden styles seen so
                // far.
                pageHidden.push_back(
                    hiddenStyles.contains(reader.attributes().value(QLatin1String("draw:style-name")).toString()));
                continue;
            }
            if (pageDepth == 0) continue;
            ++pageDepth;
            // notesDepth holds the depth of presentation:notes, so title frames inside the notes
            // are skipped until that element ends.
            if (name == QLatin1String("presentation:notes")) notesDepth = pageDepth;
            else if (notesDepth == 0 && titleDepth == 0 && name == QLatin1String("draw:frame") &&
                     reader.attributes().value(QLatin1String("presentation:class")) == QLatin1String("title")) {
                // titleDepth holds the frame's own depth. A second title frame after the first one
                // closes starts collecting again, but the hasTitle check below keeps the first
                // text.
                titleDepth = pageDepth;
                paragraphs.clear();
            } else if (titleDepth > 0 && (name == QLatin1String("text:p") || name == QLatin1String("text:h"))) {
                paragraphs << QString();
            } else if (titleDepth > 0 && !paragraphs.isEmpty() &&
                       (name == QLatin1String("text:s") || name == QLatin1String("text:tab") ||
                        name == QLatin1String("text:line-break"))) {
                // text:s, text:tab and text:line-break each add one blank, so
                // "Q1<text:tab/>Results" gives "Q1 Results", and a text:s of any count still adds
                // only one.
                paragraphs.last() += QLatin1Char(' ');
            }
        } else if (reader.isCharacters() && titleDepth > 0 && !paragraphs.isEmpty()) {
            // Character data at any depth inside the frame, including spans, goes to the current
            // paragraph.
            paragraphs.last() += reader.text();
        } else if (reader.isEndElement() && pageDepth > 0) {
            // This is checked before pageDepth is lowered, because pageDepth still equals the
            // depth of the element now closing.
            if (titleDepth == pageDepth) {
                titleDepth = 0;
                if (!titles.back().hasTitle) {
                    titles.back().hasTitle = true;
                    titles.back().text = JoinParagraphs(paragraphs);
                }
            }
            if (notesDepth == pageDepth) notesDepth = 0;
            --pageDepth;
        } else if (reader.isEndElement() && name == QLatin1String("office:presentation")) {
            inPresentation = false;
        }
    }
    if (reader.hasError()) return std::nullopt;
    std::vector<TSlideTitle> shown;
    for (size_t i = 0; i < titles.size(); ++i) {
        // Hidden pages are numbered by their 1-based position among all pages, shown or hidden.
        if (!pageHidden[i]) shown.push_back(titles[i]);
        else if (hidden) hidden->push_back(int(i) + 1);
    }
    return shown;
}

std::optional<std::vector<TSlideTitle>> ReadOdpTitles(const QString &file, std::vector<int> *hidden) {
    const auto content = ReadZipPart(file, QStringLiteral("content.xml"));
    if (!content) return std::nullopt;
    // content.xml is read with ReadZipPart's default limit of 64 MiB.
    return ReadOdfPresentationXml(*content, hidden);
}

}  // namespace office
