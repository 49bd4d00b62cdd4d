// LibreOffice's looping slide show on a private X server, against the real LibreOffice: the
// show window appears with the slide's colour, is paged by number, works on a private copy,
// and a LibreOffice that hangs, crashes or starts too slowly is ended and reported, leaving
// no process behind.
#include "compat/office/ImpressShow.h"
#include "compat/office/Office.h"
#include "tests/support/PresentationDecks.h"
#include "tests/support/XvfbServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

namespace {

// Three minutes. It is the wait for a show's window or its first failure, and the default start
// limit that Application() hands to the office.
constexpr int kShowLimitMs = 180000;
constexpr int kPaintMs = 120000;  // a loaded machine repaints slowly; nothing is timed by it

// SHA-1 of the whole file, used only to compare the teacher's deck before and after a show. A file
// that cannot be opened gives an empty array.
QByteArray Hash(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

// Compares each of red, green and blue on its own; alpha is ignored. With the default 10,
// (200,100,50) is near (208,95,60) because no channel differs by more than 10.
bool Near(const QColor &a, const QColor &b, int tolerance = 10) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour in the middle of an X11 window, read from the screen.
QColor CentreOf(quintptr window) {
    // Grabs the X window by its id through the primary screen, which in this binary is the private
    // X server's.
    const QImage picture = QGuiApplication::primaryScreen()->grabWindow(WId(window)).toImage();
    // Samples half-way across and three-quarters down. A failed grab gives a default QColor rather
    // than reading from a null image.
    return picture.isNull() ? QColor() : picture.pixelColor(picture.width() / 2, picture.height() * 3 / 4);
}

// What a show tells its handlers.
struct TShowEvents {
    // Stays 0 until the show reports its window. The tests treat a nonzero value as the show
    // having appeared.
    quintptr window = 0;
    // Holds the message of the latest error call.
    std::optional<QString> failure;
    // Counts every error call, so a test can check that one failure was reported exactly once.
    int failures = 0;

    // Both lambdas capture this, so the TShowEvents must outlive any show given these handlers.
    // The first lambda takes the window id, the second the error text.
    office::ISlideShow::THandlers Handlers() {
        return {[this](quintptr w) { window = w; },
                [this](const QString &error) {
            failure = error;
            ++failures;
                }};
    }
};

}  // namespace

// QtTest runs initTestCase once, then each private slot in turn, with cleanup after every slot.
class TestImpressShow : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // m_deck is the converted pptx in the "teacher" folder; m_profile is the LibreOffice profile
    // used for the conversion and by every application.
    QString m_deck, m_profile;
    // Entry i holds the expected look of slide i+1, so slide numbers index it as n - 1.
    std::vector<TDeckSlide> m_slides = StandardDeck();

    // Builds a fresh application on every call. startLimitMs and answerLimitMs become the show's
    // start and answer limits, and work copies go under the "work" folder.
    std::unique_ptr<office::IPresentationApplication> Application(int startLimitMs = kShowLimitMs,
                                                                  int answerLimitMs = 5000) {
        office::TOfficeOptions options;
        options.profileDir = m_profile;
        options.workRoot = m_dir.filePath(QStringLiteral("work"));
        options.showStartLimitMs = startLimitMs;
        options.showAnswerLimitMs = answerLimitMs;
        return office::CreateApplication(office::TOfficeKind::Impress, options);
    }

    // The show runs under this derived profile path, so counting processes that mention it finds
    // any LibreOffice a show left running.
    QString ShowProfile() const { return m_profile + QStringLiteral("-show"); }

private slots:
    void initTestCase() {
        QDir().mkpath(m_dir.filePath(QStringLiteral("work")));
        m_profile = m_dir.filePath(QStringLiteral("profile"));
        const QString flat = m_dir.filePath(QStringLiteral("lesson.fodp"));
        WriteFlatOdp(flat, m_slides);
        m_deck = ConvertDeck(flat, QStringLiteral("pptx"), m_dir.filePath(QStringLiteral("teacher")), m_profile);
        // Fails the whole case with the application's own reason when no show can run here,
        // instead of letting each test time out.
        QVERIFY2(Application()->CanRunShow(), qPrintable(Application()->ShowUnavailableReason()));
    }

    // Polls until no process mentions the show profile, so any test that leaves a LibreOffice
    // behind fails here.
    void cleanup() { QTRY_COMPARE(ProcessesMentioning(ShowProfile()), 0); }

    void theShowAppearsAndIsPagedByNumberOnAPrivateCopy() {
        const QFileInfo before(m_deck);
        const QByteArray hash = Hash(m_deck);
        // Hidden files are listed too, so a lock file left beside the deck would change this list.
        const QStringList besideBefore = QDir(before.absolutePath()).entryList(QDir::Files | QDir::Hidden);

        TShowEvents events;
        auto show = Application()->RunLoopingShow(m_deck, events.Handlers());
        // Waits on either event, so a start failure ends the wait early instead of taking the full
        // three minutes.
        QTRY_VERIFY_WITH_TIMEOUT(events.window || events.failure, kShowLimitMs);
        QVERIFY2(!events.failure, qPrintable(events.failure.value_or(QString())));
        QCOMPARE(show->SlideCount(), int(m_slides.size()));
        // The position is checked at once, but the paint is polled, since repainting lags the
        // slide change.
        QTRY_VERIFY_WITH_TIMEOUT(Near(CentreOf(events.window), m_slides[0].background), kPaintMs);
        QCOMPARE(show->CurrentShowPosition(), 1);

        // LibreOffice was given the copy in the work folder, never the teacher's file.
        QCOMPARE(ProcessesMentioning(m_deck), 0);
        // The office must be running on a copy whose path lies in the work folder under this
        // prefix.
        QVERIFY(ProcessesMentioning(m_dir.filePath(QStringLiteral("work/studiocast-lesson-"))) >= 1);

        // The numbers jump forward and back. Each jump must move the reported position at once and
        // change the painted colour to that slide's background.
        for (int n : {2, 5, 3, 1}) {
            show->GotoSlide(n);
            QCOMPARE(show->CurrentShowPosition(), n);
            QTRY_VERIFY_WITH_TIMEOUT(Near(CentreOf(events.window), m_slides[size_t(n - 1)].background), kPaintMs);
        }
        // The loop above ended on slide 1. Calls with 0, -1 and one past the last slide return
        // without throwing, and the position remains 1.
        for (int outside : {0, -1, int(m_slides.size()) + 1}) {
            show->GotoSlide(outside);
            QCOMPARE(show->CurrentShowPosition(), 1);
        }

        show->Close();
        // A second Close must be harmless and must not report an error.
        show->Close();
        QVERIFY(!events.failure);
        QCOMPARE(Hash(m_deck), hash);
        QCOMPARE(QFileInfo(m_deck).lastModified(), before.lastModified());
        QCOMPARE(QDir(before.absolutePath()).entryList(QDir::Files | QDir::Hidden), besideBefore);
        // Closing removes the work copy.
        QVERIFY(
            QDir(m_dir.filePath(QStringLiteral("work"))).entryList({QStringLiteral("studiocast-lesson-*")}).isEmpty());
        // A closed show raises on queries instead of answering.
        QVERIFY_THROWS_EXCEPTION(office::EOfficeError, show->CurrentShowPosition());
    }

    void aShowClosedInTheBackgroundQuitsAndTheNextOneWaitsForIt() {
        auto application = Application();
        TShowEvents first;
        auto show = application->RunLoopingShow(m_deck, first.Handlers());
        QTRY_VERIFY_WITH_TIMEOUT(first.window || first.failure, kShowLimitMs);
        QVERIFY2(!first.failure, qPrintable(first.failure.value_or(QString())));
        // Reads the process id before the show object is destroyed. The reference dynamic_cast
        // throws std::bad_cast if the show is of another type.
        const qint64 office = dynamic_cast<office::TImpressShow &>(*show).OfficePid();
        show->CloseInBackground();
        // The work copy must be gone as soon as the show object is released, even though the close
        // runs in the background.
        show.reset();
        QVERIFY(
            QDir(m_dir.filePath(QStringLiteral("work"))).entryList({QStringLiteral("studiocast-lesson-*")}).isEmpty());

        TShowEvents second;
        auto next = application->RunLoopingShow(m_deck, second.Handlers());
        QTRY_VERIFY_WITH_TIMEOUT(second.window || second.failure, kShowLimitMs);
        QVERIFY2(!second.failure, qPrintable(second.failure.value_or(QString())));
        // kill with signal 0 only checks the process; a nonzero result means the first office no
        // longer exists once the second show's window is up.
        QVERIFY(::kill(pid_t(office), 0) != 0);  // the first quit before the second started
        QVERIFY(!first.failure);
        next->GotoSlide(3);
        QTRY_VERIFY_WITH_TIMEOUT(Near(CentreOf(second.window), m_slides[2].background), kPaintMs);
        next->Close();
    }

    void aHungOfficeIsEndedWithinTheAnswerLimit() {
        TShowEvents events;
        // An answer limit of 2000 ms instead of the default 5000.
        auto show = Application(kShowLimitMs, 2000)->RunLoopingShow(m_deck, events.Handlers());
        QTRY_VERIFY_WITH_TIMEOUT(events.window || events.failure, kShowLimitMs);
        QVERIFY2(!events.failure, qPrintable(events.failure.value_or(QString())));
        // SIGSTOP, sent below, freezes the office without ending it, so the process stays alive
        // but cannot answer.
        const qint64 office = dynamic_cast<office::TImpressShow &>(*show).OfficePid();
        QVERIFY(office > 0);
        ::kill(pid_t(office), SIGSTOP);
        try {
            show->GotoSlide(2);
            QFAIL("a hung LibreOffice answered");
        } catch (const office::EOfficeError &error) {
            QVERIFY2(error.Message().contains(QStringLiteral("did not answer within 2000 ms")),
                     qPrintable(error.Message()));
        }
        // The hang must reach the error handler exactly once, besides the exception thrown to the
        // caller.
        QTRY_COMPARE(events.failures, 1);
        // Checked without polling: once the hung office has been reported, no process under the
        // show profile may remain.
        QCOMPARE(ProcessesMentioning(ShowProfile()), 0);
    }

    void aCrashedOfficeIsReported() {
        TShowEvents events;
        auto show = Application()->RunLoopingShow(m_deck, events.Handlers());
        QTRY_VERIFY_WITH_TIMEOUT(events.window || events.failure, kShowLimitMs);
        QVERIFY2(!events.failure, qPrintable(events.failure.value_or(QString())));
        ::kill(pid_t(dynamic_cast<office::TImpressShow &>(*show).OfficePid()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(events.failure, kPaintMs);
        QVERIFY2(events.failure->contains(QStringLiteral("LibreOffice")), qPrintable(*events.failure));
        QCOMPARE(events.failures, 1);
        QVERIFY_THROWS_EXCEPTION(office::EOfficeError, show->CurrentShowPosition());
        QTRY_COMPARE(ProcessesMentioning(ShowProfile()), 0);
    }

    void aShowThatDoesNotComeInTimeIsEnded() {
        TShowEvents events;
        // A 300 ms start limit, which LibreOffice does not meet here, so the show must be ended
        // before its window appears.
        auto show = Application(300)->RunLoopingShow(m_deck, events.Handlers());
        QTRY_VERIFY_WITH_TIMEOUT(events.failure, kPaintMs);
        QVERIFY2(events.failure->contains(QStringLiteral("within 300 ms")), qPrintable(*events.failure));
        QCOMPARE(events.window, quintptr(0));
        QCOMPARE(ProcessesMentioning(ShowProfile()), 0);
    }

    // Three rows: text under a presentation extension, an unknown extension, and an empty name
    // that means no file is written.
    void noShowOfAFileThatIsNoPresentation_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text named .pptx") << "notes.pptx" << QByteArray("just some text");
        QTest::newRow("unknown type") << "lesson.txt" << QByteArray("PK\x03\x04", 4);
        QTest::newRow("missing") << "" << QByteArray();
    }
    void noShowOfAFileThatIsNoPresentation() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        // Used only by the "missing" row, which never creates it.
        QString path = m_dir.filePath(QStringLiteral("none.pptx"));
        if (!name.isEmpty()) {
            path = m_dir.filePath(name);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        TShowEvents events;
        // RunLoopingShow itself must throw for these files, with no handler call needed.
        QVERIFY_THROWS_EXCEPTION(office::EOfficeError, Application()->RunLoopingShow(path, events.Handlers()));
    }
};

int main(int argc, char **argv) {
    // The server object lives for the whole run. The platform is set to xcb before QGuiApplication
    // is built, because the application picks its platform plugin at construction.
    sc::test::XvfbServer display;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestImpressShow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_impress_show.moc"
