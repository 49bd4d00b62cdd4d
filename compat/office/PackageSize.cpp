/*
 * Checks a zip package's directory against TPackageLimits without inflating any part.
 * PackageTooLarge stats each entry, compares its inflated size with the per-part limit, checks its
 * inflation ratio and adds it to a running total. The first limit crossed returns a message naming
 * the part, with figures formatted by Size.
 */
#include "PackageSize.h"

#include <QFile>

#include <memory>

#include <zip.h>

namespace office {

namespace {
struct ZipCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};

// Sizes of 1 MiB and above are shown in whole mebibytes, rounded down, so 3,500,000 bytes give "3
// MiB". Smaller sizes stay in bytes.
QString Size(qint64 bytes) {
    return bytes >= (qint64(1) << 20) ? QString::number(bytes >> 20) + QStringLiteral(" MiB")
                                      : QString::number(bytes) + QStringLiteral(" bytes");
}
}  // namespace

QString PackageTooLarge(const QString &file, const TPackageLimits &limits) {
    int error = 0;
    // zip_discard closes the archive without writing anything back, as fits a read-only open.
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &error));
    if (!archive) return {};
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    qint64 total = 0;
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // Entries that cannot be statted, or whose size is unknown, are skipped and not counted in
        // the total.
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &stat) != 0) continue;
        if (!(stat.valid & ZIP_STAT_SIZE)) continue;
        const QString name = (stat.valid & ZIP_STAT_NAME) ? QString::fromUtf8(stat.name) : QString::number(i);
        // Sizes past what a signed count holds are refused as they are.
        const qint64 size = stat.size > quint64(limits.maxTotalBytes) ? limits.maxTotalBytes + 1 : qint64(stat.size);
        if (size > limits.maxPartBytes)
            return QStringLiteral("part %1 inflates to %2, more than %3")
                .arg(name, Size(size), Size(limits.maxPartBytes));
        // The packed size is capped at 2^62 so the signed cast stays positive. When it is unknown
        // it equals the inflated size, a ratio of 1 that never refuses.
        const qint64 packed =
            (stat.valid & ZIP_STAT_COMP_SIZE) ? qint64(std::min<quint64>(stat.comp_size, 1ULL << 62)) : size;
        // With the defaults, a 100 MiB part packed into 512 KiB is refused: it is above 64 MiB,
        // and 512 KiB × 100 = 50 MiB is below 100 MiB. max(packed, 1) keeps an empty packed size
        // from letting any part through.
        if (size > limits.ratioCheckedAbove && size > std::max<qint64>(packed, 1) * limits.maxRatio)
            return QStringLiteral("part %1 inflates from %2 to %3, more than %4 times")
                .arg(name, Size(packed), Size(size))
                .arg(limits.maxRatio);
        // With the defaults, two 1 GiB parts reach exactly 2 GiB and pass, and one more byte
        // refuses the package.
        total += size;
        if (total > limits.maxTotalBytes)
            return QStringLiteral("the parts inflate to more than %1").arg(Size(limits.maxTotalBytes));
    }
    return {};
}

}  // namespace office
