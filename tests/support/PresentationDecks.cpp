/*
 * Makes slide decks for tests. StandardDeck and NumberedDeck describe slides, and WriteFlatOdp
 * writes them as one flat OpenDocument presentation XML file. ConvertDeck runs LibreOffice
 * headless through office::RunOffice to convert such a file into another format.
 * ProcessesMentioning counts processes whose command line contains a string. Write and conversion
 * failures are thrown as office::EOfficeError.
 */
#include "PresentationDecks.h"

#include "compat/office/Office.h"
#include "compat/office/OfficeProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

std::vector<TDeckSlide> StandardDeck() {
    // Five slides: a plain title, a Chinese title, text in an ordinary frame instead of a title, a
    // title of spaces only, and a title with XML special characters.
    return {
        {QColor(0xe0, 0x20, 0x20), QStringLiteral("Introduction"), true},
        {QColor(0x20, 0xa0, 0x20), QStringLiteral("第二张：中文标题"), true},
        {QColor(0x20, 0x40, 0xe0), QStringLiteral("only a text box"), false},
        {QColor(0xf0, 0xd0, 0x00), QStringLiteral("   "), true},
        {QColor(0x80, 0x20, 0xa0), QStringLiteral("Summary & <Homework>"), true},
    };
}

std::vector<TDeckSlide> NumberedDeck(int count) {
    static const QColor colours[] = {QColor(0xe0, 0x20, 0x20), QColor(0x20, 0xa0, 0x20), QColor(0x20, 0x40, 0xe0),
                                     QColor(0xf0, 0xd0, 0x00)};
    std::vector<TDeckSlide> slides;
    for (int n = 1; n <= count; ++n)
        slides.push_back({colours[(n - 1) % 4], QStringLiteral("Slide page %1").arg(n), true});
    return slides;
}

void WriteFlatOdp(const QString &path, const std::vector<TDeckSlide> &slides, bool fourByThree) {
    QString styles, pages;
    for (size_t i = 0; i < slides.size(); ++i) {
        const TDeckSlide &slide = slides[i];
        // Each slide gets its own drawing-page style dp<i>, numbered from 0, with its background
        // as #rrggbb.
        styles += QStringLiteral(
                      "<style:style style:name=\"dp%1\" style:family=\"drawing-page\">"
                      "<style:drawing-page-properties draw:fill=\"solid\" draw:fill-color=\"%2\" "
                      "draw:background-size=\"full\"/></style:style>\n")
                      .arg(i)
                      .arg(slide.background.name());
        // Escaping turns "Summary & <Homework>" into "Summary &amp; &lt;Homework&gt;" so the XML
        // stays well formed.
        const QString text = slide.title.toHtmlEscaped();
        // Titled slides use a title-class frame near the top; the others put the text in a plain
        // frame lower down, at 8cm.
        const QString frame =
            slide.hasTitle ? QStringLiteral(
                                 "<draw:frame draw:layer=\"layout\" presentation:class=\"title\" "
                                 "presentation:style-name=\"Default-title\" presentation:user-transformed=\"true\" "
                                 "svg:x=\"2cm\" svg:y=\"1cm\" svg:width=\"20cm\" svg:height=\"3cm\">"
                                 "<draw:text-box><text:p>%1</text:p></draw:text-box></draw:frame>")
                                 .arg(text)
                           : QStringLiteral(
                                 "<draw:frame draw:layer=\"layout\" svg:x=\"2cm\" svg:y=\"8cm\" svg:width=\"20cm\" "
                                 "svg:height=\"3cm\"><draw:text-box><text:p>%1</text:p></draw:text-box></draw:frame>")
                                 .arg(text);
        // Pages are numbered from 1 but name the zero-based style, so page1 uses dp0.
        pages += QStringLiteral(
                     "<draw:page draw:name=\"page%1\" draw:style-name=\"dp%2\" "
                     "draw:master-page-name=\"Default\">%3</draw:page>\n")
                     .arg(i + 1)
                     .arg(i)
                     .arg(frame);
    }
    // 28 by 21 cm is 4:3; 28 by 15.75 cm is 16:9.
    const QString size = fourByThree ? QStringLiteral("fo:page-width=\"28cm\" fo:page-height=\"21cm\"")
                                     : QStringLiteral("fo:page-width=\"28cm\" fo:page-height=\"15.75cm\"");
    // The three-argument arg fills all three places in one pass, so a % sequence inside styles or
    // pages is not replaced again.
    const QString xml =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
            "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
            "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
            "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
            "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
            "office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.presentation\">\n"
            "<office:styles><style:style style:name=\"Default-title\" style:family=\"presentation\"/></office:styles>\n"
            "<office:automatic-styles><style:page-layout style:name=\"PM1\"><style:page-layout-properties %1 "
            "style:print-orientation=\"landscape\"/></style:page-layout>\n%2</office:automatic-styles>\n"
            "<office:master-styles><style:master-page style:name=\"Default\" style:page-layout-name=\"PM1\"/>"
            "</office:master-styles>\n"
            "<office:body><office:presentation>\n%3</office:presentation></office:body></office:document>\n")
            .arg(size, styles, pages);
    QFile file(path);
    // Failing to open the path or to write the bytes throws EOfficeError.
    if (!file.open(QIODevice::WriteOnly) || file.write(xml.toUtf8()) < 0)
        throw office::EOfficeError(QStringLiteral("cannot write ") + path);
}

QString ConvertDeck(const QString &source, const QString &format, const QString &outDir, const QString &profileDir) {
    QDir().mkpath(outDir);
    // The profile directory goes to -env:UserInstallation as a file URL of its absolute path.
    const QString profile = QUrl::fromLocalFile(QDir(profileDir).absolutePath()).toString();
    office::RunOffice({QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                       QStringLiteral("--norestore"), QStringLiteral("--nologo"), QStringLiteral("--nolockcheck"),
                       QStringLiteral("--nodefault"), QStringLiteral("--convert-to"), format,
                       QStringLiteral("--outdir"), outDir, source},
                      180000, nullptr, QStringLiteral("make test deck"));
    // The output is expected to be named after the source: /tmp/deck.fodp converted to pdf is
    // looked for as outDir/deck.pdf.
    const QString result = outDir + QLatin1Char('/') + QFileInfo(source).completeBaseName() + QLatin1Char('.') + format;
    // A missing or empty result throws even when RunOffice itself returned.
    if (!QFileInfo(result).isFile() || QFileInfo(result).size() == 0)
        throw office::EOfficeError(QStringLiteral("make test deck: LibreOffice made no ") + result);
    return result;
}

int ProcessesMentioning(const QString &needle) {
    int found = 0;
    // Every directory entry under /proc is tried; those without a readable cmdline are skipped.
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        // cmdline separates arguments with NUL bytes, so a needle without one can only match
        // inside a single argument.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle.toUtf8())) ++found;
    }
    return found;
}
