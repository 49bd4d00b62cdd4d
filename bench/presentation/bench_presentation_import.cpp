// Import of a 40-slide .pptx until the first slide shows and every thumbnail is filled, next to
// `soffice --headless --convert-to pdf` of the same file plus rendering its pages at the
// thumbnail size, in one run with the same warm LibreOffice profile. Also the longest pause of
// the GUI thread during the import.
#include "compat/office/OfficeProcess.h"
#include "presentation/PresentationSource.h"
#include "tests/presentation/FakeMainWindowHost.h"
#include "tests/support/PresentationDecks.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <poppler-qt6.h>

#include <cstdio>

namespace {

// The import may take at most 1.3 times the floor, and the GUI thread may pause at most 50 ms.
// Both sides take the best of two rounds.
constexpr double RatioGoal = 1.3;
constexpr double StallGoalMs = 50;
constexpr int Rounds = 2;

// The floor is the time for soffice to convert the deck to PDF with the same profile, plus Poppler
// rendering every page at thumbnail width. A missing PDF or an unrendered page throws
// EOfficeError.
double FloorSeconds(const QString &file, const QString &profile, const QString &outDir, QSize thumbnail) {
    QElapsedTimer clock;
    clock.start();
    office::RunOffice({QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
                       QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                       QStringLiteral("--outdir"), outDir, file},
                      300000, nullptr, QStringLiteral("floor"));
    // soffice names the PDF after the deck's base name inside outDir, so the path is rebuilt from
    // that name.
    auto document = Poppler::Document::load(outDir + QLatin1Char('/') + QFileInfo(file).completeBaseName() +
                                            QStringLiteral(".pdf"));
    if (!document) throw office::EOfficeError(QStringLiteral("floor: no PDF"));
    document->setRenderHint(Poppler::Document::Antialiasing);
    for (int i = 0; i < document->numPages(); ++i) {
        auto page = document->page(i);
        // PDF page sizes are in points of 1/72 inch, so this dpi makes each picture exactly the
        // thumbnail's width. A 196 px thumbnail on a 720 pt page gives 19.6 dpi, and 720 × 19.6 /
        // 72 = 196 px.
        const double dpi = thumbnail.width() * 72.0 / page->pageSizeF().width();
        if (page->renderToImage(dpi, dpi).isNull())
            throw office::EOfficeError(QStringLiteral("floor: page not rendered"));
    }
    return clock.elapsed() / 1000.0;
}

}  // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("profile"));
    const QString flat = dir.filePath(QStringLiteral("forty.fodp"));
    WriteFlatOdp(flat, NumberedDeck(40));
    // The .pptx is made with the same profile both sides use later, so that profile is already
    // warm before the first timed run.
    const QString deck = ConvertDeck(flat, QStringLiteral("pptx"), dir.filePath(QStringLiteral("decks")), profile);

    TFakeHost host;
    host.source = SourceId::Presentation;
    QWidget &window = host.window;
    TPresentation source(
        host, &window,
        [&] {
        office::TOfficeOptions options;
        options.profileDir = profile;
        options.workRoot = dir.path();
        return office::CreateApplication(office::TOfficeKind::Impress, options);
        },
        host.settings);
    source.SetPicturesFolder(dir.filePath(QStringLiteral("ppt")));
    // The thumbnail is the list's item size less 4 px each way. The floor renders at this size,
    // the size the import fills.
    const QSize thumbnail = source.SlideList()->ItemSize() - QSize(4, 4);

    double bestFloor = 1e9, bestOwn = 1e9, worstStall = 0;
    for (int round = 0; round < Rounds; ++round) {
        bestFloor = std::min(bestFloor, FloorSeconds(deck, profile, dir.filePath(QStringLiteral("floor")), thumbnail));

        // The spy is created before ImportFile, so a finish signalled early is still caught.
        QSignalSpy done(&source, &TPresentation::ImportFinished);
        QElapsedTimer clock, gap;
        qint64 stall = 0;
        QTimer ticker;
        ticker.setInterval(2);
        // The timer fires every 2 ms only while the event loop runs. The longest gap between two
        // ticks is therefore the longest time the GUI thread was blocked. done.wait runs the event
        // loop while it waits.
        QObject::connect(&ticker, &QTimer::timeout, [&] { stall = std::max(stall, gap.restart()); });
        clock.start();
        gap.start();
        ticker.start();
        source.ImportFile(deck);
        // The import fails if no ImportFinished arrives within the wait, or if the signal's first
        // argument is false.
        if (!done.wait(300000) || !done.front().front().toBool()) {
            std::fprintf(stderr, "import failed\n");
            return 1;
        }
        ticker.stop();
        bestOwn = std::min(bestOwn, clock.elapsed() / 1000.0);
        worstStall = std::max(worstStall, double(stall));
        // A finished import must show page 1 and hold all 40 slide pictures, or the time would not
        // count.
        if (source.FramePPT()->GetCurPage() != 1 || source.SlideList()->GetSlidePics().size() != 40) {
            std::fprintf(stderr, "import incomplete\n");
            return 1;
        }
    }
    std::printf("import %.2f s, floor %.2f s (best of %d)\n", bestOwn, bestFloor, Rounds);
    // The ratio uses the best import time against the best floor, each taken from its own rounds.
    std::printf("BENCH presentation_import_40_slides_vs_convert_and_render %.2f <= %.1f\n", bestOwn / bestFloor,
                RatioGoal);
    std::printf("BENCH presentation_import_gui_longest_stall_ms %.0f <= %.0f\n", worstStall, StallGoalMs);
    return 0;
}
