/*
 * Tests VideoRendererWidget and the VideoFrameMailbox it shares with streaming threads. A thread
 * posts raw YUY2, RGB24 or RGB32 frames into the mailbox, which checks each frame against its
 * layout, may shrink it to the box the widget shows, and keeps only the newest. The GUI thread
 * later takes that frame and draws it. The tests cover colours and orientation on screen, posting
 * that never waits for the GUI, a mailbox outliving its widget, refused layouts, and stored sizes
 * after reduction. All frames come from one picture whose red and blue halves and green bottom
 * reveal scaling, aspect and which way up it was drawn.
 */
#include "compat/dshow/renderer/VideoRendererWidget.h"

#include <QtTest>
#include <libyuv.h>
#include <thread>

using namespace sc::renderer;

namespace {

constexpr int kFrameWidth = 64, kFrameHeight = 48;

// Left half red, right half blue, the bottom quarter green; B G R X rows, top row first.
std::vector<uint8_t> halvesBgrx(int width, int height) {
    // Four bytes per pixel, with rows packed and no padding.
    std::vector<uint8_t> bgrx(width * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &bgrx[(y * width + x) * 4];
            // For a 64x48 frame the bottom quarter is rows 36 to 47, and the red/blue split is at
            // x = 32.
            bool left = x < width / 2, bottom = y >= height * 3 / 4;
            p[0] = !bottom && !left ? 255 : 0;
            p[1] = bottom ? 255 : 0;
            p[2] = !bottom && left ? 255 : 0;
            p[3] = 255;
        }
    return bgrx;
}

// Converts the test picture into a frame of the given pixel format, with its layout filled in so
// the mailbox can check and read it.
VideoFrame halvesAs(FramePixels pixels, bool bottomUp, int width = kFrameWidth, int height = kFrameHeight) {
    std::vector<uint8_t> bgrx = halvesBgrx(width, height);
    VideoFrame frame;
    int bytesPerPixel = pixels == FramePixels::Yuy2 ? 2 : pixels == FramePixels::Rgb24 ? 3 : 4;
    // Rows are padded to a multiple of four bytes. For example, an RGB24 row 63 pixels wide takes
    // 189 bytes and gets a stride of 192.
    int stride = (width * bytesPerPixel + 3) & ~3;
    frame.layout = {pixels, width, height, stride, bottomUp};
    frame.bytes.resize(stride * height);
    int rows = bottomUp ? -height : height;  // libyuv writes bottom-up when negative
    switch (pixels) {
    case FramePixels::Yuy2:
        libyuv::ARGBToYUY2(bgrx.data(), width * 4, frame.bytes.data(), stride, width, rows);
        break;
    case FramePixels::Rgb24:
        libyuv::ARGBToRGB24(bgrx.data(), width * 4, frame.bytes.data(), stride, width, rows);
        break;
    case FramePixels::Rgb32:
        // RGB32 is the BGRX picture copied as it is, only into the padded stride.
        libyuv::ARGBCopy(bgrx.data(), width * 4, frame.bytes.data(), stride, width, rows);
        break;
    }
    return frame;
}

// Allows 12 levels per channel for the error of YUY2 conversion and scaling.
bool near(QRgb pixel, QColor expected) {
    return std::abs(qRed(pixel) - expected.red()) <= 12 && std::abs(qGreen(pixel) - expected.green()) <= 12 &&
           std::abs(qBlue(pixel) - expected.blue()) <= 12;
}

}  // namespace

class tst_VideoRendererWidget : public QObject {
    Q_OBJECT
private slots:
    void showsTheFrame_data();
    void showsTheFrame();
    void streamingThreadNeverWaitsAndOnlyTheNewestFrameIsConverted();
    void windowMayCloseWhileFramesArrive();
    void rejectsFramesThatDoNotFitTheirLayout();
    void mailboxReducesFramesToTheShownSize_data();
    void mailboxReducesFramesToTheShownSize();
};

void tst_VideoRendererWidget::showsTheFrame_data() {
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bottomUp");
    QTest::addColumn<bool>("keepAspect");
    QTest::addColumn<QSize>("frameSize");
    // Probes across the 200x100 window: x positions and the colour expected there.
    QTest::addColumn<QList<int>>("probeX");
    QTest::addColumn<QList<QColor>>("expected");
    // In the 200x100 window, a kept 4:3 frame is 133 wide and centred, from about x 33 to x 166,
    // leaving black bars at x 10 and x 190. Stretched, the frame fills the width and the colour
    // split sits at x 100.
    const QList<int> xs = {10, 50, 150, 190};
    const QList<QColor> kept = {Qt::black, Qt::red, Qt::blue, Qt::black};
    const QList<QColor> stretched = {Qt::red, Qt::red, Qt::blue, Qt::blue};
    const QSize small(kFrameWidth, kFrameHeight);
    // Larger than the window: the mailbox reduces these frames as they arrive.
    const QSize large(640, 480), wide(1280, 720);
    QTest::newRow("YUY2 kept") << int(FramePixels::Yuy2) << false << true << small << xs << kept;
    QTest::newRow("YUY2 stretched") << int(FramePixels::Yuy2) << false << false << small << xs << stretched;
    QTest::newRow("RGB24 bottom-up kept") << int(FramePixels::Rgb24) << true << true << small << xs << kept;
    QTest::newRow("RGB32 bottom-up stretched") << int(FramePixels::Rgb32) << true << false << small << xs << stretched;
    QTest::newRow("RGB32 top-down kept") << int(FramePixels::Rgb32) << false << true << small << xs << kept;
    QTest::newRow("large YUY2 kept") << int(FramePixels::Yuy2) << false << true << large << xs << kept;
    QTest::newRow("large YUY2 stretched") << int(FramePixels::Yuy2) << false << false << large << xs << stretched;
    QTest::newRow("wide YUY2 stretched") << int(FramePixels::Yuy2) << false << false << wide << xs << stretched;
    QTest::newRow("large RGB24 bottom-up kept") << int(FramePixels::Rgb24) << true << true << large << xs << kept;
    QTest::newRow("large RGB32 bottom-up kept") << int(FramePixels::Rgb32) << true << true << large << xs << kept;
    QTest::newRow("large RGB32 top-down stretched")
        << int(FramePixels::Rgb32) << false << false << large << xs << stretched;
}

// Each row posts one frame from a streaming thread, waits for it to be drawn, then probes the
// grabbed widget at three heights for each x.
void tst_VideoRendererWidget::showsTheFrame() {
    QFETCH(int, pixels);
    QFETCH(bool, bottomUp);
    QFETCH(bool, keepAspect);
    QFETCH(QSize, frameSize);
    QFETCH(QList<int>, probeX);
    QFETCH(QList<QColor>, expected);

    VideoRendererWidget window;
    window.resize(200, 100);
    window.setKeepAspectRatio(keepAspect);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    VideoFrame frame = halvesAs(FramePixels(pixels), bottomUp, frameSize.width(), frameSize.height());
    std::thread streaming(
        [&] { QVERIFY(window.mailbox()->post(frame.bytes.data(), frame.bytes.size(), frame.layout)); });
    streaming.join();
    QTRY_COMPARE(window.framesDrawn(), uint64_t(1));

    const QImage shown = window.grab().toImage();
    for (int i = 0; i < probeX.size(); ++i)
        for (int y : {5, 50, 95}) {
            // The green bottom quarter shows which way up the frame was drawn.
            QColor colour = (y == 95 && expected[i] != Qt::black) ? QColor(Qt::green) : expected[i];
            // y 95 lies in the window's bottom quarter and must be green wherever the frame is.
            // Were the frame drawn upside down, the green would appear at y 5 instead.
            QVERIFY2(near(shown.pixel(probeX[i], y), colour),
                     qPrintable(
                         QStringLiteral("x %1 y %2: %3").arg(probeX[i]).arg(y).arg(shown.pixel(probeX[i], y), 8, 16)));
        }
}

void tst_VideoRendererWidget::streamingThreadNeverWaitsAndOnlyTheNewestFrameIsConverted() {
    VideoRendererWidget window;
    window.resize(160, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The GUI thread handles no events while the streaming thread posts: if posting waited for
    // the window, join() would never return.
    constexpr int kFrames = 200;
    // All 200 posts happen before the GUI thread draws anything, so each new frame replaces the
    // one waiting.
    std::thread streaming([&] {
        std::vector<uint8_t> grey(kFrameWidth * kFrameHeight * 2);
        for (int i = 0; i < kFrames; ++i) {
            for (size_t b = 0; b < grey.size(); b += 2) {
                grey[b] = static_cast<uint8_t>(16 + i);  // Y rises with each frame
                // Chroma at 128 is neutral, so every frame is grey and only its brightness
                // changes.
                grey[b + 1] = 128;
            }
            // The stride is 64 × 2 = 128 bytes, the exact size of a YUY2 row.
            window.mailbox()->post(grey.data(), grey.size(),
                                   {FramePixels::Yuy2, kFrameWidth, kFrameHeight, kFrameWidth * 2, false});
        }
    });
    streaming.join();

    QTRY_COMPARE(window.framesDrawn(), uint64_t(1));
    // Only the last of the 200 frames was taken and drawn; the 199 replaced while waiting count as
    // dropped.
    QCOMPARE(window.mailbox()->framesDropped(), uint64_t(kFrames - 1));
    // The frame shown is the last one posted: Y = 16 + 199 = 215 (video level), grey 231.
    QRgb centre = window.grab().toImage().pixel(80, 60);
    QVERIFY2(std::abs(qGreen(centre) - 232) <= 3, qPrintable(QString::number(qGreen(centre))));
}

void tst_VideoRendererWidget::windowMayCloseWhileFramesArrive() {
    // Made on the heap so it can be deleted while the streaming thread is still posting.
    auto *window = new VideoRendererWidget;
    window->show();
    // The test holds its own reference to the shared mailbox, so the streaming thread's pointer
    // stays valid after the widget is deleted.
    std::shared_ptr<VideoFrameMailbox> mailbox = window->mailbox();
    std::atomic<bool> stop{false};
    std::thread streaming([&] {
        VideoFrame frame = halvesAs(FramePixels::Yuy2, false);
        while (!stop) mailbox->post(frame.bytes.data(), frame.bytes.size(), frame.layout);
    });
    QTest::qWait(20);
    delete window;
    // Events queued around the widget's deletion are handled here, before the posting counter is
    // sampled.
    QCoreApplication::processEvents();
    const uint64_t before = mailbox->framesPosted();
    QTRY_VERIFY(mailbox->framesPosted() > before);  // the stream went on without its window
    // stop is atomic because the streaming thread reads it on every pass of its loop.
    stop = true;
    streaming.join();
}

void tst_VideoRendererWidget::rejectsFramesThatDoNotFitTheirLayout() {
    VideoFrameMailbox mailbox;
    std::vector<uint8_t> bytes(kFrameWidth * kFrameHeight * 2);
    // 64x48 YUY2 with a 128-byte stride needs exactly 128 × 48 = 6144 bytes.
    const FrameLayout fits{FramePixels::Yuy2, kFrameWidth, kFrameHeight, kFrameWidth * 2, false};
    QVERIFY(mailbox.post(bytes.data(), bytes.size(), fits));
    FrameLayout tooShortStride = fits;
    tooShortStride.stride = kFrameWidth;
    FrameLayout oddYuy2 = fits;
    oddYuy2.width = kFrameWidth - 1;
    FrameLayout rgbNeedsMore = fits;
    rgbNeedsMore.pixels = FramePixels::Rgb24;
    rgbNeedsMore.stride = kFrameWidth * 3;
    // One byte short of 6144 is refused.
    QVERIFY(!mailbox.post(bytes.data(), bytes.size() - 1, fits));
    // A 64-byte stride is less than the 128 bytes one row of 64 YUY2 pixels needs.
    QVERIFY(!mailbox.post(bytes.data(), bytes.size(), tooShortStride));
    // YUY2 stores pixels in pairs, so a width of 63 is refused.
    QVERIFY(!mailbox.post(bytes.data(), bytes.size(), oddYuy2));
    // As RGB24 the frame would need 192 × 48 = 9216 bytes, more than the 6144 given.
    QVERIFY(!mailbox.post(bytes.data(), bytes.size(), rgbNeedsMore));
    // Only the first, fitting post counts; refused frames leave framesPosted unchanged.
    QCOMPARE(mailbox.framesPosted(), uint64_t(1));
}

void tst_VideoRendererWidget::mailboxReducesFramesToTheShownSize_data() {
    QTest::addColumn<int>("pixels");
    QTest::addColumn<QSize>("frameSize");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<bool>("keepAspect");
    QTest::addColumn<QSize>("stored");
    // The camera view's box: 16:9 fitted into 232x174 is 232x130.
    QTest::newRow("YUY2 720p into a camera view")
        << int(FramePixels::Yuy2) << QSize(1280, 720) << QSize(232, 174) << true << QSize(232, 130);
    // Stretched, the frame is reduced to the box itself in both directions.
    QTest::newRow("YUY2 stretched") << int(FramePixels::Yuy2) << QSize(1280, 720) << QSize(232, 174) << false
                                    << QSize(232, 174);
    // YUY2 keeps pairs of pixels: 131 wide becomes 132.
    QTest::newRow("YUY2 odd width") << int(FramePixels::Yuy2) << QSize(640, 480) << QSize(131, 200) << true
                                    << QSize(132, 98);
    // Fitting 640x480 into 200x100 at 4:3, height is the limit at 100, and the width becomes 100 ×
    // 640 / 480 = 133.
    QTest::newRow("RGB32 kept") << int(FramePixels::Rgb32) << QSize(640, 480) << QSize(200, 100) << true
                                << QSize(133, 100);
    // RGB24 is not scaled on the streaming thread.
    QTest::newRow("RGB24 full size") << int(FramePixels::Rgb24) << QSize(640, 480) << QSize(200, 100) << true
                                     << QSize(640, 480);
    // Frames smaller than the box are stored as they came, never enlarged.
    QTest::newRow("box larger than the frame")
        << int(FramePixels::Yuy2) << QSize(64, 48) << QSize(200, 100) << true << QSize(64, 48);
    // The box is taller than this frame. Stretched, the frame keeps its full size even though it
    // is wider than the box.
    QTest::newRow("taller box, stretched")
        << int(FramePixels::Yuy2) << QSize(640, 96) << QSize(200, 100) << false << QSize(640, 96);
    // An empty QSize means no box, so nothing is reduced.
    QTest::newRow("no box") << int(FramePixels::Yuy2) << QSize(1280, 720) << QSize() << true << QSize(1280, 720);
}

void tst_VideoRendererWidget::mailboxReducesFramesToTheShownSize() {
    QFETCH(int, pixels);
    QFETCH(QSize, frameSize);
    QFETCH(QSize, box);
    QFETCH(bool, keepAspect);
    QFETCH(QSize, stored);

    // A mailbox on its own, with no widget: setShownBox gives the size frames will be shown at,
    // and takeLatest hands back what was stored.
    VideoFrameMailbox mailbox;
    mailbox.setShownBox(box.width(), box.height(), keepAspect);
    const VideoFrame frame = halvesAs(FramePixels(pixels), false, frameSize.width(), frameSize.height());
    QVERIFY(mailbox.post(frame.bytes.data(), frame.bytes.size(), frame.layout));
    VideoFrame taken;
    QVERIFY(mailbox.takeLatest(taken));
    QCOMPARE(QSize(taken.layout.width, taken.layout.height), stored);
    // sourceWidth and sourceHeight keep the size the frame was posted with, whatever size it was
    // stored at.
    QCOMPARE(QSize(taken.sourceWidth, taken.sourceHeight), frameSize);
    // The stored bytes are exactly what the stored layout needs, with nothing left over from the
    // original size.
    QCOMPARE(taken.bytes.size(), VideoFrameMailbox::bytesNeeded(taken.layout));
    // Frames here are posted top-down, so a stored frame may be bottom-up only if it kept its full
    // size.
    QVERIFY(!taken.layout.bottomUp || stored == frameSize);
}

QTEST_MAIN(tst_VideoRendererWidget)
#include "tst_video_renderer_widget.moc"
