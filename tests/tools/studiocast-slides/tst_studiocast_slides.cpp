// studiocast-slides as a user runs it: the lines it prints, the pictures it writes and what
// it leaves of an earlier export.
#include "tests/support/PresentationDecks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Exit code and UTF-8 decoded output and error text of one run of the tool.
struct TRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the tool to the end, waiting up to 300000 ms (five minutes); on a timeout the check fails
// but whatever was read is still returned.
TRun RunTool(const QStringList &arguments) {
    QProcess tool;
    tool.start(QStringLiteral(STUDIOCAST_SLIDES), arguments);
    EXPECT_TRUE(tool.waitForFinished(300000));
    return {tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput()),
            QString::fromUtf8(tool.readAllStandardError())};
}

// Samples half the width and nine tenths of the height, e.g. (400, 540) in an 800x600 picture.
QColor LowerCentreColour(const QImage &picture) {
    return picture.pixelColor(picture.width() / 2, picture.height() * 9 / 10);
}

// Each of red, green and blue may differ by at most 8; alpha is not compared.
bool Near(const QColor &a, const QColor &b) {
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
           std::abs(a.blue() - b.blue()) <= 8;
}

// Maps each file name to the SHA-1 of its bytes, so equal snapshots mean no file was added,
// removed or changed; subfolders are not read.
QHash<QString, QByteArray> Snapshot(const QString &folder) {
    QHash<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        QFile file(folder + QLatin1Char('/') + name);
        file.open(QIODevice::ReadOnly);
        files.insert(name, QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1));
    }
    return files;
}

// SetUpTestSuite runs once per suite, including the parameterised suite that derives from this
// fixture, so each suite gets its own temporary folder and its own converted decks. The statics
// are pointers because they are created there and freed in TearDownTestSuite.
class StudiocastSlides : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        const QString profile = dir->filePath(QStringLiteral("profile"));
        const QString lesson = dir->filePath(QStringLiteral("lesson.fodp"));
        WriteFlatOdp(lesson, StandardDeck());
        const QString longer = dir->filePath(QStringLiteral("longer.fodp"));
        WriteFlatOdp(longer, NumberedDeck(7));
        // A five-slide deck and a seven-slide deck are written as flat ODP, then converted to pptx
        // with one shared profile folder; the returned paths are what the tests hand the tool.
        standard =
            new QString(ConvertDeck(lesson, QStringLiteral("pptx"), dir->filePath(QStringLiteral("decks")), profile));
        seven =
            new QString(ConvertDeck(longer, QStringLiteral("pptx"), dir->filePath(QStringLiteral("decks")), profile));
    }
    static void TearDownTestSuite() {
        delete standard;
        delete seven;
        // Deleting the QTemporaryDir removes its folder with everything the tests exported into
        // it.
        delete dir;
    }
    static QTemporaryDir *dir;
    static QString *standard;
    static QString *seven;
};
QTemporaryDir *StudiocastSlides::dir = nullptr;
QString *StudiocastSlides::standard = nullptr;
QString *StudiocastSlides::seven = nullptr;

// The tool must print "number title" per slide in order, using the same fallback text for the two
// untitled slides, and write one 800-pixel-wide picture per slide named by its number from 1.
TEST_F(StudiocastSlides, PrintsNumberAndTitleAndWritesOnePicturePerSlide) {
    const QString out = dir->filePath(QStringLiteral("ppt-lines"));
    const TRun run = RunTool({QStringLiteral("--out"), out, *standard});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out,
              QStringLiteral("1 Introduction\n2 第二张：中文标题\n3 无标题\n4 无标题\n5 Summary & <Homework>\n"));
    const auto deck = StandardDeck();
    // The file count equals the slide count, so nothing extra is written.
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), qsizetype(deck.size()));
    for (size_t i = 0; i < deck.size(); ++i) {
        const QImage picture(out + QStringLiteral("/幻灯片%1.bmp").arg(i + 1));
        ASSERT_FALSE(picture.isNull()) << "slide " << i + 1;
        EXPECT_EQ(picture.width(), 800);
        EXPECT_TRUE(Near(LowerCentreColour(picture), deck[i].background))
            << "slide " << i + 1 << " " << LowerCentreColour(picture).name().toStdString();
    }
}

// Exports seven slides, then five into the same folder: only pictures 1 to 5 may remain, and no
// sibling entry starting with "ppt-shorter." may be left.
TEST_F(StudiocastSlides, AShorterLessonLeavesNothingOfTheLongerOne) {
    const QString out = dir->filePath(QStringLiteral("ppt-shorter"));
    ASSERT_EQ(RunTool({QStringLiteral("--out"), out, *seven}).exitCode, 0);
    ASSERT_EQ(QDir(out).entryList(QDir::Files).size(), 7);
    const TRun run = RunTool({QStringLiteral("--out"), out, *standard});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QStringList expected;
    for (int n = 1; n <= 5; ++n) expected << QStringLiteral("幻灯片%1.bmp").arg(n);
    QStringList files = QDir(out).entryList(QDir::Files);
    // Both lists are sorted so the comparison does not depend on listing order.
    files.sort();
    expected.sort();
    EXPECT_EQ(files, expected);
    EXPECT_EQ(QDir(dir->path()).entryList({QStringLiteral("ppt-shorter.*")}, QDir::AllEntries), QStringList())
        << "no staging or old folder is left beside";
}

// The output path is a symbolic link to a folder that already holds a text file, a file in a
// subfolder and a picture named like a slide but with another number and extension; all three must
// keep their contents, and the five pictures appear in the linked folder.
TEST_F(StudiocastSlides, OtherFilesOfTheFolderAndWhatALinkPointsToStay) {
    const QString real = dir->filePath(QStringLiteral("teacher-files"));
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/sub")));
    const QStringList kept{QStringLiteral("notes.txt"), QStringLiteral("sub/keep.txt"), QStringLiteral("幻灯片9.png")};
    for (const QString &name : kept) {
        QFile file(real + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name.toUtf8());
    }
    const QString out = dir->filePath(QStringLiteral("ppt-link"));
    ASSERT_TRUE(QFile::link(real, out));
    const TRun run = RunTool({QStringLiteral("--out"), out, *standard});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const QString &name : kept) {
        QFile file(real + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(file.readAll(), name.toUtf8());
    }
    for (int n = 1; n <= 5; ++n) EXPECT_FALSE(QImage(real + QStringLiteral("/幻灯片%1.bmp").arg(n)).isNull()) << n;
}

struct BadInput {
    const char *name;
    QByteArray content;
};

class StudiocastSlidesBad : public StudiocastSlides, public ::testing::WithParamInterface<BadInput> {};

// A good export comes first and is snapshotted; the bad input must then exit with 1, name its file
// on stderr, print nothing on stdout and leave the folder byte for byte as before.
TEST_P(StudiocastSlidesBad, AFailedExportKeepsThePreviousPictures) {
    const QString out = dir->filePath(QStringLiteral("ppt-kept-") + QString::fromLatin1(GetParam().name));
    ASSERT_EQ(RunTool({QStringLiteral("--out"), out, *standard}).exitCode, 0);
    const auto before = Snapshot(out);
    const QString bad = dir->filePath(QString::fromLatin1(GetParam().name));
    QFile file(bad);
    file.open(QIODevice::WriteOnly);
    file.write(GetParam().content);
    file.close();
    const TRun run = RunTool({QStringLiteral("--out"), out, bad});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QString::fromLatin1(GetParam().name))) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(Snapshot(out), before);
}

// Opens with the four bytes a ZIP archive starts with, followed by 2000 filler bytes, so it looks
// like an archive without being one.
QByteArray Corrupt() { return QByteArray("PK\x03\x04", 4) + QByteArray(2000, '\x11'); }

INSTANTIATE_TEST_SUITE_P(Inputs, StudiocastSlidesBad,
                         ::testing::Values(BadInput{"corrupt.pptx", Corrupt()},
                                           BadInput{"notes.ppt", QByteArray("lesson notes, not slides\n")}),
                         [](const auto &info) {
    // Test names may not contain '.', so "corrupt.pptx" becomes "corrupt_pptx".
    return QString::fromLatin1(info.param.name).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
});

// No arguments, an input without --out, --out without an input, and an unknown option: each must
// exit with 2.
TEST(StudiocastSlidesUsage, WrongArgumentsExitWithTwo) {
    for (const QStringList &arguments : {QStringList{}, QStringList{QStringLiteral("lesson.pptx")},
                                         QStringList{QStringLiteral("--out"), QStringLiteral("x")},
                                         QStringList{QStringLiteral("--bogus"), QStringLiteral("a")}}) {
        const TRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments.join(QLatin1Char(' ')).toStdString();
    }
}

}  // namespace
