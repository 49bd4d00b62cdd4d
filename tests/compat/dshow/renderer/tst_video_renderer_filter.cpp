/*
 * Checks the video renderer filter as a member of a filter graph. A YUY2 source pushes one picture
 * through the graph, and the renderer draws it into the part of an owner widget set through
 * IVideoWindow. Its input pin's QueryAccept takes only uncompressed picture types it can draw. The
 * first test sets owner, position and aspect before running the graph, and waits for the
 * drawn-frame count before grabbing the owner's pixels.
 */
#include "compat/com/ClassRegistry.h"
#include "compat/dshow/FilterGraph.h"
#include "compat/dshow/renderer/VideoRendererFilter.h"
#include "tests/support/TestFilters.h"

#include <QtTest>
#include <libyuv.h>
#include <thread>

using namespace sc;

class tst_VideoRendererFilter : public QObject {
    Q_OBJECT
private slots:
    void showsStreamedPicturesInsideItsOwner();
    void acceptsOnlyPicturesItCanShow();
};

void tst_VideoRendererFilter::showsStreamedPicturesInsideItsOwner() {
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));

    ComPtr<IBaseFilter> renderer;
    QCOMPARE(CoCreate(CLSID_VideoRenderer, &renderer), S_OK);
    ComPtr<IVideoWindow> window = renderer.As<IVideoWindow>();
    QVERIFY(window);
    QCOMPARE(window->put_Owner(&owner), S_OK);
    // The window covers x 50 to 250 and y 50 to 150 of the 300x200 owner.
    QCOMPARE(window->SetWindowPosition(50, 50, 200, 100), S_OK);
    // With the aspect ratio not kept, the 4:3 picture is stretched over the whole 200x100 area, so
    // every point inside it is blue.
    QCOMPARE(window->put_KeepAspectRatio(0), S_OK);

    // A 64x48 YUY2 stream of pure blue pictures.
    constexpr int width = 64, height = 48;
    std::vector<uint8_t> bgrx(width * height * 4), yuy2(width * height * 2);
    // libyuv's ARGB is stored in memory as B, G, R, A. Byte 0 at 255 makes each pixel pure blue,
    // and byte 3 makes it opaque.
    for (size_t i = 0; i < bgrx.size(); i += 4) {
        bgrx[i] = 255;
        bgrx[i + 3] = 255;
    }
    // YUY2 takes two bytes per pixel, so its rows are width × 2 bytes.
    libyuv::ARGBToYUY2(bgrx.data(), width * 4, yuy2.data(), width * 2, width, height);
    auto source = test::Make<test::PushSource>(MakeVideoType(MEDIASUBTYPE_YUY2, width, height, 16));
    ComPtr<IGraphBuilder> graph;
    QCOMPARE(CoCreate(CLSID_FilterGraph, &graph), S_OK);
    graph->AddFilter(source.Get(), "source");
    graph->AddFilter(renderer.Get(), "renderer");
    QCOMPARE(graph->Connect(source->Output(), PinsOf(renderer.Get(), PINDIR_INPUT).front().Get()), S_OK);
    QCOMPARE(graph.As<IMediaControl>()->Run(), S_OK);

    HRESULT pushed = E_FAIL;
    // The push runs on its own thread, like a streaming thread. The GUI thread is blocked in join
    // meanwhile, so Push must finish without it.
    std::thread streaming([&] { pushed = source->Push(yuy2.data(), yuy2.size()); });
    streaming.join();
    QCOMPARE(pushed, S_OK);

    auto *filter = static_cast<renderer::VideoRendererFilter *>(renderer.Get());
    // Drawing happens later on the GUI thread, so QTRY keeps processing events until the first
    // frame is drawn.
    QTRY_COMPARE(filter->Window()->framesDrawn(), uint64_t(1));
    const QImage shown = owner.grab().toImage();
    auto blue = [](QRgb pixel) { return qBlue(pixel) > 230 && qRed(pixel) < 25 && qGreen(pixel) < 25; };
    // Two points just inside opposite corners of the window's area are checked, then two just
    // outside them.
    QVERIFY(blue(shown.pixel(60, 60)));
    QVERIFY(blue(shown.pixel(240, 140)));
    QVERIFY(!blue(shown.pixel(40, 40)));  // outside the window's place
    QVERIFY(!blue(shown.pixel(260, 160)));

    BOOL visible = 0;
    QCOMPARE(window->put_Visible(0), S_OK);
    QCOMPARE(window->get_Visible(&visible), S_OK);
    QCOMPARE(visible, 0);
    // Hiding through IVideoWindow hides the renderer's own widget, not only the flag that
    // get_Visible reports.
    QVERIFY(!filter->Window()->isVisible());
    graph.As<IMediaControl>()->Stop();
}

void tst_VideoRendererFilter::acceptsOnlyPicturesItCanShow() {
    ComPtr<IBaseFilter> renderer;
    QCOMPARE(CoCreate(CLSID_VideoRenderer, &renderer), S_OK);
    ComPtr<IPin> input = PinsOf(renderer.Get(), PINDIR_INPUT).front();
    // An odd width is fine for RGB24, and a negative height (top-down RGB32) is accepted.
    const AM_MEDIA_TYPE accepted[] = {MakeVideoType(MEDIASUBTYPE_YUY2, 640, 480, 16),
                                      MakeVideoType(MEDIASUBTYPE_RGB24, 641, 480, 24),
                                      MakeVideoType(MEDIASUBTYPE_RGB32, 640, -480, 32)};
    // Refused are compressed MJPG, YUY2 with an odd width (which cannot be split into pixel
    // pairs), and an audio type.
    const AM_MEDIA_TYPE refused[] = {MakeVideoType(MEDIASUBTYPE_MJPG, 640, 480, 24),
                                     MakeVideoType(MEDIASUBTYPE_YUY2, 641, 480, 16), MakePcmAudioType(44100, 2, 16)};
    for (const AM_MEDIA_TYPE &type : accepted) QCOMPARE(input->QueryAccept(&type), S_OK);
    for (const AM_MEDIA_TYPE &type : refused) QVERIFY(input->QueryAccept(&type) != S_OK);
}

QTEST_MAIN(tst_VideoRendererFilter)
#include "tst_video_renderer_filter.moc"
