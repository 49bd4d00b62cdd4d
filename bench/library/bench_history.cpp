// The history window over 10 000 recordings with covers, next to a plain QListView over the
// same rows without covers (the floor): time to the first paint, and the longest stall of the
// GUI thread while scrolling from the top to the bottom.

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

#include <algorithm>
#include <cstdio>

namespace {
constexpr int Rows = 10000;
constexpr double FirstPaintGoal = 1.5;
constexpr double StallGoalMs = 16.0;

void FillDatabase(const QString &folder) {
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
        InsertRecording(row);
    }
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
        CountRecordings(QString());
        QSqlQuery(QSqlDatabase::database(QSqlDatabase::connectionNames().value(0))).exec(QStringLiteral("begin"));
        FillDatabase(records);
        QSqlQuery(QSqlDatabase::database(QSqlDatabase::connectionNames().value(0))).exec(QStringLiteral("commit"));
    }

    double bestFloor = 1e9, bestOwn = 1e9;
    for (int round = 0; round < 3; ++round) {
        QStringListModel plainModel;
        QListView plain;
        bestFloor =
            std::min(bestFloor, FirstPaint([&]() -> QWidget * {
                         QStringList names;
                         ListRecordings(QString(), [&names](const TRecordData &row) { names << row.VideoName; });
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

    // Scroll the whole list a quarter page at a time, letting covers arrive in between.
    THistoryFrm history(dataModule, *SettingIni);
    history.show();
    TTileView &tiles = history.Tiles();
    QScrollBar *bar = tiles.verticalScrollBar();
    double longest = 0;
    QElapsedTimer clock;
    for (int position = 0; position <= bar->maximum(); position += bar->pageStep() / 4) {
        clock.start();
        bar->setValue(position);
        tiles.viewport()->repaint();
        QCoreApplication::processEvents();
        longest = std::max(longest, double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("# first paint: history %.1f ms, plain list %.1f ms; longest scroll step %.2f ms\n", bestOwn, bestFloor,
                longest);
    std::printf("BENCH history_10000_first_paint_vs_plain_listview %.2f <= %.1f\n", bestOwn / bestFloor,
                FirstPaintGoal);
    std::printf("BENCH history_10000_longest_scroll_stall_ms %.2f <= %.0f\n", longest, StallGoalMs);
    return 0;
}
