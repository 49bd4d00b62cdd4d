/*
 * Builds the fixed-size preview frame: a dark panel fills it, the output video window covers its
 * top WindowHeight pixels, and the strip below holds a small red dot, hidden at first, and the
 * caption beside it.
 */
#include "capture/FramePreviews.h"

#include <QLabel>

TFramePreview::TFramePreview(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("FramePreview1"));
    resize(FrameWidth, FrameHeight);
    PnlPreview = new QFrame(this);
    PnlPreview->setObjectName(QStringLiteral("PnlPreview"));
    PnlPreview->setGeometry(0, 0, FrameWidth, FrameHeight);
    PnlPreview->setStyleSheet(QStringLiteral("QFrame#PnlPreview { background-color: rgb(54, 54, 54); }"));
    RecordWindow1 = new TVideoWindow(PnlPreview, "RecordWindow1");
    RecordWindow1->setObjectName(QStringLiteral("RecordWindow1"));
    // The aspect ratio is not kept, so any picture is stretched to the full 256 × 192 window.
    RecordWindow1->SetKeepAspectRatio(false);
    RecordWindow1->setGeometry(0, 0, FrameWidth, WindowHeight);
    imgRecordHint = new QLabel(PnlPreview);
    imgRecordHint->setObjectName(QStringLiteral("imgRecordHint"));
    // The dot sits 8 pixels below the window; a 12 × 12 box with a 6 pixel radius draws as a
    // circle.
    imgRecordHint->setGeometry(6, WindowHeight + 8, 12, 12);
    imgRecordHint->setStyleSheet(QStringLiteral("background-color: rgb(220, 30, 30); border-radius: 6px;"));
    imgRecordHint->hide();
    Label17 = new QLabel(QStringLiteral("输出画面    "), PnlPreview);
    Label17->setObjectName(QStringLiteral("Label17"));
    Label17->setGeometry(24, WindowHeight + 3, 120, 22);
    Label17->setStyleSheet(QStringLiteral("color: white; font-size: 13px;"));
}
