// The slide list: thumbnail geometry, titles, highlight and scrolling, wheel, clicks.
#include "presentation/FrameSlideList.h"
#include "presentation/SlideExport.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QWheelEvent>

class TestFrameSlideList : public QObject {
    Q_OBJECT

    static QStringList Titles(int count) {
        QStringList titles;
        // Builds the 1-based titles "Slide 1" to "Slide count"; a count of 0 or less gives an
        // empty list.
        for (int n = 1; n <= count; ++n) titles << QStringLiteral("Slide %1").arg(n);
        return titles;
    }

    // Sends a vertical wheel event straight to target at its local point (20, 20); delta counts in
    // Qt's eighths of a degree, so 120 is one notch, and a negative value scrolls the list down.
    static void Wheel(QWidget *target, int delta) {
        // The pixel delta is left null, so the list sees only the angle delta, as from a mouse
        // wheel.
        QWheelEvent event(QPointF(20, 20), target->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }

private slots:
    // Items are 123 high with a 10-pixel gap, so top = 10 + (n − 1) × 133; for example, slide 12
    // gives 10 + 11 × 133 = 1473.
    void thumbnailGeometry_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("top");
        QTest::newRow("first") << 1 << 10;
        QTest::newRow("second") << 2 << 143;
        QTest::newRow("twelfth") << 12 << 1473;
    }
    void thumbnailGeometry() {
        QFETCH(int, n);
        QFETCH(int, top);
        TFrameSlideList list;
        list.LoadSlides(Titles(12));
        TSlideItem *item = list.FindSlideItem(n);
        QVERIFY(item);
        // Every item is 164 × 123 at x = 13, whatever its number.
        QCOMPARE(item->size(), QSize(164, 123));
        QCOMPARE(item->pos(), QPoint(13, top));
        // Tag carries the same 1-based slide number that FindSlideItem found the item by.
        QCOMPARE(item->Tag(), n);
        // isHidden looks only at the item's own flag, so this holds even though the list itself is
        // never shown.
        QVERIFY(!item->isHidden());
    }

    void thumbnailShowsNumberBorderAndPicture() {
        TFrameSlideList list;
        list.LoadSlides(Titles(2));
        // The picture is 4 pixels narrower and shorter than the 164 × 123 item, which leaves a
        // two-pixel border on each side; the checks below look at border columns 0 and 1.
        QImage white(160, 119, QImage::Format_RGB32);
        white.fill(Qt::white);
        // After BeginExport, AddSlidePicture fills thumbnails in order, so this picture lands on
        // slide 1.
        list.BeginExport();
        list.AddSlidePicture(white, white);
        // grab renders the widget off screen, so the list need not be shown.
        const QImage first = list.FindSlideItem(1)->grab().toImage();
        QCOMPARE(first.pixelColor(0, 60), TFrameSlideList::HighlightColour());  // the border
        QCOMPARE(first.pixelColor(1, 60), TFrameSlideList::HighlightColour());
        QCOMPARE(first.pixelColor(80, 100), QColor(Qt::white));  // the picture
        int dark = 0;                                            // the label "1 " in the top left corner
        for (int y = 2; y < 16; ++y)
            for (int x = 2; x < 12; ++x) dark += first.pixelColor(x, y).lightness() < 128;
        // Counts pixels with lightness under 128 in the 10 × 14 box at (2, 2); more than three
        // dark ones means the number was drawn over the white picture.
        QVERIFY(dark > 3);
        const QImage second = list.FindSlideItem(2)->grab().toImage();
        // Slide 2 is not current, so its border is white.
        QCOMPARE(second.pixelColor(0, 60), QColor(Qt::white));
        QCOMPARE(second.pixelColor(80, 100), QColor(236, 239, 243));  // no picture yet
    }

    void displayTitles_data() {
        QTest::addColumn<bool>("hasTitle");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // Surrounding blanks are trimmed and inner ones kept; a blank, empty or missing title
        // falls back to one fixed text.
        QTest::newRow("title") << true << QStringLiteral("Introduction") << QStringLiteral("Introduction");
        QTest::newRow("chinese") << true << QStringLiteral(" 第二张 ") << QStringLiteral("第二张");
        QTest::newRow("no placeholder") << false << QStringLiteral("text") << QStringLiteral("无标题");
        QTest::newRow("blanks") << true << QStringLiteral("  \t ") << QStringLiteral("无标题");
        QTest::newRow("empty") << true << QString() << QStringLiteral("无标题");
        QTest::newRow("inner blanks kept") << true << QStringLiteral("a  b") << QStringLiteral("a  b");
    }
    void displayTitles() {
        QFETCH(bool, hasTitle);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // SlideDisplayTitle decides the text; LoadSlides must then show it unchanged.
        QCOMPARE(SlideDisplayTitle(hasTitle, text), shown);
        TFrameSlideList list;
        list.LoadSlides({SlideDisplayTitle(hasTitle, text)});
        QCOMPARE(list.FindSlideItem(1)->Title(), shown);
    }

    void titlesAreShownAsPlainText_data() {
        QTest::addColumn<QString>("title");
        // Each title holds characters that would act as markup or entities if read as rich text.
        QTest::newRow("markup") << QStringLiteral("<b>粗体</b> & <i>斜体</i>");
        QTest::newRow("a picture") << QStringLiteral("<img src=\"/etc/passwd\"> 课题");
        QTest::newRow("a link") << QStringLiteral("<a href=\"http://x\">点我</a>");
        QTest::newRow("comparison") << QStringLiteral("a < b > c");
        QTest::newRow("an entity") << QStringLiteral("&lt;tag&gt; &amp;");
    }
    void titlesAreShownAsPlainText() {
        QFETCH(QString, title);
        TFrameSlideList list;
        list.LoadSlides({title});
        TSlideItem *item = list.FindSlideItem(1);
        // Title keeps the raw text, tags and entities included.
        QCOMPARE(item->Title(), title);
        // The tool tip is shown as Qt shows it: as markup when it looks like markup.
        const QString tip = item->toolTip();
        QTextDocument shown;
        if (Qt::mightBeRichText(tip)) shown.setHtml(tip);
        else shown.setPlainText(tip);
        QCOMPARE(shown.toPlainText(), title);
    }

    void firstSlideIsHighlightedAfterLoad() {
        TFrameSlideList list;
        list.LoadSlides(Titles(3));
        // Loading selects slide 1 without any SelectSlide call.
        QCOMPARE(list.FindSlideItem(1)->Colour(), TFrameSlideList::HighlightColour());
        QCOMPARE(list.FindSlideItem(2)->Colour(), QColor(Qt::white));
        QCOMPARE(TFrameSlideList::HighlightColour(), QColor(68, 142, 254));
    }

    void selectSlide_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("highlighted");
        // Numbers outside 1 to 5 are ignored: the current slide stays 1, and only it keeps the
        // highlight.
        QTest::newRow("another") << 3 << 3;
        QTest::newRow("the same") << 1 << 1;
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("negative") << -2 << 1;
        QTest::newRow("beyond the last") << 6 << 1;
    }
    void selectSlide() {
        QFETCH(int, n);
        QFETCH(int, highlighted);
        TFrameSlideList list;
        list.LoadSlides(Titles(5));
        list.SelectSlide(n);
        QCOMPARE(list.CurSlide(), highlighted);
        // Exactly one item carries the highlight colour, and it is the current one.
        for (int i = 1; i <= 5; ++i)
            QCOMPARE(list.FindSlideItem(i)->Colour() == TFrameSlideList::HighlightColour(), i == highlighted);
    }

    void selectingAFarSlideScrollsItIntoView() {
        TFrameSlideList list;
        // Shown so the scroll area has a real viewport height to scroll by.
        list.show();
        list.LoadSlides(Titles(12));
        QScrollBar *bar = list.ScrollBox()->verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        list.SelectSlide(12);
        const int boxHeight = list.ScrollBox()->viewport()->height();
        // Selecting scrolls the item's top to a third of the way down the viewport, capped at the
        // bar's maximum; with a 600-pixel viewport that is 1473 − 200 = 1273, unless the maximum
        // is lower.
        QCOMPARE(bar->value(), std::min(1473 - boxHeight / 3, bar->maximum()));
        // Back to a slide already in view after scrolling: no movement.
        const int position = bar->value();
        list.SelectSlide(11);
        // Slide 11, top 1343, is expected to be in view after the previous scroll, so the bar
        // stays where it is.
        QCOMPARE(bar->value(), position);
        list.SelectSlide(1);
        // Slide 1 at top 10 gives 10 minus a third of the viewport, which the scroll bar clamps to
        // 0.
        QCOMPARE(bar->value(), 0);
    }

    void wheelScrollsSevenPixelsPerNotch() {
        TFrameSlideList list;
        list.show();
        list.LoadSlides(Titles(12));
        QScrollBar *bar = list.ScrollBox()->verticalScrollBar();
        // Starts mid-range so both directions have room.
        bar->setValue(100);
        Wheel(list.ScrollBox()->viewport(), -120);
        // One notch of −120 moves the bar down seven pixels.
        QCOMPARE(bar->value(), 107);
        Wheel(list.ScrollBox()->viewport(), 120);
        QCOMPARE(bar->value(), 100);
    }

    void touchpadDeltasAddUp() {
        TFrameSlideList list;
        list.show();
        list.LoadSlides(Titles(12));
        QScrollBar *bar = list.ScrollBox()->verticalScrollBar();
        bar->setValue(100);
        // Each −4 alone is worth 4 × 7 / 120 ≈ 0.23 pixel; the bar moves only because the list
        // adds the deltas up.
        for (int i = 0; i < 8; ++i) Wheel(list.ScrollBox()->viewport(), -4);  // 32 units: two pixels
        QCOMPARE(bar->value(), 102);
    }

    void picturesFillThumbnailsInOrderAndTheGaugeFollows() {
        TFrameSlideList list;
        list.LoadSlides(Titles(3));
        list.BeginExport();
        // BeginExport shows the gauge with its maximum set to the slide count.
        QVERIFY(!list.Gauge()->isHidden());
        QCOMPARE(list.Gauge()->maximum(), 3);
        for (int n = 1; n <= 3; ++n) {
            QImage picture(80, 60, QImage::Format_RGB32);
            picture.fill(QColor(n * 50, 0, 0));
            list.AddSlidePicture(picture, picture.scaled(40, 30));
            // After picture n, the gauge points at slide n + 1, held at the maximum: 2, 3, 3 for
            // three slides.
            QCOMPARE(list.Gauge()->value(), std::min(n + 1, 3));
            QVERIFY(list.FindSlideItem(n)->HasPicture());
        }
        QCOMPARE(list.GetSlidePics().size(), 3);
        // Full-size pictures are kept in slide order; index 1 is slide 2, filled with red 2 × 50 =
        // 100.
        QCOMPARE(list.GetSlidePics()[1].pixelColor(0, 0), QColor(100, 0, 0));
        list.EndExport();
        QVERIFY(list.Gauge()->isHidden());
        // EndExport hides the gauge but leaves it a child of the list.
        QCOMPARE(list.Gauge()->parentWidget(), &list);
    }

    void aNewLessonReplacesTheThumbnailsAndPictures() {
        TFrameSlideList list;
        list.LoadSlides(Titles(7));
        list.BeginExport();
        // One picture is added before the reset so that ResetLoad has a picture to drop.
        list.AddSlidePicture(QImage(8, 6, QImage::Format_RGB32), QImage(4, 3, QImage::Format_RGB32));
        // Slide 5 is current before the reset; the new lesson must start again at 1.
        list.SelectSlide(5);
        list.ResetLoad();
        list.LoadSlides(Titles(2));
        QCOMPARE(list.SlideCount(), 2);
        QVERIFY(!list.FindSlideItem(3));
        QVERIFY(list.GetSlidePics().isEmpty());
        QCOMPARE(list.CurSlide(), 1);
        QCOMPARE(list.FindSlideItem(1)->Colour(), TFrameSlideList::HighlightColour());
        // ClearSlides removes the items themselves, not just their pictures.
        list.ClearSlides();
        QVERIFY(!list.FindSlideItem(1));
    }

    void clickReportsTheSlideNumber() {
        TFrameSlideList list;
        list.show();
        int clicked = 0;
        // The callback receives the clicked item's 1-based number.
        list.SetOnClickSlideItem([&](int n) { clicked = n; });
        list.LoadSlides(Titles(3));
        // Clicks at (30, 30), inside the second thumbnail.
        QTest::mouseClick(list.FindSlideItem(2), Qt::LeftButton, {}, QPoint(30, 30));
        QCOMPARE(clicked, 2);
    }
};

// QTEST_MAIN builds a QApplication, which the thumbnail widgets need, and runs each private slot
// in turn.
QTEST_MAIN(TestFrameSlideList)
#include "tst_frame_slide_list.moc"
