/*
 * Runs the photo dialog. On each showing by the program, it lists the video input devices and
 * starts a 300 ms timer that selects the device used last and opens it. Opening first closes the
 * previous camera. It then borrows the frames of a camera view already running the same device, or
 * opens the device in its own TShotGraph. The shot button turns on only when the first picture of
 * the current opening arrives. A shot copies the graph's latest picture into Photo and closes with
 * mrOk, and closing through done releases the camera and the device list.
 */
#include "capture/FrmShots.h"

#include "app/Log.h"
#include "app/MessageBox.h"
#include "capture/DSUtilEx.h"
#include "capture/FrameCamera.h"
#include "compat/dshow/Uuids.h"

#include <QComboBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {

// Events keep being processed during the wait, so queued calls such as the first-picture notice
// and repaints run inside it, and slots of this form can be re-entered.
void PumpingWait(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

QFrame *Panel(QWidget *parent, const char *name, const QRect &geometry) {
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(geometry);
    return panel;
}

}  // namespace

TShotForm::TShotForm(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TShotForm"));
    setWindowTitle(QStringLiteral("拍照"));
    setFixedSize(642, 630);
    setStyleSheet(QStringLiteral("TShotForm { background: white; }"));

    pnl_Header = Panel(this, "pnl_Header", QRect(0, 0, 642, 36));
    pnl_Header->setStyleSheet(QStringLiteral("#pnl_Header { background: rgb(74, 74, 74); }"));
    // The header's presses go to eventFilter, which turns a left press into a window move.
    pnl_Header->installEventFilter(this);
    Label2 = new QLabel(QStringLiteral("拍照   "), pnl_Header);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(14, 0, 200, 36);
    Label2->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    // The caption lets presses through, so a press on it also reaches the header and drags the
    // window.
    Label2->setAttribute(Qt::WA_TransparentForMouseEvents);
    btnExit = new QPushButton(QStringLiteral("✕"), pnl_Header);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    btnExit->setGeometry(642 - 36, 0, 36, 36);
    btnExit->setFlat(true);
    btnExit->setCursor(Qt::PointingHandCursor);
    btnExit->setStyleSheet(
        QStringLiteral("QPushButton { color: white; font-size: 16px; border: none; }"
                       "QPushButton:hover { background: rgb(224, 80, 70); }"));

    pnlTop = Panel(this, "pnlTop", QRect(1, 36, 640, 480));
    vwShowCam = new TVideoWindow(pnlTop, "vwShowCam");
    vwShowCam->setObjectName(QStringLiteral("vwShowCam"));
    vwShowCam->setGeometry(0, 0, 640, 480);
    vwShowCam->SetKeepAspectRatio(true);
    lbHint = Panel(pnlTop, "lbHint", QRect(220, 215, 200, 50));
    lbHint->setStyleSheet(QStringLiteral("#lbHint { background: rgb(231, 235, 238); border-radius: 4px; }"));
    Label1 = new QLabel(QStringLiteral("连接中......."), lbHint);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(0, 0, 200, 50);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setStyleSheet(QStringLiteral("color: rgb(74, 74, 74); font-size: 14px;"));

    pnlBottom = Panel(this, "pnlBottom", QRect(0, 516, 642, 114));
    Label7 = new QLabel(QStringLiteral("设备：  "), pnlBottom);
    Label7->setObjectName(QStringLiteral("Label7"));
    Label7->setGeometry(24, 40, 56, 28);
    CbCam1 = new QComboBox(pnlBottom);
    CbCam1->setObjectName(QStringLiteral("CbCam1"));
    CbCam1->setGeometry(80, 40, 210, 28);
    btnShot = new QPushButton(QStringLiteral("拍照"), pnlBottom);
    btnShot->setObjectName(QStringLiteral("btnShot"));
    btnShot->setGeometry(642 - 24 - 120, 34, 120, 40);
    // Stays disabled until the first picture of the current opening arrives (see CbCam1Click).
    btnShot->setEnabled(false);
    btnShot->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: rgb(68, 142, 254); border: none;"
                       " border-radius: 4px; font-size: 15px; }"
                       "QPushButton:disabled { background: rgb(180, 190, 200); }"));

    tmrOpenBefore = new QTimer(this);
    tmrOpenBefore->setObjectName(QStringLiteral("tmrOpenBefore"));
    // Repeating on paper, but tmrOpenBeforeTimer stops it at its first timeout, so it fires once
    // per showing.
    tmrOpenBefore->setInterval(300);
    tmrOpenBefore->setSingleShot(false);

    connect(tmrOpenBefore, &QTimer::timeout, this, &TShotForm::tmrOpenBeforeTimer);
    connect(CbCam1, &QComboBox::activated, this, [this] { CbCam1Click(); });
    connect(btnShot, &QPushButton::clicked, this, &TShotForm::btnShotClick);
    connect(btnExit, &QPushButton::clicked, this, &TShotForm::btnExitClick);

    // The graph draws into vwShowCam, so it is made after the window, and the destructor releases
    // it before the window goes.
    m_graph = std::make_unique<TShotGraph>(vwShowCam);
}

TShotForm::~TShotForm() {
    // The view's frame handler holds a raw pointer to the graph, so it is detached before the
    // graph is destroyed.
    if (m_borrowedView) m_borrowedView->SetOnSampleEx(nullptr);
    m_graph.reset();
}

void TShotForm::SetCameraViews(const QList<TFrameShowCam *> &views) {
    CameraViews.clear();
    // Stored as QPointer, so a view destroyed later reads as null in CbCam1Click's search.
    for (TFrameShowCam *view : views) CameraViews.append(view);
}

void TShotForm::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system; only a show by the program recenters the form
    // and lists the devices again.
    if (event->spontaneous()) return;
    if (QScreen *screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
    FormShow();
}

void TShotForm::FormShow() {
    // A fresh enumeration each showing; each item's data is the device's stable id, which
    // tmrOpenBeforeTimer matches with findData.
    m_devices = std::make_unique<TSysDevEnum>(CLSID_VideoInputDeviceCategory);
    CbCam1->clear();
    for (int index = 0; index < m_devices->CountFilters(); ++index)
        CbCam1->addItem(QString::fromStdString(m_devices->FriendlyName(index)),
                        QString::fromStdString(m_devices->DeviceId(index)));
    lbHint->hide();
    btnShot->setEnabled(false);
    tmrOpenBefore->start();
}

void TShotForm::tmrOpenBeforeTimer() {
    tmrOpenBefore->stop();
    if (CbCam1->count() == 0) {
        Label1->setText(QStringLiteral("没有检测到拍照设备"));
        lbHint->show();
        return;
    }
    // The stable id wins only when the name matches as well; otherwise the name decides, and
    // otherwise the first item. Example: LastDeviceId empty gives −1, then findText(LastDevice); a
    // name no longer listed gives −1 again, so index 0 is chosen.
    int chosen = LastDeviceId.isEmpty() ? -1 : CbCam1->findData(LastDeviceId);
    if (chosen < 0 || CbCam1->itemText(chosen) != LastDevice) chosen = CbCam1->findText(LastDevice);
    CbCam1->setCurrentIndex(chosen < 0 ? 0 : chosen);
    // setCurrentIndex does not emit activated, so the opening is started here directly.
    CbCam1Click();
}

void TShotForm::CbCam1Click() {
    // Closing also waits 300 ms with events running, before anything new is opened.
    CloseCamera();
    lbHint->show();
    const int position = CbCam1->currentIndex();
    // −1 only for an empty list; the hint stays shown.
    if (position < 0) return;
    const QString name = CbCam1->currentText();
    const QString id = CbCam1->currentData().toString();

    // The same device in a running camera view: borrow its frames.
    TFrameShowCam *running = nullptr;
    for (const QPointer<TFrameShowCam> &view : CameraViews) {
        if (!view || !view->CameraActive() || view->CurrentDevice() != name) continue;
        // Ids are compared only when both are known, so a view without an id matches by name
        // alone.
        if (!id.isEmpty() && !view->CurrentDeviceId().isEmpty() && view->CurrentDeviceId() != id) continue;
        running = view;
        break;
    }

    // Each opening gets a number. The notice is posted to this form's thread, and it enables the
    // button only if no later opening began and the graph still runs. Example: device A opens as
    // 1, B as 2 before A's picture; A's late notice carries 1 ≠ 2 and does nothing.
    const int opening = ++m_opening;
    m_graph->SetOnFirstPicture([this, opening] {
        QMetaObject::invokeMethod(
            this,
            [this, opening] {
            if (opening == m_opening && m_graph->Active()) btnShot->setEnabled(true);
            },
            Qt::QueuedConnection);
    });

    if (running) Borrow(running);
    else OpenOwnDevice(position);
    // Hidden even when the opening failed; the failure was already reported by a message box.
    lbHint->hide();
    // Remembered even on failure, so the next showing tries the same device again.
    LastDevice = name;
    LastDeviceId = id;
}

void TShotForm::Borrow(TFrameShowCam *view) {
    m_borrowedView = view;
    TShotGraph *graph = m_graph.get();
    // The handler captures the graph, not the form. The view calls it for every frame until
    // SetOnSampleEx(nullptr), which CloseCamera and the destructor do before the graph goes.
    view->SetOnSampleEx([graph](TSampleGrabberEx *sender, IMediaSample *sample, double time) {
        graph->BorrowedSample(sender, sample, time);
    });
    // The borrowed graph takes the format of the view's own connection.
    view->GetConnectedMediaType(m_borrowType);
    try {
        m_graph->OpenBorrowed(m_borrowType);
    } catch (const TAppError &error) {
        // The name is read before CloseCamera, which detaches the view and runs events for 300 ms.
        const QString name = view->CurrentDevice();
        CloseCamera();
        ReportOpenFailure(name, error.Message());
    }
}

void TShotForm::OpenOwnDevice(int position) {
    try {
        // The combo position equals the enumeration index, because FormShow filled the list in
        // enumeration order; with no enumeration an empty display name is passed.
        m_graph->OpenDevice(m_devices ? m_devices->DisplayName(position) : std::string());
    } catch (const TAppError &error) {
        ReportOpenFailure(CbCam1->itemText(position), error.Message());
    }
}

void TShotForm::ReportOpenFailure(const QString &deviceName, const QString &detail) {
    // The log keeps the error detail; the message box shows only the device name and the request
    // to check whether another program holds it.
    Notice(QStringLiteral("拍照: 打开 %1 出错: %2").arg(deviceName, detail));
    ShowMessageBox(QStringLiteral("打开") + deviceName + QStringLiteral("出错，") +
                   QStringLiteral("\r\n请检查是否被其他程序占用。"));
}

void TShotForm::CloseCamera() {
    btnShot->setEnabled(false);
    // The view's thread must stop delivering before the push source it delivers into goes.
    if (m_borrowedView) m_borrowedView->SetOnSampleEx(nullptr);
    m_borrowedView = nullptr;
    if (m_graph->Active()) m_graph->Close();
    // The wait happens even when nothing was open, so every CloseCamera costs 300 ms.
    PumpingWait(300);
}

void TShotForm::btnShotClick() {
    const QImage picture = m_graph->LatestPicture();
    // Without a picture yet the click is ignored and the dialog stays open.
    if (picture.isNull()) return;
    Photo = picture;
    done(mrOk);
}

void TShotForm::btnExitClick() { done(mrCancel); }

void TShotForm::done(int result) {
    // FormClose runs only when the dialog was visible before, so a second done on a hidden dialog
    // releases nothing twice.
    const bool wasVisible = isVisible();
    QDialog::done(result);
    if (wasVisible) FormClose();
}

void TShotForm::FormClose() {
    tmrOpenBefore->stop();
    CloseCamera();
    m_devices.reset();
}

bool TShotForm::eventFilter(QObject *watched, QEvent *event) {
    if (watched == pnl_Header && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (QWindow *handle = windowHandle()) handle->startSystemMove();
        // Consumed, so the press goes no further once the native move has begun.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
