// Ink on the pen board. (1) Latency: from a pen event entering the pen layer to the stroke's
// pixels being in the picture the capture graph hands on, median over strokes at fresh places.
// (2) Drawing cost: one pen segment on the board (the ink line, the capture picture refreshed,
// the repaint asked) against a plain QPainter line into a QImage of the same size, the floor,
// measured in the same run.
#include "penboard/FramePenDraw.h"

#include "compat/pen/ScriptedPenSource.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QPoint Pad(int x, int y) { return {x * 9876 / 776 - 4938, y * 7407 / 582 + 2000}; }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto pen = std::make_shared<pen::ScriptedPenSource>();
    pen::UseSource(pen);
    TFramePenDraw board;
    board.InitBoard();
    board.StartPen();
    board.StartCapture();

    // The streaming thread notes when the watched pixel first shows ink.
    std::atomic<int> watchX{-1}, watchY{-1};
    std::atomic<int64_t> seenAt{0};
    board.Capture().SetOnSample([&](TSampleGrabberEx *, IMediaSample *sample, double) {
        const int x = watchX, y = watchY;
        if (x < 0 || seenAt != 0) return;
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        const uint8_t *pixel = data + (size_t(581 - y) * 776 + x) * 4;  // bottom-up rows
        if (pixel[0] < 128 && pixel[1] < 128 && pixel[2] < 128) seenAt = Clock::now().time_since_epoch().count();
    });

    std::vector<double> latencies;
    for (int stroke = 0; stroke < 40; ++stroke) {
        const int y = 20 + stroke * 13, x0 = 100 + (stroke % 5) * 100;
        watchX = x0 + 20;
        watchY = y;
        seenAt = 0;
        const auto start = Clock::now();
        pen->Emit(HCT_EVT_PENDOWN, int16_t(Pad(x0, y).x()), int16_t(Pad(x0, y).y()));
        pen->Emit(HCT_EVT_PENMOVE, int16_t(Pad(x0 + 40, y).x()), int16_t(Pad(x0 + 40, y).y()));
        pen->Emit(HCT_EVT_PENUP, int16_t(Pad(x0 + 40, y).x()), int16_t(Pad(x0 + 40, y).y()));
        const auto deadline = start + std::chrono::seconds(2);
        while (seenAt == 0 && Clock::now() < deadline) app.processEvents(QEventLoop::AllEvents, 1);
        if (seenAt == 0) {
            std::fprintf(stderr, "stroke %d never reached the capture\n", stroke);
            latencies.push_back(2000);
            continue;
        }
        const auto seen = Clock::time_point(Clock::duration(seenAt.load()));
        latencies.push_back(std::chrono::duration<double, std::milli>(seen - start).count());
    }
    board.Capture().SetOnSample(nullptr);
    board.StopCapture();

    // Drawing cost per segment, board and floor over the same segments, in alternating rounds
    // so that a busy machine slows both alike; the median round of each counts.
    constexpr int kRounds = 21, kSegments = 1000;
    const auto segment = [](int i) {
        return std::pair(QPoint(50 + i % 600, 50 + (i / 600) % 480), QPoint(60 + i % 600, 55 + (i / 600) % 480));
    };
    QImage floor(776, 582, QImage::Format_RGB32);
    floor.fill(Qt::white);
    std::vector<double> boardRounds, floorRounds;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        board.BoxMouseDown(segment(0).first);
        for (int i = 0; i < kSegments; ++i) {
            board.BoxMouseMove(segment(i).second);
            board.BoxMouseDown(segment(i + 1).first);
        }
        boardRounds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kSegments);
        start = Clock::now();
        for (int i = 0; i < kSegments; ++i) {
            QPainter painter(&floor);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(Qt::black, 1.4f));
            painter.drawLine(segment(i).first, segment(i).second);
        }
        floorRounds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kSegments);
    }
    const double boardNs = Median(boardRounds), floorNs = Median(floorRounds);

    std::printf("# segment: board %.0f ns, plain QPainter line %.0f ns\n", boardNs, floorNs);
    std::sort(latencies.begin(), latencies.end());
    std::printf("# pen to capture: min %.1f ms, max %.1f ms over %zu strokes\n", latencies.front(), latencies.back(),
                latencies.size());
    std::printf("BENCH board_pen_to_capture_latency_median_ms %.1f <= 50\n", Median(latencies));
    std::printf("BENCH board_segment_cost_vs_qpainter_line %.2f <= 1.5\n", boardNs / floorNs);
    HCTExit();
    return 0;
}
