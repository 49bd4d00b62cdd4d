#pragma once

// The photo form: lists the cameras, shows the chosen one and takes its current picture. A
// camera that a camera view already runs is not opened a second time: the form borrows the
// view's frames. The graph lives in TShotGraph.

#include "capture/ShotGraph.h"

#include <QDialog>
#include <QImage>
#include <QList>
#include <QPointer>

#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTimer;
class TFrameShowCam;

class TShotForm : public QDialog {
    Q_OBJECT
public:
    // Modal results.
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    explicit TShotForm(QWidget *parent = nullptr);
    ~TShotForm() override;

    // The camera views the form may borrow from (not owned).
    void SetCameraViews(const QList<TFrameShowCam *> &views);
    // Detaches a borrowed view, then stops and releases the graph, then waits 300 ms with
    // the events going on.
    void CloseCamera();

    // Receives the shot: 24-bit RGB; null before the first successful shot.
    QImage Photo;
    QList<QPointer<TFrameShowCam>> CameraViews;
    // The device used last (name and stable id); the next showing selects it again.
    QString LastDevice;
    QString LastDeviceId;

    QFrame *pnl_Header;
    QLabel *Label2;
    QPushButton *btnExit;
    QFrame *pnlTop;
    TVideoWindow *vwShowCam;
    QFrame *lbHint;
    QLabel *Label1;
    QFrame *pnlBottom;
    QLabel *Label7;
    QComboBox *CbCam1;
    QPushButton *btnShot;
    QTimer *tmrOpenBefore;

    TShotGraph &Graph() { return *m_graph; }
    // The view whose frames are borrowed now, or null.
    TFrameShowCam *BorrowedView() const { return m_borrowedView; }

    void done(int result) override;
    // Escape and the window's close button answer Cancel, like btnExit.
    void reject() override { done(mrCancel); }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormShow();
    void FormClose();
    void tmrOpenBeforeTimer();
    void CbCam1Click();
    void btnShotClick();
    void btnExitClick();
    void OpenOwnDevice(int position);
    void Borrow(TFrameShowCam *view);
    void ReportOpenFailure(const QString &deviceName, const QString &detail);

    std::unique_ptr<TShotGraph> m_graph;  // made after vwShowCam, released before it
    std::unique_ptr<TSysDevEnum> m_devices;
    QPointer<TFrameShowCam> m_borrowedView;
    AM_MEDIA_TYPE m_borrowType;
    // Counts openings, so that a first-picture notice of an earlier one is ignored.
    int m_opening = 0;
};
