// Slide-show mode on a private X server, against the real LibreOffice: the looping show of a
// generated lesson appears in the presentation panel and in the captured frames, is paged by
// the show's own keys, wheel and clicks, by the main window's keys and by the slide list,
// wraps around, the highlighted thumbnail follows, and no LibreOffice is left afterwards; a
// show that ends or cannot start leaves the lesson usable and says so.
#include "presentation/PresentationSource.h"

#include "compat/filters/FilterInterfaces.h"
#include "compat/office/ImpressShow.h"
#include "tests/presentation/FakeMainWindowHost.h"
#include "tests/support/CaughtMessageBoxes.h"
#include "tests/support/PresentationDecks.h"
#include "tests/support/XvfbServer.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QMutex>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>

namespace {

// Upper bound in milliseconds, three minutes, for slow LibreOffice work such as an import or a
// show start.
constexpr int kLimitMs = 180000;
constexpr int kPaintMs = 120000;    // a loaded machine repaints slowly; nothing is timed by it
const QPoint kSlideSpot(400, 420);  // slide background in the 800 × 600 panel, below the title

// Compares each RGB channel within tolerance and ignores alpha; at the default 12, (250, 10, 10)
// is near (255, 0, 0).
bool Near(const QColor &a, const QColor &b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Text for failure messages, for example ": the panel shows #ff0000".
QString Seen(const QColor &colour) { return QStringLiteral(": the panel shows ") + colour.name(); }

// SHA-1 of the whole file, or an empty array when the file cannot be opened.
QByteArray Hash(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

// Input as the teacher makes it: real events of the X server (the show ignores sent ones).
class TTeacherInput {
public:
    // XOpenDisplay(nullptr) connects to the display named by DISPLAY; a failure leaves the pointer
    // null, which Ready reports.
    TTeacherInput() : m_display(XOpenDisplay(nullptr)) {}
    ~TTeacherInput() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool Ready() const { return m_display != nullptr; }
    // Maps the keysym to this display's keycode, then presses and releases through XTest and
    // flushes, so the server gets both events at once.
    void Key(KeySym key) {
        const KeyCode code = XKeysymToKeycode(m_display, key);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XFlush(m_display);
    }
    // The X11 map state of a window: 0 unmapped, 1 unviewable, 2 viewable.
    int MapState(quintptr window) {
        XWindowAttributes attributes;
        // Gives −1 when the server cannot report attributes, for example for a window that no
        // longer exists.
        return XGetWindowAttributes(m_display, Window(window), &attributes) ? attributes.map_state : -1;
    }
    // The window that has the keyboard focus.
    quintptr Focus() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return quintptr(focus);
    }
    // Moves the pointer to the absolute screen point first, because XTest button events land where
    // the pointer is; in X11, buttons 4 and 5 are the wheel's up and down notches.
    void Button(unsigned button, QPoint at) {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        XFlush(m_display);
    }

private:
    Display *m_display;
};

}  // namespace

class TestPresentationShow : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_lesson, m_profile;
    sc::test::CaughtMessageBoxes m_messages;
    std::vector<TDeckSlide> m_deck = StandardDeck();

    // The factory lambda copies the paths instead of capturing this, so each call builds the same
    // options; startLimitMs lets a test shorten the show's start limit.
    std::unique_ptr<TPresentation> MakeSource(TFakeHost &host, int startLimitMs = kLimitMs) {
        const QString profile = m_profile;
        const QString work = m_dir.filePath(QStringLiteral("work"));
        auto source = std::make_unique<TPresentation>(
            host, &host.window,
            [profile, work, startLimitMs] {
            office::TOfficeOptions options;
            options.profileDir = profile;
            options.workRoot = work;
            options.showStartLimitMs = startLimitMs;
            return office::CreateApplication(office::TOfficeKind::Impress, options);
            },
            host.settings);
        // Exported pictures go into the temporary folder.
        source->SetPicturesFolder(m_dir.filePath(QStringLiteral("app/ppt")));
        // Fixed positions put the panel at (3, 3) and the list to the right of the 800-pixel
        // panel, so the screen points the tests use are predictable.
        source->PanelWidget()->move(3, 3);
        source->SlideListWidget()->move(820, 0);
        host.area = source->PanelWidget();
        return source;
    }

    bool Import(TPresentation &source, const QString &file) {
        QSignalSpy done(&source, &TPresentation::ImportFinished);
        source.ImportFile(file);
        // Succeeds only when exactly one ImportFinished arrives within kLimitMs and its first
        // argument is true.
        return done.wait(kLimitMs) && done.size() == 1 && done.front().front().toBool();
    }

    // The panel as the screen shows it.
    static QImage PanelOnScreen(TPresentation &source) {
        QWidget *panel = source.PanelWidget();
        QWidget *top = panel->window();
        const QPoint at = panel->mapTo(top, QPoint(0, 0));
        // Reads the screen at the panel's offset inside the top-level window, so pixels drawn
        // there by another process's window count, unlike QWidget::grab.
        return top->screen()->grabWindow(top->winId(), at.x(), at.y(), panel->width(), panel->height()).toImage();
    }
    // kSlideSpot lies below the title, so the sampled pixel is plain slide background.
    static QColor PanelColour(TPresentation &source) { return PanelOnScreen(source).pixelColor(kSlideSpot); }
    // Waits until `look` shows `colour`, looking once a round: the look that ends the wait is the
    // one judged, so a repaint between two looks cannot contradict it. `seen` keeps the last look.
    static bool Shows(const std::function<QColor()> &look, const QColor &colour, QColor *seen = nullptr) {
        QColor last;
        const bool shown = QTest::qWaitFor(
            [&] {
            last = look();
            return Near(last, colour);
            },
            kPaintMs);
        if (seen) *seen = last;
        return shown;
    }
    static bool PanelShows(TPresentation &source, const QColor &colour, QColor *seen = nullptr) {
        return Shows([&] { return PanelColour(source); }, colour, seen);
    }
    static QPoint PanelCentre(TPresentation &source) {
        // Global point at the panel's horizontal middle and y = 400, where the XTest pointer goes
        // for wheel notches and clicks.
        return source.PanelWidget()->mapToGlobal(QPoint(source.PanelWidget()->width() / 2, 400));
    }

    // Slides are counted from 1, the deck from 0.
    QColor Slide(int n) const { return m_deck[size_t(n - 1)].background; }
    // cleanup looks for leftover processes whose command lines mention this path.
    QString ShowProfile() const { return m_profile + QStringLiteral("-show"); }
    int Last() const { return int(m_deck.size()); }

private slots:
    void initTestCase() {
        RegisterOutsideFilters();
        // The work folder is made up front, since every factory call uses it as workRoot.
        QDir().mkpath(m_dir.filePath(QStringLiteral("work")));
        m_profile = m_dir.filePath(QStringLiteral("profile"));
        const QString flat = m_dir.filePath(QStringLiteral("lesson.fodp"));
        WriteFlatOdp(flat, m_deck);
        // The deck is written as flat ODP and converted to PPTX with the same profile, giving the
        // file every test imports.
        m_lesson = ConvertDeck(flat, QStringLiteral("pptx"), m_dir.filePath(QStringLiteral("teacher")), m_profile);
    }

    void init() { m_messages.Clear(); }
    // After each test, waits until no process mentions the show profile, so a show left running
    // fails the test that left it.
    void cleanup() { QTRY_COMPARE(ProcessesMentioning(ShowProfile()), 0); }

    void theShowPlaysInThePanelAndIsPagedEveryWay() {
        TTeacherInput teacher;
        QVERIFY(teacher.Ready());
        // Hashed now so the end can check that showing the lesson left the file unchanged.
        const QByteArray lessonHash = Hash(m_lesson);
        // Before the source: its capture thread writes here until the source is gone.
        QMutex lock;
        QImage latest;
        TFakeHost host;
        host.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        auto source = MakeSource(host);
        QVERIFY(source->SlideShowAvailable());
        // The mode is chosen before any import, so the import itself starts the show.
        source->InitPlayType(TPresentation::kSlideShowMode);
        QCOMPARE(source->PlayType(), TPresentation::kSlideShowMode);

        QVERIFY(source->StartCapture());
        // Runs on the capture thread; the QImage only wraps the sample's bytes (800 × 4 = 3200 per
        // row), and mirrored makes the copy that outlives the callback, taken under the lock.
        source->SetOnSample([&](TSampleGrabberEx *, IMediaSample *sample, double) {
            BYTE *data = nullptr;
            sample->GetPointer(&data);
            QMutexLocker guard(&lock);
            latest = QImage(data, 800, 600, 800 * 4, QImage::Format_RGB32).mirrored();  // bottom-up rows
        });
        // Gives an invalid colour until the first frame arrives, so Shows keeps waiting.
        auto captured = [&] {
            QMutexLocker guard(&lock);
            return latest.isNull() ? QColor() : latest.pixelColor(kSlideSpot);
        };

        QVERIFY(Import(*source, m_lesson));
        TFramePPT *frame = source->FramePPT();
        QVERIFY(frame->Opened());
        QVERIFY(frame->ShowEmbedded());
        QVERIFY(m_messages.texts.isEmpty());
        QColor seen;
        // On failure, the message also gives the show window's X map state, which tells an
        // unmapped show from one showing the wrong slide.
        QVERIFY2(PanelShows(*source, Slide(1), &seen),
                 qPrintable(Seen(seen) +
                            QStringLiteral(", the show's map state %1").arg(teacher.MapState(frame->ShowWindow()))));
        QVERIFY(Shows(captured, Slide(1)));
        TFrameSlideList *list = source->SlideList();
        QCOMPARE(list->SlideCount(), Last());
        QCOMPARE(list->CurSlide(), 1);

        // Each step: how the teacher pages, and the slide the show and the list are on after it.
        struct TStep {
            QString how;
            std::function<void()> page;
            int slide;
        };
        // Steps run in order, each starting from the slide the one before left; because the show
        // loops, Next on Last() gives 1 and Left on 1 gives Last().
        const std::vector<TStep> steps{
            {"show's own key Next",
             [&] {
            // FocusSlideShow gives the show window the keyboard focus, so the XTest keys of this
            // step and the next key steps reach it.
            source->FocusSlideShow();
            teacher.Key(XK_Next);
             },
             2},
            {"show's own key End", [&] { teacher.Key(XK_End); }, Last()},
            {"show's own key Next on the last slide", [&] { teacher.Key(XK_Next); }, 1},
            {"wheel down over the show", [&] { teacher.Button(5, PanelCentre(*source)); }, 2},
            {"click on the show", [&] { teacher.Button(1, PanelCentre(*source)); }, 3},
            {"wheel up over the show", [&] { teacher.Button(4, PanelCentre(*source)); }, 2},
            {"window key End", [&] { source->HandlePageKey(Qt::Key_End); }, Last()},
            {"window key Right on the last slide", [&] { source->HandlePageKey(Qt::Key_Right); }, 1},
            {"window key Left on the first slide", [&] { source->HandlePageKey(Qt::Key_Left); }, Last()},
            {"window key Home", [&] { source->HandlePageKey(Qt::Key_Home); }, 1},
            {"window key Page Down", [&] { source->HandlePageKey(Qt::Key_PageDown); }, 2},
            {"thumbnail 4", [&] { QTest::mouseClick(list->FindSlideItem(4), Qt::LeftButton); }, 4},
            };
        for (const TStep &step : steps) {
            step.page();
            QVERIFY2(PanelShows(*source, Slide(step.slide), &seen), qPrintable(step.how + Seen(seen)));
            // The list follows the show later, hence the polled wait, while GetCurPage must
            // already agree once the panel shows the slide.
            QTRY_VERIFY2_WITH_TIMEOUT(list->CurSlide() == step.slide, qPrintable(step.how), kPaintMs);
            QCOMPARE(source->GetCurPage(), step.slide);
        }
        // The captured frames show the last step's slide 4 too.
        QVERIFY(Shows(captured, Slide(4)));

        // When STUDIOCAST_SCREENSHOTS names a folder, a screenshot of the whole window is saved
        // there.
        const QString shots = qEnvironmentVariable("STUDIOCAST_SCREENSHOTS");
        if (!shots.isEmpty()) {
            QWidget *top = &host.window;
            top->screen()->grabWindow(top->winId()).save(shots + QStringLiteral("/presentation-show-window.png"));
        }
        // The callback is removed before closing, so the capture thread stops writing to latest.
        source->SetOnSample(nullptr);
        source->ClosePPT();
        // Checked at once, not polled: by the time ClosePPT returns, the show's LibreOffice has
        // gone.
        QCOMPARE(ProcessesMentioning(ShowProfile()), 0);
        QCOMPARE(Hash(m_lesson), lessonHash);
        QCOMPARE(host.busy, 0);
    }

    void switchingThePlayTypeWithALessonOpen() {
        TFakeHost host;
        host.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        auto source = MakeSource(host);
        source->InitPlayType(TPresentation::kPictureMode);
        QVERIFY(Import(*source, m_lesson));
        TFramePPT *frame = source->FramePPT();
        QVERIFY(!frame->ShowEmbedded());
        // Page 3 is chosen so the check below shows the show starting over at slide 1 instead of
        // keeping the page.
        frame->GotoPage(3);

        source->SetPlayType(TPresentation::kSlideShowMode);
        QCOMPARE(source->PlayType(), TPresentation::kSlideShowMode);
        // The mode reports the show at once, while the embedding comes only once LibreOffice has
        // started, hence the long polled wait.
        QTRY_VERIFY_WITH_TIMEOUT(frame->ShowEmbedded(), kLimitMs);
        QVERIFY(PanelShows(*source, Slide(1)));
        QTRY_COMPARE(host.busy, 0);

        // LibreOffice quits while the window goes on.
        source->SetPlayType(TPresentation::kPictureMode);
        QVERIFY(!frame->ShowEmbedded());
        // Picture mode resumes at page 1.
        QCOMPARE(frame->GetCurPage(), 1);
        QVERIFY(PanelShows(*source, Slide(1)));
        source->HandlePageKey(Qt::Key_Left);
        // Left on page 1 wraps to the last page in picture mode too.
        QCOMPARE(frame->GetCurPage(), Last());
        // LibreOffice quits after picture mode is already usable, hence the polled wait.
        QTRY_COMPARE_WITH_TIMEOUT(ProcessesMentioning(ShowProfile()), 0, kPaintMs);

        // Back at once: the new show waits for the one before to have quit.
        source->SetPlayType(TPresentation::kSlideShowMode);
        source->SetPlayType(TPresentation::kPictureMode);
        source->SetPlayType(TPresentation::kSlideShowMode);
        QTRY_VERIFY_WITH_TIMEOUT(frame->ShowEmbedded(), kLimitMs);
        QVERIFY(PanelShows(*source, Slide(1)));
        QTRY_COMPARE(host.busy, 0);
        QVERIFY(m_messages.texts.isEmpty());
    }

    void aShowThatEndsLeavesTheLessonInPictures() {
        TFakeHost host;
        host.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        auto source = MakeSource(host);
        source->InitPlayType(TPresentation::kSlideShowMode);
        QVERIFY(Import(*source, m_lesson));
        // dynamic_cast gives null unless the show is an Impress show, whose LibreOffice process id
        // is needed below.
        auto *show = dynamic_cast<office::TImpressShow *>(source->SlideShow());
        QVERIFY(show);
        ::kill(pid_t(show->OfficePid()), SIGKILL);

        // SIGKILL ends LibreOffice without an orderly close; the source must notice and fall back
        // to picture mode within kPaintMs.
        QTRY_COMPARE_WITH_TIMEOUT(source->PlayType(), TPresentation::kPictureMode, kPaintMs);
        TFramePPT *frame = source->FramePPT();
        QVERIFY(!frame->ShowEmbedded());
        QVERIFY(frame->Opened());
        // The lesson stays open at page 1 and still pages.
        QCOMPARE(frame->GetCurPage(), 1);
        QVERIFY(PanelShows(*source, Slide(1)));
        source->HandlePageKey(Qt::Key_Right);
        QCOMPARE(frame->GetCurPage(), 2);
        QTRY_COMPARE(ProcessesMentioning(ShowProfile()), 0);
    }

    void aShowThatCannotStartFailsTheImport() {
        TFakeHost host;
        host.window.show();
        // With a 300-millisecond start limit, the show does not start in time and the import
        // fails.
        auto source = MakeSource(host, 300);
        source->InitPlayType(TPresentation::kSlideShowMode);
        QVERIFY(!Import(*source, m_lesson));
        // The same two messages, in the same order, that a corrupt file's import gives.
        QCOMPARE(m_messages.texts, QStringList({QStringLiteral("打开ppt错误, ppt文件损坏！"),
                                                QStringLiteral("无法打开ppt, Office PowerPoint不存在或版本不兼容！")}));
        QVERIFY(!source->FramePPT()->Opened());
        QVERIFY(!source->FramePPT()->ShowEmbedded());
        // The import button is visible again and the list is empty, so another file can be tried.
        QVERIFY(!source->FramePPT()->ImportButton()->isHidden());
        QCOMPARE(source->SlideList()->SlideCount(), 0);
        QTRY_COMPARE(host.busy, 0);
    }
};

// The private X server is built before QApplication and so outlives it, since locals are destroyed
// in reverse order.
int main(int argc, char **argv) {
    sc::test::XvfbServer display;
    // Set before QApplication exists, because the XTest input, focus and map-state queries and
    // grabWindow here need the xcb platform on a real X server.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestPresentationShow test;
    // qExec runs every private slot in order, with init and cleanup around each.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_presentation_show.moc"
