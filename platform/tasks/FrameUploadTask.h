#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class TClickLabel;
class TUploadTask;

// One upload as a line of the upload list (396 × 51): file name, progress bar, state text and
// the "开始"/"停止" and "删除" links. The upload itself is the TUploadTask it owns.
class TFrameUploadTask : public QWidget {
    Q_OBJECT

public:
    explicit TFrameUploadTask(QWidget *parent = nullptr);

    static constexpr int FrameWidth = 396;
    static constexpr int FrameHeight = 51;

    TUploadTask &Task() const { return *m_task; }
    QLabel *FileNameLabel() const { return lbFileName; }
    QLabel *StatusLabel() const { return lbStatue; }
    QProgressBar *Gauge() const { return Gauge1; }
    TClickLabel *StartStopLabel() const { return lbStatusTask; }
    TClickLabel *DeleteLabel() const { return lbDeleteTask; }

    // Starts the task and shows "停止" on its start/stop link.
    void Start();
    // Moves the two links to the right edge of the frame's current width, at `top`.
    void PlaceLinks(int top = 15);

private:
    void StartStopClicked();
    void DeleteClicked();

    TUploadTask *m_task = nullptr;
    QLabel *lbFileName = nullptr;
    QProgressBar *Gauge1 = nullptr;
    QLabel *lbStatue = nullptr;
    TClickLabel *lbStatusTask = nullptr;
    TClickLabel *lbDeleteTask = nullptr;
};
