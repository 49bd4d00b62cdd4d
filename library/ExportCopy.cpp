/*
 * Copies a recording to an export target and tells whether two paths reach one file. SameFile
 * compares the device and inode numbers that stat reports. CopyReplacing streams the source
 * through a QSaveFile, so the target changes only at commit, and it returns any failure's reason
 * as text.
 */
#include "library/ExportCopy.h"

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

#include <memory>

bool SameFile(const QString &first, const QString &second) {
    struct stat a {
    }, b{};
    // A target that does not exist yet fails stat, so SameFile is false and an export to a new
    // name goes ahead.
    if (stat(QFile::encodeName(first).constData(), &a) != 0 || stat(QFile::encodeName(second).constData(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QString CopyReplacing(const QString &source, const QString &target) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return QStringLiteral("无法读取 %1：%2").arg(source, in.errorString());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) return QStringLiteral("无法写入 %1：%2").arg(target, out.errorString());
    // The file is read in pieces of 1 MiB (1 << 20 bytes), so a large video is never held whole in
    // memory.
    constexpr qint64 Piece = 1 << 20;
    const auto buffer = std::make_unique<char[]>(Piece);
    for (;;) {
        const qint64 got = in.read(buffer.get(), Piece);
        if (got < 0) {
            out.cancelWriting();
            return QStringLiteral("无法读取 %1：%2").arg(source, in.errorString());
        }
        if (got == 0) break;
        if (out.write(buffer.get(), got) != got) {
            const QString reason = out.errorString();
            out.cancelWriting();
            return QStringLiteral("无法写入 %1：%2").arg(target, reason);
        }
    }
    if (!out.commit()) return QStringLiteral("无法写入 %1：%2").arg(target, out.errorString());
    return {};
}
