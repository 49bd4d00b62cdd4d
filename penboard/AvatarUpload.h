#pragma once
// The avatar upload as it runs on its worker: the platform call and the reading of its reply.
// The result travels to the dialog by value in message 1056; nothing here touches the
// teacher or a window.

#include "app/Messages.h"

#include <QEvent>
#include <QString>

#include <stop_token>

struct TAvatarReply {
    int code = 1;  // 0: the platform took the picture
    QString message = QStringLiteral("返回值为空");
    QString photoUrl;  // the new avatar's address (code 0)
};

// A JSON object with an integral "status" (0 = taken), "msg" and "result"; anything else is
// a failure with "返回值为空".
TAvatarReply ReadAvatarReply(const QString &reply);

// Uploads the picture with the session; an error of the call becomes a failure carrying its
// text.
TAvatarReply UploadAvatar(const QString &homeUrl, const QString &picturePath, const QString &sessionId,
                          std::stop_token stop);

class TAvatarUploadedEvent : public QEvent {
public:
    explicit TAvatarUploadedEvent(TAvatarReply reply) : QEvent(Messages::AvatarUploaded), reply(std::move(reply)) {}
    const TAvatarReply reply;
};
