/*
 * Runs the avatar upload through the platform and reads its JSON reply into a TAvatarReply. Every
 * outcome, including a thrown error, ends as a reply value, which can travel to the dialog.
 */
#include "AvatarUpload.h"

#include "app/Errors.h"
#include "platform/webservice/JsonMembers.h"
#include "platform/login/WebUsersData.h"

#include <nlohmann/json.hpp>

TAvatarReply ReadAvatarReply(const QString &reply) {
    TAvatarReply result;
    // Parsing with exceptions off yields a non-object on bad text, so the default failure (code 1)
    // is returned.
    const nlohmann::json object = nlohmann::json::parse(reply.toStdString(), nullptr, false);
    if (!object.is_object()) return result;
    const std::optional<int> status = IntegerMember(object, "status");
    if (!status) return result;  // a reply without a status is no success
    result.code = *status;
    result.message = TextMember(object, "msg");
    // The photo address is read only when the status is 0.
    if (result.code == 0) result.photoUrl = TextMember(object, "result");
    return result;
}

TAvatarReply UploadAvatar(const QString &homeUrl, const QString &picturePath, const QString &sessionId,
                          std::stop_token stop) {
    try {
        return ReadAvatarReply(TWebUsersData().SaveAvatar(homeUrl, picturePath, sessionId, stop));
    } catch (const TAppError &error) {
        TAvatarReply failed;
        failed.message = error.Message();
        return failed;
    } catch (const std::exception &error) {
        TAvatarReply failed;
        failed.message = QString::fromLocal8Bit(error.what());
        return failed;
    }
}
