/*
 * Checks the application's SVG artwork against the Skin lookups. Every SVG in the Qt resources
 * must parse. Each named picture must exist and declare the pixel size of the control that shows
 * it. The microphone set must render seven different images, and the pen cursor's drawn tip must
 * sit at its hot spot. The sizes test is data-driven, with one row per picture or per button name.
 */
#include "app/Skin.h"

#include <QDirIterator>
#include <QFile>
#include <QSvgRenderer>
#include <QTest>

class TestSkin : public QObject {
    Q_OBJECT

private slots:
    // Walks every *.svg under the resource root, subfolders included, and fails with the path of
    // any file the renderer cannot parse.
    void everyPictureIsAValidSvg() {
        int pictures = 0;
        QDirIterator files(QStringLiteral(":/"), {QStringLiteral("*.svg")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QSvgRenderer renderer(path);
            QVERIFY2(renderer.isValid(), qPrintable(path));
            ++pictures;
        }
        // Guards against passing with no resources compiled in, when the loop would check nothing.
        QVERIFY(pictures > 0);
    }

    // Each row pairs one or more resource paths with the size their SVG must declare.
    // ButtonPictures yields the list of paths for one button name, so one row checks them all
    // against a single size.
    void picturesHaveTheSizesOfTheirControls_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QSize>("size");
        using namespace Skin;
        QTest::newRow("logo") << QStringList{Logo} << QSize(119, 30);
        QTest::newRow("guide") << QStringList{Guide} << QSize(1329, 711);
        QTest::newRow("no camera") << QStringList{NoCamera} << QSize(76, 58);
        QTest::newRow("no cover") << QStringList{NoCover} << QSize(252, 189);
        QTest::newRow("pen cursor") << QStringList{PenCursorPicture} << QSize(32, 32);
        QTest::newRow("icon") << QStringList{Icon} << QSize(64, 64);
        QTest::newRow("microphone") << MicrophonePictures() << QSize(31, 32);
        for (const char *name : {"title_info", "title_min", "title_close"})
            QTest::newRow(name) << ButtonPictures(name) << QSize(30, 27);
        for (const char *name : {"record_start", "record_stop", "record_playback"})
            QTest::newRow(name) << ButtonPictures(name) << QSize(40, 40);
        QTest::newRow("record_indicator") << ButtonPictures("record_indicator") << QSize(20, 20);
        QTest::newRow("source") << ButtonPictures("source") << QSize(90, 28);
        for (const char *name : {"import", "history", "setting"})
            QTest::newRow(name) << ButtonPictures(name) << QSize(31, 32);
        for (const char *name : {"dialog_ok", "dialog_cancel"})
            QTest::newRow(name) << ButtonPictures(name) << QSize(80, 30);
        QTest::newRow("dialog_close") << ButtonPictures("dialog_close") << QSize(24, 24);
    }
    void picturesHaveTheSizesOfTheirControls() {
        QFETCH(QStringList, paths);
        QFETCH(QSize, size);
        for (const QString &path : paths) {
            // Existence is checked first so that a missing file fails with its path rather than as
            // a size mismatch.
            QVERIFY2(QFile::exists(path), qPrintable(path));
            QCOMPARE(QSvgRenderer(path).defaultSize(), size);
        }
    }

    void microphoneHasSevenDistinctPictures() {
        const QStringList pictures = Skin::MicrophonePictures();
        QCOMPARE(pictures.size(), 7);
        QCOMPARE(pictures.at(4), QStringLiteral(":/buttons/mic_muted_normal.svg"));
        QList<QImage> rendered;
        for (const QString &path : pictures) {
            // Each path is rendered at 31×32 and compared with every earlier image, so two entries
            // that draw the same picture fail with the later path.
            const QImage image = Skin::Picture(path, {31, 32}).toImage();
            QVERIFY2(!rendered.contains(image), qPrintable(path));
            rendered << image;
        }
    }

    void penCursorPointsWithItsNib() {
        const QCursor cursor = Skin::PenCursor();
        QCOMPARE(cursor.hotSpot(), Skin::PenCursorHotSpot);
        const QImage image = cursor.pixmap().toImage();
        QCOMPARE(image.size(), QSize(32, 32));
        // The tip is drawn, dark, and nothing of the pen lies below it.
        const QRgb tip = image.pixel(Skin::PenCursorHotSpot + QPoint(1, -1));
        QVERIFY(qAlpha(tip) > 200 && qGray(tip) < 80);
        // The rows start two below the hot spot, leaving one row of slack directly under it.
        for (int y = Skin::PenCursorHotSpot.y() + 2; y < 32; ++y)
            for (int x = 0; x < 32; ++x) QCOMPARE(qAlpha(image.pixel(x, y)), 0);
    }
};

QTEST_MAIN(TestSkin)
#include "tst_skin.moc"
