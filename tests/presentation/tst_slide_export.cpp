// The export into the pictures folder: it replaces the pictures an earlier export wrote and
// nothing else, never writes or deletes through a link, and keeps a picture whose file
// cannot be put in place.
#include "presentation/SlideExport.h"
#include "tests/presentation/ColourPresentation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Parent folders are made first so that nested paths such as sub/keep.txt can be written.
// ASSERT_TRUE in this void helper returns only from the helper, so a failed open is reported but
// the calling test keeps running.
void WriteText(const QString &path, const QByteArray &text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

// A file that cannot be opened reads as the marker "<missing>", so a deleted or unreadable file
// shows up as its own value in the failure message.
QByteArray ReadText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Builds a colour presentation with the given number of slides and exports it. The per-slide
// callback ignores its arguments, and the last argument is null.
TExportedSlides Export(const QString &folder, int slides) {
    TColourPresentation presentation(slides);
    return ExportSlidePictures(
        presentation, folder, [](int, const QImage &) {}, nullptr);
}

// For each slide from 1 to slides, the entry must be a plain file and not a link, must load as an
// image, and its pixel at (10,10) must be the slide's own colour. ASSERT_FALSE stops the loop at
// the first picture that does not load, before pixelColor is read from a null image.
void ExpectPictures(const QString &folder, int slides) {
    for (int n = 1; n <= slides; ++n) {
        const QString file = folder + QLatin1Char('/') + SlidePictureName(n);
        EXPECT_FALSE(QFileInfo(file).isSymLink()) << n;
        const QImage picture(file);
        ASSERT_FALSE(picture.isNull()) << n;
        EXPECT_EQ(picture.pixelColor(10, 10), ColourOfSlide(n)) << n;
    }
}

// Each test gets a fresh temporary root, which QTemporaryDir removes when the fixture is
// destroyed.
class SlideExport : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString Path(const QString &relative) const { return root.filePath(relative); }
};

// The folder starts with four entries the export must leave alone: notes.txt, sub, 幻灯片01.bmp and
// 幻灯片3.bmp.bak. It also holds two names the export owns: 幻灯片2.bmp falls within the five slides and
// must be overwritten, and 幻灯片7.bmp is past them and must be deleted.
TEST_F(SlideExport, OnlyThePicturesOfAnEarlierExportAreReplacedOrRemoved) {
    const QString out = Path(QStringLiteral("ppt"));
    WriteText(out + QStringLiteral("/notes.txt"), "the teacher's notes");
    WriteText(out + QStringLiteral("/sub/keep.txt"), "in a folder");
    WriteText(out + QStringLiteral("/幻灯片01.bmp"), "not a name the export uses");
    WriteText(out + QStringLiteral("/幻灯片3.bmp.bak"), "a copy");
    WriteText(out + QStringLiteral("/幻灯片2.bmp"), "earlier slide 2");
    WriteText(out + QStringLiteral("/幻灯片7.bmp"), "earlier slide 7");

    const TExportedSlides exported = Export(out, 5);
    EXPECT_EQ(exported.count, 5);
    EXPECT_TRUE(exported.unsaved.isEmpty());
    EXPECT_TRUE(exported.errors.isEmpty());
    ExpectPictures(out, 5);
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/幻灯片7.bmp")));
    EXPECT_EQ(ReadText(out + QStringLiteral("/notes.txt")), "the teacher's notes");
    EXPECT_EQ(ReadText(out + QStringLiteral("/sub/keep.txt")), "in a folder");
    EXPECT_EQ(ReadText(out + QStringLiteral("/幻灯片01.bmp")), "not a name the export uses");
    EXPECT_EQ(ReadText(out + QStringLiteral("/幻灯片3.bmp.bak")), "a copy");
    // Five pictures plus notes.txt, sub, 幻灯片01.bmp and 幻灯片3.bmp.bak make 9 entries. QDir::Hidden
    // is included so that a dot-named staging folder would also be counted.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 5 + 4)
        << "no staging folder is left";
    // The root must hold only ppt, so no temporary entry may be created next to the target folder
    // either.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("ppt")})
        << "nothing is written beside the folder";
}

// The target folder is itself a link, and the export writes its pictures through it into real. The
// link must stay a link, and the other content of real must survive.
TEST_F(SlideExport, AFolderThatIsALinkKeepsWhatItHolds) {
    const QString real = Path(QStringLiteral("elsewhere"));
    WriteText(real + QStringLiteral("/precious.txt"), "keep me");
    const QString out = Path(QStringLiteral("ppt"));
    ASSERT_TRUE(QFile::link(real, out));

    Export(out, 3);
    ExpectPictures(real, 3);
    EXPECT_EQ(ReadText(real + QStringLiteral("/precious.txt")), "keep me");
    EXPECT_TRUE(QFileInfo(out).isSymLink());
    // A second, shorter export removes only the pictures.
    Export(out, 2);
    EXPECT_FALSE(QFileInfo::exists(real + QStringLiteral("/幻灯片3.bmp")));
    EXPECT_EQ(ReadText(real + QStringLiteral("/precious.txt")), "keep me");
}

// 幻灯片2.bmp is a link within the four slides, so the link entry itself is replaced by a real
// picture. 幻灯片8.bmp is a link past them and is deleted. linked is not an export name and stays. In
// each case the link targets outside keep their content.
TEST_F(SlideExport, LinksInTheFolderAreReplacedOrRemovedThemselvesNeverFollowed) {
    const QString outside = Path(QStringLiteral("outside"));
    WriteText(outside + QStringLiteral("/victim.bmp"), "victim 2");
    WriteText(outside + QStringLiteral("/victim8.bmp"), "victim 8");
    WriteText(outside + QStringLiteral("/folder/file.txt"), "in a linked folder");
    const QString out = Path(QStringLiteral("ppt"));
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/victim.bmp"), out + QStringLiteral("/幻灯片2.bmp")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/victim8.bmp"), out + QStringLiteral("/幻灯片8.bmp")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/folder"), out + QStringLiteral("/linked")));

    Export(out, 4);
    ExpectPictures(out, 4);
    // QFileInfo::exists follows a link while isSymLink looks at the entry itself. Together they
    // show that no entry of either kind is left for slide 8.
    EXPECT_FALSE(QFileInfo(out + QStringLiteral("/幻灯片8.bmp")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/幻灯片8.bmp")));
    EXPECT_EQ(ReadText(outside + QStringLiteral("/victim.bmp")), "victim 2");
    EXPECT_EQ(ReadText(outside + QStringLiteral("/victim8.bmp")), "victim 8");
    EXPECT_EQ(ReadText(outside + QStringLiteral("/folder/file.txt")), "in a linked folder");
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/linked")).isSymLink());
}

// A folder holds the name of slide 2, so that picture cannot be written. The export must still
// count 3 slides, keep slide 2's image in unsaved under its slide number, report one error naming
// the file, leave the folder's content as it is, and write slides 1 and 3.
TEST_F(SlideExport, APictureThatCannotBePutInPlaceStaysWithTheLesson) {
    const QString out = Path(QStringLiteral("ppt"));
    WriteText(out + QStringLiteral("/幻灯片2.bmp/inside.txt"), "a folder holds the name");

    const TExportedSlides exported = Export(out, 3);
    EXPECT_EQ(exported.count, 3);
    // ASSERT is used here so that unsaved.value(2) below is only read once slide 2 is known to be
    // the single key.
    ASSERT_EQ(exported.unsaved.keys(), QList<int>{2});
    EXPECT_EQ(exported.unsaved.value(2).pixelColor(10, 10), ColourOfSlide(2));
    ASSERT_EQ(exported.errors.size(), 1);
    EXPECT_TRUE(exported.errors.front().contains(QStringLiteral("幻灯片2.bmp")))
        << exported.errors.front().toStdString();
    EXPECT_EQ(ReadText(out + QStringLiteral("/幻灯片2.bmp/inside.txt")), "a folder holds the name");
    for (int n : {1, 3})
        EXPECT_EQ(QImage(out + QLatin1Char('/') + SlidePictureName(n)).pixelColor(10, 10), ColourOfSlide(n));
}

// Only the exact form 幻灯片<n>.bmp counts, with n positive and no leading zero. Each rejected name
// breaks one part of that form: zero, a leading zero, another extension, a trailing suffix, a
// prefix, no digits, a sign, or eleven digits, which exceed the int range. Each must give a value
// that tests false.
TEST(SlidePictureNames, OnlyTheExportsOwnNamesCount) {
    EXPECT_EQ(SlidePictureNumber(QStringLiteral("幻灯片1.bmp")), 1);
    EXPECT_EQ(SlidePictureNumber(QStringLiteral("幻灯片120.bmp")), 120);
    for (const char *name : {"幻灯片0.bmp", "幻灯片01.bmp", "幻灯片1.png", "幻灯片1.bmp.bak", "x幻灯片1.bmp",
                             "幻灯片.bmp", "幻灯片-1.bmp", "幻灯片99999999999.bmp"})
        EXPECT_FALSE(SlidePictureNumber(QString::fromUtf8(name))) << name;
}

}  // namespace
