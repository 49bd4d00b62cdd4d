/*
 * Drives the sign-in window end to end on the offscreen platform. Each case starts platform-stub
 * with its own switches, points the data module's BaseUrl at it, builds the program's windows,
 * types into the form and waits on the worker. init gives every case a fresh application folder
 * and data module, and snapshots the shared teacher. cleanup destroys the windows, requires that
 * no job is still running, then drops the data module and stub, and fails on any message box
 * caught along the way. Results are read from the teacher, the hint label, Setting.ini, the
 * program log and the stub's record of requests.
 */
#include "studiocast/ApplicationWindows.h"
#include "app/DataModule.h"
#include "app/DoSomethingThread.h"
#include "app/Log.h"
#include "platform/login/MxLoginForm.h"
#include "platform/login/Teacher.h"
#include "studiocast/MainFrm.h"
#include "platform/login/InfoFrame.h"

#include "PlatformStubProcess.h"
#include "tests/support/CaughtMessageBoxes.h"
#include "tests/support/LoopbackAddresses.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTest>

#include <memory>

namespace {

// The sign-in request path: SignInRequests counts hits on it, and the slow and failure switches of
// the stub target it.
constexpr char SignInPath[] = "/j_spring_security_check";
// Bound for waits on the worker: far above what a sign-in against loopback takes.
constexpr int WorkerWaitMs = 30000;

QString Q(const std::string &text) { return QString::fromStdString(text); }

int SignInRequests(const PlatformStubProcess &stub) {
    int count = 0;
    for (const auto &entry : stub.Requests()) count += entry.value("path", "") == SignInPath;
    return count;
}

// Finds a program window by object name among the top-level widgets; qobject_cast gives nullptr
// when the name belongs to a widget of another type, which StartProgram then fails on.
template <typename Window>
Window *TopLevel(const char *name) {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(name)) return qobject_cast<Window *>(widget);
    }
    return nullptr;
}

}  // namespace

// The sign-in window as the program creates it, on the offscreen platform, against
// platform-stub on loopback.
class tst_mx_login_form : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void signInShowsTheMainWindow();
    void enterInThePasswordSignsIn();
    void failureShowsTheHint_data();
    void failureShowsTheHint();
    void emptyUserNameSendsNothing();
    void savedAccountIsFilledIn();
    void closingDuringSignInEndsCleanly();
    void destroyedWindowGetsNoResult();

private:
    void StartProgram(std::vector<std::string> stubArguments = {});
    void Type(const QString &user, const QString &password);
    QString Hint() const;

    // Made anew in init; the data module's application path, Setting.ini and the teacher's res/
    // folder all lie under it.
    std::unique_ptr<QTemporaryDir> m_appFolder;
    // Collects the texts of message boxes the program would show; cleanup fails the case if any
    // were caught.
    sc::test::CaughtMessageBoxes m_boxes;
    std::unique_ptr<TRDM> m_dataModule;
    std::unique_ptr<PlatformStubProcess> m_stub;
    TMxLoginForm *m_login = nullptr;
    TMainFrm *m_mainFrm = nullptr;
    // Not reset by init: the program signs in into this teacher, so values from earlier cases
    // stay, which is why m_teacherBefore is kept.
    TTeacher m_teacher;
    TTeacher m_teacherBefore;
};

void tst_mx_login_form::init() {
    m_boxes.Clear();
    m_appFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_appFolder->isValid());
    m_dataModule = std::make_unique<TRDM>(m_appFolder->path() + QLatin1Char('/'), m_appFolder->path());
    QVERIFY(m_dataModule->Started);
    // The program's windows sign in into the program's teacher, which earlier cases may have
    // filled: a case that expects no result compares with what it held before.
    m_teacherBefore = m_teacher;
}

void tst_mx_login_form::cleanup() {
    // The windows go first, since they were built on the data module and the teacher; then no
    // worker may still run, and only then are the data module and stub dropped. The message-box
    // check comes last so that it also sees boxes shown while the windows closed.
    DestroyApplicationWindows();
    QCOMPARE(TDoSomethingThread::RunningJobs(), 0);
    m_dataModule.reset();
    m_stub.reset();
    QVERIFY2(m_boxes.texts.isEmpty(), qPrintable(m_boxes.texts.join(u'\n')));
}

void tst_mx_login_form::StartProgram(std::vector<std::string> stubArguments) {
    m_stub = std::make_unique<PlatformStubProcess>(std::move(stubArguments));
    // The form reads BaseUrl at each attempt, which failureShowsTheHint relies on when it changes
    // the URL after the program has started.
    m_dataModule->Settings().BaseUrl = Q(m_stub->BaseUrl());
    CreateApplicationWindows(*m_dataModule, m_teacher);
    m_login = TopLevel<TMxLoginForm>("MxLoginForm");
    m_mainFrm = TopLevel<TMainFrm>("MainFrm");
    QVERIFY(m_login && m_mainFrm);
    QVERIFY(m_login->isVisible());
    QVERIFY(!m_mainFrm->isVisible());
    QCOMPARE(m_login->size(), QSize(263, 303));
    QVERIFY(m_login->windowFlags() & Qt::FramelessWindowHint);
    // Rounded corners: the corner pixels are cut away, the edges between them stay.
    QVERIFY(!m_login->mask().contains(QPoint(0, 0)) && !m_login->mask().contains(QPoint(262, 302)));
    QVERIFY(m_login->mask().contains(QPoint(131, 0)) && m_login->mask().contains(QPoint(0, 151)));
}

void tst_mx_login_form::Type(const QString &user, const QString &password) {
    auto *userName = m_login->findChild<QLineEdit *>(QStringLiteral("edtUserName"));
    auto *passwordEdit = m_login->findChild<QLineEdit *>(QStringLiteral("edtPassword"));
    QVERIFY(userName && passwordEdit);
    QCOMPARE(passwordEdit->echoMode(), QLineEdit::Password);
    // Both fields are cleared before typing, so a saved account filled in at start is replaced
    // rather than appended to.
    userName->clear();
    QTest::keyClicks(userName, user);
    passwordEdit->clear();
    QTest::keyClicks(passwordEdit, password);
}

// The whole hint text; the line itself may show it shortened to its width.
QString tst_mx_login_form::Hint() const {
    const auto *hint = m_login->findChild<QLabel *>(QStringLiteral("pnlHint"));
    // A missing or hidden hint reads as empty, which is how the cases check that no hint is shown.
    if (!hint || !hint->isVisibleTo(m_login)) return {};
    const QString shown = hint->text();
    // The tip is rich text made from the plain hint, so that no markup in it takes effect.
    const QString whole = QTextDocumentFragment::fromHtml(hint->toolTip()).toPlainText();
    // An elided line is accepted: if the label shows "ab…" and the whole hint is "abcd", chopping
    // the ellipsis leaves "ab", a prefix of the whole. Any other difference returns a text that
    // makes the callers' checks fail while showing both texts.
    if (shown != whole && !(shown.endsWith(QChar(0x2026)) && whole.startsWith(shown.chopped(1))))
        return QStringLiteral("line \"%1\" does not show \"%2\"").arg(shown, whole);
    return whole;
}

void tst_mx_login_form::signInShowsTheMainWindow() {
    m_dataModule->Settings().RecordMode = 2;  // as a stored file may hold it
    // The stub knows account t9 with a password that holds '&'; typing "  t9 " below also checks
    // that the user name is trimmed before it is sent and stored.
    StartProgram({"--account", "t9:Pw-9x&1"});
    QCOMPARE(m_dataModule->Settings().RecordMode, 1);  // the pen board is always a source
    QVERIFY(Hint().isEmpty());
    Type(QStringLiteral("  t9 "), QStringLiteral("Pw-9x&1"));
    auto *button = m_login->findChild<QPushButton *>(QStringLiteral("btnLogin"));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!button->isEnabled());  // until the worker reports

    // The worker reports asynchronously, so the case polls until the main window appears.
    QTRY_VERIFY_WITH_TIMEOUT(m_mainFrm->isVisible(), WorkerWaitMs);
    QVERIFY(!m_login->isVisible());
    QVERIFY(button->isEnabled());
    const QString appPath = m_appFolder->path() + QLatin1Char('/');
    QCOMPARE(m_teacher.UserId, QStringLiteral("t9"));
    // For t9 the display name equals the account, while demo in the next case gets a name of its
    // own.
    QCOMPARE(m_teacher.DisplayName, QStringLiteral("t9"));
    QCOMPARE(m_teacher.LoginStatus, 0);
    QCOMPARE(m_teacher.LastMessage, QStringLiteral("登录成功"));
    QVERIFY(!m_teacher.SessionId.isEmpty());
    QCOMPARE(m_teacher.HomeUrl, Q(m_stub->BaseUrl()));
    QCOMPARE(m_teacher.LocalFolder, appPath + QStringLiteral("res/"));
    QVERIFY(QDir(m_teacher.LocalFolder).exists());
    QCOMPARE(m_teacher.DefaultAvatarPath(), appPath + QStringLiteral("res/teacher.png"));
    QCOMPARE(m_teacher.AvatarPath(), appPath + QStringLiteral("res/teacher.png"));  // no photo
    QCOMPARE(m_mainFrm->PnlTop->InfoFrame1->findChild<QLabel *>(QStringLiteral("lbUserName"))->text(),
             QStringLiteral("t9"));

    // The account is kept, trimmed, in Setting.ini; the password reaches neither it nor the log.
    QCOMPARE(m_dataModule->Settings().UserName, QStringLiteral("t9"));
    QFile settings(appPath + QStringLiteral("Setting.ini"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QString settingsText = QString::fromUtf8(settings.readAll());
    QVERIFY(settingsText.contains(QStringLiteral("UserName=t9")));
    // Only the start of the password is searched for, so it is found even if the '&' were written
    // in some escaped form.
    QVERIFY(!settingsText.contains(QStringLiteral("Pw-9x")));
    QFile log(ProgramLogPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf8(log.readAll());
    QVERIFY(logText.contains(QStringLiteral("/j_spring_security_check")));
    QVERIFY(!logText.contains(QStringLiteral("Pw-9x")));
    // The session id from the successful sign-in must not be logged either.
    QVERIFY(!logText.contains(m_teacher.SessionId));
}

void tst_mx_login_form::enterInThePasswordSignsIn() {
    StartProgram();
    Type(QStringLiteral("demo"), QStringLiteral("demo"));
    // Return in the password field starts the sign-in just as the button does.
    QTest::keyClick(m_login->findChild<QLineEdit *>(QStringLiteral("edtPassword")), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(m_mainFrm->isVisible(), WorkerWaitMs);
    QCOMPARE(m_teacher.DisplayName, QStringLiteral("演示老师"));
    // The demo account has a photo, so AvatarPath moves from the default picture to res/demo.png.
    QCOMPARE(m_teacher.AvatarPath(), m_appFolder->path() + QStringLiteral("/res/demo.png"));
    QCOMPARE(SignInRequests(*m_stub), 1);
}

void tst_mx_login_form::failureShowsTheHint_data() {
    QTest::addColumn<QStringList>("stubArguments");
    QTest::addColumn<bool>("serverDown");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("hint");  // the hint starts with this
    QTest::addColumn<int>("requests");  // sign-in requests the stub saw; -1: no stub asked

    const QString path = QString::fromLatin1(SignInPath);
    // Going by the expected counts, a dropped connection or an HTTP error is tried twice, while a
    // reply that arrives but fails is tried once.
    QTest::newRow("wrong password") << QStringList{} << false << "bad"
                                    << "登陆失败：用户名或密码错误" << 1;
    QTest::newRow("no reply twice") << QStringList{"--drop-first", path + "=2"} << false << "demo"
                                    << "登陆失败：Empty reply from server" << 2;
    // The server-down row swaps BaseUrl for a closed port, so no stub is asked and its count of -1
    // is not checked.
    QTest::newRow("server down") << QStringList{} << true << "demo"
                                 << "登陆失败：Failed to connect" << -1;
    QTest::newRow("HTTP error twice") << QStringList{"--reply-status", path + "=503"} << false << "demo"
                                      << "登陆失败：HTTP 503" << 2;
    // A reply that is not JSON, is cut short, has no status, or has a status that is not a number
    // gives the same generic message.
    QTest::newRow("not JSON") << QStringList{"--reply", path + "=<html>maintenance</html>"} << false << "demo"
                              << "登陆失败：网络异常" << 1;
    QTest::newRow("JSON cut short") << QStringList{"--malformed-json", path} << false << "demo"
                                    << "登陆失败：网络异常" << 1;
    QTest::newRow("no status") << QStringList{"--reply", path + R"(={"msg":"ok","result":{"jsessionid":"S"}})"} << false
                               << "demo"
                               << "登陆失败：网络异常" << 1;
    // The platform's message is shown as it is: markup in it neither formats nor loads anything.
    QTest::newRow("markup in the message")
        << QStringList{"--reply", path + R"(={"status":1,"msg":"<b>粗</b> & <i>斜</i>"})"} << false << "demo"
        << "登陆失败：<b>粗</b> & <i>斜</i>" << 1;
    QTest::newRow("status not a number") << QStringList{"--reply", path + R"(={"status":"ok","msg":"ok"})"} << false
                                         << "demo"
                                         << "登陆失败：网络异常" << 1;
}

void tst_mx_login_form::failureShowsTheHint() {
    QFETCH(QStringList, stubArguments);
    QFETCH(bool, serverDown);
    QFETCH(QString, password);
    QFETCH(QString, hint);
    QFETCH(int, requests);

    std::vector<std::string> arguments;
    for (const QString &argument : stubArguments) arguments.push_back(argument.toStdString());
    StartProgram(arguments);
    // StartProgram has already pointed BaseUrl at the stub; overwriting it here still takes effect
    // because the attempt reads the setting when it starts.
    if (serverDown) m_dataModule->Settings().BaseUrl = Q(sc_test::ClosedPortUrl());
    Type(QStringLiteral("demo"), password);
    auto *button = m_login->findChild<QPushButton *>(QStringLiteral("btnLogin"));
    QTest::mouseClick(button, Qt::LeftButton);

    // The button is enabled again when the worker reports, so it marks the end of the attempt.
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), WorkerWaitMs);
    QVERIFY2(Hint().startsWith(hint), qPrintable(Hint()));
    QCOMPARE(m_login->findChild<QLabel *>(QStringLiteral("pnlHint"))->textFormat(), Qt::PlainText);
    // The whole hint is the fixed failure prefix plus the teacher's LastMessage, so the text shown
    // is exactly the one stored.
    QCOMPARE(Hint(), QStringLiteral("登陆失败：") + m_teacher.LastMessage);
    QVERIFY(m_login->isVisible());
    QVERIFY(!m_mainFrm->isVisible());
    QVERIFY(m_teacher.SessionId.isEmpty());
    if (requests >= 0) QCOMPARE(SignInRequests(*m_stub), requests);

    // A new attempt hides the old hint first.
    m_dataModule->Settings().BaseUrl = Q(m_stub->BaseUrl());
    Type(QStringLiteral("demo"), QStringLiteral("demo"));
    QTest::mouseClick(button, Qt::LeftButton);
    // Checked right after the click, before the worker can report, so the old hint must already be
    // hidden when the new attempt starts.
    QVERIFY(Hint().isEmpty());
    // Waiting for this attempt to end keeps cleanup's check for running jobs true.
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), WorkerWaitMs);
}

void tst_mx_login_form::emptyUserNameSendsNothing() {
    StartProgram();
    // Spaces and a tab only: after trimming the name is empty, so the form refuses before any
    // worker starts.
    Type(QStringLiteral(" \t "), QStringLiteral("demo"));
    QTest::mouseClick(m_login->findChild<QPushButton *>(QStringLiteral("btnLogin")), Qt::LeftButton);
    QCOMPARE(Hint(), QStringLiteral("用户名不能为空。"));
    QCOMPARE(m_login->focusWidget(), m_login->findChild<QLineEdit *>(QStringLiteral("edtUserName")));
    QVERIFY(m_login->findChild<QPushButton *>(QStringLiteral("btnLogin"))->isEnabled());
    QCOMPARE(TDoSomethingThread::RunningJobs(), 0);
    QCOMPARE(SignInRequests(*m_stub), 0);
}

void tst_mx_login_form::savedAccountIsFilledIn() {
    // Set before the windows are made, as a stored Setting.ini would provide it.
    m_dataModule->Settings().UserName = QStringLiteral("t001");
    StartProgram();
    QCOMPARE(m_login->findChild<QLineEdit *>(QStringLiteral("edtUserName"))->text(), QStringLiteral("t001"));
    QVERIFY(m_login->findChild<QLineEdit *>(QStringLiteral("edtPassword"))->text().isEmpty());
}

void tst_mx_login_form::closingDuringSignInEndsCleanly() {
    // The stub holds the sign-in reply for 60000 ms, longer than the 30000 ms WorkerWaitMs allowed
    // for stopping below, so stopping has to cut the request short rather than wait for the reply.
    StartProgram({"--slow", SignInPath, "--slow-ms", "60000"});
    QSignalSpy closed(m_login, &TMxLoginForm::Closed);
    Type(QStringLiteral("demo"), QStringLiteral("demo"));
    auto *password = m_login->findChild<QLineEdit *>(QStringLiteral("edtPassword"));
    QTest::keyClick(password, Qt::Key_Return);
    // Waiting until the stub has seen the request makes sure the worker is in the middle of it
    // when the window closes.
    QTRY_COMPARE_WITH_TIMEOUT(SignInRequests(*m_stub), 1, WorkerWaitMs);
    // A second try while the first runs does nothing.
    QTest::keyClick(password, Qt::Key_Return);
    QTest::mouseClick(m_login->findChild<QPushButton *>(QStringLiteral("btnLogin")), Qt::LeftButton);
    // Still exactly one job after both the Return and the click.
    QCOMPARE(TDoSomethingThread::RunningJobs(), 1);

    QTest::mouseClick(m_login->findChild<QPushButton *>(QStringLiteral("btnClose")), Qt::LeftButton);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!m_login->isVisible());
    // What the program does after its event loop ends: stop the worker, then the windows go.
    QVERIFY(TDoSomethingThread::StopAllAndWait(std::chrono::milliseconds(WorkerWaitMs)));
    DestroyApplicationWindows();
    QCoreApplication::processEvents();
    // Still one request: stopping the worker does not lead to another try.
    QCOMPARE(SignInRequests(*m_stub), 1);
    // The teacher is compared with the snapshot from init, since m_teacher carries earlier cases'
    // results.
    QCOMPARE(m_teacher.SessionId, m_teacherBefore.SessionId);
    QCOMPARE(m_teacher.LoginStatus, m_teacherBefore.LoginStatus);
    QCOMPARE(m_teacher.LastMessage, m_teacherBefore.LastMessage);
}

void tst_mx_login_form::destroyedWindowGetsNoResult() {
    m_stub =
        std::make_unique<PlatformStubProcess>(std::vector<std::string>{"--slow", SignInPath, "--slow-ms", "60000"});
    m_dataModule->Settings().BaseUrl = Q(m_stub->BaseUrl());
    // A local teacher and a form built directly, without the program's windows, so destroying the
    // form is the only thing that can end the worker.
    TTeacher teacher;
    auto form =
        std::make_unique<TMxLoginForm>(*m_dataModule, m_dataModule->Settings(), teacher, m_appFolder->path() + u'/');
    form->show();
    m_login = form.get();
    Type(QStringLiteral("demo"), QStringLiteral("demo"));
    QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("btnLogin")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(SignInRequests(*m_stub), 1, WorkerWaitMs);
    // The window is destroyed while the stub still holds the reply.
    form.reset();
    // The worker is told to stop when its window goes, and ends on its own.
    QTRY_COMPARE_WITH_TIMEOUT(TDoSomethingThread::RunningJobs(), 0, WorkerWaitMs);
    QCoreApplication::processEvents();
    QCOMPARE(SignInRequests(*m_stub), 1);
    // The teacher keeps the values a new TTeacher holds here, so nothing from the cancelled
    // attempt was written into it.
    QVERIFY(teacher.SessionId.isEmpty() && teacher.LoginStatus == -1 && teacher.LastMessage.isEmpty());
}

QTEST_MAIN(tst_mx_login_form)
#include "tst_mx_login_form.moc"
