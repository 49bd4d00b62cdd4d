// A recording of the pen board source (layout 6) through the real graphs: a scripted pen
// writes a band of red ink, the board's capture graph hands the page to the preview, the
// recording encodes it, and the band is in the decoded pictures of the MP4 file.
#include "penboard/FramePenDraw.h"
#include "app/ImageButton.h"

#include "app/DataModule.h"
#include "app/SettingIni.h"
#include "capture/PreviewPipeline.h"
#include "compat/pen/ScriptedPenSource.h"
#include "recording/RecordingSession.h"
#include "tests/support/CaughtMessageBoxes.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

// The last picture of the video as RGB bytes, decoded by the ffmpeg program.
std::vector<uint8_t> LastPicture(const QString &path, int width, int height) {
    const std::string command = "ffmpeg -v error -sseof -0.5 -i '" + path.toStdString() +
                                "' -update 1 -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    std::vector<uint8_t> bytes(size_t(width) * height * 3);
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    const size_t got = fread(bytes.data(), 1, bytes.size(), pipe);
    pclose(pipe);
    return got == bytes.size() ? bytes : std::vector<uint8_t>{};
}

QColor At(const std::vector<uint8_t> &rgb, int width, QPoint point) {
    const size_t i = (size_t(point.y()) * width + point.x()) * 3;
    return QColor(rgb[i], rgb[i + 1], rgb[i + 2]);
}

// Pad units of a point of the 776 × 582 board.
QPoint Pad(int x, int y) { return {x * 9876 / 776 - 4938, y * 7407 / 582 + 2000}; }

}  // namespace

class TestBoardRecording : public QObject {
    Q_OBJECT

private slots:
    void theInkOfAScriptedPenIsInTheRecording() {
        QTemporaryDir folder;
        TSettingIni settings(folder.filePath(QStringLiteral("Setting.ini")), folder.path() + QStringLiteral("/"));
        settings.VideoWidth = 640;
        settings.VideoHeight = 480;
        sc::test::CaughtMessageBoxes messages;

        auto pen = std::make_shared<pen::ScriptedPenSource>();
        pen::UseSource(pen);
        TFramePenDraw board;
        board.InitBoard();
        board.StartPen();
        QVERIFY2(messages.texts.isEmpty(), qPrintable(messages.texts.join('\n')));
        QVERIFY(board.StartCapture());

        TPreviewPipeline preview;
        TRecordingSession record(settings);
        preview.SetFrameSize(640, 480);
        preview.OpenMainPush();
        board.Capture().SetOnSample(
            [&preview](TSampleGrabberEx *g, IMediaSample *s, double t) { preview.PenSample(g, s, t); });
        board.Capture().GetCaptureMediaType(preview.PenMediaType);
        QVERIFY(preview.PenMediaType.BitmapHeader());
        // The preview always has its presentation input; no presentation delivers to it here.
        preview.PresentationMediaType = preview.PenMediaType;
        preview.PenBoardEnabled = true;
        QVERIFY(preview.BuildPreview(false, false, SourceId::PenBoard));
        preview.GetConnectedMediaType(record.VideoMediaType);
        std::atomic<int> composed{0};
        preview.SetOnSample([&](TSampleGrabberEx *g, IMediaSample *s, double t) {
            ++composed;
            record.FrameSample(g, s, t);
        });
        QTRY_VERIFY_WITH_TIMEOUT(composed > 10, 20000);

        // A band of red ink, 60 pixels high, from board x 200 to 500, written line by line.
        board.ColorButtons()[1]->click();
        board.SizeButtons()[2]->click();
        for (int y = 200; y <= 260; y += 3) {
            pen->Emit(HCT_EVT_PENDOWN, int16_t(Pad(200, y).x()), int16_t(Pad(200, y).y()));
            for (int x = 250; x <= 500; x += 50)
                pen->Emit(HCT_EVT_PENMOVE, int16_t(Pad(x, y).x()), int16_t(Pad(x, y).y()));
            pen->Emit(HCT_EVT_PENUP, int16_t(Pad(500, y).x()), int16_t(Pad(500, y).y()));
        }
        QCoreApplication::sendPostedEvents(&board.Pen());
        QVERIFY(board.Page(1).pixelColor(350, 230).red() > 200);

        const QString path = folder.filePath(QStringLiteral("board.mp4"));
        QCOMPARE(record.StartRecording(path, false), 0);
        const int before = composed;
        QTRY_VERIFY_WITH_TIMEOUT(composed > before + 40, 30000);  // two seconds of pictures
        QCOMPARE(record.StopRecording(), 0);
        preview.SetOnSample(nullptr);
        board.Capture().SetOnSample(nullptr);
        preview.StopPreview();
        preview.CloseMainPush();
        board.StopCapture();

        const std::vector<uint8_t> picture = LastPicture(path, 640, 480);
        QVERIFY2(!picture.empty(), "the recording decodes");
        // Board (350, 230) is output (289, 190) at 640 / 776 across and 480 / 582 down.
        const QColor ink = At(picture, 640, {289, 190});
        QVERIFY2(ink.red() > 180 && ink.green() < 90 && ink.blue() < 90, qPrintable(ink.name()));
        const QColor paper = At(picture, 640, {289, 330});
        QVERIFY2(paper.red() > 220 && paper.green() > 220 && paper.blue() > 220, qPrintable(paper.name()));

        HCTExit();
        pen::UseSource(nullptr);
    }
};

QTEST_MAIN(TestBoardRecording)
#include "tst_board_recording.moc"
