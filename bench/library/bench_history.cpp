// The history window over 10 000 recordings with covers, next to a plain QListView over the
// same rows without covers (the floor): time to the first paint, and the longest stall of the
// GUI thread while scrolling from the top to the bottom.
//
// A scroll step's stall is its wall time less the time the GUI thread stood runnable waiting
// for a processor (the kernel's scheduler statistics): on a machine shared with other work a
// busy thread waits tens of milliseconds for its turn, which no code of the window shortens.
// The wall times are printed too, with the machine's load.

#include "app/DataModule.h"
#include "app/SettingIni.h"
#include "library/CoverCache.h"
#include "library/HistoryFrm.h"
#include "library/RecordDatabase.h"
#include "library/TileView.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr int Rows = 10000;
constexpr double FirstPaintGoal = 1.5;
constexpr double StallGoalMs = 16.0;

void FillDatabase(TRDM &dataModule, const QString &folder) {
    QImage cover(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < cover.height(); ++y)
        for (int x = 0; x < cover.width(); ++x) cover.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    cover.save(&buffer, "JPG", 80);
    for (int i = 0; i < Rows; ++i) {
        TRecordData row;
        row.RFilePath = folder;
        row.RFileName = QStringLiteral("%1.mp4").arg(i, 6, 10, QLatin1Char('0'));
        row.VideoName = QStringLiteral("第%1课 分数的意义").arg(i);
        QFile file(folder + row.RFileName + QStringLiteral(".jpg"));
        if (file.open(QIODevice::WriteOnly)) file.write(jpeg);
        InsertRecording(dataModule, row);
    }
}

// How long the calling thread has waited, runnable, for a processor (ms); 0 where the kernel
// does not tell.
class RunQueueWait {
public:
    RunQueueWait() : m_fd(open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~RunQueueWait() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Known() const { return m_fd >= 0; }
    double Ms() const {
        char text[128] = {};
        if (m_fd < 0 || pread(m_fd, text, sizeof text - 1, 0) <= 0) return 0;
        char *end = nullptr;
        std::strtoull(text, &end, 10);  // time on a processor
        return double(std::strtoull(end, nullptr, 10)) / 1e6;
    }

private:
    int m_fd;
};

struct Stalls {
    int steps = 0;
    int over = 0;            // steps whose stall passed the goal
    double longestOwn = 0;   // wall time less the wait for a processor
    double longestWall = 0;  // and that step's wait
    double waitOfLongestWall = 0;
};

// Scrolls the view from top to bottom a quarter page at a time, letting what was posted meanwhile
// (covers that arrived) be handled after each step.
Stalls ScrollThrough(QAbstractScrollArea &view) {
    const RunQueueWait wait;
    QScrollBar *bar = view.verticalScrollBar();
    Stalls stalls;
    QElapsedTimer clock;
    for (int position = 0; position <= bar->maximum(); position += std::max(1, bar->pageStep() / 4)) {
        clock.start();
        const double waitBefore = wait.Ms();
        bar->setValue(position);
        view.viewport()->repaint();
        QCoreApplication::processEvents();
        const double waited = wait.Ms() - waitBefore;
        const double wall = double(clock.nsecsElapsed()) / 1e6;
        ++stalls.steps;
        stalls.longestOwn = std::max(stalls.longestOwn, wall - waited);
        if (wall - waited > StallGoalMs) ++stalls.over;
        if (wall > stalls.longestWall) {
            stalls.longestWall = wall;
            stalls.waitOfLongestWall = waited;
        }
    }
    return stalls;
}

std::string LoadAverages() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return "unknown";
    return file.readLine().trimmed().toStdString();
}

// Milliseconds from building the view until its first paint has been done.
template <typename Build>
double FirstPaint(Build build) {
    QElapsedTimer clock;
    clock.start();
    QWidget *view = build();
    view->repaint();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    return ms;
}
}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir appFolder, lockFolder;
    TRDM dataModule(appFolder.path() + QLatin1Char('/'), lockFolder.path());
    const QString records = appFolder.path() + QStringLiteral("/rec/");
    QDir().mkpath(records);
    {
        // One transaction for the whole fill; counting opens the database first.
        CountRecordings(dataModule, QString());
        QSqlQuery(QSqlDatabase::database(QSqlDatabase::connectionNames().value(0))).exec(QStringLiteral("begin"));
        FillDatabase(dataModule, records);
        QSqlQuery(QSqlDatabase::database(QSqlDatabase::connectionNames().value(0))).exec(QStringLiteral("commit"));
    }

    double bestFloor = 1e9, bestOwn = 1e9;
    for (int round = 0; round < 3; ++round) {
        QStringListModel plainModel;
        QListView plain;
        bestFloor = std::min(bestFloor, FirstPaint([&]() -> QWidget * {
                                 QStringList names;
                                 ListRecordings(dataModule, QString(),
                                                [&names](const TRecordData &row) { names << row.VideoName; });
                                 plainModel.setStringList(names);
                                 plain.setModel(&plainModel);
                                 plain.resize(669, 409);
                                 plain.show();
                                 return plain.viewport();
                             }));
        std::unique_ptr<THistoryFrm> history;
        bestOwn = std::min(bestOwn, FirstPaint([&]() -> QWidget * {
                               history = std::make_unique<THistoryFrm>(dataModule, *SettingIni);
                               history->show();
                               return history->Tiles().viewport();
                           }));
    }

    // The floor scrolled the same way, then the history window.
    QStringListModel plainModel;
    QListView plain;
    {
        QStringList names;
        ListRecordings(dataModule, QString(), [&names](const TRecordData &row) { names << row.VideoName; });
        plainModel.setStringList(names);
    }
    plain.setModel(&plainModel);
    plain.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    plain.resize(669, 409);
    plain.show();
    const Stalls floor = ScrollThrough(plain);
    THistoryFrm history(dataModule, *SettingIni);
    history.show();
    const Stalls own = ScrollThrough(history.Tiles());

    std::printf("# load averages: %s (%d processors)\n", LoadAverages().c_str(), QThread::idealThreadCount());
    if (!RunQueueWait().Known()) std::printf("# no scheduler statistics here: stalls are wall times\n");
    std::printf("# first paint: history %.1f ms, plain list %.1f ms\n", bestOwn, bestFloor);
    std::printf(
        "# scrolling, %d steps (%d over %.0f ms): longest step %.2f ms wall, of which %.2f ms waiting for a "
        "processor\n",
        own.steps, own.over, StallGoalMs, own.longestWall, own.waitOfLongestWall);
    std::printf(
        "# plain list, %d steps (%d over %.0f ms): longest stall %.2f ms; longest step %.2f ms wall, %.2f ms of "
        "it waiting\n",
        floor.steps, floor.over, StallGoalMs, floor.longestOwn, floor.longestWall, floor.waitOfLongestWall);
    std::printf("BENCH history_10000_first_paint_vs_plain_listview %.2f <= %.1f\n", bestOwn / bestFloor,
                FirstPaintGoal);
    // The goal is what the teacher sees; the share spent waiting for a processor says how much
    // of it the machine's load took.
    std::printf("# longest step of the window's own work (wall minus waiting for a processor): %.2f ms\n",
                own.longestOwn);
    std::printf("BENCH history_10000_longest_scroll_stall_ms %.2f <= %.0f\n", own.longestWall, StallGoalMs);
    return 0;
}
