// The import as the teacher sees it, with office programs that make coloured lessons or fail
// in a given way: what is said when a lesson is too large or too slow, the progress shown
// while it loads, a lesson kept when a copy of a picture cannot be written, and a long
// lesson paged through with a bounded number of pictures in memory.
#include "presentation/PresentationSource.h"
#include "presentation/SlideExport.h"

#include "tests/presentation/ColourPresentation.h"
#include "tests/presentation/FakeMainWindowHost.h"
#include "tests/support/CaughtMessageBoxes.h"

#include "app/Log.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QTest>

using office::EOfficeError;

// All test functions share one temporary directory and one message-box catcher. Each function
// keeps its pictures in its own subfolder, and init empties the caught messages before each
// function.
class TestSlideImport : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Collects the texts of message boxes that would have been shown, in order. The tests compare
    // this list exactly.
    sc::test::CaughtMessageBoxes m_messages;

    // Each test's own program folder.
    QString Pictures() const {
        // The subfolder is named after the running test function, so pictures or blocking folders
        // one test leaves behind do not reach the next.
        return m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QStringLiteral("/ppt"));
    }

    // The pictures folder is set before any import can start. The presentation's panel widget is
    // handed to host.area.
    std::unique_ptr<TPresentation> MakeSource(TFakeHost &host, TSlideImport::TApplicationFactory office) {
        auto source = std::make_unique<TPresentation>(host, &host.window, std::move(office));
        source->SetPicturesFolder(Pictures());
        host.area = source->PanelWidget();
        return source;
    }

    // Gives true only if ImportFinished is caught within 60 s, exactly one emission was recorded,
    // and its first argument is true. A failed import or a second emission gives false.
    static bool Import(TPresentation &source, const QString &file) {
        QSignalSpy done(&source, &TPresentation::ImportFinished);
        source.ImportFile(file);
        return done.wait(60000) && done.size() == 1 && done.front().front().toBool();
    }

    // Samples the shown picture at (400,300); the tests compare this pixel with ColourOfSlide.
    static QColor PanelColour(TPresentation &source) { return source.FramePPT()->ShownPicture().pixelColor(400, 300); }

private slots:
    // QtTest runs init before every test function, so m_messages holds only that function's
    // messages.
    void init() { m_messages.Clear(); }

    // Each row pairs an error kind, stored as an int and cast back in the test, with the one
    // message text the teacher must see for it.
    void aFailedImportSaysWhyInTheTeachersWords_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("too large") << int(EOfficeError::TKind::TooLarge)
                                   << QStringList{QStringLiteral("打开ppt错误, ppt文件过大！")};
        QTest::newRow("too slow") << int(EOfficeError::TKind::TimedOut)
                                  << QStringList{QStringLiteral("打开ppt错误, ppt文件加载时间过长！")};
    }
    // The factory makes an application that fails with the row's kind. The import must then fail,
    // show exactly the expected message, leave no source available, keep the import button visible
    // and list no slides.
    void aFailedImportSaysWhyInTheTeachersWords() {
        QFETCH(int, kind);
        QFETCH(QStringList, said);
        TFakeHost host;
        auto source = MakeSource(host, [kind] {
            return std::make_unique<TFailingApplication>(
                EOfficeError(QStringLiteral("open lesson.pptx: why"), EOfficeError::TKind(kind)));
        });
        QVERIFY(!Import(*source, m_dir.filePath(QStringLiteral("lesson.pptx"))));
        QCOMPARE(m_messages.texts, said);
        QVERIFY(!source->SourceAvailable());
        QVERIFY(!source->FramePPT()->ImportButton()->isHidden());
        QCOMPARE(source->SlideList()->SlideCount(), 0);
        // QTRY keeps processing events while it polls until host.busy is back to 0, for at most 5
        // s.
        QTRY_COMPARE_WITH_TIMEOUT(host.busy, 0, 5000);
    }

    void theLoadingPanelShowsWhichSlideIsLoading() {
        TFakeHost host;
        auto source = MakeSource(host, [] { return std::make_unique<TColourApplication>(4, 150); });
        QSignalSpy done(source.get(), &TPresentation::ImportFinished);
        source->ImportFile(m_dir.filePath(QStringLiteral("lesson.pptx")));
        QProgressBar *gauge = source->SlideList()->Gauge();
        // These checks run right after ImportFile returns, so the gauge must already sit on the
        // loading panel and be visible while the import is still running.
        QCOMPARE(gauge->parentWidget(), host.loading);
        QVERIFY(!host.loading->isHidden());
        QVERIFY(!gauge->isHidden());
        QCOMPARE(gauge->format(), QStringLiteral("正在打开ppt..."));
        QStringList shown;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // The watch runs every 5 ms and records a text only when the gauge is visible and the
            // text differs from the last one recorded. Several polls of the same text therefore
            // count once.
            if (!gauge->isHidden() && (shown.isEmpty() || shown.back() != gauge->text())) shown << gauge->text();
        });
        watch.start(5);
        QVERIFY(done.wait(30000));
        QVERIFY(done.front().front().toBool());
        // Only slide-loading texts with a count other than 0 are kept. The check then requires
        // each of 1/4 to 4/4 to appear once, in order, with none skipped or repeated.
        QStringList loading;
        for (const QString &text : shown)
            if (text.startsWith(QStringLiteral("正在加载幻灯片")) && !text.contains(QStringLiteral(" 0/")))
                loading << text;
        QCOMPARE(loading, (QStringList{QStringLiteral("正在加载幻灯片 1/4"), QStringLiteral("正在加载幻灯片 2/4"),
                                       QStringLiteral("正在加载幻灯片 3/4"), QStringLiteral("正在加载幻灯片 4/4")}));
        // Once the import has finished, the loading panel is hidden and the gauge has moved back
        // into the slide list.
        QVERIFY(host.loading->isHidden());
        QCOMPARE(gauge->parentWidget(), source->SlideList());
    }

    // A folder with a file inside takes the name of slide 2's picture. The program log is opened
    // so the failure can be read afterwards, and the scope guard closes the log even if a QVERIFY
    // returns early.
    void aLessonIsKeptWhenACopyOfAPictureCannotBeWritten() {
        // Something that is not a slide picture holds the name of slide 2 in the folder.
        QVERIFY(QDir().mkpath(Pictures() + QStringLiteral("/幻灯片2.bmp")));
        QFile inside(Pictures() + QStringLiteral("/幻灯片2.bmp/inside.txt"));
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.close();
        OpenProgramLog(m_dir.filePath(QStringLiteral("Logs/")), QStringLiteral("log.txt"));
        const QString logFile = ProgramLogPath();
        const auto closeLog = qScopeGuard([] { CloseProgramLog(); });

        TFakeHost host;
        auto source = MakeSource(host, [] { return std::make_unique<TColourApplication>(3); });
        QVERIFY(Import(*source, m_dir.filePath(QStringLiteral("lesson.pptx"))));
        QVERIFY(m_messages.texts.isEmpty());
        QCOMPARE(source->FramePPT()->PageCount(), 3);
        // The pages are visited as 2, 3, 1, so slide 2, whose file could not be written, is
        // checked first and then again after leaving it.
        for (int n : {2, 3, 1}) {
            source->FramePPT()->GotoPage(n);
            QCOMPARE(PanelColour(*source), ColourOfSlide(n));
        }
        QVERIFY(QFile::exists(Pictures() + QStringLiteral("/幻灯片2.bmp/inside.txt")));
        // The log is closed before its file is read. The scope guard calls CloseProgramLog once
        // more when the function returns.
        CloseProgramLog();
        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY2(text.contains(QStringLiteral("幻灯片图片无法保存")) && text.contains(QStringLiteral("幻灯片2.bmp")),
                 qPrintable(text));
        // Removes the blocking folder that was made at the start of this test.
        QDir(Pictures() + QStringLiteral("/幻灯片2.bmp")).removeRecursively();
    }

    void hiddenSlidesAreLeftOutAndTheLogSaysSo() {
        OpenProgramLog(m_dir.filePath(QStringLiteral("HiddenLogs/")), QStringLiteral("log.txt"));
        const QString logFile = ProgramLogPath();
        const auto closeLog = qScopeGuard([] { CloseProgramLog(); });
        TFakeHost host;
        // Four slides are expected in the list while slides 2 and 6 are given as hidden. The log
        // must name each hidden slide by number, followed by the lesson's path.
        auto source = MakeSource(host, [] { return std::make_unique<TColourApplication>(4, 0, QList<int>{2, 6}); });
        const QString lesson = m_dir.filePath(QStringLiteral("hidden.pptx"));
        QVERIFY(Import(*source, lesson));
        QCOMPARE(source->SlideList()->SlideCount(), 4);
        CloseProgramLog();
        QFile log(logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        for (int n : {2, 6})
            QVERIFY2(text.contains(QStringLiteral("第%1张幻灯片已隐藏，未导入：").arg(n) + lesson), qPrintable(text));
    }

    // With 60 slides, at no point after the import may the frame or the slide list hold more than
    // kHeldFromFolder pictures. Every slide item must still report a picture.
    void aLongLessonIsPagedWithFewPicturesInMemoryAndItsInkKept() {
        static constexpr int kSlides = 60;
        TFakeHost host;
        host.window.show();
        auto source = MakeSource(host, [] { return std::make_unique<TColourApplication>(kSlides); });
        QVERIFY(Import(*source, m_dir.filePath(QStringLiteral("lesson.pptx"))));
        TFramePPT *frame = source->FramePPT();
        QCOMPARE(frame->PageCount(), kSlides);
        QCOMPARE(PanelColour(*source), ColourOfSlide(1));
        QVERIFY(frame->HeldPictures() <= TSlidePictures::kHeldFromFolder);
        QVERIFY(source->SlideList()->GetSlidePics().HeldPictures() <= TSlidePictures::kHeldFromFolder);
        for (int n = 1; n <= kSlides; ++n) QVERIFY(source->SlideList()->FindSlideItem(n)->HasPicture());

        // Ink on page 2, then once round the whole lesson and back.
        source->HandlePageKey(Qt::Key_Right);
        // Pen mode with colour 3, then a drag from (100,200) to (300,200). The pixel at (200,202)
        // lies on that stroke and is expected to be pure blue.
        frame->btnPenClick();
        frame->btnPenColorClick(3);
        QWidget *canvas = frame->findChild<QWidget *>(QStringLiteral("pnlPPTPic"))->childAt(400, 300);
        QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 200));
        // The move event carries LeftButton in its buttons, so the canvas sees a move with the
        // button held between press and release.
        QMouseEvent move(QEvent::MouseMove, QPointF(300, 200), canvas->mapToGlobal(QPointF(300, 200)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(300, 200));
        QCOMPARE(frame->ShownPicture().pixelColor(200, 202), QColor(0, 0, 255));
        for (int step = 0; step < kSlides; ++step) {
            source->HandlePageKey(Qt::Key_Right);
            // The tour starts on page 2. Step 0 gives (0+2)%60+1 = 3, step 58 gives 60%60+1 = 1,
            // and step 59 gives 2, so 60 presses go once round and return to page 2.
            const int n = (step + 2) % kSlides + 1;
            QCOMPARE(frame->GetCurPage(), n);
            QVERIFY2(PanelColour(*source) == ColourOfSlide(n), qPrintable(QString::number(n)));
            QVERIFY2(frame->HeldPictures() <= TSlidePictures::kHeldFromFolder,
                     qPrintable(QStringLiteral("%1 pictures held at page %2").arg(frame->HeldPictures()).arg(n)));
        }
        // After the tour, page 2 shows the stroke at (200,202) and still shows the slide's own
        // colour off the stroke at (200,300).
        QCOMPARE(frame->GetCurPage(), 2);
        QCOMPARE(frame->ShownPicture().pixelColor(200, 202), QColor(0, 0, 255));
        QCOMPARE(frame->ShownPicture().pixelColor(200, 300), ColourOfSlide(2));
        // A page far away, then back: the ink comes with the page read again from the folder.
        frame->GotoPage(40);
        QCOMPARE(PanelColour(*source), ColourOfSlide(40));
        QCOMPARE(frame->InkPic(2).pixelColor(200, 202), QColor(0, 0, 255));
        frame->GotoPage(2);
        QCOMPARE(frame->ShownPicture().pixelColor(200, 202), QColor(0, 0, 255));
        QVERIFY(frame->HeldPictures() <= TSlidePictures::kHeldFromFolder);
    }

    // A folder takes slide 5's picture name, so that page stays only in memory. Therefore one
    // picture more than kHeldFromFolder is allowed while every page shows its own colour.
    void pagesWhosePicturesCouldNotBeWrittenStayInMemory() {
        QVERIFY(QDir().mkpath(Pictures() + QStringLiteral("/幻灯片5.bmp")));
        TFakeHost host;
        auto source = MakeSource(host, [] { return std::make_unique<TColourApplication>(12); });
        QVERIFY(Import(*source, m_dir.filePath(QStringLiteral("lesson.pptx"))));
        TFramePPT *frame = source->FramePPT();
        for (int n = 1; n <= 12; ++n) {
            frame->GotoPage(n);
            QCOMPARE(PanelColour(*source), ColourOfSlide(n));
            QVERIFY(frame->HeldPictures() <= TSlidePictures::kHeldFromFolder + 1);
        }
    }
};

QTEST_MAIN(TestSlideImport)
#include "tst_slide_import.moc"
