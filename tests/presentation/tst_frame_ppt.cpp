// The presentation panel in picture mode: paging with wrap-around, ink by pixels, ink kept
// per page, the eraser and its question, the colour buttons, the import button's blink.
#include "presentation/FramePPT.h"
#include "app/ImageButton.h"

#include <QTest>

// Each test builds its own TFramePPT and drives it through its slots and accessors. It mostly
// reads the result from pixels of the picture shown.
class TestFramePPT : public QObject {
    Q_OBJECT

    // Page n of the lesson is a flat picture of colour n (800 × 450, like a 16:9 slide).
    static QColor PageColour(int n) { return QColor(QColor::fromHsv((n * 67) % 360, 200, 200).rgb()); }
    // Every page is one flat colour, so a single pixel tells which page is on the panel.
    static QList<QImage> Pages(int count) {
        QList<QImage> pages;
        for (int n = 1; n <= count; ++n) {
            QImage page(800, 450, QImage::Format_RGB32);
            page.fill(PageColour(n));
            pages << page;
        }
        return pages;
    }

    // The order matters. Paging does nothing until SetOpened(true), as a test below shows, and
    // GotoPage(1) puts the first picture on the panel.
    static void Open(TFramePPT &frame, int pages) {
        frame.PreparePicMode();
        frame.SetOpened(true);
        frame.SetPics(Pages(pages));
        frame.GotoPage(1);
    }

    // The default point lies above every stroke the tests draw, so it reads the slide rather than
    // ink.
    static QColor Shown(const TFramePPT &frame, QPoint at = QPoint(400, 100)) {
        return frame.ShownPicture().pixelColor(at);
    }

    // Returns the page whose colour matches, or 0 if none does. The hues 67° apart keep the pages
    // used here distinct.
    static int PageShown(const TFramePPT &frame) {
        for (int n = 1; n <= frame.PageCount(); ++n)
            if (Shown(frame) == PageColour(n)) return n;
        return 0;
    }

    // The drawing surface is the child of pnlPPTPic at (400, 300). Strokes must be sent to it, not
    // to the frame.
    static QWidget *Canvas(TFramePPT &frame) {
        return frame.findChild<QWidget *>(QStringLiteral("pnlPPTPic"))->childAt(400, 300);
    }

    // The move is built by hand so that it carries the left button as held, and the canvas sees a
    // drag between press and release.
    static void Stroke(QWidget *canvas, QPoint from, QPoint to) {
        QTest::mousePress(canvas, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), canvas->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
    }

private slots:
    // With four pages, right, down and page down go forward; left, up and page up go back,
    // wrapping at both ends. Home and End jump to the first and last page. Any other key changes
    // nothing.
    void paging_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("shown");
        QTest::newRow("right") << 1 << int(Qt::Key_Right) << 2;
        QTest::newRow("page down") << 2 << int(Qt::Key_PageDown) << 3;
        QTest::newRow("down") << 1 << int(Qt::Key_Down) << 2;
        QTest::newRow("right wraps") << 4 << int(Qt::Key_Right) << 1;
        QTest::newRow("left") << 3 << int(Qt::Key_Left) << 2;
        QTest::newRow("left wraps") << 1 << int(Qt::Key_Left) << 4;
        QTest::newRow("page up wraps") << 1 << int(Qt::Key_PageUp) << 4;
        QTest::newRow("up") << 2 << int(Qt::Key_Up) << 1;
        QTest::newRow("home") << 3 << int(Qt::Key_Home) << 1;
        QTest::newRow("end") << 1 << int(Qt::Key_End) << 4;
        QTest::newRow("other key") << 2 << int(Qt::Key_A) << 2;
    }
    void paging() {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, shown);
        TFramePPT frame;
        Open(frame, 4);
        frame.GotoPage(start);
        frame.HandlePageKey(key);
        QCOMPARE(frame.GetCurPage(), shown);
        // The page counter and the picture on the panel must agree.
        QCOMPARE(PageShown(frame), shown);
    }

    // Pages below 1 or above the count are ignored, and page 2 stays.
    void pagesOutsideTheLessonDoNothing_data() {
        QTest::addColumn<int>("page");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -1;
        QTest::newRow("beyond") << 5;
    }
    void pagesOutsideTheLessonDoNothing() {
        QFETCH(int, page);
        TFramePPT frame;
        Open(frame, 4);
        frame.GotoPage(2);
        frame.GotoPage(page);
        QCOMPARE(frame.GetCurPage(), 2);
        QCOMPARE(PageShown(frame), 2);
    }

    // SetOpened is never called, so GotoPage and NextPage leave the page at 0 even with pictures
    // loaded.
    void nothingPagesWhileNoLessonIsOpen() {
        TFramePPT frame;
        frame.PreparePicMode();
        frame.SetPics(Pages(3));
        frame.GotoPage(2);
        frame.NextPage();
        QCOMPARE(frame.GetCurPage(), 0);
    }

    // An 800 × 450 page fills the whole 800 × 600 panel, with slide colour in both corners, so it
    // is stretched and not bordered.
    void slideIsStretchedOverThePanel() {
        TFramePPT frame;
        Open(frame, 2);
        QCOMPARE(frame.ShownPicture().size(), QSize(800, 600));
        QCOMPARE(Shown(frame, QPoint(0, 0)), PageColour(1));
        QCOMPARE(Shown(frame, QPoint(799, 599)), PageColour(1));
    }

    // Button 0 means no colour is picked and the default red stays. Buttons 1 to 3 are black, red
    // and blue.
    void penDrawsInkInTheChosenColour_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("default red") << 0 << QColor(255, 0, 0);
        QTest::newRow("black") << 1 << QColor(0, 0, 0);
        QTest::newRow("red") << 2 << QColor(255, 0, 0);
        QTest::newRow("blue") << 3 << QColor(0, 0, 255);
    }
    void penDrawsInkInTheChosenColour() {
        QFETCH(int, button);
        QFETCH(QColor, colour);
        TFramePPT frame;
        frame.show();
        Open(frame, 3);
        frame.btnPenClick();
        // The pen button opens the colour pop-up, and picking a colour closes it.
        QVERIFY(frame.PenColorsVisible());
        if (button) {
            frame.btnPenColorClick(button);
            QVERIFY(!frame.PenColorsVisible());
        }
        QCOMPARE(frame.PenColor(), colour);
        Stroke(Canvas(frame), QPoint(100, 300), QPoint(300, 300));
        // The line runs 2 pixels right of and below the pointer, 2.1 pixels wide.
        QCOMPARE(Shown(frame, QPoint(200, 302)), colour);
        // Rows 297 and 306 lie outside the line. At x 340 the point is past the stroke's end at
        // 300 plus the 2-pixel offset, so it still shows the slide.
        QCOMPARE(Shown(frame, QPoint(200, 297)), PageColour(1));
        QCOMPARE(Shown(frame, QPoint(200, 306)), PageColour(1));
        QCOMPARE(Shown(frame, QPoint(340, 302)), PageColour(1));
        // Anti-aliased: pixels at the edge of the line are a blend, neither ink nor slide.
        bool blended = false;
        // Rows 299 to 305 span the line around its centre at 302.
        for (int y = 299; y <= 305; ++y) {
            const QColor c = Shown(frame, QPoint(200, y));
            blended = blended || (c != colour && c != PageColour(1));
        }
        QVERIFY(blended);
        QCOMPARE(frame.GetCurPage(), 1);  // a stroke with the pen does not page
    }

    // With the mouse tool, a press and release on the canvas pages forward, and the drag leaves no
    // ink on the page where it began.
    void mouseToolDrawsNothingAndAClickPagesForward() {
        TFramePPT frame;
        frame.show();
        Open(frame, 3);
        frame.btnPenClick();
        frame.btnMouseClick();
        QCOMPARE(frame.Tool(), TFramePPT::TInkTool::Mouse);
        Stroke(Canvas(frame), QPoint(100, 300), QPoint(300, 300));
        QCOMPARE(frame.GetCurPage(), 2);
        // Page 2 is shown clean where the drag ran.
        QCOMPARE(Shown(frame, QPoint(200, 302)), PageColour(2));
        QCOMPARE(frame.InkPic(1).pixelColor(200, 302), PageColour(1));  // no ink on page 1
    }

    // Ink goes onto a per-page copy that InkPic returns. When page 2 is left for page 3 and then
    // shown again, its blue stroke is still there, while page 3 stays clean.
    void inkIsKeptPerPage() {
        TFramePPT frame;
        frame.show();
        Open(frame, 3);
        frame.GotoPage(2);
        frame.btnPenClick();
        frame.btnPenColorClick(3);
        Stroke(Canvas(frame), QPoint(100, 200), QPoint(300, 200));
        frame.GotoPage(3);
        QCOMPARE(Shown(frame, QPoint(200, 202)), PageColour(3));
        QCOMPARE(frame.InkPic(2).pixelColor(200, 202), QColor(0, 0, 255));
        frame.GotoPage(2);
        QCOMPARE(Shown(frame, QPoint(200, 202)), QColor(0, 0, 255));
        // Leaving a page without ink still keeps its copy.
        QVERIFY(!frame.InkPic(3).isNull());
        QVERIFY(!frame.InkPic(1).isNull());
        // A new lesson forgets all ink.
        frame.SetPics(Pages(3));
        QVERIFY(frame.InkPic(2).isNull());
        frame.GotoPage(2);
        QCOMPARE(Shown(frame, QPoint(200, 202)), PageColour(2));
    }

    void eraser_data() {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("dontAsk");
        QTest::addColumn<bool>("erased");
        QTest::addColumn<bool>("asksAgain");
        QTest::newRow("no") << false << false << false << true;
        QTest::newRow("no, ticked") << false << true << false << true;
        QTest::newRow("yes") << true << false << true << true;
        QTest::newRow("yes, don't ask again") << true << true << true << false;
    }
    // The question is replaced by a function that counts its calls and gives a fixed answer. Only
    // "yes" erases. Only "yes" with the box ticked stops later questions; a ticked "no" asks
    // again. The second eraser click shows this: it asks once more unless asking was turned off.
    void eraser() {
        QFETCH(bool, yes);
        QFETCH(bool, dontAsk);
        QFETCH(bool, erased);
        QFETCH(bool, asksAgain);
        TFramePPT frame;
        frame.show();
        Open(frame, 2);
        int questions = 0;
        frame.SetEraseQuestion([&](QWidget *) {
            ++questions;
            return TFramePPT::TEraseAnswer{yes, dontAsk};
        });
        frame.btnPenClick();
        Stroke(Canvas(frame), QPoint(100, 200), QPoint(300, 200));
        frame.btnEraserClick();
        QCOMPARE(questions, 1);
        QCOMPARE(Shown(frame, QPoint(200, 202)) == PageColour(1), erased);
        QCOMPARE(frame.AskClear(), asksAgain);
        QCOMPARE(frame.Tool(), TFramePPT::TInkTool::Pen);  // the tool stays
        frame.btnEraserClick();
        QCOMPARE(questions, asksAgain ? 2 : 1);
    }

    // The selected colour button shows picture index 2, and a deselected one returns to 0 for
    // normal and 1 for hot. Red starts selected, so clicking black swaps them, and clicking black
    // again leaves both as they are.
    void colourButtonsShowTheSelection() {
        TFramePPT frame;
        Open(frame, 1);
        auto *black = frame.findChild<TImageButton *>(QStringLiteral("btnPenColor1"));
        auto *red = frame.findChild<TImageButton *>(QStringLiteral("btnPenColor2"));
        QVERIFY(red->NormalIndex() == 2);
        QVERIFY(black->NormalIndex() != 2);
        frame.btnPenColorClick(1);
        QVERIFY(black->NormalIndex() == 2);
        QCOMPARE(red->NormalIndex(), 0);
        QCOMPARE(red->HotIndex(), 1);
        frame.btnPenColorClick(1);  // the selected one again: nothing changes
        QVERIFY(black->NormalIndex() == 2);
        QCOMPARE(frame.PenColor(), QColor(0, 0, 0));
    }

    // The three tools are 32-pixel squares on one row, 42 pixels apart from x 10, with the 120 ×
    // 50 colour pop-up above them.
    void toolsSitAlongTheBottom() {
        TFramePPT frame;
        Open(frame, 1);
        const auto geometry = [&](const char *name) {
            return frame.findChild<QWidget *>(QLatin1String(name))->geometry();
        };
        QCOMPARE(geometry("btnPen"), QRect(10, 558, 32, 32));
        QCOMPARE(geometry("btnMouse"), QRect(52, 558, 32, 32));
        QCOMPARE(geometry("btnEraser"), QRect(94, 558, 32, 32));
        QCOMPARE(geometry("pnlPenFont"), QRect(10, 498, 120, 50));
        QCOMPARE(geometry("btnPenColor3"), QRect(70, 16, 26, 12));
        QCOMPARE(geometry("btnleadin").size(), QSize(255, 69));
    }

    void picturesAreDrawn() {
        TFramePPT frame;
        frame.show();
        Open(frame, 1);
        // The tools and the import button show their pictures (the program's own resource).
        const QImage panel = frame.grab().toImage();
        QCOMPARE(panel.pixelColor(26, 574), QColor(0xf2, 0xb2, 0x33));  // the pen tool's pencil
        QCOMPARE(panel.pixelColor(16, 564), QColor(255, 255, 255));     // its white face
        frame.btnPenClick();                                            // the colour pop-up
        // When STUDIOCAST_SCREENSHOTS names a folder, the pop-up and the placeholder are saved
        // there. Otherwise nothing is written.
        const QString shots = qEnvironmentVariable("STUDIOCAST_SCREENSHOTS");
        if (!shots.isEmpty()) frame.grab().save(shots + QStringLiteral("/presentation-pen-colours.png"));
        // Leaving picture mode shows the placeholder with the import button. Its face is sampled
        // 120 pixels left of the centre and must be mainly blue.
        frame.HidePicMode();
        const QImage placeholder = frame.grab().toImage();
        if (!shots.isEmpty()) placeholder.save(shots + QStringLiteral("/presentation-placeholder.png"));
        const QColor importFace = placeholder.pixelColor(400 - 120, 300);
        QVERIFY2(importFace.blue() > 150 && importFace.red() < 100, qPrintable(importFace.name()));
    }

    // QTRY_VERIFY_WITH_TIMEOUT polls its condition until it holds or 5 seconds pass. At each poll,
    // the comma expression records whether the button is visible, then asks whether the blink has
    // ended. A false in seen proves the button was hidden at least once, and it must end visible.
    void importButtonBlinksTwiceAndStaysVisible() {
        TFramePPT frame;
        frame.show();
        QWidget *button = frame.ImportButton();
        frame.BlinkLeadIn();
        QVERIFY(frame.Blinking());
        QList<bool> seen;
        QTRY_VERIFY_WITH_TIMEOUT((seen << !button->isHidden(), !frame.Blinking()), 5000);
        QVERIFY(!button->isHidden());
        QVERIFY(seen.contains(false));
        // Not while a lesson is open.
        frame.SetOpened(true);
        frame.BlinkLeadIn();
        QVERIFY(!frame.Blinking());
    }

    // 1024 × 576 (16:9) is not taken as 4:3, while 4:3 and 16:10 (800 × 500) both are. So the cut
    // lies between the ratios 1.6 and 1.78.
    void aspectOfTheFirstSlide_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("fourByThree");
        QTest::newRow("16:9") << QSize(1024, 576) << false;
        QTest::newRow("4:3") << QSize(1024, 768) << true;
        QTest::newRow("16:10") << QSize(800, 500) << true;
    }
    void aspectOfTheFirstSlide() {
        QFETCH(QSize, size);
        QFETCH(bool, fourByThree);
        TFramePPT frame;
        // With no pictures set there is no first slide to judge, and no answer is given.
        QVERIFY(!frame.SlidesLookFourByThree().has_value());
        QImage first(size, QImage::Format_RGB32);
        frame.SetPics({first});
        QCOMPARE(frame.SlidesLookFourByThree(), std::optional<bool>(fourByThree));
    }
};

// QTEST_MAIN creates the application the widgets need and runs every private slot. Each _data slot
// feeds the test of the same name.
QTEST_MAIN(TestFramePPT)
#include "tst_frame_ppt.moc"
