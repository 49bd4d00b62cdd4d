#include "library/CoverCache.h"

#include "app/Skin.h"

#include <QImageReader>
#include <QMetaObject>
#include <QSet>

#include <algorithm>

namespace {
constexpr int CacheKiB = 96 * 1024;

QImage ReadCover(const QString &path, const QSize &size) {
    QImageReader reader(path);
    if (!reader.canRead()) return {};
    // Decoding at the tile's size: a JPEG is scaled while it is decoded, far cheaper than
    // decoding the whole picture and scaling it afterwards. The tile stretches the cover.
    reader.setScaledSize(size);
    QImage picture = reader.read();
    if (picture.isNull()) return {};
    // What a JPEG decodes to already; other files lose any transparency here, once.
    return picture.convertToFormat(QImage::Format_RGB32);
}
}  // namespace

TCoverCache::TCoverCache(QSize size, QObject *parent)
    : QObject(parent),
      m_size(size),
      m_notFound(
          Skin::Picture(QStringLiteral(":/library/notfind.svg"), size).toImage().convertToFormat(QImage::Format_RGB32)),
      m_pictures(CacheKiB) {
    m_loader = std::thread(&TCoverCache::LoaderLoop, this);
}

TCoverCache::~TCoverCache() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
        m_work.clear();
    }
    m_wake.notify_all();
    m_loader.join();
}

void TCoverCache::BeginRequests() { m_asked.clear(); }

void TCoverCache::EndRequests() {
    std::deque<QString> next;
    QSet<QString> seen;
    for (const QString &path : std::as_const(m_asked)) {
        if (!seen.contains(path)) {
            next.push_back(path);
            seen.insert(path);
        }
    }
    {
        std::lock_guard guard(m_lock);
        m_work = std::move(next);
    }
    m_wake.notify_all();
}

const QImage *TCoverCache::Cover(const QString &path) {
    if (const QImage *picture = m_pictures.object(path)) return picture->isNull() ? &m_notFound : picture;
    m_asked.append(path);
    return nullptr;
}

void TCoverCache::Clear() { m_pictures.clear(); }

int TCoverCache::QueuedLoads() const {
    std::lock_guard guard(m_lock);
    return int(m_work.size());
}

void TCoverCache::LoaderLoop() {
    for (;;) {
        QString path;
        {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this] { return m_stopping || !m_work.empty(); });
            if (m_stopping) return;
            path = std::move(m_work.front());
            m_work.pop_front();
        }
        QImage picture = ReadCover(path, m_size);
        bool post;
        {
            // Held as briefly as can be: the GUI thread waits for this lock, and on a busy
            // machine the loader may be put aside while it holds it.
            std::lock_guard guard(m_lock);
            m_loaded.push_back({std::move(path), std::move(picture)});
            post = !m_deliveryPosted;  // one delivery at a time carries everything read meanwhile
            m_deliveryPosted = true;
        }
        if (post) QMetaObject::invokeMethod(this, &TCoverCache::TakeLoaded, Qt::QueuedConnection);
    }
}

void TCoverCache::TakeLoaded() {
    std::vector<Loaded> batch;
    {
        std::lock_guard guard(m_lock);
        batch.swap(m_loaded);
        m_deliveryPosted = false;
    }
    for (Loaded &cover : batch) {
        const int cost = std::max(1, int(cover.picture.sizeInBytes() / 1024));
        m_pictures.insert(cover.path, new QImage(std::move(cover.picture)), cost);
    }
    if (!batch.empty()) emit CoversReady();
}
