// The presentation source as the main window drives it, against the real LibreOffice: import
// of a generated lesson, paging, a failed import, a shorter lesson after a longer one, and the
// capture graph delivering what the panel shows, ink included.
#include "presentation/PresentationSource.h"

#include "app/DataModule.h"
#include "compat/filters/FilterInterfaces.h"
#include "tests/presentation/FakeMainWindowHost.h"
#include "tests/support/CaughtMessageBoxes.h"
#include "tests/support/PresentationDecks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Maps each file name directly in the folder to the SHA-1 of its content; subfolders are skipped,
// and a file that fails to open is hashed as empty.
QHash<QString, QByteArray> Snapshot(const QString &folder) {
    QHash<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        QFile file(folder + QLatin1Char('/') + name);
        file.open(QIODevice::ReadOnly);
        files.insert(name, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1));
    }
    return files;
}

// Per-channel RGB match, within 8 by default; the ink check passes 40.
bool Near(const QColor &a, const QColor &b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

class TestPresentationSource : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_lesson, m_seven, m_corrupt, m_profile;
    sc::test::CaughtMessageBoxes m_messages;

    // The work root is the temporary folder itself, and no show start limit is set, so the
    // factory's default applies.
    std::unique_ptr<TPresentation> MakeSource(TFakeHost &host) {
        const QString profile = m_profile;
        const QString work = m_dir.path();
        auto source = std::make_unique<TPresentation>(
            host, &host.window,
            [profile, work] {
            office::TOfficeOptions options;
            options.profileDir = profile;
            options.workRoot = work;
            return office::CreateApplication(office::TOfficeKind::Impress, options);
            },
            host.settings);
        // Exported pictures land in Pictures(), which the tests count and hash.
        source->SetPicturesFolder(Pictures());
        source->PanelWidget()->move(3, 3);
        source->SlideListWidget()->move(820, 0);
        host.area = source->PanelWidget();
        return source;
    }

    QString Pictures() const { return m_dir.filePath(QStringLiteral("app/ppt")); }

    // Imports and waits for the end; the GUI thread's longest pause meanwhile goes to `stall`.
    bool Import(TPresentation &source, const QString &file, qint64 *stall = nullptr, int *ticks = nullptr) {
        // A 5 ms timer on the GUI thread measures the longest gap between its ticks while the
        // import runs; a long gap would mean the event loop was held up.
        QSignalSpy done(&source, &TPresentation::ImportFinished);
        QElapsedTimer clock;
        qint64 longest = 0, last = 0;
        int count = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // Gap since the previous tick; the first one counts from clock.start().
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
            ++count;
        });
        clock.start();
        ticker.start();
        source.ImportFile(file);
        // Allows five minutes for the conversion and the export of every slide picture.
        const bool finished = done.wait(300000);
        ticker.stop();
        if (stall) *stall = longest;
        if (ticks) *ticks = count;
        return finished && done.size() == 1 && done.front().front().toBool();
    }

    // Samples the picture the frame shows, not the screen, at (400, 560), low on the 800 × 600
    // slide.
    static QColor PanelColour(TPresentation &source) { return source.FramePPT()->ShownPicture().pixelColor(400, 560); }

private slots:
    void initTestCase() {
        RegisterOutsideFilters();
        m_profile = m_dir.filePath(QStringLiteral("profile"));
        const QString flat = m_dir.filePath(QStringLiteral("lesson.fodp"));
        WriteFlatOdp(flat, StandardDeck());
        m_lesson = ConvertDeck(flat, QStringLiteral("pptx"), m_dir.filePath(QStringLiteral("decks")), m_profile);
        const QString longer = m_dir.filePath(QStringLiteral("seven.fodp"));
        WriteFlatOdp(longer, NumberedDeck(7));
        // The seven-slide deck is converted to ODP, so both formats are imported.
        m_seven = ConvertDeck(longer, QStringLiteral("odp"), m_dir.filePath(QStringLiteral("decks")), m_profile);
        m_corrupt = m_dir.filePath(QStringLiteral("corrupt.pptx"));
        QFile corrupt(m_corrupt);
        QVERIFY(corrupt.open(QIODevice::WriteOnly));
        // A short file that cannot be opened as a lesson, used for the failed import.
        corrupt.write(QByteArray("PK\x03\x04", 4) + QByteArray(3000, '\x3c'));
    }

    void init() { m_messages.Clear(); }

    void importShowsTheFirstSlideAndFillsTheList() {
        TFakeHost host;
        host.window.show();
        auto source = MakeSource(host);
        // Nothing is available before an import.
        QVERIFY(!source->SourceAvailable());
        // Cleared so the check at the end shows that the import set it again.
        host.settings.IsUseOffice = false;
        bool loadingShown = false;
        QTimer watch;
        // Polled every 5 ms, because the loading indicator appears and disappears again within the
        // import.
        QObject::connect(&watch, &QTimer::timeout, [&] { loadingShown = loadingShown || !host.loading->isHidden(); });
        watch.start(5);
        qint64 stall = 0;
        int ticks = 0;
        QVERIFY(Import(*source, m_lesson, &stall, &ticks));
        qInfo("GUI thread: longest pause %lld ms over %d ticks during the import", stall, ticks);
        QVERIFY(ticks > 0);  // the window kept running its events

        // The host is told which file was opened.
        QCOMPARE(host.file, m_lesson);
        QVERIFY(loadingShown);
        QVERIFY(host.loading->isHidden());
        QVERIFY(host.transPanel);
        QVERIFY(source->SourceAvailable());
        QVERIFY(m_messages.texts.isEmpty());

        const auto deck = StandardDeck();
        TFrameSlideList *list = source->SlideList();
        QCOMPARE(list->SlideCount(), int(deck.size()));
        // Slides 3 and 4 get the fallback title; slide 5's markup characters stay literal text.
        const QStringList titles{QStringLiteral("Introduction"), QStringLiteral("第二张：中文标题"),
                                 QStringLiteral("无标题"), QStringLiteral("无标题"),
                                 QStringLiteral("Summary & <Homework>")};
        for (int n = 1; n <= list->SlideCount(); ++n) {
            QCOMPARE(list->FindSlideItem(n)->Title(), titles[n - 1]);
            QVERIFY(list->FindSlideItem(n)->HasPicture());
            // Each exported picture has its slide's background at (400, 440); the message names
            // the failing slide.
            QVERIFY2(Near(list->GetSlidePics()[n - 1].pixelColor(400, 440), deck[size_t(n - 1)].background),
                     qPrintable(QString::number(n)));
        }
        // One file per slide in the pictures folder.
        QCOMPARE(QDir(Pictures()).entryList(QDir::Files).size(), qsizetype(deck.size()));
        QCOMPARE(source->FramePPT()->GetCurPage(), 1);
        QVERIFY(Near(PanelColour(*source), deck[0].background));
        QCOMPARE(list->CurSlide(), 1);
        // busy drops to 0 some time after ImportFinished, hence the polled wait.
        QTRY_COMPARE_WITH_TIMEOUT(host.busy, 0, 5000);
        QVERIFY(host.settings.IsUseOffice);
    }

    void pagingWrapsAroundByKeysListAndWheel() {
        TFakeHost host;
        host.window.show();
        auto source = MakeSource(host);
        QVERIFY(Import(*source, m_lesson));
        const auto deck = StandardDeck();
        // Left on page 1 wraps to the last of the five slides.
        source->HandlePageKey(Qt::Key_Left);
        QCOMPARE(source->FramePPT()->GetCurPage(), 5);
        QVERIFY(Near(PanelColour(*source), deck[4].background));
        // The list is given up to three seconds to catch up, rather than being checked at once.
        QTRY_COMPARE_WITH_TIMEOUT(source->SlideList()->CurSlide(), 5, 3000);  // page tracking
        source->HandlePageKey(Qt::Key_Right);
        QCOMPARE(source->FramePPT()->GetCurPage(), 1);

        // A thumbnail click pages at once and moves the highlight with it.
        QTest::mouseClick(source->SlideList()->FindSlideItem(3), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(source->FramePPT()->GetCurPage(), 3);
        QCOMPARE(source->SlideList()->CurSlide(), 3);
        QVERIFY(Near(PanelColour(*source), deck[2].background));

        // The wheel pages only with the pointer over the presentation.
        QCursor::setPos(source->PanelWidget()->mapToGlobal(QPoint(400, 300)));
        // With the pointer over the panel, −120 (one notch down) goes to the next page, 3 to 4.
        source->HandleWheel(-120);
        QCOMPARE(source->FramePPT()->GetCurPage(), 4);
        QTest::qWait(250);
        for (int i = 0; i < 4; ++i) source->HandleWheel(30);  // a touchpad: four small moves make one notch back
        // 4 × 30 = 120 is one notch up, so the page goes back from 4 to 3.
        QCOMPARE(source->FramePPT()->GetCurPage(), 3);
        QTest::qWait(250);
        QCursor::setPos(source->SlideListWidget()->mapToGlobal(QPoint(50, 50)));
        // Over the slide list, the same notch does not page.
        source->HandleWheel(-120);
        QCOMPARE(source->FramePPT()->GetCurPage(), 3);
    }

    void aFailedImportKeepsThePreviousPicturesAndSaysSo() {
        TFakeHost host;
        auto source = MakeSource(host);
        // A good import comes first, so there are pictures to keep.
        QVERIFY(Import(*source, m_lesson));
        const auto before = Snapshot(Pictures());
        QVERIFY(!before.isEmpty());
        QVERIFY(!Import(*source, m_corrupt));
        // The two messages, in this order.
        QCOMPARE(m_messages.texts, (QStringList{QStringLiteral("打开ppt错误, ppt文件损坏！"),
                                                QStringLiteral("无法打开ppt, Office PowerPoint不存在或版本不兼容！")}));
        // The previous pictures are kept byte for byte, yet the lesson itself is dropped: nothing
        // available, list empty, import button back.
        QCOMPARE(Snapshot(Pictures()), before);
        QVERIFY(!source->SourceAvailable());
        QVERIFY(!source->FramePPT()->ImportButton()->isHidden());
        QCOMPARE(source->SlideList()->SlideCount(), 0);
        QVERIFY(!host.transPanel);
        source->HandlePageKey(Qt::Key_Right);  // nothing to page, nothing breaks
        // With no lesson, the page is 0.
        QCOMPARE(source->FramePPT()->GetCurPage(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(host.busy, 0, 5000);
    }

    void aShorterLessonAfterALongerOne() {
        TFakeHost host;
        auto source = MakeSource(host);
        QVERIFY(Import(*source, m_seven));
        // Seven pictures, and five after the shorter lesson, so the files of slides 6 and 7 are
        // removed.
        QCOMPARE(QDir(Pictures()).entryList(QDir::Files).size(), 7);
        source->HandlePageKey(Qt::Key_End);
        QCOMPARE(source->FramePPT()->GetCurPage(), 7);
        QVERIFY(Import(*source, m_lesson));
        QCOMPARE(QDir(Pictures()).entryList(QDir::Files).size(), 5);
        QCOMPARE(source->SlideList()->SlideCount(), 5);
        QCOMPARE(source->FramePPT()->PageCount(), 5);
        // The new lesson starts at page 1, though page 7 was current.
        QCOMPARE(source->FramePPT()->GetCurPage(), 1);
        source->HandlePageKey(Qt::Key_End);
        // End now stops at 5, so the seven-page count is gone.
        QCOMPARE(source->FramePPT()->GetCurPage(), 5);
    }

    void closingDuringAnImportEndsLibreOffice() {
        TFakeHost host;
        auto source = MakeSource(host);
        source->ImportFile(m_seven);
        // Waits until a LibreOffice with this profile is running, so the close interrupts an
        // import in progress.
        QTRY_VERIFY_WITH_TIMEOUT(ProcessesMentioning(m_profile) > 0, 60000);
        source->ClosePPT();
        source.reset();
        // Checked at once after destruction, not polled: none of the import's LibreOffice is left.
        QCOMPARE(ProcessesMentioning(m_profile), 0);
        // Closing is not reported as a failed import.
        QVERIFY(m_messages.texts.isEmpty());
    }

    void captureDeliversThePanelWithItsInk() {
        TFakeHost host;
        host.window.show();
        auto source = MakeSource(host);
        // Capture starts before any lesson, and the media type already reports 800 × 600 frames.
        QVERIFY(source->StartCapture());
        QVERIFY(source->CaptureActive());
        AM_MEDIA_TYPE type;
        source->GetCaptureMediaType(type);
        QVERIFY(type.BitmapHeader());
        QCOMPARE(type.BitmapHeader()->biWidth, 800);
        QCOMPARE(type.BitmapHeader()->biHeight, 600);

        QMutex lock;
        QImage latest;
        // Runs on the capture thread; mirrored copies the wrapped sample bytes before the callback
        // returns.
        source->SetOnSample([&](TSampleGrabberEx *, IMediaSample *sample, double) {
            BYTE *data = nullptr;
            sample->GetPointer(&data);
            QImage frame(data, 800, 600, 800 * 4, QImage::Format_RGB32);
            QMutexLocker guard(&lock);
            latest = frame.mirrored();  // bottom-up rows
        });
        auto captured = [&](QPoint at) {
            QMutexLocker guard(&lock);
            return latest.isNull() ? QColor() : latest.pixelColor(at);
        };

        QVERIFY(Import(*source, m_lesson));
        const auto deck = StandardDeck();
        // The first frames after the import must show slide 1's background at (400, 520).
        QTRY_VERIFY_WITH_TIMEOUT(Near(captured(QPoint(400, 520)), deck[0].background), 10000);

        TFramePPT *frame = source->FramePPT();
        // Turns the pen on and picks colour 3; the checks below expect blue ink.
        frame->btnPenClick();
        frame->btnPenColorClick(3);
        // The drawing surface is the child of pnlPPTPic at its point (400, 300).
        QWidget *canvas = frame->findChild<QWidget *>(QStringLiteral("pnlPPTPic"))->childAt(400, 300);
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(200, 400));
        // Moves every 10 pixels from x = 210 to 600 with y = 400 + (x − 200) / 4; x = 400 gives y
        // = 450, a line sloping down to (600, 500).
        for (int x = 210; x <= 600; x += 10) {
            QMouseEvent move(QEvent::MouseMove, QPointF(x, 400 + (x - 200) / 4), canvas->mapToGlobal(QPointF(x, 400)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &move);
        }
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(600, 500));
        // The ink runs from (202, 402) to (602, 502): its middle is blue in the captured frame.
        QTRY_VERIFY_WITH_TIMEOUT(Near(captured(QPoint(402, 452)), QColor(0, 0, 255), 40), 10000);
        // 18 pixels below the line, the frame still shows the slide background, so the ink is a
        // thin stroke and not a fill.
        QVERIFY(Near(captured(QPoint(402, 470)), deck[0].background));

        // When STUDIOCAST_SCREENSHOTS names a folder, the window and the last captured frame are
        // saved there.
        const QString shots = qEnvironmentVariable("STUDIOCAST_SCREENSHOTS");
        if (!shots.isEmpty()) {
            host.window.grab().save(shots + QStringLiteral("/presentation-window.png"));
            QMutexLocker guard(&lock);
            latest.save(shots + QStringLiteral("/presentation-captured.png"));
        }
        // The callback is removed before stopping, so the capture thread stops writing to latest.
        source->SetOnSample(nullptr);
        source->StopCapture();
        QVERIFY(!source->CaptureActive());
    }
};

QTEST_MAIN(TestPresentationSource)
#include "tst_presentation_source.moc"
