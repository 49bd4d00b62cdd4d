#include "recording/FrameRecords.h"

#include <QPushButton>

namespace {
QAbstractButton *RecordButton(QWidget *parent, const char *name, const QString &hint, int left) {
    auto *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(hint);
    button->setGeometry(left, 8, 40, 40);
    button->setEnabled(false);
    return button;
}
}  // namespace

TFrameRecord::TFrameRecord(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("FrameRecord1"));
    resize(FrameWidth, FrameHeight);
    btnStart = RecordButton(this, "btnStart", QStringLiteral("开始录制"), 23);
    btnStop = RecordButton(this, "btnStop", QStringLiteral("结束录制"), 84);
    btnPlayBack = RecordButton(this, "btnPlayBack", QStringLiteral("回放"), 145);
}

TFrameRecord::~TFrameRecord() = default;
