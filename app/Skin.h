#pragma once

#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

// The pictures of the program's windows, drawn in assets/ and compiled into the resources
// (a program that uses them links sc_assets).
namespace Skin {

// The picture list of an image button drawn as ":/buttons/<name>_normal.svg", "_hot" and
// "_pressed": indices 0 normal, 1 hot, 2 pressed. The source buttons use picture 2 also as
// their marked look (normal 2, hot 2).
//   title bar, 30 × 27:  "title_info", "title_min", "title_close"
//   recording, 40 × 40:  "record_start", "record_stop", "record_playback"
//   indicator, 20 × 20:  "record_indicator"
//   sources, 90 × 28:    "source" (captions "画板", "PPT", "PPT+老师", "高拍仪+老师" as text)
//   bottom bar, 31 × 32: "import", "history", "setting"
//   dialogs, 80 × 30:    "dialog_ok" (blue, caption "确定"), "dialog_cancel" (caption "取消");
//                        24 × 24: "dialog_close"
QStringList ButtonPictures(const QString &name);

// The microphone button, 31 × 32: 0 normal, 1 hot, 2 pressed, 3 no microphone, 4 muted,
// 5 muted hot, 6 muted pressed.
QStringList MicrophonePictures();

// Single pictures.
inline const QString Logo = QStringLiteral(":/app/logo.svg");  // 119 × 30
inline const QString Icon = QStringLiteral(":/app/icon.svg");
inline const QString Guide = QStringLiteral(":/app/guide.svg");            // 1329 × 711
inline const QString NoCamera = QStringLiteral(":/hints/camera_off.svg");  // 76 × 58
inline const QString NoCover = QStringLiteral(":/covers/NotFind.svg");     // 252 × 189

// A picture rendered at the given size (device pixels follow the scale); a picture that
// cannot be read gives a null pixmap.
QPixmap Picture(const QString &path, QSize size, qreal scale = 1.0);
// The same as an image, which may be made on any thread.
QImage Image(const QString &path, QSize size);

// The pen cursor "cur1" (32 × 32): a pen whose nib tip, the hot spot, is at the bottom left.
inline const QString PenCursorPicture = QStringLiteral(":/cursors/cur1.svg");
constexpr QPoint PenCursorHotSpot{2, 29};
QCursor PenCursor();

}  // namespace Skin
