#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Cover pictures at tile size, read on a loader thread of their own and kept in a bounded
// cache. Only the covers asked for during the latest paint are read: a long scroll never
// queues thousands of files. A cover file that is missing or unreadable is shown as the
// "not found" picture. Covers are kept opaque (RGB32), so painting one is a plain copy.
class TCoverCache : public QObject {
    Q_OBJECT

public:
    TCoverCache(QSize size, QObject *parent = nullptr);
    ~TCoverCache() override;

    // Call around one paint: covers asked for in between and not loaded yet are read next,
    // in the order asked; earlier requests not repeated are dropped.
    void BeginRequests();
    void EndRequests();
    // The picture for the cover file at tile size, or null while it is being read.
    const QImage *Cover(const QString &path);
    // Forgets every picture (files may have changed).
    void Clear();

    const QImage &NotFoundPicture() const { return m_notFound; }
    // Covers waiting to be read.
    int QueuedLoads() const;

signals:
    // Covers were read since the last signal: repaint.
    void CoversReady();

private:
    struct Loaded {
        QString path;
        QImage picture;  // null: missing or unreadable
    };
    void LoaderLoop();
    void TakeLoaded();

    const QSize m_size;
    QImage m_notFound;
    QCache<QString, QImage> m_pictures;  // cost in KiB; a null picture: not found
    QStringList m_asked;                 // during the current paint

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<QString> m_work;     // guarded by lock
    std::vector<Loaded> m_loaded;   // guarded by lock
    bool m_deliveryPosted = false;  // guarded by lock
    bool m_stopping = false;        // guarded by lock
    std::thread m_loader;
};
