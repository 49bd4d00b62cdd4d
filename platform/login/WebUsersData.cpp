/*
 * Performs the platform sign-in and the avatar upload over TWebClient. Login url-encodes the
 * credentials into a form, posts it, and reads the JSON reply into a TTeacherLoginResult through
 * ReadSignInReply. The address, the form note and the reply are passed through WithoutSecrets
 * before Notice writes them to the log; replies also go through LoggedReply. SaveAvatar first
 * checks that the session id can sit in a Cookie header. It then posts the file as the multipart
 * field "avatar", with a content type chosen from the file's extension.
 */
#include "platform/login/WebUsersData.h"

#include "app/Log.h"
#include "platform/webservice/JsonMembers.h"
#include "platform/webservice/WebReplies.h"
#include "platform/http/WebClient.h"
#include "platform/login/UpLoadFileFilters.h"
#include "platform/http/UrlEncode.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <optional>

using nlohmann::json;

namespace {
// Given to THttpOptions::inactivityLimit; the avatar upload is allowed more than the sign-in.
constexpr std::chrono::milliseconds SignInInactivityLimit{4000};
constexpr std::chrono::milliseconds AvatarInactivityLimit{7000};
// The total number of attempts, so a failed first attempt gets exactly one retry.
constexpr int SignInAttempts = 2;
const QString NoReplyMessage = QStringLiteral("网络异常");
const QString Masked = QStringLiteral("***");

// Each credential is url-encoded, so an '&' or '=' in a password cannot split the form. With the
// default info, the tail reads "&moduleId=25&deviceType=4&isAppLogon=-1".
std::string SignInForm(const TTeacherLoginInfo &info) {
    return "j_username=" + UrlEncode(info.UserName.toStdString()) +
           "&j_password=" + UrlEncode(info.Password.toStdString()) + "&moduleId=" + std::to_string(info.ModuleId) +
           "&deviceType=" + std::to_string(info.DeviceType) + "&isAppLogon=" + (info.IsAppLogon ? "-1" : "0");
}

// Reads a sign-in reply into the result. When the reply is not a JSON object with an integral
// status, Status stays -1 and Msg "网络异常", and the returned text says what was wrong.
QString ReadSignInReply(const std::string &reply, TTeacherLoginResult &result) {
    const std::optional<json> parsed = ParseReplyJson(reply, TJsonExtent::Whole);
    if (!parsed || !parsed->is_object()) return QStringLiteral("登录回复不是 JSON 对象");
    const json &object = *parsed;
    const std::optional<int> status = IntegerMember(object, "status");
    if (!status) return QStringLiteral("登录回复没有整数 status");
    result.Status = *status;
    result.Msg = TextMember(object, "msg");
    // With a non-zero status only Status and Msg are filled; the session fields stay empty.
    if (result.Status != 0) return {};
    const auto found = object.find("result");
    // A missing or non-object "result" is read as an empty object, so the lookups below find
    // nothing and ServerType falls back to 0.
    const json session = found != object.end() && found->is_object() ? *found : json::object();
    result.JSessionId = TextMember(session, "jsessionid");
    result.UserId = TextMember(session, "userId");
    result.UserName = TextMember(session, "userName");
    result.UserNameCopy = result.UserName;
    result.HostUrl = TextMember(session, "hostUrl");
    result.ServerUrl = TextMember(session, "serverUrl");
    result.ServerType = IntegerMember(session, "serverType").value_or(0);
    result.Photo = TextMember(session, "photo");
    return {};
}

// The text as it may go to the log: the value of a "jsessionid" member, every copy of the
// session id, and the value of the password field (as a form field or a JSON member) replaced.
// Other text stays as it is, even where it happens to contain the password's characters.
QString WithoutSecrets(QString text, const QString &sessionId = {}) {
    // Each value pattern takes either a JSON string with escapes or a bare token ending at a
    // comma, brace, bracket or space. So both "jsessionid": "ab\"c" and "jsessionid":123 are
    // masked. The patterns are static and are built once.
    static const QRegularExpression sessionMember(
        QStringLiteral(R"(("jsessionid"\s*:\s*)("(?:[^"\\]|\\.)*"|[^,}\]\s]+))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression passwordField(QStringLiteral(R"((j_password=)[^&\s]*)"));
    static const QRegularExpression passwordMember(
        QStringLiteral(R"(("(?:j_)?password"\s*:\s*)("(?:[^"\\]|\\.)*"|[^,}\]\s]+))"),
        QRegularExpression::CaseInsensitiveOption);
    // The replacement always quotes the mask, so a bare number value becomes the string "***".
    text.replace(sessionMember, QStringLiteral("\\1\"***\""));
    text.replace(passwordMember, QStringLiteral("\\1\"***\""));
    text.replace(passwordField, QStringLiteral("\\1***"));
    // A plain replace of the id also catches copies that the patterns cannot see, such as an id
    // inside a URL. It is skipped when there is no id.
    if (!sessionId.isEmpty()) text.replace(sessionId, Masked);
    return text;
}

// A reply as it goes to the log: without secrets and at most its first 4 KiB.
QString LoggedReply(const std::string &reply, const QString &sessionId) {
    constexpr qsizetype MaxLoggedBytes = 4096;
    QByteArray text = WithoutSecrets(QString::fromStdString(reply), sessionId).toUtf8();
    // The limit counts UTF-8 bytes after masking, while the total shown counts the raw reply. A
    // 10000-byte reply logs its first 4096 bytes and then names 10000 bytes.
    if (text.size() <= MaxLoggedBytes) return QString::fromUtf8(text);
    return QString::fromUtf8(text.left(MaxLoggedBytes)) + QStringLiteral("…（共 %1 字节）").arg(reply.size());
}

bool FitsInCookie(const QString &value) {
    for (QChar c : value) {
        // A control character, DEL or ';' would end or split the Cookie header value. For example,
        // "abc;x=1" is refused.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QLatin1Char(';')) return false;
    }
    return true;
}
}  // namespace

TTeacherLoginResult TWebUsersData::Login(const QString &baseUrl, const TTeacherLoginInfo &info, std::stop_token stop) {
    TTeacherLoginResult result;
    for (int attempt = 1; attempt <= SignInAttempts; ++attempt) {
        // Each attempt starts from a fresh result, so nothing from a failed first attempt is left
        // over in the second.
        result = TTeacherLoginResult{};
        result.Msg = NoReplyMessage;
        // An empty base URL fails at once, with no request and no retry.
        if (baseUrl.isEmpty()) {
            result.Failed = true;
            return result;
        }
        const QString address = baseUrl + QStringLiteral("/j_spring_security_check");
        try {
            THttpOptions options;
            options.inactivityLimit = SignInInactivityLimit;
            options.followRedirects = true;
            options.cookieEngine = true;
            options.stop = stop;
            TWebClient http(std::move(options));
            Notice(WithoutSecrets(address));
            Notice(WithoutSecrets(QStringLiteral("提交data = ") + info.Data));
            // A thrown error skips reading the reply. A reply that arrives is always read, so only
            // a thrown error sets Failed.
            const std::string reply = http.PostForm(address.toStdString(), SignInForm(info));
            const QString problem = ReadSignInReply(reply, result);
            // Logged after reading, so the session id just taken from the reply is masked in it as
            // well.
            Notice(LoggedReply(reply, result.JSessionId));
            if (!problem.isEmpty()) Notice(problem);
        } catch (const TAppError &error) {
            result.Msg = error.Message();
            Notice(WithoutSecrets(address + QStringLiteral(": ") + result.Msg));
            result.Failed = true;
        }
        // After a thrown error Status is still -1, so Success is false.
        result.Success = result.Status == 0;
        // The loop goes round again only after a failure with no stop requested. A reply of any
        // status ends it.
        if (!result.Failed || stop.stop_requested()) break;
    }
    return result;
}

QString TWebUsersData::SaveAvatar(const QString &baseUrl, const QString &picturePath, const QString &sessionId,
                                  std::stop_token stop) {
    // Checked before any request is made, because the id goes verbatim into the header built
    // below.
    if (!FitsInCookie(sessionId)) throw EHttpError(QStringLiteral("会话ID含有不允许的字符，头像未上传"));
    THttpOptions options;
    options.inactivityLimit = AvatarInactivityLimit;
    options.followRedirects = true;
    options.cookieEngine = true;
    options.forceHttp11 = true;
    options.extraHeaders = {"Cookie: JSESSIONID=" + sessionId.toStdString()};
    options.stop = stop;
    TWebClient http(std::move(options));
    // QFileInfo::suffix is what follows the last dot, so "a/b.tar.PNG" gives ".PNG", which the
    // lookup lower-cases to image/png. A path with no suffix gives ".", and so
    // multipart/form-data.
    const QString extension = QStringLiteral(".") + QFileInfo(picturePath).suffix();
    const std::string reply = http.PostFile((baseUrl + QStringLiteral("/app/user/saveAvatar.do")).toStdString(),
                                            "avatar", picturePath.toStdString(), MimeTypeOf(extension).toStdString());
    // The reply is returned as it is, whatever it says; only a thrown error counts as failure
    // here.
    return QString::fromStdString(reply);
}

QString TWebUsersData::MimeTypeOf(const QString &extension) { return TUpLoadFileFilters::MimeTypeOf(extension); }
