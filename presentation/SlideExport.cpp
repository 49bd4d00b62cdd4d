#include "SlideExport.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QTemporaryDir>

using office::EOfficeError;

QString SlidePictureName(int n) { return QStringLiteral("幻灯片%1.bmp").arg(n); }

QString SlideDisplayTitle(bool hasTitle, const QString &text) {
    if (!hasTitle) return QStringLiteral("无标题");
    qsizetype first = 0, last = text.size();
    while (first < last && text.at(first).unicode() <= 0x20) ++first;
    while (last > first && text.at(last - 1).unicode() <= 0x20) --last;
    return first == last ? QStringLiteral("无标题") : text.mid(first, last - first);
}

void ExportSlidePictures(office::IPresentation &presentation, const QString &folder,
                         const office::IPresentation::TSlideHandler &onSlide, const office::TCancelFlag *cancel) {
    const QString target = QDir::cleanPath(QDir(folder).absolutePath());
    const QFileInfo targetInfo(target);
    const QString parent = targetInfo.absolutePath();
    if (!QDir().mkpath(parent)) throw EOfficeError(QStringLiteral("export slides: cannot create ") + parent);

    // Written beside the folder, so that the swap below is a rename on one file system.
    QTemporaryDir staging(target + QStringLiteral(".new-XXXXXX"));
    if (!staging.isValid())
        throw EOfficeError(QStringLiteral("export slides: cannot create a folder beside ") + target);
    presentation.ExportSlides(
        kSlidePictureWidth,
        [&](int n, const QImage &picture) {
        const QString file = staging.filePath(SlidePictureName(n));
        QImageWriter writer(file, "bmp");
        if (!writer.write(picture))
            throw EOfficeError(QStringLiteral("export slides: cannot write ") + file + QStringLiteral(": ") +
                               writer.errorString());
        onSlide(n, picture);
        },
        cancel);

    QDir dir;
    QString previous;
    if (targetInfo.exists()) {
        QTemporaryDir old(target + QStringLiteral(".old-XXXXXX"));
        old.setAutoRemove(false);  // only a unique name is wanted
        if (!old.isValid() || !dir.rmdir(old.path()))
            throw EOfficeError(QStringLiteral("export slides: cannot make room beside ") + target);
        previous = old.path();
        if (!dir.rename(target, previous))
            throw EOfficeError(QStringLiteral("export slides: cannot move the previous pictures out of ") + target);
    }
    if (!dir.rename(staging.path(), target)) {
        if (!previous.isEmpty()) dir.rename(previous, target);
        throw EOfficeError(QStringLiteral("export slides: cannot move the new pictures into ") + target);
    }
    staging.setAutoRemove(false);
    if (!previous.isEmpty()) QDir(previous).removeRecursively();
}
