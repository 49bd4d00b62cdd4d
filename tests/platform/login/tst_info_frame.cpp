// The user info panel and the avatar download against platform-stub on loopback.

#include "PlatformStubProcess.h"
#include "app/DoSomethingThread.h"
#include "platform/login/AvatarDownload.h"
#include "platform/login/InfoFrame.h"
#include "platform/login/Teacher.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Upper bound for each wait on the loopback stub; the spy and QTRY waits return as soon as their
// condition holds, so this only matters when something hangs.
constexpr int WaitMs = 30000;

// Counts the requests the stub recorded for one path, so a case can prove that a file was fetched
// exactly once; an entry without a "path" never matches.
int RequestsTo(const PlatformStubProcess &stub, const std::string &path) {
    int count = 0;
    for (const auto &entry : stub.Requests()) count += entry.value("path", "") == path;
    return count;
}
}  // namespace

class tst_InfoFrame : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void panelTextsAndPlace();
    void platformTextsAreShownPlain();
    void avatarIsDownloadedOnceAndShownRound();
    void onlyPicturesAreShown_data();
    void onlyPicturesAreShown();
    void failedDownloadLeavesNoFile_data();
    void failedDownloadLeavesNoFile();
    void stalledOrStoppedDownloadEnds();

private:
    // Made anew in init, so each case downloads into an empty folder and no file is left for the
    // next case to find.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<PlatformStubProcess> m_stub;
    // Rebuilt in init, so the markup names set by platformTextsAreShownPlain do not reach later
    // cases.
    TTeacher m_teacher;
};

void tst_InfoFrame::init() {
    m_folder = std::make_unique<QTemporaryDir>();
    m_teacher = TTeacher{};
    m_teacher.DisplayName = QStringLiteral("演示老师");
    m_teacher.UserId = QStringLiteral("demo");
    // The trailing slash matters: the cases build file paths as LocalFolder + "demo.png".
    m_teacher.LocalFolder = m_folder->path() + QStringLiteral("/res/");
    QDir().mkpath(m_teacher.LocalFolder);
}

void tst_InfoFrame::cleanup() {
    // The download jobs are stopped while the stub and the folder they use still exist, and only
    // then are those removed; the 20 s bound keeps a stuck job from hanging the run.
    QVERIFY(TDoSomethingThread::StopAllAndWait(std::chrono::seconds(20)));
    m_stub.reset();
    m_folder.reset();
}

void tst_InfoFrame::panelTextsAndPlace() {
    QWidget mainWindow;
    mainWindow.resize(1400, 800);
    TInfoFrame panel(m_teacher, &mainWindow);
    QCOMPARE(panel.geometry(), QRect(1106, 20, 212, 242));
    // The panel is built hidden, so the caller decides when it appears.
    QVERIFY(panel.isHidden());
    QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("lbUserName"))->text(), QStringLiteral("演示老师"));
    QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("lbAccount"))->text(), QStringLiteral("demo"));
    QVERIFY(panel.findChild<QLabel *>(QStringLiteral("lbSchool"))->text().isEmpty());
    QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("lbVer"))->text(),
             QStringLiteral("当前版本 v" STUDIOCAST_VERSION));
    // With an empty version only the prefix is left, so the label is the prefix followed by
    // whatever version is passed in.
    QCOMPARE(TInfoFrame::VersionText(QString()), QStringLiteral("当前版本 v"));
    QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("imgHead"))->geometry(), QRect(75, 34, 62, 62));
    // The mask cuts the top-left corner but keeps the top edge at its middle, 212 / 2 = 106.
    QVERIFY(!panel.mask().contains(QPoint(0, 0)) && panel.mask().contains(QPoint(106, 0)));

    // The camera picture shows while the mouse is over the avatar.
    mainWindow.show();
    // Both windows are shown because isVisible on the camera label is true only when all its
    // ancestors are visible.
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    auto *camera = panel.findChild<QLabel *>(QStringLiteral("imgCamera"));
    auto *area = panel.findChild<QWidget *>(QStringLiteral("lbCheckMouse"));
    // Enter and Leave are sent straight to the hover area, so the check does not depend on where
    // the cursor is.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QCoreApplication::sendEvent(area, &enter);
    QVERIFY(camera->isVisible());
    QCoreApplication::sendEvent(area, &leave);
    QVERIFY(!camera->isVisible());
    QSignalSpy clicked(&panel, &TInfoFrame::AvatarClicked);
    QTest::mouseClick(area, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

// A name or account with markup is shown as it is written: as rich text it would format, and
// an <img> in it would be read as a picture (from any file it names).
void tst_InfoFrame::platformTextsAreShownPlain() {
    m_teacher.DisplayName = QStringLiteral("<b>演示</b>老师");
    m_teacher.UserId = QStringLiteral("<i>demo</i>");
    TInfoFrame panel(m_teacher);
    for (const char *name : {"lbUserName", "lbAccount"}) {
        const auto *label = panel.findChild<QLabel *>(QLatin1String(name));
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("lbUserName"))->text(), QStringLiteral("<b>演示</b>老师"));
    QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("lbAccount"))->text(), QStringLiteral("<i>demo</i>"));
}

void tst_InfoFrame::avatarIsDownloadedOnceAndShownRound() {
    m_stub = std::make_unique<PlatformStubProcess>();
    m_teacher.PhotoUrl = QString::fromStdString(m_stub->BaseUrl() + "/photo/demo.png");
    TInfoFrame panel(m_teacher);
    QSignalSpy shown(&panel, &TInfoFrame::AvatarShown);
    panel.RefreshAvatar();
    // The first refresh has to download, so AvatarShown comes only after the file is written; its
    // argument is the local path, named after the last segment of the URL.
    QVERIFY(shown.wait(WaitMs));
    QCOMPARE(shown.at(0).at(0).toString(), m_teacher.LocalFolder + QStringLiteral("demo.png"));
    QVERIFY(QFile::exists(m_teacher.LocalFolder + QStringLiteral("demo.png")));
    const QImage head = panel.findChild<QLabel *>(QStringLiteral("imgHead"))->pixmap().toImage();
    // The picture is scaled to the 62 x 62 size of the avatar label checked in panelTextsAndPlace.
    QCOMPARE(head.size(), QSize(62, 62));
    // Round: the corners are the panel's white, the middle is the picture.
    QCOMPARE(head.pixelColor(0, 0), QColor(Qt::white));
    const QImage original(m_teacher.LocalFolder + QStringLiteral("demo.png"));
    QVERIFY(!original.isNull());
    // The file is there now: a refresh shows it again without fetching it.
    panel.ReloadPicture();
    QVERIFY(shown.wait(WaitMs));
    QCOMPARE(RequestsTo(*m_stub, "/photo/demo.png"), 1);
}

// Each row gives a file name and the format its content is written in; shown says whether the
// panel must display it. The rows accept upper-case extensions, refuse a gif even though it holds
// PNG data, and refuse a .png whose content is JPEG.
void tst_InfoFrame::onlyPicturesAreShown_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("shown");
    QTest::newRow("png") << QStringLiteral("a.png") << QByteArray("PNG") << true;
    QTest::newRow("jpg") << QStringLiteral("b.jpg") << QByteArray("JPG") << true;
    QTest::newRow("bmp") << QStringLiteral("c.bmp") << QByteArray("BMP") << true;
    QTest::newRow("gif is fetched but not shown") << QStringLiteral("d.gif") << QByteArray("PNG") << false;
    QTest::newRow("upper-case extension") << QStringLiteral("e.PNG") << QByteArray("PNG") << true;
    QTest::newRow("upper-case jpeg") << QStringLiteral("g.JPG") << QByteArray("JPG") << true;
    QTest::newRow("png that is a jpeg") << QStringLiteral("f.png") << QByteArray("JPG") << false;
}

void tst_InfoFrame::onlyPicturesAreShown() {
    QFETCH(QString, name);
    QFETCH(QByteArray, format);
    QFETCH(bool, shown);
    m_stub = std::make_unique<PlatformStubProcess>();
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(
        picture.save(QString::fromStdString(m_stub->Folder()) + QStringLiteral("/photo/") + name, format.constData()));
    m_teacher.PhotoUrl = QString::fromStdString(m_stub->BaseUrl() + "/photo/") + name;
    TInfoFrame panel(m_teacher);
    QSignalSpy shownSpy(&panel, &TInfoFrame::AvatarShown);
    panel.RefreshAvatar();
    // The case waits for the job count rather than the signal, because rows with shown false never
    // emit; processEvents then lets any pending AvatarShown reach the spy before it is counted.
    QTRY_COMPARE_WITH_TIMEOUT(TDoSomethingThread::RunningJobs(), 0, WaitMs);
    QCoreApplication::processEvents();
    // The file is downloaded in every row; only showing it depends on its name and content.
    QVERIFY(QFile::exists(m_teacher.LocalFolder + name));
    QCOMPARE(shownSpy.count(), shown ? 1 : 0);
}

void tst_InfoFrame::failedDownloadLeavesNoFile_data() {
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QString>("photo");
    // The stub has no none.png, so this row fails on a missing file rather than on a switch.
    QTest::newRow("not found") << QStringList() << QStringLiteral("/photo/none.png");
    QTest::newRow("server error") << QStringList{QStringLiteral("--reply-status"),
                                                 QStringLiteral("/photo/demo.png=500")}
                                  << QStringLiteral("/photo/demo.png");
    QTest::newRow("connection cut") << QStringList{QStringLiteral("--drop-first"), QStringLiteral("/photo/demo.png=3")}
                                    << QStringLiteral("/photo/demo.png");
}

void tst_InfoFrame::failedDownloadLeavesNoFile() {
    QFETCH(QStringList, switches);
    QFETCH(QString, photo);
    std::vector<std::string> arguments;
    for (const QString &text : switches) arguments.push_back(text.toStdString());
    m_stub = std::make_unique<PlatformStubProcess>(arguments);
    const QString target = m_teacher.LocalFolder + QFileInfo(photo).fileName();
    // The empty braces pass a stop token on which no stop is ever requested, so only the server's
    // answer decides the result.
    QVERIFY(!DownloadFile(QString::fromStdString(m_stub->BaseUrl()) + photo, target, {}));
    QVERIFY(!QFile::exists(target));
    // Hidden files are listed too, so a partial or temporary file left beside the target fails the
    // case even if its name starts with a dot.
    QCOMPARE(QDir(m_teacher.LocalFolder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void tst_InfoFrame::stalledOrStoppedDownloadEnds() {
    // The stub holds its reply to demo.png for 20000 ms, far beyond the 1500 ms timeout given
    // below, so that download has to give up on its own.
    m_stub = std::make_unique<PlatformStubProcess>(
        std::vector<std::string>{"--slow", "/photo/demo.png", "--slow-ms", "20000"});
    const QString address = QString::fromStdString(m_stub->BaseUrl() + "/photo/demo.png");
    const QString target = m_teacher.LocalFolder + QStringLiteral("demo.png");
    QVERIFY(!DownloadFile(address, target, {}, std::chrono::milliseconds(1500)));
    QVERIFY(!QFile::exists(target));
    // The stop is requested before the call, so this download has to end without a result even
    // though it passes no timeout of its own.
    std::stop_source stop;
    stop.request_stop();
    QVERIFY(!DownloadFile(address, target, stop.get_token()));
    QVERIFY(!QFile::exists(target));
}

QTEST_MAIN(tst_InfoFrame)
#include "tst_info_frame.moc"
