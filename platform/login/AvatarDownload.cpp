/*
 * Fetches avatar files and turns them into round pictures. DownloadFile makes one TWebClient GET
 * and stores the body through QSaveFile, so a partial body never reaches the target path.
 * LoadAvatarPicture decodes a stored file only in the format its extension names, and RoundAvatar
 * crops and clips any picture, a null one included, into a filled circle.
 */
#include "platform/login/AvatarDownload.h"

#include "app/Errors.h"
#include "app/Log.h"
#include "platform/http/WebClient.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

bool DownloadFile(const QString &address, const QString &path, std::stop_token stop,
                  std::chrono::milliseconds inactivity) {
    THttpOptions options;
    options.followRedirects = true;
    options.inactivityLimit = inactivity;
    options.stop = stop;
    // Any TAppError, from the request or from writing, ends in the same log line and a false
    // result; an uncommitted QSaveFile discards its temporary file when it goes out of scope.
    try {
        const std::string body = TWebClient(options).Get(address.toStdString());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw EInOutError(QStringLiteral("无法写入 %1：%2").arg(path, file.errorString()));
        // A short write and a failed commit both count as failure, so `path` holds either its old
        // content or the whole new body.
        if (file.write(body.data(), qint64(body.size())) != qint64(body.size()) || !file.commit())
            throw EInOutError(QStringLiteral("无法写入 %1：%2").arg(path, file.errorString()));
        return true;
    } catch (const TAppError &error) {
        Notice(QStringLiteral("%1, 下载失败 %2").arg(address, error.Message()));
        return false;
    }
}

QImage LoadAvatarPicture(const QString &path) {
    static const QStringList Shown{QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("bmp")};
    const QString extension = QFileInfo(path).suffix().toLower();
    if (!Shown.contains(extension)) return {};
    // The format named by the extension; a file of another kind does not count as a picture.
    QImageReader reader(path, extension == QLatin1String("jpg") ? QByteArray("jpeg") : extension.toLatin1());
    reader.setDecideFormatFromContent(false);
    return reader.read();
}

QImage RoundAvatar(const QImage &picture, int size, const QColor &background) {
    QImage round(size, size, QImage::Format_ARGB32_Premultiplied);
    round.fill(background);
    if (picture.isNull()) return round;
    // A 300x200 picture gives side 200 and a crop starting at (50, 0), its middle square, before
    // scaling to size x size.
    const int side = std::min(picture.width(), picture.height());
    const QImage square = picture.copy((picture.width() - side) / 2, (picture.height() - side) / 2, side, side)
                              .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, size, size));
    painter.setClipPath(circle);
    painter.drawImage(0, 0, square);
    return round;
}
