// Memory of a long lesson: the growth of the program's resident memory from before the import
// of a 300-slide lesson (coloured slides, no office program) until every page was shown once.
// The pictures stay in the pictures folder; what grows is the list's thumbnails.
#include "presentation/PresentationSource.h"
#include "tests/presentation/FakeMainWindowHost.h"
#include "tests/presentation/ColourPresentation.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int Slides = 300;
constexpr double GrowthGoalMb = 100;

double ResidentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    TFakeHost host;
    host.source = SourceId::Presentation;
    QWidget &window = host.window;
    TPresentation source(
        host, &window, [] { return std::make_unique<TColourApplication>(Slides); }, host.settings);
    source.SetPicturesFolder(dir.filePath(QStringLiteral("ppt")));
    window.show();

    const double before = ResidentMb();
    QSignalSpy done(&source, &TPresentation::ImportFinished);
    source.ImportFile(dir.filePath(QStringLiteral("long.pptx")));
    if (!done.wait(600000) || !done.front().front().toBool()) {
        std::fprintf(stderr, "import failed\n");
        return 1;
    }
    TFramePPT *frame = source.FramePPT();
    for (int n = 1; n <= Slides; ++n) frame->GotoPage(n);
    const double after = ResidentMb();
    std::printf("resident %.0f MB before, %.0f MB after; %d pictures held\n", before, after, frame->HeldPictures());
    std::printf("BENCH presentation_300_slides_memory_growth_mb %.0f <= %.0f\n", after - before, GrowthGoalMb);
    return 0;
}
