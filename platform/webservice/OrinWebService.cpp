/*
 * Sends blocking GET requests to the platform's web service and turns the replies into plain
 * result structures. Get performs each request with the object's stop token and a per-call
 * inactivity limit. Registration goes through GetWithErrorText, which records the address and the
 * reply for error texts and pauses after every request; the reply readers then decode the bodies.
 */
#include "platform/webservice/OrinWebService.h"

#include "app/Log.h"
#include "platform/http/WebClient.h"
#include "platform/http/UrlEncode.h"
#include "platform/webservice/WebReplies.h"

#include <thread>

namespace {

// Appends name=value with the value form-encoded: a value holding "&" or "=" cannot add
// parameters of its own.
void AppendParam(QString &address, bool &first, const char *name, const QString &value) {
    // The first parameter follows the "?" directly; each later one gets a "&" in front.
    if (!first) address += QLatin1Char('&');
    first = false;
    // The value is encoded from its UTF-8 bytes and the result is read back as Latin-1.
    address += QLatin1String(name) + QLatin1Char('=') + QString::fromLatin1(UrlEncode(value.toUtf8().toStdString()));
}

QString Text(const std::string &utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

}  // namespace

bool WebServiceSoap_java::IsTrue(const QString &text) { return ::IsTrue(text.toStdString()); }

bool WebServiceSoap_java::Get(const QString &address, std::chrono::milliseconds timeout, std::string &body) {
    THttpOptions options;
    // The limit applies to inactivity, and the stop token lets another thread end the wait.
    options.inactivityLimit = timeout;
    options.stop = Stop;
    try {
        body = TWebClient(options).Get(address.toStdString());
        return true;
    } catch (const TAppError &error) {
        Notice(address + QStringLiteral(": ") + error.Message());
        return false;
    }
}

QString WebServiceSoap_java::GetWithErrorText(const QString &address) {
    // Recorded before the request, so the error text names the address even when the request
    // fails.
    LastUrl = address;
    RequestTime = QDateTime::currentDateTime();
    DebugTrace(address);
    std::string body;
    QString reply;
    if (Get(address, RegistrationTimeout, body)) {
        // LastReply and the returned text hold the body followed by the description of its error
        // code. On failure the function returns a null string and LastReply holds a fixed message.
        LastReply = Text(body + ErrorCodeText(body));
        reply = LastReply;
    } else {
        LastReply = QStringLiteral("访问报错！");
    }
    // The platform asks for a pause between registrations.
    std::this_thread::sleep_for(PauseAfterRegistration);
    return reply;
}

TAddVideoResult WebServiceSoap_java::AddVideo(const TAddVideoParms &parms) {
    QString address = ServiceUrl + QStringLiteral("/webservice/addVideo.action?");
    bool first = true;
    AppendParam(address, first, "managerid", parms.managerid);
    AppendParam(address, first, "token", parms.token);
    AppendParam(address, first, "title", parms.title);
    AppendParam(address, first, "speaker", parms.speaker);
    AppendParam(address, first, "category", parms.category);
    AppendParam(address, first, "grade", parms.grade);
    AppendParam(address, first, "remark", parms.remark);
    AppendParam(address, first, "fileName", parms.fileName);
    AppendParam(address, first, "sessionId", parms.sessionId);
    AppendParam(address, first, "fileSize", parms.fileSize);

    // A failed request hands an empty text to the reader.
    const TAddVideoReply reply = ReadAddVideoReply(GetWithErrorText(address).toStdString());
    return {Text(reply.errorCode), Text(reply.message), Text(reply.success), Text(reply.id)};
}

TCategoryAndGradeJson WebServiceSoap_java::GetCategoryAndGrade() {
    TCategoryAndGradeJson result;
    std::string body;
    // When the request fails, the default result is returned, with success false and empty texts.
    if (!Get(ServiceUrl + QStringLiteral("/webservice/categoryAndGradeJson.html"), ListTimeout, body)) return result;
    const TCategoryAndGradeReply reply = ReadCategoryAndGradeReply(body);
    result.errorCode = Text(reply.errorCode);
    result.html = Text(reply.html);
    result.key = Text(reply.key);
    result.uri = Text(reply.uri);
    result.message = Text(reply.message);
    result.success = reply.success;
    result.id = Text(reply.id);
    result.data = Text(reply.data);
    return result;
}

TUserSystemResult WebServiceSoap_java::CheckUserSystem() {
    std::string body;
    // Both flags are false when the request fails.
    if (!Get(ServiceUrl + QStringLiteral("/webservice/userSystem.action"), ListTimeout, body)) return {};
    const TUserSystemReply reply = ReadUserSystemReply(body);
    return {reply.data, reply.success};
}
