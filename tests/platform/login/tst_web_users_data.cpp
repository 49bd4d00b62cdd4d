/*
 * Drives TWebUsersData's sign-in and avatar upload against a PlatformStubProcess. That stub server
 * records each request it receives as JSON with path, method, scheme, status, headers, body and
 * upload part. Each test starts its own stub with switches that shape one behaviour (account,
 * redirects, TLS, dropped, slow or fixed replies, error statuses). It then checks both the
 * returned TTeacherLoginResult and what the stub saw, through RequestsTo. Logging tests open the
 * program log in a temporary folder before the call, close it afterwards and read the file back.
 */
#include "app/Errors.h"
#include "app/Log.h"
#include "platform/login/WebUsersData.h"

#include "PlatformStubProcess.h"
#include "tests/support/LoopbackAddresses.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace {

// Used both to filter the stub's records and to aim stub switches at the sign-in request alone.
constexpr char SignInPath[] = "/j_spring_security_check";

QString Q(const std::string &text) { return QString::fromStdString(text); }

TTeacherLoginInfo Credentials(const QString &user, const QString &password) {
    TTeacherLoginInfo info;
    info.UserName = user;
    info.Password = password;
    return info;
}

// Keeps, in the stub's order, the recorded requests whose "path" equals path. An entry without a
// path reads as "" and so matches no real path.
std::vector<nlohmann::json> RequestsTo(const PlatformStubProcess &stub, const std::string &path) {
    std::vector<nlohmann::json> found;
    for (const nlohmann::json &entry : stub.Requests()) {
        if (entry.value("path", "") == path) found.push_back(entry);
    }
    return found;
}

TEST(SignIn, SendsTheFormAndReadsTheTeacher) {
    PlatformStubProcess stub;
    // A stub started without switches accepts demo/demo, as this test's success shows.
    const TTeacherLoginResult result = TWebUsersData().Login(Q(stub.BaseUrl()), Credentials("demo", "demo"));

    EXPECT_TRUE(result.Success);
    EXPECT_FALSE(result.Failed);
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Msg, QStringLiteral("登录成功"));
    EXPECT_EQ(result.UserId, QStringLiteral("demo"));
    EXPECT_EQ(result.UserName, QStringLiteral("演示老师"));
    EXPECT_EQ(result.UserNameCopy, result.UserName);
    EXPECT_EQ(result.Photo, Q(stub.BaseUrl() + "/photo/demo.png"));
    EXPECT_EQ(result.HostUrl, Q(stub.BaseUrl()));
    EXPECT_EQ(result.ServerType, 1);
    EXPECT_FALSE(result.JSessionId.isEmpty());

    const auto requests = RequestsTo(stub, SignInPath);
    // Exactly one request: a successful sign-in is not repeated.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/x-www-form-urlencoded");
    // The two credentials come first, then the fixed fields moduleId=25, deviceType=4 and
    // isAppLogon=-1, in this order.
    EXPECT_EQ(requests[0]["body"], "j_username=demo&j_password=demo&moduleId=25&deviceType=4&isAppLogon=-1");
}

struct FormCase {
    const char *account;  // the stub's --account USER:PASSWORD
    const char *user;
    const char *password;
    const char *body;
};

class SignInForm : public testing::TestWithParam<FormCase> {};

// Every value is form-encoded, so that "&", "=", "+" and "%" in a password reach the platform
// as they were typed; plain values are sent byte for byte.
TEST_P(SignInForm, ValuesArriveUnchanged) {
    // --account sets the user:password the stub accepts, so Success also shows the stub decoded
    // the form back to what was typed.
    PlatformStubProcess stub({"--account", GetParam().account});
    const TTeacherLoginResult result = TWebUsersData().Login(
        Q(stub.BaseUrl()), Credentials(QString::fromUtf8(GetParam().user), QString::fromUtf8(GetParam().password)));
    EXPECT_TRUE(result.Success) << result.Msg.toStdString();
    const auto requests = RequestsTo(stub, SignInPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"], GetParam().body);
}

// Worked row: "a&b=c" becomes a%26b%3Dc, and in the password & becomes %26, = becomes %3D, +
// becomes %2B, % becomes %25 and the space becomes +. UTF-8 names are sent as their
// percent-encoded bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, SignInForm,
    testing::Values(FormCase{"u:", "u", "", "j_username=u&j_password=&moduleId=25&deviceType=4&isAppLogon=-1"},
                    FormCase{"t.001:Pa-ss_w*rd", "t.001", "Pa-ss_w*rd",
                             "j_username=t.001&j_password=Pa-ss_w*rd&moduleId=25&deviceType=4&isAppLogon=-1"},
                    FormCase{"a&b=c:p&j_password=x+y%20 z", "a&b=c", "p&j_password=x+y%20 z",
                             "j_username=a%26b%3Dc&j_password=p%26j_password%3Dx%2By%2520+z"
                             "&moduleId=25&deviceType=4&isAppLogon=-1"},
                    FormCase{"张老师:密码1", "张老师", "密码1",
                             "j_username=%E5%BC%A0%E8%80%81%E5%B8%88&j_password=%E5%AF%86%E7%A0%811"
                             "&moduleId=25&deviceType=4&isAppLogon=-1"}));

TEST(SignIn, RedirectKeepsTheSessionCookie) {
    PlatformStubProcess stub({"--login-redirect"});
    const TTeacherLoginResult result = TWebUsersData().Login(Q(stub.BaseUrl()), Credentials("demo", "demo"));
    ASSERT_TRUE(result.Success) << result.Msg.toStdString();
    const auto followed = RequestsTo(stub, "/app/login/result.do");
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0]["status"], 200);
    // The followed request carries the same JSESSIONID that the result reports, so the cookie from
    // the sign-in reply is kept across the redirect.
    EXPECT_EQ(followed[0]["headers"]["Cookie"], "JSESSIONID=" + result.JSessionId.toStdString());
}

// The stub's certificate is trusted the way a school's own authority would be, for as long
// as this object lives.
class TrustedCertificate {
public:
    // Sets SSL_CERT_FILE for the whole process. The destructor unsets it instead of restoring any
    // earlier value, so two of these must not overlap.
    explicit TrustedCertificate(const std::string &file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }
    ~TrustedCertificate() { unsetenv("SSL_CERT_FILE"); }
};

struct SecureRedirectCase {
    const char *name;
    // Extra stub switches. Empty means the stub redirects by path alone, on the same https origin.
    std::vector<std::string> target;  // how the stub names the redirect's target
    bool followed;
    const char *scheme;  // of the request that reached the target, when followed
};

class SignInSecureRedirect : public testing::TestWithParam<SecureRedirectCase> {};

// A sign-in begun over https stays encrypted: a redirect to https is followed with the session
// cookie, a redirect to plain http is refused before anything is sent there, and says so.
TEST_P(SignInSecureRedirect, StaysEncrypted) {
    std::vector<std::string> arguments{"--tls", "--login-redirect"};
    arguments.insert(arguments.end(), GetParam().target.begin(), GetParam().target.end());
    PlatformStubProcess stub(arguments);
    // Set after the stub starts, because the certificate file comes from the stub, and before
    // Login connects.
    const TrustedCertificate trusted(stub.TlsCertificate());
    const TTeacherLoginResult result = TWebUsersData().Login(Q(stub.TlsBaseUrl()), Credentials("demo", "demo"));

    const auto signIns = RequestsTo(stub, SignInPath);
    ASSERT_FALSE(signIns.empty());
    // Every sign-in attempt, retried or not, went over https.
    for (const auto &signIn : signIns) EXPECT_EQ(signIn["scheme"], "https");
    const auto followed = RequestsTo(stub, "/app/login/result.do");
    if (GetParam().followed) {
        ASSERT_TRUE(result.Success) << result.Msg.toStdString();
        ASSERT_EQ(followed.size(), 1u);
        EXPECT_EQ(followed[0]["scheme"], GetParam().scheme);
        EXPECT_EQ(followed[0]["headers"]["Cookie"], "JSESSIONID=" + result.JSessionId.toStdString());
    } else {
        EXPECT_TRUE(result.Failed);
        EXPECT_FALSE(result.Success);
        EXPECT_TRUE(followed.empty()) << followed.size() << " requests reached the plain address";
        // The refusal names the plain http target in full: the stub's http base address plus the
        // redirect path.
        EXPECT_EQ(result.Msg, Q("Refused to follow a redirect from https to the unencrypted " + stub.BaseUrl() +
                                "/app/login/result.do"));
    }
}

// The name generator turns each row into a readable suffix, such as
// Table/SignInSecureRedirect.StaysEncrypted/ToHttp.
INSTANTIATE_TEST_SUITE_P(Table, SignInSecureRedirect,
                         testing::Values(SecureRedirectCase{"ByPath", {}, true, "https"},
                                         SecureRedirectCase{"ToHttps", {"--login-redirect-to", "https"}, true, "https"},
                                         SecureRedirectCase{"ToHttp", {"--login-redirect-to", "http"}, false, ""}),
                         [](const testing::TestParamInfo<SecureRedirectCase> &info) {
    return std::string(info.param.name);
});

// Without trust in its certificate, an https platform is not signed in to at all.
TEST(SignIn, UntrustedCertificateIsRefused) {
    // The same TLS stub, but its certificate is not installed, so the handshake fails and the stub
    // records no sign-in request.
    PlatformStubProcess stub({"--tls"});
    const TTeacherLoginResult result = TWebUsersData().Login(Q(stub.TlsBaseUrl()), Credentials("demo", "demo"));
    EXPECT_TRUE(result.Failed);
    EXPECT_TRUE(result.Msg.contains(QStringLiteral("certificate"))) << result.Msg.toStdString();
    EXPECT_TRUE(RequestsTo(stub, SignInPath).empty());
}

TEST(SignIn, WrongPasswordIsTheReplyAndNotRetried) {
    PlatformStubProcess stub;
    const TTeacherLoginResult result = TWebUsersData().Login(Q(stub.BaseUrl()), Credentials("demo", "nope"));
    EXPECT_FALSE(result.Success);
    // Failed stays false: a refusal in the reply is an answer, unlike the transport failures
    // below, and it is sent only once.
    EXPECT_FALSE(result.Failed);
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Msg, QStringLiteral("用户名或密码错误"));
    EXPECT_TRUE(result.JSessionId.isEmpty());
    EXPECT_EQ(RequestsTo(stub, SignInPath).size(), 1u);
}

struct TransportCase {
    const char *fault;
    const char *argument;
    bool succeeds;        // the second attempt gets through
    const char *message;  // part of Msg after a failure
};

class SignInTransport : public testing::TestWithParam<TransportCase> {};

// A transport error, time-out or HTTP error is tried once more, then reported with its text.
TEST_P(SignInTransport, ErrorIsRetriedOnce) {
    PlatformStubProcess stub({GetParam().fault, GetParam().argument});
    const TTeacherLoginResult result = TWebUsersData().Login(Q(stub.BaseUrl()), Credentials("demo", "demo"));
    // Two requests in every row: the first attempt and one retry, never more.
    EXPECT_EQ(RequestsTo(stub, SignInPath).size(), 2u);
    EXPECT_EQ(result.Success, GetParam().succeeds);
    EXPECT_EQ(result.Failed, !GetParam().succeeds);
    if (!GetParam().succeeds) {
        EXPECT_EQ(result.Status, -1);
        EXPECT_TRUE(result.Msg.contains(QString::fromUtf8(GetParam().message))) << result.Msg.toStdString();
    }
}

// With --drop-first =1 only the first attempt loses its connection and the retry succeeds. With =2
// both are dropped and Msg reports the empty reply. A 500 or 404 on both attempts is reported as
// "HTTP 500" or "HTTP 404".
INSTANTIATE_TEST_SUITE_P(
    Table, SignInTransport,
    testing::Values(TransportCase{"--drop-first", "/j_spring_security_check=1", true, ""},
                    TransportCase{"--drop-first", "/j_spring_security_check=2", false, "Empty reply"},
                    TransportCase{"--reply-status", "/j_spring_security_check=500", false, "HTTP 500"},
                    TransportCase{"--reply-status", "/j_spring_security_check=404", false, "HTTP 404"}));

TEST(SignIn, RefusedConnectionIsRetriedOnceAndLogged) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    OpenProgramLog(folder.path() + QStringLiteral("/Logs/"), QStringLiteral("log.txt"));
    // An address where nothing listens, so each attempt's connection is refused.
    const QString address = Q(sc_test::ClosedPortUrl());
    const TTeacherLoginResult result = TWebUsersData().Login(address, Credentials("demo", "demo"));
    CloseProgramLog();

    EXPECT_TRUE(result.Failed);
    EXPECT_FALSE(result.Success);
    EXPECT_TRUE(result.Msg.contains(QStringLiteral("onnect"))) << result.Msg.toStdString();
    QFile log(folder.path() + QStringLiteral("/Logs/log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const QString errorLine = address + QStringLiteral("/j_spring_security_check: ") + result.Msg;
    // The log gets one line per attempt, made of the address, the path and the same text as Msg,
    // so two attempts give exactly 2.
    EXPECT_EQ(text.count(errorLine), 2) << text.toStdString();
}

TEST(SignIn, StalledServerTimesOutTwice) {
    PlatformStubProcess stub({"--slow", SignInPath, "--slow-ms", "60000"});
    const TTeacherLoginResult result = TWebUsersData().Login(Q(stub.BaseUrl()), Credentials("demo", "demo"));
    EXPECT_TRUE(result.Failed);
    // The client gives up after 4000 ms, long before the stub's 60000 ms stall ends, on both
    // attempts.
    EXPECT_TRUE(result.Msg.startsWith(QStringLiteral("Read timed out after 4000 ms"))) << result.Msg.toStdString();
    EXPECT_EQ(RequestsTo(stub, SignInPath).size(), 2u);
}

TEST(SignIn, StopRequestEndsTheSignInWithoutRetry) {
    PlatformStubProcess stub({"--slow", SignInPath, "--slow-ms", "60000"});
    std::stop_source stop;
    // Login blocks, so it runs on another thread while this one watches the stub and then requests
    // the stop.
    auto signIn = std::async(std::launch::async, [&] {
        return TWebUsersData().Login(Q(stub.BaseUrl()), Credentials("demo", "demo"), stop.get_token());
    });
    while (RequestsTo(stub, SignInPath).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
    const TTeacherLoginResult result = signIn.get();
    EXPECT_TRUE(result.Failed);
    EXPECT_EQ(result.Msg, QStringLiteral("Request cancelled"));
    // One request only: a cancelled attempt is not retried.
    EXPECT_EQ(RequestsTo(stub, SignInPath).size(), 1u);
}

TEST(SignIn, NoAddressSendsNothing) {
    // No stub is needed. An empty address fails before sending, with Failed true, unlike the
    // unreadable replies in SignInReply.
    const TTeacherLoginResult result = TWebUsersData().Login(QString(), Credentials("demo", "demo"));
    EXPECT_TRUE(result.Failed);
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Status, -1);
    EXPECT_EQ(result.Msg, QStringLiteral("网络异常"));
}

struct ReplyCase {
    const char *reply;
    int status;       // expected Status
    const char *msg;  // expected Msg
};

class SignInReply : public testing::TestWithParam<ReplyCase> {};

// Only a JSON object with an integral status is a reply; anything else reads as no reply
// ("网络异常"), never as a success, and is not retried.
TEST_P(SignInReply, IsReadStrictly) {
    // --reply makes the stub answer the sign-in path with exactly the text after "=".
    PlatformStubProcess stub({"--reply", std::string(SignInPath) + "=" + GetParam().reply});
    const TTeacherLoginResult result = TWebUsersData().Login(Q(stub.BaseUrl()), Credentials("demo", "demo"));
    EXPECT_EQ(result.Status, GetParam().status);
    EXPECT_EQ(result.Msg, QString::fromUtf8(GetParam().msg));
    EXPECT_EQ(result.Success, GetParam().status == 0);
    EXPECT_FALSE(result.Failed);
    EXPECT_EQ(RequestsTo(stub, SignInPath).size(), 1u);
}

// 4294967296 is 2^32, beyond a 32-bit int, and is rejected like a fraction, a boolean, null or a
// non-numeric string. A quoted "3" is read as 3, and a status without msg gives an empty Msg.
INSTANTIATE_TEST_SUITE_P(
    Table, SignInReply,
    testing::Values(ReplyCase{"<html><body>Login</body></html>", -1, "网络异常"}, ReplyCase{"", -1, "网络异常"},
                    ReplyCase{R"({"status":0,"msg":"ok")", -1, "网络异常"},
                    ReplyCase{R"({"msg":"ok","result":{"jsessionid":"S"}})", -1, "网络异常"},
                    ReplyCase{R"({"status":"abc","msg":"ok"})", -1, "网络异常"},
                    ReplyCase{R"({"status":null,"msg":"ok"})", -1, "网络异常"},
                    ReplyCase{R"({"status":0.5,"msg":"ok"})", -1, "网络异常"},
                    ReplyCase{R"({"status":true,"msg":"ok"})", -1, "网络异常"},
                    ReplyCase{R"({"status":4294967296,"msg":"ok"})", -1, "网络异常"},
                    ReplyCase{R"([{"status":0}])", -1, "网络异常"},
                    ReplyCase{R"({"status":"3","msg":"账号已停用"})", 3, "账号已停用"},
                    ReplyCase{R"({"status":-2})", -2, ""},
                    ReplyCase{R"({"status":0,"msg":"ok","result":{"jsessionid":"S","userId":7}})", 0, "ok"}));

TEST(SignIn, LogKeepsNeitherPasswordNorSession) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The password's "&" needs form encoding, and "Secr3t" is distinctive enough to search the log
    // for.
    PlatformStubProcess stub({"--account", "t9:Secr3t&pw"});
    OpenProgramLog(folder.path() + QStringLiteral("/Logs/"), QStringLiteral("log.txt"));
    const TTeacherLoginResult result = TWebUsersData().Login(Q(stub.BaseUrl()), Credentials("t9", "Secr3t&pw"));
    CloseProgramLog();
    ASSERT_TRUE(result.Success);
    // A short id such as "S" could appear elsewhere in the log by chance and make the absence
    // check at the end fail for the wrong reason.
    ASSERT_GE(result.JSessionId.size(), 8);

    QFile log(folder.path() + QStringLiteral("/Logs/log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(Q(stub.BaseUrl()) + QStringLiteral("/j_spring_security_check")));
    // The line that logs the submitted form is present, yet the password text below is absent from
    // the whole log.
    EXPECT_TRUE(text.contains(QStringLiteral("提交data = ")));
    EXPECT_TRUE(text.contains(QStringLiteral(R"("jsessionid":"***")"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("登录成功")));
    EXPECT_FALSE(text.contains(result.JSessionId));
    EXPECT_FALSE(text.contains(QStringLiteral("Secr3t")));
}

TEST(SignIn, LogMasksASessionIdGivenAsNumber) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PlatformStubProcess stub(
        {"--reply",
         std::string(SignInPath) + R"(={"status":0,"msg":"ok","result":{"jsessionid":987654321,"data":"987654321"}})"});
    OpenProgramLog(folder.path() + QStringLiteral("/Logs/"), QStringLiteral("log.txt"));
    const TTeacherLoginResult result = TWebUsersData().Login(Q(stub.BaseUrl()), Credentials("demo", "demo"));
    CloseProgramLog();
    ASSERT_EQ(result.JSessionId, QStringLiteral("987654321"));

    QFile log(folder.path() + QStringLiteral("/Logs/log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral(R"("jsessionid":"***")"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("987654321"))) << text.toStdString();
}

class AvatarUpload : public testing::Test {
protected:
    // Writes an 8x8 red PNG into the temporary folder as the picture to upload. Each test gets a
    // fresh folder and a fresh stub.
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        m_picture = m_folder.filePath(QStringLiteral("teacher.png"));
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(m_picture, "PNG"));
    }

    PlatformStubProcess m_stub;
    QTemporaryDir m_folder;
    QString m_picture;
};

TEST_F(AvatarUpload, SendsThePictureWithTheSessionCookie) {
    const TTeacherLoginResult signIn = TWebUsersData().Login(Q(m_stub.BaseUrl()), Credentials("demo", "demo"));
    ASSERT_TRUE(signIn.Success);
    const QString reply = TWebUsersData().SaveAvatar(Q(m_stub.BaseUrl()), m_picture, signIn.JSessionId);

    const auto replyJson = nlohmann::json::parse(reply.toStdString());
    EXPECT_EQ(replyJson["status"], 0);
    // rfind with position 0 only matches at the start, so this checks that the returned photo
    // address begins with the stub's /photo/ prefix.
    EXPECT_EQ(replyJson["result"].get<std::string>().rfind(m_stub.BaseUrl() + "/photo/", 0), 0u);
    const auto requests = RequestsTo(m_stub, "/app/user/saveAvatar.do");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["Cookie"], "JSESSIONID=" + signIn.JSessionId.toStdString());
    EXPECT_EQ(requests[0]["part"]["name"], "avatar");
    EXPECT_EQ(requests[0]["part"]["filename"], "teacher.png");
    EXPECT_EQ(requests[0]["part"]["type"], "image/png");
}

TEST_F(AvatarUpload, HttpErrorIsRaised) {
    // A separate stub that answers the upload with 500; the fixture's stub is unused here.
    PlatformStubProcess failing({"--reply-status", "/app/user/saveAvatar.do=500"});
    const TTeacherLoginResult signIn = TWebUsersData().Login(Q(failing.BaseUrl()), Credentials("demo", "demo"));
    ASSERT_TRUE(signIn.Success);
    // Unlike Login, which reports failures in its result, SaveAvatar raises TAppError.
    EXPECT_THROW(TWebUsersData().SaveAvatar(Q(failing.BaseUrl()), m_picture, signIn.JSessionId), TAppError);
}

TEST_F(AvatarUpload, MissingPictureIsRaised) {
    EXPECT_THROW(TWebUsersData().SaveAvatar(Q(m_stub.BaseUrl()), m_folder.filePath(QStringLiteral("none.png")),
                                            QStringLiteral("S")),
                 TAppError);
    // A missing picture is raised before any request reaches the stub.
    EXPECT_TRUE(RequestsTo(m_stub, "/app/user/saveAvatar.do").empty());
}

// A session id from the server that could end the Cookie header or add another one is never sent.
TEST_F(AvatarUpload, UnsafeSessionIdIsRefusedBeforeSending) {
    // CR LF would start a new header, ";" would add a cookie attribute, and a lone LF, a 0x01
    // control byte and DEL 0x7f are control characters. The literal is split so that "b" is not
    // read as part of the \x01 escape.
    for (const char *session : {"S\r\nX-Injected: 1", "S; Path=/", "S\n",
                                "a\x01"
                                "b",
                                "\x7f"}) {
        EXPECT_THROW(TWebUsersData().SaveAvatar(Q(m_stub.BaseUrl()), m_picture, QString::fromUtf8(session)), TAppError)
            << session;
    }
    EXPECT_TRUE(RequestsTo(m_stub, "/app/user/saveAvatar.do").empty());
}

}  // namespace

namespace {
// Runs one sign-in with the log open and returns the log text, or an empty string if the file
// cannot be read. The folder is removed only after reading, when it goes out of scope.
QString SignInLog(const std::vector<std::string> &stubArguments, const QString &user, const QString &password) {
    PlatformStubProcess stub(stubArguments);
    QTemporaryDir folder;
    OpenProgramLog(folder.path() + QStringLiteral("/Logs/"), QStringLiteral("log.txt"));
    TTeacherLoginInfo info;
    info.UserName = user;
    info.Password = password;
    TWebUsersData().Login(Q(stub.BaseUrl()), info);
    CloseProgramLog();
    QFile log(folder.path() + QStringLiteral("/Logs/log.txt"));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}
}  // namespace

TEST(SignInLog, ThePasswordFieldIsMaskedNotEveryCopyOfItsText) {
    // A password that is also a common piece of text: the address and the reply keep it.
    const QString text = SignInLog({"--account", "t1:1"}, QStringLiteral("t1"), QStringLiteral("1"));
    EXPECT_TRUE(text.contains(QStringLiteral("http://127.0.0.1:"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("127.0.0.***"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"jsessionid\":\"***\""))) << text.toStdString();
}

TEST(SignInLog, ARepliedPasswordFieldNeverReachesTheLog) {
    // The reply carries a "password" field and an echo of form text that contains j_password.
    const QString text = SignInLog({"--reply",
                                    "/j_spring_security_check={\"status\":1,\"msg\":\"bad\",\"password\":\"Se-cr3t\","
                                    "\"echo\":\"j_password=Se-cr3t&x=1\"}"},
                                   QStringLiteral("demo"), QStringLiteral("demo"));
    EXPECT_TRUE(text.contains(QStringLiteral("\"msg\":\"bad\""))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Se-cr3t"))) << text.toStdString();
    // The echoed form keeps its other fields and only the j_password value becomes ***.
    EXPECT_TRUE(text.contains(QStringLiteral("j_password=***&x=1"))) << text.toStdString();
}

TEST(SignInLog, OnlyTheFirst4KiBOfAReplyAreLogged) {
    const std::string filler(10000, 'z');
    const QString text = SignInLog({"--reply", "/j_spring_security_check={\"status\":1,\"msg\":\"" + filler + "\"}"},
                                   QStringLiteral("demo"), QStringLiteral("demo"));
    EXPECT_TRUE(text.contains(QStringLiteral("{\"status\":1,\"msg\":\"zzz"))) << text.left(300).toStdString();
    // The prefix {"status":1,"msg":" is 19 characters, so a 4096-character cut keeps 4096 - 19 =
    // 4077 of the 10000 z's.
    EXPECT_EQ(text.count(QLatin1Char('z')), 4096 - int(std::string("{\"status\":1,\"msg\":\"").size()));
    // The full reply size is logged: 19 prefix characters, 10000 z's and the closing "} make
    // 10021.
    EXPECT_TRUE(text.contains(QStringLiteral("共 10021 字节"))) << text.right(300).toStdString();
}
