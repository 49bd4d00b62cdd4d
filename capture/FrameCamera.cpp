/*
 * Shows one camera's picture in a video window, with a "no camera" hint laid over it and a caption
 * label on top. OpenCameraById resolves the device by id, name and occurrence, opens it in a
 * TCameraGraph that renders into the window, and records the current device only on success.
 * Camera loss is reported on the camera's thread and queued to this object. CameraLost acts only
 * if the graph still runs that camera: it stops the graph and tells the owner which device was
 * lost. BlinkNoCameraHint toggles the hint's visibility on a 300 ms timer for four ticks.
 */
#include "capture/FrameCamera.h"

#include "app/Log.h"
#include "app/Look.h"
#include "app/MessageBox.h"
#include "capture/DSUtilEx.h"
#include "compat/dshow/Uuids.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace {

// There are four toggles at 300 ms each, about 1.2 s in all; an even count leaves the hint as
// visible as it was before.
constexpr int kBlinkTicks = 4;

// The picture starts transparent and the SVG is drawn over the whole pixmap at the requested size.
QPixmap SvgPicture(const QString &resource, QSize size) {
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter painter(&picture);
    renderer.render(&painter);
    return picture;
}

// Among several devices of one name, the stored position tells which was meant while it still
// holds a device of that name.
int OccurrenceAt(const TSysDevEnum &devices, const std::string &name, int position) {
    // For example, with devices "A", "B", "A", name "A" at position 2 gives occurrence 1, the
    // second "A". If the position holds another name, the first device of that name is meant.
    if (devices.FriendlyName(position) != name) return 0;
    int occurrence = 0;
    for (int index = 0; index < position; ++index)
        if (devices.FriendlyName(index) == name) ++occurrence;
    return occurrence;
}

}  // namespace

TFrameShowCam::TFrameShowCam(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("TFrameShowCam"));
    resize(232, 174);

    Pnl_Cam1Parent = new QFrame(this);
    Pnl_Cam1Parent->setObjectName(QStringLiteral("Pnl_Cam1Parent"));

    vwShowCam = new TVideoWindow(Pnl_Cam1Parent, "vwShowCam");
    vwShowCam->setObjectName(QStringLiteral("vwShowCam"));

    lbHint = new QFrame(Pnl_Cam1Parent);
    lbHint->setObjectName(QStringLiteral("lbHint"));
    Look::FillBackground(lbHint, QColor(231, 235, 238));
    Image1 = new QLabel(lbHint);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(76, 58);
    Image1->setPixmap(SvgPicture(QStringLiteral(":/camera/nocamera.svg"), QSize(76, 58)));

    // This is the default caption; SetCaption replaces it.
    Panel2 = new QLabel(QStringLiteral("老师"), this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(0, 0, 60, 22);
    Panel2->setAlignment(Qt::AlignCenter);
    Panel2->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 12px; background: rgba(0, 0, 0, 140); }"));

    TimerHint = new QTimer(this);
    TimerHint->setObjectName(QStringLiteral("TimerHint"));
    TimerHint->setInterval(300);
    connect(TimerHint, &QTimer::timeout, this, &TFrameShowCam::TimerHintTimer);

    m_graph = std::make_unique<TCameraGraph>(vwShowCam);
    // Reported on the camera's thread; handled here, unless the view opened another since.
    m_graph->SetOnCameraLost([this](ComPtr<IBaseFilter> camera) {
        QMetaObject::invokeMethod(
            this, [this, camera] { CameraLost(camera.Get()); }, Qt::QueuedConnection);
    });
    PlaceHint();
}

TFrameShowCam::~TFrameShowCam() {
    // The camera thread ends before the window it paints into goes.
    m_graph.reset();
}

void TFrameShowCam::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    PlaceHint();
}

void TFrameShowCam::PlaceHint() {
    Pnl_Cam1Parent->setGeometry(rect());
    vwShowCam->setGeometry(Pnl_Cam1Parent->rect());
    lbHint->setGeometry(Pnl_Cam1Parent->rect());
    // The image is centred in the hint; for example, on 232 × 174 a 76 × 58 image lands at (78,
    // 58). Raising the caption keeps it above the video and the hint.
    Image1->move((lbHint->width() - Image1->width()) / 2, (lbHint->height() - Image1->height()) / 2);
    Panel2->raise();
}

void TFrameShowCam::SetCaption(const QString &caption) { Panel2->setText(caption); }

void TFrameShowCam::OpenCamera(const QString &deviceName, int deviceIndex, int formatIndex) {
    // An empty id is passed, so the device is found from its name and index alone.
    OpenCameraById(deviceName, QString(), deviceIndex, formatIndex);
}

void TFrameShowCam::OpenCameraById(const QString &deviceName, const QString &deviceId, int deviceIndex,
                                   int formatIndex) {
    // The recorded device is cleared first, so any failure below leaves no device recorded.
    m_currentDevice.clear();
    m_currentDeviceId.clear();
    // Only -1 means no camera: the hint is shown and the graph is left as it is.
    if (deviceIndex == -1) {
        lbHint->show();
        return;
    }
    const TSysDevEnum devices(CLSID_VideoInputDeviceCategory);
    const std::string name = deviceName.toStdString();
    const int index = devices.FindDevice(deviceId.toStdString(), name, OccurrenceAt(devices, name, deviceIndex));
    if (index == -1) {
        lbHint->show();
        return;
    }
    lbHint->hide();
    try {
        m_graph->Open(devices.DisplayName(index), formatIndex);
        // Name and id are recorded only after Open succeeds; when it raises, the message names the
        // device's friendly name.
        m_currentDevice = deviceName;
        m_currentDeviceId = QString::fromStdString(devices.DeviceId(index));
    } catch (const TAppError &error) {
        Notice(QStringLiteral("打开摄像头 %1 (%2) 出错: %3")
                   .arg(deviceName, QString::fromStdString(devices.DeviceId(index)), error.Message()));
        lbHint->show();
        ShowMessageBox(QStringLiteral("打开") + QString::fromStdString(devices.FriendlyName(index)) +
                       QStringLiteral("出错，") + QStringLiteral("\r\n请检查是否被其他程序占用。"));
    }
}

void TFrameShowCam::StopCamera() { m_graph->Stop(); }

void TFrameShowCam::SetOnCameraLost(std::function<void(const QString &device)> handler) {
    m_onCameraLost = std::move(handler);
}

void TFrameShowCam::CameraLost(IBaseFilter *camera) {
    // A queued report can arrive after another camera has been opened; stale reports are ignored.
    // The name is saved before it is cleared, so the handler receives the lost device.
    if (!m_graph->Runs(camera)) return;
    const QString device = m_currentDevice;
    m_graph->Stop();
    m_currentDevice.clear();
    m_currentDeviceId.clear();
    lbHint->show();
    if (m_onCameraLost) m_onCameraLost(device);
}

void TFrameShowCam::BlinkNoCameraHint() {
    // There is no blinking while the graph is active.
    if (m_graph->Active()) return;
    TimerHint->start();
}

void TFrameShowCam::TimerHintTimer() {
    // Each tick flips the hint's visibility.
    lbHint->setVisible(lbHint->isHidden());
    if (++m_hintTicks >= kBlinkTicks) {
        TimerHint->stop();
        m_hintTicks = 0;
    }
}

void TFrameShowCam::SetOnSample(TSampleGrabberEx::TSampleEvent handler) { m_graph->SetOnSample(std::move(handler)); }

void TFrameShowCam::SetOnSampleEx(TSampleGrabberEx::TSampleEvent handler) {
    m_graph->SetOnSampleEx(std::move(handler));
}

void TFrameShowCam::GetConnectedMediaType(AM_MEDIA_TYPE &type) {
    // The type starts empty before the graph fills it.
    type = AM_MEDIA_TYPE();
    m_graph->GetConnectedMediaType(&type);
}

void TFrameShowCam::mousePressEvent(QMouseEvent *event) {
    // A left click emits clicked and is consumed; other buttons go to QFrame.
    if (event->button() == Qt::LeftButton) {
        emit clicked();
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}
