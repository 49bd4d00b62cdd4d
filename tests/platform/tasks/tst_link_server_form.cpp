// The server address dialog against platform-stub on loopback, offscreen.

#include "PlatformStubProcess.h"
#include "app/DoSomethingThread.h"
#include "platform/tasks/LinkServerForm.h"
#include "tests/support/LoopbackAddresses.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace {
// Upper bound for each QTRY wait on a link attempt; the waits end as soon as their condition
// holds.
constexpr int WaitMs = 30000;
}

// QTest runs each private slot in turn and calls cleanup after every one. Slots that need a
// platform start their own stub in m_stub, and the dialog lives in m_form.
class tst_LinkServerForm : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void linkedClosesWithBothLists();
    void failureShowsTheHint_data();
    void failureShowsTheHint();
    void retryAndBack();
    void promptIsClearedByTheFirstPress();
    void closedDuringAnAttemptIgnoresTheLateReply();

private:
    void Open(const QString &address);
    QPushButton *Button(const char *name) const { return m_form->findChild<QPushButton *>(QLatin1String(name)); }
    // Index 0 is the address page and 1 is the failure page with lbHint, going by the slots below.
    int Page() const { return m_form->findChild<QStackedWidget *>()->currentIndex(); }

    std::unique_ptr<PlatformStubProcess> m_stub;
    std::unique_ptr<TLinkServerForm> m_form;
};

void tst_LinkServerForm::cleanup() {
    // The form goes first, then every worker thread is stopped and awaited for up to 20 s, and
    // only then is the stub stopped, so no link attempt is still running when the stub goes away.
    m_form.reset();
    QVERIFY(TDoSomethingThread::StopAllAndWait(std::chrono::seconds(20)));
    m_stub.reset();
}

void tst_LinkServerForm::Open(const QString &address) {
    // Creates the form only when none exists, so a slot that made m_form earlier keeps it. Then
    // shows it and types address into edtBaseUrl, replacing any prompt text.
    if (!m_form) m_form = std::make_unique<TLinkServerForm>();
    m_form->show();
    auto *edit = m_form->findChild<QLineEdit *>(QStringLiteral("edtBaseUrl"));
    edit->setText(address);
}

void tst_LinkServerForm::linkedClosesWithBothLists() {
    m_stub = std::make_unique<PlatformStubProcess>();
    Open(QString::fromStdString(m_stub->BaseUrl()));
    QCOMPARE(m_form->size(), QSize(491, 141));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("上传到平台"));
    QTest::mouseClick(Button("btnLink"), Qt::LeftButton);
    // While an attempt runs, the button reads 链接中 and is disabled.
    QCOMPARE(Button("btnLink")->text(), QStringLiteral("链接中"));
    QVERIFY(!Button("btnLink")->isEnabled());
    // A second click while linking starts nothing.
    QTest::mouseClick(Button("btnLink"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->isVisible(), WaitMs);
    QCOMPARE(m_form->result(), int(QDialog::Accepted));
    const TLinkServerResult &result = m_form->Result();
    QVERIFY(result.Linked);
    QVERIFY(result.PlatformFlag);
    QCOMPARE(result.BaseUrl, QString::fromStdString(m_stub->BaseUrl()));
    QVERIFY(result.Grades && result.Categories);
    QCOMPARE(result.Categories->size(), 3);
    QCOMPARE(result.Categories->at(0).Name, QStringLiteral("语文"));
    QCOMPARE(result.Grades->size(), 3);
    int checks = 0;
    for (const auto &entry : m_stub->Requests()) checks += entry.value("path", "") == "/webservice/userSystem.action";
    // Exactly one system check reached the stub, so the second click started no attempt.
    QCOMPARE(checks, 1);
    QCOMPARE(Button("btnLink")->text(), QStringLiteral("链接"));
}

void tst_LinkServerForm::failureShowsTheHint_data() {
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<bool>("noPlatform");
    // Only this row has no stub: it uses a closed port. Each other row breaks one step: the system
    // check, the category and grade lists refused, lists in an unexpected shape, or lists cut
    // short.
    QTest::newRow("nothing listens") << QStringList() << true;
    QTest::newRow("check says no")
        << QStringList{QStringLiteral("--reply"),
                       QStringLiteral("/webservice/userSystem.action={\"data\":true,\"success\":false}")}
        << false;
    QTest::newRow("lists refused") << QStringList{QStringLiteral("--reply"),
                                                  QStringLiteral(
                                                      "/webservice/categoryAndGradeJson.html={\"success\":false}")}
                                   << false;
    QTest::newRow("lists not decodable")
        << QStringList{QStringLiteral("--reply"),
                       QStringLiteral(
                           "/webservice/categoryAndGradeJson.html={\"success\":true,\"data\":{\"Grade\":{}}}")}
        << false;
    QTest::newRow("lists cut short") << QStringList{QStringLiteral("--malformed-json"),
                                                    QStringLiteral("/webservice/categoryAndGradeJson.html")}
                                     << false;
}

void tst_LinkServerForm::failureShowsTheHint() {
    QFETCH(QStringList, switches);
    QFETCH(bool, noPlatform);
    QString address;
    if (noPlatform) {
        address = QString::fromStdString(sc_test::ClosedPortUrl());
    } else {
        std::vector<std::string> arguments;
        for (const QString &text : switches) arguments.push_back(text.toStdString());
        m_stub = std::make_unique<PlatformStubProcess>(arguments);
        address = QString::fromStdString(m_stub->BaseUrl());
    }
    Open(address);
    QTest::mouseClick(Button("btnLink"), Qt::LeftButton);
    // A failed attempt switches to page 1 and leaves the dialog open.
    QTRY_COMPARE_WITH_TIMEOUT(Page(), 1, WaitMs);
    QVERIFY(m_form->isVisible());
    QCOMPARE(m_form->findChild<QLabel *>(QStringLiteral("lbHint"))->text(), TLinkServerForm::FailureHint);
    QVERIFY(!m_form->Result().Linked);
    QVERIFY(!m_form->Result().Grades);
    QVERIFY(Button("btnLink")->isEnabled());
    // Cancel now: still not linked.
    QTest::mouseClick(Button("btnBack"), Qt::LeftButton);
    QCOMPARE(Page(), 0);
    QTest::mouseClick(Button("btnClose"), Qt::LeftButton);
    QVERIFY(!m_form->isVisible());
    QVERIFY(!m_form->Result().Linked);
}

void tst_LinkServerForm::retryAndBack() {
    Open(QString::fromStdString(sc_test::ClosedPortUrl()));
    QTest::mouseClick(Button("btnLink"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Page(), 1, WaitMs);
    // Retry with an address that works now: linked.
    m_stub = std::make_unique<PlatformStubProcess>();
    m_form->findChild<QLineEdit *>(QStringLiteral("edtBaseUrl"))->setText(QString::fromStdString(m_stub->BaseUrl()));
    QTest::mouseClick(Button("btnTryAgain"), Qt::LeftButton);
    // While the retry runs, the hint reads RetryHint and both Try again and Back are disabled.
    QCOMPARE(m_form->findChild<QLabel *>(QStringLiteral("lbHint"))->text(), TLinkServerForm::RetryHint);
    QVERIFY(!Button("btnTryAgain")->isEnabled() && !Button("btnBack")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->isVisible(), WaitMs);
    QVERIFY(m_form->Result().Linked);
    // The next showing starts on the address page, keeping the address; "取消" keeps the last
    // successful result.
    m_form->show();
    QCOMPARE(Page(), 0);
    QCOMPARE(m_form->findChild<QLineEdit *>(QStringLiteral("edtBaseUrl"))->text(),
             QString::fromStdString(m_stub->BaseUrl()));
    QTest::mouseClick(Button("btnClose"), Qt::LeftButton);
    QVERIFY(m_form->Result().Linked && m_form->Result().Grades);
}

void tst_LinkServerForm::promptIsClearedByTheFirstPress() {
    m_form = std::make_unique<TLinkServerForm>();
    m_form->show();
    auto *edit = m_form->findChild<QLineEdit *>(QStringLiteral("edtBaseUrl"));
    QVERIFY(edit->text().startsWith(QStringLiteral("请输入平台地址，例如：http://")));
    // The prompt is drawn in grey (122, 122, 122). Only the first click clears it, and later
    // clicks keep what the user typed.
    QVERIFY(edit->styleSheet().contains(QStringLiteral("122, 122, 122")));
    QTest::mouseClick(edit, Qt::LeftButton);
    QVERIFY(edit->text().isEmpty());
    QTest::keyClicks(edit, QStringLiteral("http://x"));
    QTest::mouseClick(edit, Qt::LeftButton);
    QCOMPARE(edit->text(), QStringLiteral("http://x"));
}

void tst_LinkServerForm::closedDuringAnAttemptIgnoresTheLateReply() {
    // The system check is held back for 1500 ms, so the close below lands while the attempt is
    // still running.
    m_stub = std::make_unique<PlatformStubProcess>(
        std::vector<std::string>{"--slow", "/webservice/userSystem.action", "--slow-ms", "1500"});
    Open(QString::fromStdString(m_stub->BaseUrl()));
    QTest::mouseClick(Button("btnLink"), Qt::LeftButton);
    QTest::mouseClick(Button("btnClose"), Qt::LeftButton);
    QVERIFY(!m_form->isVisible());
    QVERIFY(!m_form->Result().Linked);
    // The reply arrives while the dialog is closed: it is not taken as a result.
    QTRY_VERIFY_WITH_TIMEOUT(Button("btnLink")->isEnabled(), WaitMs);
    QVERIFY(!m_form->Result().Linked);
    QVERIFY(!m_form->isVisible());
}

QTEST_MAIN(tst_LinkServerForm)
#include "tst_link_server_form.moc"
