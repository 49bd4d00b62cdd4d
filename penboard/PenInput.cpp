/*
 * Connects the board to the pen library. StartPen initialises the library, registers this object
 * as the receiver of the pen-event message, opens the port and takes the tablet's focus. Each
 * message is drained in batches by HandlePenEvents; HandleEvent maps pad points onto the target
 * and calls its down, move and up methods. Status texts go to the trace sink, and failures reach
 * the teacher through Tell or a message box. FPenHandle stays 0 unless registration succeeded, and
 * the destructor exits the library only when it is non-zero.
 */
#include "PenInput.h"

#include "PenMapping.h"

#include "app/Log.h"
#include "app/MessageBox.h"
#include "app/MsgFrm.h"
#include "app/Messages.h"
#include "compat/pen/PenReceivers.h"

#include <QCoreApplication>
#include <QEvent>

QString PenVersionText(uint32_t value) {
    return QString::asprintf("%d.%d.%d.%d", int(value >> 24 & 0xFF), int(value >> 16 & 0xFF), int(value >> 8 & 0xFF),
                             int(value & 0xFF));
}

TPenInput::TPenInput(TPenTarget &target, QObject *parent)
    : QObject(parent), m_target(target), m_trace([](const QString &text) { DebugTrace(text); }) {}

TPenInput::~TPenInput() {
    // The tablet goes back to the desktop with the board.
    if (FPenHandle) HCTExit();
}

void TPenInput::SetTrace(std::function<void(const QString &)> sink) { m_trace = std::move(sink); }

void TPenInput::Trace(const QString &text) {
    if (m_trace) m_trace(text);
}

void TPenInput::StartPen() {
    // Without a pen the board still works with the mouse: one notification, no more steps.
    if (!InitPen()) return;
    ConnectPen();
    HCTSetFocus(FPenHandle);
    // The desktop's own use of the tablet ends with the grab that the focus takes; there is
    // no tablet service to stop here.
    Notice(QStringLiteral("数码笔: 数位板由本程序独占，无需停止平板输入服务"));
}

// Most teachers have no pen: telling them must not stop the window with a modal box at
// every start.
void TPenInput::Tell(const QString &text) {
    Notice(QStringLiteral("数码笔: ") + text);
    ShowMsn(text, 1);
}

bool TPenInput::InitPen() {
    // When the library cannot start, the teacher is told and no further setup runs.
    if (HCT_FAILED(HCTInitEx(HCT_INTERFACE_VERSION, 0))) {
        Tell(QStringLiteral("没有检测到数码笔"));
        return false;
    }
    HCT_VERSION version{};
    version.cbSize = sizeof version;
    const HCTRESULT versionResult = HCTGetVersion(&version);
    // A failed version query is only traced; setup goes on.
    if (HCT_FAILED(versionResult)) {
        Trace(QString::asprintf("err=%.8x", uint32_t(versionResult)));
    } else {
        Trace(QStringLiteral("HctVer=") + PenVersionText(version.hctVersion));
        Trace(QStringLiteral("PadVer=") + PenVersionText(version.padVersion));
        Trace(QStringLiteral("FirmwareVer=") + PenVersionText(version.firmwareVersion));
        Trace(QStringLiteral("ProductId=") + PenVersionText(version.productId));
    }
    // The library posts Messages::PenEvents to this object's window handle, which is what event()
    // picks up.
    HCT_RECEIVER receiver{sizeof(HCT_RECEIVER), 0, pen::WindowHandleOf(this), uint32_t(Messages::PenEvents)};
    const HCTRESULT registered = HCTRegisterReceiver(&receiver, &FPenHandle);
    if (HCT_FAILED(registered)) {
        // Reset to 0 so the destructor does not exit a library this object never registered with.
        FPenHandle = 0;
        ShowMessageBox(QString::asprintf("Error HCTRegisterReceiver() returned 0x%08x", uint32_t(registered)),
                       QStringLiteral("错误"));
        return false;
    }
    // The same mode value that HandleEvent restores whenever the pad reports mouse mode.
    HCTSetParameter(FPenHandle, HCT_PARAM_PENMODE, 1);
    return true;
}

bool TPenInput::ConnectPen() {
    // The port is opened only when the library reports no connection yet.
    if (HCTIsConnected() == 0 && HCT_FAILED(HCTPortOpen(0, 256, 0))) {
        Tell(QStringLiteral("没有连接数码笔"));
        return false;
    }
    return true;
}

bool TPenInput::event(QEvent *event) {
    if (event->type() == Messages::PenEvents) {
        HandlePenEvents();
        return true;
    }
    return QObject::event(event);
}

void TPenInput::HandlePenEvents() {
    HCT_EVENT event;
    // A failed HCTGetEvent means the queue is empty and ends the batch without reposting. Example:
    // 300 waiting events give 256 now, a reposted message, then 44 more.
    for (int handled = 0; handled < kEventsPerMessage; ++handled) {
        if (HCT_FAILED(HCTGetEvent(FPenHandle, &event))) return;
        HandleEvent(event);
    }
    // More may wait: come back after the window's other events.
    QCoreApplication::postEvent(this, new QEvent(Messages::PenEvents));
}

void TPenInput::HandleEvent(const HCT_EVENT &event) {
    switch (event.type) {
    case HCT_EVT_PENDOWN:
    case HCT_EVT_PENMOVE:
    case HCT_EVT_PENUP: {
        // The mapping happens before the panel check, so points outside the panel, including (−1,
        // −1) before the area has a size, are dropped for every pen event type.
        const QPoint point = MapPenPoint(event.value1, event.value2, m_target.DrawingAreaSize());
        if (event.type == HCT_EVT_PENDOWN) Trace(QStringLiteral("HCT_EVT_PENDOWN"));
        if (!InsidePanel(point, m_target.DrawingPanelSize())) return;
        // A pen-up while not drawing falls through and is handled as a move.
        if (event.type == HCT_EVT_PENUP && m_target.Drawing()) {
            m_target.BoxMouseUp(point);
            return;
        }
        // The cursor is moved before the down or move, so the board sees it already at the pen
        // point.
        m_target.FollowCursor(point);
        if (event.type == HCT_EVT_PENDOWN) m_target.BoxMouseDown(point);
        else m_target.BoxMouseMove(point);  // while hovering this only moves the cursor
        return;
    }
    case HCT_EVT_LOWSIGNAL:
        Trace(QStringLiteral("LOWSIGNAL"));
        return;
    case HCT_EVT_BATTERY:
        Trace(event.value1 == HCT_BATTERY_NORMAL ? QStringLiteral("BATTERY: Normal") : QStringLiteral("BATTERY: Low"));
        return;
    case HCT_EVT_CONNECTED:
        Trace(QStringLiteral("Connected"));
        // Focus is taken back on reconnection only while the board's window is active.
        if (m_target.IsForeground()) HCTSetFocus(FPenHandle);
        return;
    case HCT_EVT_MODE:
        if (event.value1 == HCT_MODE_PEN) {
            Trace(QStringLiteral("HCTMode_Pen"));
        } else {
            Trace(QStringLiteral("HCTMode_Mouse"));
            // The pad is switched back to pen mode whenever it reports mouse mode.
            HCTSetParameter(FPenHandle, HCT_PARAM_PENMODE, 1);
        }
        return;
    default:
        return;
    }
}
