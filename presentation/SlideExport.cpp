#include "SlideExport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>

using office::EOfficeError;

namespace {

// A picture of an earlier export: a file, or a link, which goes itself. A folder of that
// name is not the export's.
bool RemoveSlidePicture(const QString &path) {
    const QFileInfo entry(path);
    if (!entry.isSymLink() && !entry.isFile()) return !entry.exists();
    return QFile::remove(path);
}

// rename(2) replaces a file or a link of the new name itself; it never writes through a link.
bool MoveReplacing(const QString &from, const QString &to, QString *error) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

void RemovePicturesAfter(const QString &folder, int count) {
    QDirIterator entries(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const auto n = SlidePictureNumber(entries.fileName());
        if (n && *n > count) RemoveSlidePicture(entries.filePath());
    }
}

}  // namespace

QString SlidePictureName(int n) { return QStringLiteral("幻灯片%1.bmp").arg(n); }

std::optional<int> SlidePictureNumber(const QString &fileName) {
    static const QRegularExpression name(QStringLiteral("^幻灯片([1-9][0-9]{0,8})\\.bmp$"));
    const auto match = name.match(fileName);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
}

QString SlideDisplayTitle(bool hasTitle, const QString &text) {
    if (!hasTitle) return QStringLiteral("无标题");
    qsizetype first = 0, last = text.size();
    while (first < last && text.at(first).unicode() <= 0x20) ++first;
    while (last > first && text.at(last - 1).unicode() <= 0x20) --last;
    return first == last ? QStringLiteral("无标题") : text.mid(first, last - first);
}

TExportedSlides ExportSlidePictures(office::IPresentation &presentation, const QString &folder,
                                    const TExportedSlideHandler &onSlide, const office::TCancelFlag *cancel) {
    const QString target = QDir::cleanPath(QDir(folder).absolutePath());
    if (!QDir().mkpath(target)) throw EOfficeError(QStringLiteral("export slides: cannot create ") + target);

    // Written inside the folder, so that the pictures move in by renaming on one file system.
    QTemporaryDir staging(target + QStringLiteral("/.slides-XXXXXX"));
    if (!staging.isValid()) throw EOfficeError(QStringLiteral("export slides: cannot write into ") + target);
    TExportedSlides result;
    presentation.ExportSlides(
        kSlidePictureWidth,
        [&](int n, const QImage &picture) {
        const QString file = staging.filePath(SlidePictureName(n));
        QImageWriter writer(file, "bmp");
        if (!writer.write(picture)) {
            result.unsaved.insert(n, picture);
            result.errors << QStringLiteral("export slides: cannot write %1: %2").arg(file, writer.errorString());
        }
        result.count = n;
        onSlide(n, picture);
        },
        cancel);

    for (int n = 1; n <= result.count; ++n) {
        const QString placed = target + QLatin1Char('/') + SlidePictureName(n);
        if (result.unsaved.contains(n)) {
            RemoveSlidePicture(placed);  // the earlier lesson's slide n is not this one
            continue;
        }
        const QString staged = staging.filePath(SlidePictureName(n));
        QString error;
        if (MoveReplacing(staged, placed, &error)) continue;
        // Something else holds the name (a folder): the picture stays with the lesson.
        result.unsaved.insert(n, QImageReader(staged, "bmp").read());
        result.errors << QStringLiteral("export slides: cannot put %1 in place: %2").arg(placed, error);
    }
    RemovePicturesAfter(target, result.count);
    return result;
}
