#pragma once
// The slide pictures of a lesson, page n at index n − 1, as the slide list and the panel
// share them: read from the pictures folder when a page needs one, with only the last few
// held in memory, so that a lesson of hundreds of slides costs no more memory than one of
// three. Pictures given as such (those whose file could not be written) stay in memory.
// Copies share the pictures held; changing one copy leaves the others as they were.

#include <QImage>
#include <QList>
#include <QMap>
#include <QString>

#include <initializer_list>
#include <memory>

class TSlidePictures {
public:
    // The page shown and one on either side.
    static constexpr int kHeldFromFolder = 3;

    TSlidePictures();
    TSlidePictures(const QList<QImage> &pictures);  // all in memory
    TSlidePictures(std::initializer_list<QImage> pictures);
    // `count` slides under their export names in `folder`, but those in `inMemory`.
    static TSlidePictures InFolder(const QString &folder, int count, const QMap<int, QImage> &inMemory = {});

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    // The picture of page index + 1; a null picture when its file cannot be read (logged).
    QImage operator[](qsizetype index) const;
    void append(const QImage &picture);
    void clear();

    // Full-size pictures held in memory now: those read from the folder and kept for paging
    // back, and those given in memory.
    int HeldPictures() const;

private:
    struct TShared;
    void Detach();
    std::shared_ptr<TShared> d;
};
