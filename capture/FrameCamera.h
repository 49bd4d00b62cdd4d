#pragma once

// A camera view: shows one camera and hands its frames over. The view shows and blinks its
// hint while no camera runs; the graph and its thread live in TCameraGraph.

#include "capture/CameraGraph.h"
#include "capture/SourcePanels.h"

#include <QFrame>
#include <QTimer>

#include <memory>

class QLabel;

class TFrameShowCam : public QFrame, public TCameraSource {
    Q_OBJECT
public:
    explicit TFrameShowCam(QWidget *parent = nullptr);
    ~TFrameShowCam() override;

    bool CameraActive() const override { return m_graph->Active(); }
    // device index −1: no camera, the hint shows. Otherwise the device of that name opens;
    // among several of the name, the one at the stored position `deviceIndex` when it has
    // that name, else the first.
    void OpenCamera(const QString &deviceName, int deviceIndex, int formatIndex) override;
    // The same, preferring the device whose stable id (TSysDevEnum::DeviceId) is `deviceId`.
    void OpenCameraById(const QString &deviceName, const QString &deviceId, int deviceIndex, int formatIndex) override;
    void StopCamera() override;
    void SetOnCameraLost(std::function<void(const QString &device)> handler) override;
    void BlinkNoCameraHint() override;
    void SetOnSample(TSampleGrabberEx::TSampleEvent handler) override;
    // The hand-over to a photo form; null detaches (synchronously).
    void SetOnSampleEx(TSampleGrabberEx::TSampleEvent handler);
    void GetConnectedMediaType(AM_MEDIA_TYPE &type) override;

    // Friendly name and stable id of the camera now open; empty while none.
    QString CurrentDevice() const { return m_currentDevice; }
    QString CurrentDeviceId() const { return m_currentDeviceId; }
    // The caption at the top left: "老师" for camera 1, "高拍仪" for camera 2.
    void SetCaption(const QString &caption);

    QFrame *Pnl_Cam1Parent;
    TVideoWindow *vwShowCam;
    QFrame *lbHint;
    QLabel *Image1;
    QLabel *Panel2;
    QTimer *TimerHint;

signals:
    // A click on the picture or on the hint (the main window selects this camera).
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void TimerHintTimer();
    void PlaceHint();
    void CameraLost(IBaseFilter *camera);

    std::unique_ptr<TCameraGraph> m_graph;  // made after vwShowCam, released before it
    QString m_currentDevice;
    QString m_currentDeviceId;
    int m_hintTicks = 0;
    std::function<void(const QString &device)> m_onCameraLost;
};
