/*
 * Stores the pictures behind a shared TShared so that copies are cheap. append copies the shared
 * state first when another copy shares it, while clear gives this copy a fresh empty one.
 * operator[] looks a page up in the in-memory map, then in the recent cache, then reads its file
 * from the folder.
 */
#include "SlidePictures.h"

#include "SlideExport.h"

#include "app/Log.h"

#include <QImageReader>

#include <deque>
#include <utility>

struct TSlidePictures::TShared {
    QString folder;
    int count = 0;
    QMap<int, QImage> inMemory;                         // by page number
    mutable std::deque<std::pair<int, QImage>> recent;  // read from the folder, the latest first
};

TSlidePictures::TSlidePictures() : d(std::make_shared<TShared>()) {}

TSlidePictures::TSlidePictures(const QList<QImage> &pictures) : TSlidePictures() {
    for (const QImage &picture : pictures) append(picture);
}

TSlidePictures::TSlidePictures(std::initializer_list<QImage> pictures) : TSlidePictures(QList<QImage>(pictures)) {}

TSlidePictures TSlidePictures::InFolder(const QString &folder, int count, const QMap<int, QImage> &inMemory) {
    TSlidePictures pictures;
    pictures.d->folder = folder;
    // A negative count is clamped to zero, giving an empty list.
    pictures.d->count = std::max(0, count);
    pictures.d->inMemory = inMemory;
    return pictures;
}

qsizetype TSlidePictures::size() const { return d->count; }

QImage TSlidePictures::operator[](qsizetype index) const {
    const int n = int(index) + 1;
    if (n < 1 || n > d->count) return {};
    if (const auto kept = d->inMemory.constFind(n); kept != d->inMemory.cend()) return *kept;
    // The cache is mutable and lives in the shared state, so a read through any copy fills it for
    // every copy sharing it.
    auto &recent = d->recent;
    for (auto it = recent.begin(); it != recent.end(); ++it) {
        if (it->first != n) continue;
        // A hit moves to the front, so the page dropped is the one unread longest.
        if (it != recent.begin()) {
            auto entry = std::move(*it);
            recent.erase(it);
            recent.push_front(std::move(entry));
        }
        return recent.front().second;
    }
    const QString file = d->folder + QLatin1Char('/') + SlidePictureName(n);
    QImageReader reader(file, "bmp");
    // The file is always decoded as BMP, whatever its contents look like.
    reader.setDecideFormatFromContent(false);
    const QImage picture = reader.read();
    // A failed read is not cached, so the next access tries the file again.
    if (picture.isNull()) {
        Notice(QStringLiteral("幻灯片图片无法读取：") + file + QStringLiteral(" ") + reader.errorString());
        return {};
    }
    recent.emplace_front(n, picture);
    while (int(recent.size()) > kHeldFromFolder) recent.pop_back();
    return picture;
}

void TSlidePictures::Detach() {
    if (d.use_count() > 1) d = std::make_shared<TShared>(*d);
}

void TSlidePictures::append(const QImage &picture) {
    Detach();
    // The count goes up before the insert, so appending to an empty list stores page 1.
    d->inMemory.insert(++d->count, picture);
}

void TSlidePictures::clear() { d = std::make_shared<TShared>(); }

int TSlidePictures::HeldPictures() const { return int(d->recent.size() + d->inMemory.size()); }
