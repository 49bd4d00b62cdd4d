#pragma once
// Reading picture files for the board and the avatar tools.

#include <QImage>
#include <QString>

// Decodes the file by its extension (".jpg" JPEG, ".png" PNG, ".gif" GIF, anything else by
// what the file itself says it is) into `picture`, turned upright as the camera held it.
// False, with `picture` left as it was, when nothing usable came out: an unreadable file, a
// broken picture or one with a side of 0. Large phone photos are read in full.
bool LoadPicture(QImage &picture, const QString &fileName);

// The same with the decoder chosen by the caller (an empty format: by the file's content).
QImage ReadPicture(const QString &fileName, const QByteArray &format);
