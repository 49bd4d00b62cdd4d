#pragma once
// One import of a lesson off the GUI thread: the office program opens a private copy, the
// titles are reported, every slide is written to the pictures folder and reported with its
// thumbnail, then the pictures that could not be written, and the end is reported with what
// failed. The reports arrive as queued signals
// on the object's (GUI) thread; destroying the object cancels the work and waits for it.

#include "compat/office/Office.h"

#include <QImage>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class TSlideImport : public QObject {
    Q_OBJECT
public:
    enum TFailure {
        NoFailure,
        NoOffice,      // the office program is not installed
        OpenFailed,    // the file could not be opened or converted
        ExportFailed,  // a slide picture could not be made or written
        TooLarge,      // the lesson inflates past the memory the conversion may take
        TimedOut,      // the office program took longer than its time limit
    };
    Q_ENUM(TFailure)

    using TApplicationFactory = std::function<std::unique_ptr<office::IPresentationApplication>()>;

    // `factory` makes the office program the first time an import needs it.
    explicit TSlideImport(TApplicationFactory factory, QObject *parent = nullptr);
    ~TSlideImport() override;

    // Starts importing `file` into `picturesFolder` with thumbnails of `thumbnailSize`; false
    // while an import runs.
    bool Start(const QString &file, const QString &picturesFolder, QSize thumbnailSize);
    bool Running() const { return m_running; }
    void Cancel();

signals:
    void Opened(const QStringList &titles);
    // Slide n is written (or kept, see Exported); its picture stays with the worker.
    void SlideReady(int n, const QImage &thumbnail);
    // Every slide has its picture: `count` of them in the pictures folder, but for `unsaved`,
    // which could not be written there (`errors` say why) and stay in memory.
    void Exported(int count, const QMap<int, QImage> &unsaved, const QStringList &errors);
    void Finished(TSlideImport::TFailure failure, const QString &error);

private:
    void Work(QString file, QString folder, QSize thumbnailSize);
    void Join();

    TApplicationFactory m_factory;
    std::shared_ptr<office::IPresentationApplication> m_application;  // used by the worker only
    std::thread m_worker;
    std::atomic<bool> m_cancel{false};
    bool m_running = false;
};
