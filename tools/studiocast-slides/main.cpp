// studiocast-slides --out DIR FILE
// Writes the slides of FILE as the program's slide pictures ("幻灯片<n>.bmp") into DIR,
// replacing the pictures an earlier export left there (every other file in DIR stays), and
// prints one line per slide: its number and title.
// Exit status: 0 done, 1 the presentation could not be exported or a picture could not be
// written, 2 wrong arguments.
#include "compat/office/Office.h"
#include "presentation/SlideExport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("studiocast-slides"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Exports the slides of a presentation as studiocast does."));
    parser.addHelpOption();
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Folder of the slide pictures."),
                                 QStringLiteral("DIR"));
    parser.addOption(out);
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The presentation (.ppt, .pptx, .odp)."));
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (!parser.isSet(out) || parser.value(out).isEmpty() || parser.positionalArguments().size() != 1) {
        std::fprintf(stderr, "usage: studiocast-slides --out DIR FILE\n");
        return 2;
    }

    QTextStream lines(stdout);
    try {
        auto application = office::CreateApplication(office::TOfficeKind::Impress);
        auto presentation = application->Open(parser.positionalArguments().front());
        for (int n : presentation->HiddenSlides())
            std::fprintf(stderr, "studiocast-slides: slide %d is hidden and left out\n", n);
        const TExportedSlides exported = ExportSlidePictures(
            *presentation, parser.value(out), [](int, const QImage &) {}, nullptr);
        for (int n = 1; n <= presentation->SlideCount(); ++n)
            lines << n << ' ' << SlideDisplayTitle(presentation->HasTitle(n), presentation->TitleText(n)) << '\n';
        presentation->Close();
        for (const QString &error : exported.errors) std::fprintf(stderr, "studiocast-slides: %s\n", qPrintable(error));
        if (!exported.errors.isEmpty()) return 1;
    } catch (const office::EOfficeError &error) {
        std::fprintf(stderr, "studiocast-slides: %s\n", error.what());
        return 1;
    }
    return 0;
}
