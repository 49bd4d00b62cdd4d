#pragma once

#include <QImage>
#include <QString>

#include <chrono>
#include <stop_token>

// GETs `address` (following redirects) into the file `path`. Only a complete 2xx reply is
// stored: the body goes to a temporary file beside `path`, which replaces `path` only when
// the whole body arrived; a failure leaves no file behind and is logged as
// "<address>, 下载失败 <reason>". The transfer ends after `inactivity` without a byte moving
// and soon after `stop` is requested.
bool DownloadFile(const QString &address, const QString &path, std::stop_token stop,
                  std::chrono::milliseconds inactivity = std::chrono::seconds(30));

// The picture of an avatar file: only ".jpg", ".png" and ".bmp" files (extension in lower
// case) that decode as such. A null image otherwise. Safe on any thread.
QImage LoadAvatarPicture(const QString &path);

// The round avatar: the centred square of the picture scaled into a circle of `size` pixels
// on `background`.
QImage RoundAvatar(const QImage &picture, int size, const QColor &background);
