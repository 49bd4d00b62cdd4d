/*
 * Drives TFramePenDraw through its own handlers and Qt test events, and checks the pages, tool
 * selection, picture placement and capture output these produce. init() gives each test a freshly
 * built and laid-out board, and cleanup() drops it; message boxes are caught into m_messages so
 * their texts can be compared. Ink comes from Stroke(), which feeds one press, move and release to
 * the board's box handlers. Pictures arrive through PlacePicture() or through the file chooser,
 * photo taker or snapshot program the tests swap in, and wait in a TDesignImage frame until
 * committed. Pixel checks read Page(n) for a given page and CaptureBmp() for the page currently
 * shown and streamed.
 */
#include "penboard/DesignImage.h"
#include "penboard/FramePenDraw.h"
#include "app/ImageButton.h"
#include "penboard/ProcessList.h"

#include "app/DataModule.h"
#include "tests/support/CaughtMessageBoxes.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

namespace {

// A colour that is neither white nor any of the pen colours, so a pixel of it can only come from a
// placed picture.
const QColor kPictureColor(200, 40, 160);

QImage Picture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(kPictureColor);
    return picture;
}

// Any colour but pure white counts as ink, placed pictures included.
bool Inked(const QImage &page, QPoint point) { return page.pixelColor(point) != QColor(Qt::white); }

// Counts the buttons whose NormalIndex() is 2, the state the board gives a selected tool button.
int SelectedCount(const QList<TImageButton *> &buttons) {
    int count = 0;
    for (TImageButton *button : buttons) count += (button->NormalIndex() == 2) ? 1 : 0;
    return count;
}

}  // namespace

class TestFramePenDraw : public QObject {
    Q_OBJECT

    sc::test::CaughtMessageBoxes m_messages;
    // Rebuilt for each test by init(), so pages, tools and placements never carry over from one
    // test to the next.
    std::unique_ptr<TFramePenDraw> m_board;

    // Every use in this file stays under the 200-pixel jump limit, so the segment is drawn in the
    // current colour and width.
    void Stroke(QPoint from, QPoint to) {
        m_board->BoxMouseDown(from);
        m_board->BoxMouseMove(to);
        m_board->BoxMouseUp(to);
    }

private slots:
    // Messages are cleared before the board is built, so any text raised while it is laid out is
    // also seen by the test.
    void init() {
        m_messages.Clear();
        m_board = std::make_unique<TFramePenDraw>();
        m_board->InitBoard();
    }

    void cleanup() { m_board.reset(); }

    // The drawing panel sits right of a 124-pixel tool column and is 776 × 582, the same size as
    // each page. The page controls share the row at y 544 near its bottom. A new board has one
    // white page, a black pen of width 1.4, and the first colour and size selected.
    void initBoardLaysOutTheBoard() {
        QCOMPARE(m_board->size(), QSize(902, 582));
        QCOMPARE(m_board->DrawingPanel()->geometry(), QRect(124, 0, 776, 582));
        QCOMPARE(m_board->BoxWidget()->geometry(), QRect(0, 0, 776, 582));
        QCOMPARE(m_board->PrePageButton()->y(), 544);
        QCOMPARE(m_board->NextPageButton()->y(), 544);
        QCOMPARE(m_board->PageLabel()->y(), 546);
        QCOMPARE(m_board->PageList()->pos(), QPoint(200, 544));
        QCOMPARE(m_board->PageList()->size(), QSize(70, 26));
        QCOMPARE(m_board->PageLabel()->text(), QStringLiteral("第1页"));
        QCOMPARE(m_board->PageCount(), 1);
        QCOMPARE(m_board->CurPage(), 1);
        QCOMPARE(m_board->Page(1).size(), QSize(776, 582));
        QCOMPARE(m_board->Page(1).pixelColor(300, 300), QColor(Qt::white));
        QCOMPARE(m_board->PenColor(), QColor(0, 0, 0, 255));
        QCOMPARE(m_board->PenWidth(), 1.4);
        QVERIFY((m_board->ColorButtons()[0]->NormalIndex() == 2));
        QVERIFY((m_board->SizeButtons()[0]->NormalIndex() == 2));
        QCOMPARE(m_board->ColorButtons()[0]->size(), QSize(26, 12));
        QCOMPARE(m_board->SizeButtons()[0]->size(), QSize(21, 21));
        QCOMPARE(m_board->PrePageButton()->size(), QSize(25, 25));
    }

    // InitBoard() runs again on a board that already has pages. Pages, the current page and the
    // label must survive, and the address comparison requires CaptureBmp() to stay the same image
    // object.
    void layingOutAgainKeepsThePages() {
        Stroke({100, 100}, {150, 100});
        m_board->btnNextPageClick();
        const QImage *captured = &m_board->CaptureBmp();
        m_board->InitBoard();  // the main window shown again (after a snapshot's minimise)
        QCOMPARE(m_board->PageCount(), 2);
        QCOMPARE(m_board->CurPage(), 2);
        QVERIFY(Inked(m_board->Page(1), {125, 100}));
        QCOMPARE(&m_board->CaptureBmp(), captured);
        QCOMPARE(m_board->PageLabel()->text(), QStringLiteral("第2页"));
    }

    // Next on the last page appends a blank page and goes to it. Three clicks from page 1
    // therefore make four pages, each with an entry in the list.
    void nextPagePastTheLastAddsOne() {
        m_board->btnNextPageClick();
        m_board->btnNextPageClick();
        QCOMPARE(m_board->PageCount(), 3);
        m_board->btnNextPageClick();
        QCOMPARE(m_board->PageCount(), 4);
        QCOMPARE(m_board->CurPage(), 4);
        QCOMPARE(m_board->PageLabel()->text(), QStringLiteral("第4页"));
        QCOMPARE(m_board->PageList()->count(), 4);
        QCOMPARE(m_board->PageList()->itemText(3), QStringLiteral("第4页"));
        // The list follows only the teacher's choice in it.
        QCOMPARE(m_board->PageList()->currentIndex(), 0);
    }

    // With one page there is nowhere to go back to, and no page is removed or added.
    void previousOnTheFirstPageDoesNothing() {
        m_board->btnPrePageClick();
        QCOMPARE(m_board->CurPage(), 1);
        QCOMPARE(m_board->PageCount(), 1);
    }

    // Page 3 is past the only page, and 0 and -1 are below 1, so none of these calls changes the
    // page.
    void gotoPageRefusesFarPages() {
        m_board->GotoPage(3);
        m_board->GotoPage(0);
        m_board->GotoPage(-1);
        QCOMPARE(m_board->CurPage(), 1);
        QCOMPARE(m_board->PageCount(), 1);
    }

    // Clicking the label moves the list to x 39 to open it. Closing the list without a choice puts
    // it back at 200 and keeps the page. Activating entry 1, the second page, goes to that page,
    // after which CaptureBmp() holds page 2's ink and page 1 stays clean.
    void choosingFromTheListShowsThatPageWithItsInk() {
        m_board->btnNextPageClick();
        Stroke({200, 200}, {260, 200});
        m_board->btnNextPageClick();
        QCOMPARE(m_board->CurPage(), 3);
        m_board->lbCurPageClick();
        QCOMPARE(m_board->PageList()->x(), 39);
        m_board->PageList()->hidePopup();  // closed without a choice
        QCOMPARE(m_board->PageList()->x(), 200);
        QCOMPARE(m_board->CurPage(), 3);
        m_board->lbCurPageClick();
        emit m_board->PageList()->activated(1);
        QCOMPARE(m_board->PageList()->x(), 200);
        QCOMPARE(m_board->CurPage(), 2);
        QCOMPARE(m_board->PageLabel()->text(), QStringLiteral("第2页"));
        QVERIFY(Inked(m_board->CaptureBmp(), {230, 200}));
        QVERIFY(!Inked(m_board->Page(1), {230, 200}));
    }

    // Colour buttons 0, 1 and 2 are black, red and blue; size buttons 0, 1 and 2 give widths 1.4,
    // 1.8 and 4.2. Clicking an already selected button keeps it selected.
    void toolButtonsKeepOneSelected_data() {
        QTest::addColumn<QList<int>>("colourClicks");
        QTest::addColumn<QList<int>>("sizeClicks");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<double>("width");
        QTest::newRow("defaults") << QList<int>{} << QList<int>{} << QColor(0, 0, 0) << 1.4;
        QTest::newRow("red, widest") << QList<int>{1} << QList<int>{2} << QColor(255, 0, 0) << 4.2;
        QTest::newRow("blue, middle") << QList<int>{1, 2} << QList<int>{2, 1} << QColor(0, 0, 255) << 1.8;
        QTest::newRow("selected again") << QList<int>{0, 0} << QList<int>{0} << QColor(0, 0, 0) << 1.4;
        QTest::newRow("back to black") << QList<int>{2, 0} << QList<int>{1, 0} << QColor(0, 0, 0) << 1.4;
    }

    // After any sequence of clicks, exactly one button of each group is selected, both in
    // NormalIndex() and in the ShownIndex() that is drawn.
    void toolButtonsKeepOneSelected() {
        QFETCH(QList<int>, colourClicks);
        QFETCH(QList<int>, sizeClicks);
        QFETCH(QColor, colour);
        QFETCH(double, width);
        for (int index : colourClicks) m_board->ColorButtons()[index]->click();
        for (int index : sizeClicks) m_board->SizeButtons()[index]->click();
        QCOMPARE(SelectedCount(m_board->ColorButtons()), 1);
        QCOMPARE(SelectedCount(m_board->SizeButtons()), 1);
        QCOMPARE(m_board->PenColor(), colour);
        QCOMPARE(m_board->PenWidth(), width);
        const int lastColour = colourClicks.isEmpty() ? 0 : colourClicks.last();
        QVERIFY((m_board->ColorButtons()[lastColour]->NormalIndex() == 2));
        QCOMPARE(m_board->ColorButtons()[lastColour]->ShownIndex(), 2);
    }

    // Changing the colour leaves earlier strokes as they were: the first stroke stays dark and the
    // second is pure red.
    void newColourAppliesToLaterInkOnly() {
        Stroke({100, 100}, {150, 100});
        m_board->ColorButtons()[1]->click();
        Stroke({100, 200}, {150, 200});
        QVERIFY(m_board->Page(1).pixelColor(125, 100).red() < 128);
        QCOMPARE(m_board->Page(1).pixelColor(125, 200).red(), 255);
    }

    // Going from (100, 100) to (350, 120) jumps 250 across, so no line passes through the midpoint
    // (225, 110). The next 5-pixel move draws, and its ink reaches CaptureBmp() too. After the
    // release, moves draw nothing.
    void aJumpOf200PixelsLeavesAGap() {
        m_board->BoxMouseDown({100, 100});
        m_board->BoxMouseMove({350, 120});
        QVERIFY(!Inked(m_board->Page(1), {225, 110}));
        m_board->BoxMouseMove({355, 125});
        QVERIFY(Inked(m_board->Page(1), {352, 122}));
        QVERIFY(Inked(m_board->CaptureBmp(), {352, 122}));
        m_board->BoxMouseUp({355, 125});
        m_board->BoxMouseMove({400, 125});  // the pen is up: nothing is drawn
        QVERIFY(!Inked(m_board->Page(1), {380, 125}));
    }

    void placedPicturesFitTheBoard_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("frame");
        QTest::newRow("large") << QSize(1600, 1200) << QRect(13, 10, 749, 562);
        QTest::newRow("small") << QSize(300, 200) << QRect(238, 10, 300, 200);
    }

    // PlacePicture() opens the designer at the same frames that PlacedPictureRect gives in the
    // geometry tests.
    void placedPicturesFitTheBoard() {
        QFETCH(QSize, picture);
        QFETCH(QRect, frame);
        QVERIFY(m_board->PlacePicture(Picture(picture.width(), picture.height())));
        QVERIFY(m_board->Designer());
        QVERIFY(!m_board->Designer()->isHidden());
        QCOMPARE(m_board->Designer()->GetRect().ToQRect(), frame);
    }

    // The board is shown and exposed before QTest mouse events are sent to the designer. The 300 ×
    // 200 picture starts at (238, 10), and the drag of (40, 20) puts it at (278, 30). After the
    // commit, x 300 is picture, x 260 is still page, and CaptureBmp() shows the picture at (500,
    // 200).
    void doubleClickCommitsThePictureIntoThePage() {
        m_board->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_board.get()));
        QVERIFY(m_board->PlacePicture(Picture(300, 200)));
        TDesignImage *designer = m_board->Designer();
        // Dragged 40 to the right and 20 down, then a double-click.
        QTest::mousePress(designer, Qt::LeftButton, {}, {300, 100});
        QTest::mouseMove(designer, {340, 120});
        QTest::mouseRelease(designer, Qt::LeftButton, {}, {340, 120});
        QCOMPARE(designer->GetRect().ToQRect(), QRect(278, 30, 300, 200));
        QTest::mouseDClick(designer, Qt::LeftButton, {}, {340, 120});
        QVERIFY(designer->isHidden());
        QCOMPARE(m_board->Page(1).pixelColor(300, 100), kPictureColor);
        QCOMPARE(m_board->Page(1).pixelColor(260, 100), QColor(Qt::white));
        QCOMPARE(m_board->CaptureBmp().pixelColor(500, 200), kPictureColor);
        // From then on it is page: ink goes over it.
        Stroke({290, 150}, {330, 150});
        // Once committed, the picture is ordinary page pixels, so the stroke paints over it.
        QVERIFY(m_board->Page(1).pixelColor(310, 150) != kPictureColor);
    }

    // Changing page drops the uncommitted placement. The designer goes through deferred deletion,
    // so DeferredDelete events are sent before Designer() is expected to be null. Back on page 1,
    // none of the picture was written.
    void changingThePageDiscardsThePlacement() {
        QVERIFY(m_board->PlacePicture(Picture(300, 200)));
        m_board->btnNextPageClick();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!m_board->Designer());
        m_board->btnPrePageClick();
        QCOMPARE(m_board->Page(1).pixelColor(300, 100), QColor(Qt::white));
    }

    void picturesWithoutPixelsAreRefused_data() {
        QTest::addColumn<QImage>("picture");
        QTest::newRow("null") << QImage();
        QTest::newRow("no width") << QImage(0, 10, QImage::Format_RGB32);
    }

    // A null image and an image with zero width are both refused with the same single message, and
    // no designer is opened.
    void picturesWithoutPixelsAreRefused() {
        QFETCH(QImage, picture);
        QVERIFY(!m_board->PlacePicture(picture));
        QCOMPARE(m_messages.texts, QStringList{QStringLiteral("\r\n文件损坏，无法打开。\r\n")});
        QVERIFY(!m_board->Designer());
    }

    // The broken file holds only the first 40 bytes of a valid PNG. SetFileChooser replaces the
    // file dialog with a lambda that reads chosen, so one board gets a broken file, a good one and
    // an empty answer. The empty answer counts as cancelled and adds no second message.
    void pictureFromAFile() {
        QTemporaryDir folder;
        const QString good = folder.filePath(QStringLiteral("good.png"));
        const QString broken = folder.filePath(QStringLiteral("broken.png"));
        QVERIFY(Picture(300, 200).save(good));
        QFile file(good);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QFile cut(broken);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(file.read(40));
        cut.close();

        QString chosen = broken;
        m_board->SetFileChooser([&chosen](QWidget *) { return chosen; });
        m_board->btnPictureClick();
        QCOMPARE(m_messages.texts, QStringList{QStringLiteral("\r\n文件损坏，无法打开。\r\n")});
        QVERIFY(!m_board->Designer());
        chosen = good;
        m_board->btnPictureClick();
        QVERIFY(m_board->Designer());
        QCOMPARE(m_board->Designer()->GetRect().ToQRect(), QRect(238, 10, 300, 200));
        chosen.clear();  // cancelled: nothing happens
        m_board->btnPictureClick();
        QCOMPARE(m_messages.texts.size(), 1);
    }

    // SetPhotoTaker replaces the camera form, and returning no image means the form closed without
    // OK. QCOMPARE is wrapped in its own lambda because on failure it returns plain void, which
    // the outer lambda, returning std::optional, cannot do. The two null cameras added are the
    // list it receives. A 640 × 480 photo fits within 756 × 562, keeps its size, and is centred at
    // (776 − 640) / 2 = 68.
    void photoFromTheCameraForm() {
        int asked = 0;
        std::optional<QImage> answer;
        m_board->SetPhotoTaker([&](QWidget *, const QList<TFrameShowCam *> &cameras) {
            ++asked;
            [&] { QCOMPARE(cameras.size(), 2); }();
            return answer;
        });
        m_board->AddCamera(nullptr);
        m_board->AddCamera(nullptr);
        m_board->btnPhotoClick();  // closed without OK
        QVERIFY(!m_board->Designer());
        answer = Picture(640, 480);
        m_board->btnPhotoClick();
        QCOMPARE(asked, 2);
        QVERIFY(m_board->Designer());
        QCOMPARE(m_board->Designer()->GetRect().ToQRect(), QRect(68, 10, 640, 480));
    }

    void designerPanelWithPicturesOrTexts_data() {
        QTest::addColumn<bool>("pictures");
        QTest::addColumn<QSize>("panelSize");
        QTest::newRow("pictures") << true << QSize(152, 32);
        QTest::newRow("texts") << false << QSize(80, 30);
    }

    // The resource folder supplies button pictures and the empty temporary folder supplies none,
    // so the panel uses picture buttons in one case and text labels in the other, each at its own
    // size.
    void designerPanelWithPicturesOrTexts() {
        QFETCH(bool, pictures);
        QFETCH(QSize, panelSize);
        QTemporaryDir empty;
        QWidget parent;
        parent.resize(776, 582);
        QImage background(776, 582, QImage::Format_RGB32);
        background.fill(Qt::white);
        TDesignImage designer(&parent);
        int commits = 0;
        designer.SetOnCommit([&commits](TDesignImage *) { ++commits; });
        designer.StartPlacing(pictures ? QStringLiteral(":/penboard/") : empty.path() + QStringLiteral("/"),
                              Picture(100, 100), &background, {100, 100, 300, 200});
        QWidget *panel = designer.ButtonPanel();
        // The frame's bottom is at 200, so the panel's top is at 212, 12 below it, and the panel's
        // right edge is at x 300.
        QCOMPARE(panel->size(), panelSize);
        // Below the frame, its right side on the frame's right side.
        QCOMPARE(panel->pos(), QPoint(300 - panelSize.width(), 212));
        if (!pictures) {
            QCOMPARE(static_cast<QLabel *>(designer.ConfirmControl())->text(), QStringLiteral("确定"));
            QCOMPARE(static_cast<QLabel *>(designer.CancelControl())->text(), QStringLiteral("取消"));
            QCOMPARE(designer.CancelControl()->x(), designer.ConfirmControl()->width() + 20);
        } else {
            QCOMPARE(designer.CancelControl()->geometry(), QRect(8, 2, 64, 28));
            QCOMPARE(designer.ConfirmControl()->geometry(), QRect(80, 2, 64, 28));
        }
        // Cancel hides both the designer and its panel without calling the commit callback.
        QTest::mouseClick(designer.CancelControl(), Qt::LeftButton);
        QVERIFY(designer.isHidden());
        QVERIFY(panel->isHidden());
        QCOMPARE(commits, 0);

        // A frame near the bottom puts the panel above it.
        designer.StartPlacing(QStringLiteral(":/penboard/"), Picture(100, 100), &background, {100, 400, 300, 560});
        // With the frame at 400..560 there is no room below it on a 582-high parent. The panel
        // therefore ends 12 above the frame's top: 560 − 160 = 400, minus the panel's height and
        // 12.
        QCOMPARE(designer.ButtonPanel()->y(), 560 - 160 - designer.ButtonPanel()->height() - 12);
        QTest::mouseClick(designer.ConfirmControl(), Qt::LeftButton);
        QCOMPARE(commits, 1);
        // The context menu offers the same two choices, separated.
        QCOMPARE(designer.ContextMenu()->actions().size(), 3);
        QCOMPARE(designer.ContextMenu()->actions()[0]->text(), QStringLiteral("确定"));
        QVERIFY(designer.ContextMenu()->actions()[1]->isSeparator());
        QCOMPARE(designer.ContextMenu()->actions()[2]->text(), QStringLiteral("取消"));
    }

    void captureStreamsTheCurrentPage() {
        std::mutex lock;
        QImage lastFrame;
        // The sample callback writes lastFrame and the polling QTRY checks read it, so both take
        // the mutex.
        m_board->Capture().SetOnSample([&](TSampleGrabberEx *, IMediaSample *sample, double) {
            BYTE *data = nullptr;
            sample->GetPointer(&data);
            // RGB32 bottom-up: the picture's top row is the sample's last row.
            QImage frame(data, 776, 582, 776 * 4, QImage::Format_RGB32);
            std::lock_guard guard(lock);
            // mirrored() with its defaults flips vertically, turning the bottom-up sample into a
            // top-down image that owns its pixels, unlike the wrapper over the sample's buffer.
            lastFrame = frame.mirrored();
        });
        const auto frameShows = [&](QPoint point, bool ink) {
            std::lock_guard guard(lock);
            return !lastFrame.isNull() && Inked(lastFrame, point) == ink;
        };
        QVERIFY(m_board->StartCapture());
        QVERIFY(m_board->Capture().Active());
        AM_MEDIA_TYPE type;
        QTRY_VERIFY(frameShows({20, 20}, false));
        m_board->Capture().GetCaptureMediaType(type);
        QVERIFY(type.subtype == MEDIASUBTYPE_RGB32);
        QCOMPARE(type.BitmapHeader()->biWidth, 776);
        QCOMPARE(type.BitmapHeader()->biHeight, 582);

        m_board->ColorButtons()[2]->click();
        m_board->SizeButtons()[2]->click();
        // Blue at the widest size along y 300. The frames must show the stroke, lose it on page 2,
        // and show it again back on page 1.
        Stroke({400, 300}, {500, 300});
        QTRY_VERIFY(frameShows({450, 300}, true));
        m_board->btnNextPageClick();
        QTRY_VERIFY(frameShows({450, 300}, false));
        m_board->btnPrePageClick();
        QTRY_VERIFY(frameShows({450, 300}, true));
        m_board->StopCapture();
        QVERIFY(!m_board->Capture().Active());
    }

    // penboard_fake_snapshot is run as the snapshot program. The timer is active while the board
    // waits for its picture and stops once that picture is placed at (238, 10), which means it is
    // 300 × 200.
    void snapshotPlacesThePictureTheToolWrote() {
        m_board->SetSnapshotProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/penboard_fake_snapshot"));
        m_board->btnShotClick();
        QVERIFY(m_board->SnapshotTimer().isActive());
        QTRY_VERIFY_WITH_TIMEOUT(m_board->Designer() != nullptr, 10000);
        QVERIFY(!m_board->SnapshotTimer().isActive());
        QCOMPARE(m_board->Designer()->GetRect().ToQRect(), QRect(238, 10, 300, 200));
    }

    // A symbolic link to a file in another folder is placed at the temp-folder name built from the
    // process id. The board's snapshot file must instead sit in RuntimeFolder(), must not contain
    // the pid, must be a regular file rather than a link, and must allow no group or other access.
    // It must also be deleted once read, while the linked file keeps its text.
    void theSnapshotGoesThroughAPrivateFileNobodyElseCanMakeFirst() {
        // Another local user can make the name the board once used, in the shared folder.
        const QString predictable =
            QDir::temp().filePath(QStringLiteral("studiocast-snapshot-%1.png").arg(QCoreApplication::applicationPid()));
        QTemporaryDir outside;
        const QString victim = outside.filePath(QStringLiteral("victim.txt"));
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the teacher's file");
        }
        QFile::remove(predictable);
        QVERIFY(QFile::link(victim, predictable));
        // The guard removes the link when the test returns, including when a QVERIFY fails and
        // returns early.
        const auto removeLink = qScopeGuard([&] { QFile::remove(predictable); });

        m_board->SetSnapshotProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/penboard_fake_snapshot"));
        m_board->btnShotClick();
        const QString file = m_board->SnapshotFile();
        QVERIFY(!file.isEmpty());
        QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(RuntimeFolder()).absoluteFilePath());
        QVERIFY(!file.contains(QString::number(QCoreApplication::applicationPid())));
        QVERIFY(QFileInfo(file).isFile() && !QFileInfo(file).isSymLink());
        QCOMPARE(QFileInfo(file).permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        QTRY_VERIFY_WITH_TIMEOUT(m_board->Designer() != nullptr, 10000);
        QCOMPARE(m_board->Designer()->GetRect().ToQRect(), QRect(238, 10, 300, 200));
        QVERIFY(!QFileInfo::exists(file));  // read and gone
        QFile kept(victim);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("the teacher's file"));
    }

    // A program that cannot start still ends the wait: the timer stops and nothing is placed.
    void aMissingSnapshotToolPlacesNothing() {
        m_board->SetSnapshotProgram(QStringLiteral("/nonexistent/studiocast-snapshot"));
        m_board->btnShotClick();
        QTRY_VERIFY_WITH_TIMEOUT(!m_board->SnapshotTimer().isActive(), 10000);
        QVERIFY(!m_board->Designer());
    }

    // The name match ignores case, so SLEEP finds the running sleep. The child is killed and
    // reaped before the test ends.
    void runningProcessesAreFoundByName() {
        QProcess sleeper;
        sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(sleeper.waitForStarted());
        QVERIFY(IsProcessRunning(QStringLiteral("sleep")));
        QVERIFY(IsProcessRunning(QStringLiteral("SLEEP")));
        QVERIFY(!IsProcessRunning(QStringLiteral("no-such-program-here")));
        sleeper.kill();
        sleeper.waitForFinished();
    }
};

QTEST_MAIN(TestFramePenDraw)
#include "tst_framependraw.moc"
