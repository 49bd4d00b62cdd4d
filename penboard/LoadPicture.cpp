/*
 * Reads picture files through QImageReader after raising its process-wide allocation limit.
 * ReadPicture decodes and rejects empty results; LoadPicture picks the format from the extension
 * and converts the picture to premultiplied ARGB.
 */
#include "LoadPicture.h"

#include <QFileInfo>
#include <QImageReader>

namespace {
// Qt refuses pictures above 128 MB of pixels by default, which a 48-megapixel phone photo
// already passes: allow about 130 megapixels.
constexpr int kPictureMemoryLimitMb = 512;
}  // namespace

QImage ReadPicture(const QString &fileName, const QByteArray &format) {
    // The limit is global and only ever raised here, so a higher limit set elsewhere stays.
    if (QImageReader::allocationLimit() < kPictureMemoryLimitMb)
        QImageReader::setAllocationLimit(kPictureMemoryLimitMb);
    QImageReader reader(fileName, format);
    if (!format.isEmpty()) reader.setDecideFormatFromContent(false);
    // Applies the file's orientation tag so the picture comes out upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.width() <= 0 || image.height() <= 0) return {};
    return image;
}

bool LoadPicture(QImage &picture, const QString &fileName) {
    const QString extension = QFileInfo(fileName).suffix().toLower();
    QByteArray format;
    if (extension == QLatin1String("jpg")) format = "jpeg";
    else if (extension == QLatin1String("png")) format = "png";
    else if (extension == QLatin1String("gif")) format = "gif";
    QImage image = ReadPicture(fileName, format);
    if (image.isNull()) return false;
    // The caller's picture is replaced only after a successful read.
    picture = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return true;
}
