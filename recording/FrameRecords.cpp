/*
 * Builds the bottom bar's recording frame: three skinned 40×40 buttons for start, stop and play
 * back, placed in one row inside the 197×60 frame.
 */
#include "recording/FrameRecords.h"

#include "app/ImageButton.h"
#include "app/Skin.h"

namespace {
QAbstractButton *RecordButton(QWidget *parent, const char *name, const QString &hint, int left) {
    auto *button = new TImageButton(parent, Skin::ButtonPictures(QString::fromLatin1(name)));
    button->setToolTip(hint);
    // Left edges 23, 84 and 145 step by 61, so the last button ends at 185, inside the frame's
    // width.
    button->setGeometry(left, 8, 40, 40);
    button->setEnabled(false);
    return button;
}
}  // namespace

TFrameRecord::TFrameRecord(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("FrameRecord1"));
    resize(FrameWidth, FrameHeight);
    btnStart = RecordButton(this, "record_start", QStringLiteral("开始录制"), 23);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnStop = RecordButton(this, "record_stop", QStringLiteral("结束录制"), 84);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnPlayBack = RecordButton(this, "record_playback", QStringLiteral("回放"), 145);
    btnPlayBack->setObjectName(QStringLiteral("btnPlayBack"));
}
