// LibreOffice Impress behind the office interface: what a teacher's lesson file gives (slide
// count, titles, pictures in order and colour), and what a bad file or a late office gives.
#include "compat/office/LibreOfficeImpress.h"
#include "compat/office/Office.h"
#include "compat/office/OfficeProcess.h"
#include "compat/office/PackageSize.h"
#include "compat/office/SlideTitles.h"
#include "tests/support/PresentationDecks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

namespace {

using office::EOfficeError;

// The most frequent colour on a grid over the lower part of a slide (the titles are on top).
QColor DominantColour(const QImage &picture) {
    // Counts every 7th pixel across and down, from 60% of the height to the bottom, with alpha
    // masked off. An 800x450 picture gives rows 270 to 445 (26 rows) and 115 columns, so 2990
    // samples.
    QHash<QRgb, int> counts;
    for (int y = picture.height() * 6 / 10; y < picture.height(); y += 7)
        for (int x = 0; x < picture.width(); x += 7) ++counts[picture.pixel(x, y) & 0xffffff];
    // An empty picture has no counts and gives black.
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

// A fixed tolerance of 8 per channel, alpha ignored.
bool Near(const QColor &a, const QColor &b) {
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
           std::abs(a.blue() - b.blue()) <= 8;
}

// A real office package that is no presentation: a one-paragraph text document.
QString WriteTextPackage(const QString &path) {
    // Static storage keeps both buffers alive until zip_close, which is when libzip reads sources
    // added with zip_source_buffer. sizeof - 1 leaves out the terminating NUL.
    static const char mimetype[] = "application/vnd.oasis.opendocument.text";
    static const char content[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\"><office:body>"
        "<office:text><text:p>Dear parents, the lesson moves to Friday.</text:p></office:text></office:body>"
        "</office:document-content>";
    int error = 0;
    // ZIP_TRUNCATE rebuilds the archive even when the path already exists.
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw office::EOfficeError(QStringLiteral("cannot create ") + path);
    zip_file_add(archive, "mimetype", zip_source_buffer(archive, mimetype, sizeof mimetype - 1, 0), 0);
    zip_file_add(archive, "content.xml", zip_source_buffer(archive, content, sizeof content - 1, 0), 0);
    if (zip_close(archive) != 0) throw office::EOfficeError(QStringLiteral("cannot write ") + path);
    return path;
}

class OfficeImpress : public ::testing::Test {
protected:
    // gtest calls this before each suite derived from the fixture and TearDownTestSuite after it.
    // Every such suite therefore gets its own temporary folder and converts the decks afresh.
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        profile = dir->filePath(QStringLiteral("profile"));
        const QString flat = dir->filePath(QStringLiteral("lesson.fodp"));
        WriteFlatOdp(flat, StandardDeck());
        // Maps a format key to a file: "fodp" is the flat source, "pptx", "odp" and "ppt" are
        // conversions of it, and "odt" is the text package.
        decks = new QHash<QString, QString>;
        decks->insert(QStringLiteral("fodp"), flat);
        for (const QString &format : {QStringLiteral("pptx"), QStringLiteral("odp"), QStringLiteral("ppt")})
            decks->insert(format, ConvertDeck(flat, format, dir->filePath(QStringLiteral("decks")), profile));
        decks->insert(QStringLiteral("odt"), WriteTextPackage(dir->filePath(QStringLiteral("letter.odt"))));
    }
    static void TearDownTestSuite() {
        delete decks;
        delete dir;
    }

    // The work root is the temporary folder itself, which is why tests look for work folders
    // directly under dir. The memory default is taken from a default TOfficeOptions.
    std::unique_ptr<office::IPresentationApplication> App(
        int timeLimitMs = 120000, qint64 memoryLimitBytes = office::TOfficeOptions().memoryLimitBytes) {
        office::TOfficeOptions options;
        options.profileDir = profile;
        options.workRoot = dir->path();
        options.timeLimitMs = timeLimitMs;
        options.memoryLimitBytes = memoryLimitBytes;
        return office::CreateApplication(office::TOfficeKind::Impress, options);
    }

    // Writes data under the suite's folder, replacing any file of that name.
    QString WriteFile(const QString &name, const QByteArray &data) {
        const QString path = dir->filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(data);
        return path;
    }

    // Pointers, so that each suite can create and delete them. Deleting dir removes the folder and
    // everything in it.
    static QTemporaryDir *dir;
    static QString profile;
    static QHash<QString, QString> *decks;
};
QTemporaryDir *OfficeImpress::dir = nullptr;
QString OfficeImpress::profile;
QHash<QString, QString> *OfficeImpress::decks = nullptr;

class OfficeImpressFormats : public OfficeImpress, public ::testing::WithParamInterface<const char *> {};

TEST_P(OfficeImpressFormats, PicturesComeInSlideOrderWithTheSlidesColours) {
    // QHash::value gives an empty path for an unknown key.
    auto presentation = App()->Open(decks->value(QString::fromLatin1(GetParam())));
    const auto deck = StandardDeck();
    ASSERT_EQ(presentation->SlideCount(), int(deck.size()));
    std::vector<int> order;
    presentation->ExportSlides(
        800,
        [&](int n, const QImage &picture) {
        order.push_back(n);
        EXPECT_EQ(picture.width(), 800);
        // A 16:9 slide exported 800 wide is 800 * 9 / 16 = 450 high; the tolerance of 1 allows for
        // rounding.
        EXPECT_NEAR(picture.height(), 450, 1) << "16:9 slide " << n;
        // n is 1-based, so deck[n - 1] holds that slide's expected background.
        EXPECT_TRUE(Near(DominantColour(picture), deck[size_t(n - 1)].background))
            << "slide " << n << " is " << DominantColour(picture).name().toStdString();
        },
        nullptr);
    // The callback must be called once per slide, in slide order.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

INSTANTIATE_TEST_SUITE_P(Formats, OfficeImpressFormats, ::testing::Values("pptx", "odp", "fodp", "ppt"));

class OfficeImpressTitles : public OfficeImpress, public ::testing::WithParamInterface<const char *> {};

TEST_P(OfficeImpressTitles, TitlesAreTheFilesOwn) {
    auto presentation = App()->Open(decks->value(QString::fromLatin1(GetParam())));
    const auto deck = StandardDeck();
    ASSERT_EQ(presentation->SlideCount(), int(deck.size()));
    for (int n = 1; n <= presentation->SlideCount(); ++n) {
        const TDeckSlide &slide = deck[size_t(n - 1)];
        EXPECT_EQ(presentation->HasTitle(n), slide.hasTitle) << "slide " << n;
        if (slide.hasTitle) {
            EXPECT_EQ(presentation->TitleText(n).trimmed(), slide.title.trimmed()) << "slide " << n;
        }
    }
    // Out-of-range numbers answer false instead of raising: 0 and 6 for the five slides checked
    // above.
    EXPECT_FALSE(presentation->HasTitle(0));
    EXPECT_FALSE(presentation->HasTitle(6));
}

INSTANTIATE_TEST_SUITE_P(Formats, OfficeImpressTitles, ::testing::Values("pptx", "odp", "fodp"));

TEST_F(OfficeImpress, FourByThreeSlidesKeepTheirProportions) {
    const QString flat = dir->filePath(QStringLiteral("square.fodp"));
    // The last argument asks for 4:3 pages, so 800 wide must give 800 * 3 / 4 = 600 high.
    WriteFlatOdp(flat, NumberedDeck(2), true);
    auto presentation = App()->Open(flat);
    int seen = 0;
    presentation->ExportSlides(
        800,
        [&](int, const QImage &picture) {
        EXPECT_NEAR(picture.height(), 600, 1);
        ++seen;
        },
        nullptr);
    EXPECT_EQ(seen, 2);
}

TEST_F(OfficeImpress, TheTeachersFileIsNotChanged) {
    const QString file = decks->value(QStringLiteral("pptx"));
    QFile before(file);
    before.open(QIODevice::ReadOnly);
    const QByteArray hash = QCryptographicHash::hash(before.readAll(), QCryptographicHash::Sha256);
    const QDateTime modified = QFileInfo(file).lastModified();
    const QStringList besideBefore = QFileInfo(file).dir().entryList(QDir::Files | QDir::Hidden);
    {
        // The block destroys the presentation before the checks, so they see the file as it is
        // left after closing.
        auto presentation = App()->Open(file);
        presentation->ExportSlides(
            200, [](int, const QImage &) {}, nullptr);
    }
    QFile after(file);
    after.open(QIODevice::ReadOnly);
    EXPECT_EQ(QCryptographicHash::hash(after.readAll(), QCryptographicHash::Sha256), hash);
    EXPECT_EQ(QFileInfo(file).lastModified(), modified);
    // A lock file left beside the deck would change this listing.
    EXPECT_EQ(QFileInfo(file).dir().entryList(QDir::Files | QDir::Hidden), besideBefore) << "no lock file left";
}

// The content is built by a function rather than stored. The parameter values exist before
// SetUpTestSuite, and only the function call reads the decks once they have been converted.
struct BadFile {
    const char *name;
    QByteArray (*content)(const QHash<QString, QString> &decks);
};

class OfficeImpressBadFiles : public OfficeImpress, public ::testing::WithParamInterface<BadFile> {};

TEST_P(OfficeImpressBadFiles, OpenRaisesAndLeavesNoOfficeBehind) {
    const QString path = WriteFile(QString::fromLatin1(GetParam().name), GetParam().content(*decks));
    EXPECT_THROW(App()->Open(path), EOfficeError);
    // The failed open must leave no LibreOffice running under the suite's profile.
    EXPECT_EQ(ProcessesMentioning(profile), 0);
}

QByteArray ReadAll(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Keeps the first third of a valid pptx; for 30000 bytes, the first 10000.
QByteArray Truncated(const QHash<QString, QString> &decks) {
    const QByteArray good = ReadAll(decks.value(QStringLiteral("pptx")));
    return good.left(good.size() / 3);
}

// Cases: a cut pptx, a real text package under .odp, plain text under .pptx, 4096 repeated bytes
// under .ppt, an empty .odp, and two bytes under .docx.
INSTANTIATE_TEST_SUITE_P(
    Files, OfficeImpressBadFiles,
    ::testing::Values(
        BadFile{"corrupt.pptx", Truncated},
        BadFile{"letter.odp",
                [](const QHash<QString, QString> &decks) { return ReadAll(decks.value(QStringLiteral("odt"))); }},
        BadFile{"text.pptx", [](const QHash<QString, QString> &) { return QByteArray("just some text\n"); }},
        BadFile{"garbage.ppt", [](const QHash<QString, QString> &) { return QByteArray(4096, '\x5a'); }},
        BadFile{"empty.odp", [](const QHash<QString, QString> &) { return QByteArray(); }},
        BadFile{"lesson.docx", [](const QHash<QString, QString> &) { return QByteArray("PK"); }}),
    [](const auto &info) {
    // gtest test names take only letters, digits and underscores, so "corrupt.pptx" becomes
    // "corrupt_pptx".
    return QString::fromLatin1(info.param.name).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
    });

TEST_F(OfficeImpress, MissingFileRaisesNamingIt) {
    try {
        App()->Open(dir->filePath(QStringLiteral("nowhere.pptx")));
        FAIL() << "no error";
    } catch (const EOfficeError &error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("nowhere.pptx"))) << error.what();
    }
}

TEST_F(OfficeImpress, AnOfficeThatOutlivesItsTimeLimitIsEndedAndReported) {
    try {
        // 50 ms is far too short for a conversion, so the office must be ended and the error must
        // be of kind TimedOut.
        App(50)->Open(decks->value(QStringLiteral("pptx")));
        FAIL() << "no error";
    } catch (const EOfficeError &error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("was ended"))) << error.what();
        EXPECT_EQ(error.Kind(), EOfficeError::TKind::TimedOut) << error.what();
    }
    EXPECT_EQ(ProcessesMentioning(profile), 0);
}

// The lesson's own package with one more part of `inflated` zero bytes.
QString WithZeroPart(const QString &source, const QString &path, qint64 inflated) {
    // QFile::copy does not overwrite, so a copy left by an earlier run is removed first. The copy
    // is then given owner read and write so libzip can rewrite it.
    QFile::remove(path);
    if (!QFile::copy(source, path)) throw EOfficeError(QStringLiteral("cannot copy ") + source);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), 0, &error);
    if (!archive) throw EOfficeError(QStringLiteral("cannot open ") + path);
    // The zero buffer stays in scope until zip_close, when libzip reads it.
    const QByteArray zeros(inflated, '\0');
    zip_file_add(archive, "ppt/media/zeros.bin", zip_source_buffer(archive, zeros.constData(), zeros.size(), 0), 0);
    if (zip_close(archive) != 0) throw EOfficeError(QStringLiteral("cannot write ") + path);
    return path;
}

TEST_F(OfficeImpress, APackageThatInflatesFarIsRefusedBeforeLibreOfficeSeesIt) {
    const QString bomb = WithZeroPart(decks->value(QStringLiteral("pptx")), dir->filePath(QStringLiteral("bomb.pptx")),
                                      qint64(80) << 20);
    ASSERT_LT(QFileInfo(bomb).size(), qint64(2) << 20);
    try {
        App()->Open(bomb);
        FAIL() << "no error";
    } catch (const EOfficeError &error) {
        EXPECT_EQ(error.Kind(), EOfficeError::TKind::TooLarge) << error.what();
        EXPECT_TRUE(error.Message().contains(QStringLiteral("ppt/media/zeros.bin"))) << error.what();
        EXPECT_TRUE(error.Message().contains(QStringLiteral("too large"))) << error.what();
    }
    EXPECT_EQ(ProcessesMentioning(profile), 0);
    // No work folder may remain.
    QDirIterator work(dir->path(), {QStringLiteral("studiocast-lesson-*")}, QDir::Dirs);
    EXPECT_FALSE(work.hasNext());
}

TEST_F(OfficeImpress, AConversionPastItsMemoryLimitIsEndedAndCalledTooLarge) {
    try {
        // 64 << 20 is 67,108,864 bytes, a limit the conversion exceeds, so the error is of kind
        // TooLarge and names the memory limit.
        App(120000, qint64(64) << 20)->Open(decks->value(QStringLiteral("pptx")));
        FAIL() << "no error";
    } catch (const EOfficeError &error) {
        EXPECT_EQ(error.Kind(), EOfficeError::TKind::TooLarge) << error.what();
        EXPECT_TRUE(error.Message().contains(QStringLiteral("memory limit"))) << error.what();
    }
    EXPECT_EQ(ProcessesMentioning(profile), 0);
    // The same lesson within the usual limit converts.
    EXPECT_EQ(App()->Open(decks->value(QStringLiteral("pptx")))->SlideCount(), int(StandardDeck().size()));
}

// partBytes is the size of the one zero-filled part, limits the thresholds passed to
// PackageTooLarge, and refused whether a reason is expected.
struct PackageCase {
    const char *name;
    qint64 partBytes;  // zeros
    office::TPackageLimits limits;
    bool refused;
};

class PackageSizes : public ::testing::TestWithParam<PackageCase> {};

// Builds a two-part package from scratch. PackageTooLarge returns an empty string to accept it and
// a reason to refuse it.
TEST_P(PackageSizes, PartsAreMeasuredBeforeTheyAreUnpacked) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("p.pptx"));
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_TRUE(archive);
    static const char small[] = "<p:presentation/>";
    zip_file_add(archive, "ppt/presentation.xml", zip_source_buffer(archive, small, sizeof small - 1, 0), 0);
    const QByteArray zeros(GetParam().partBytes, '\0');
    zip_file_add(archive, "ppt/media/part.bin", zip_source_buffer(archive, zeros.constData(), zeros.size(), 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    const QString why = office::PackageTooLarge(path, GetParam().limits);
    EXPECT_EQ(!why.isEmpty(), GetParam().refused) << why.toStdString();
    // A refusal must name a part.
    EXPECT_TRUE(!GetParam().refused || why.contains(QStringLiteral("part"))) << why.toStdString();
}

// Arguments in order: largest part, largest total, the size above which the ratio is checked, and
// the highest ratio.
office::TPackageLimits Limits(qint64 part, qint64 total, qint64 ratioAbove, qint64 ratio) {
    office::TPackageLimits limits;
    limits.maxPartBytes = part;
    limits.maxTotalBytes = total;
    limits.ratioCheckedAbove = ratioAbove;
    limits.maxRatio = ratio;
    return limits;
}

// 1 MiB passes the default limits but exceeds a 512 KiB part limit or a 512 KiB total. Its zeros
// shrink far more than 100:1, which is refused once checked above 64 KiB. 32 KiB of the same zeros
// stays under 64 KiB and is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackageSizes,
    ::testing::Values(PackageCase{"usual", 1 << 20, {}, false},
                      PackageCase{"part_over_its_limit", 1 << 20, Limits(1 << 19, 1 << 30, 1 << 30, 1000), true},
                      PackageCase{"parts_over_the_total", 1 << 20, Limits(1 << 30, 1 << 19, 1 << 30, 1000), true},
                      PackageCase{"shrinks_too_far", 1 << 20, Limits(1 << 30, 1 << 30, 1 << 16, 100), true},
                      PackageCase{"shrinks_far_but_small", 1 << 15, Limits(1 << 30, 1 << 30, 1 << 16, 100), false}),
    [](const auto &info) { return std::string(info.param.name); });

// Bytes that are no valid archive get an empty reason, so the check does not reject them and
// deciding is left to the office.
TEST(PackageSize, WhatIsNoZipIsLeftToTheOffice) {
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("x.pptx")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("PK\x03\x04 not really");
    file.close();
    EXPECT_TRUE(office::PackageTooLarge(file.fileName()).isEmpty());
}

// The lesson's own package with slide part `part` marked hidden.
QString WithHiddenSlide(const QString &source, const QString &path, const char *part) {
    // The same copy steps as WithZeroPart: remove any stale copy, copy, and make it writable.
    QFile::remove(path);
    if (!QFile::copy(source, path)) throw EOfficeError(QStringLiteral("cannot copy ") + source);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    auto xml = office::ReadZipPart(path, QString::fromLatin1(part));
    // Refuses a missing part, or one without the slide element's opening text.
    if (!xml || !xml->contains("<p:sld ")) throw EOfficeError(QStringLiteral("no slide part in ") + path);
    // QByteArray::replace changes every occurrence, adding show="0" to the slide element.
    const QByteArray hidden = QByteArray(*xml).replace("<p:sld ", "<p:sld show=\"0\" ");
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), 0, &error);
    if (!archive) throw EOfficeError(QStringLiteral("cannot open ") + path);
    // ZIP_FL_OVERWRITE replaces the existing part of that name, and hidden lives until zip_close
    // reads it.
    zip_file_add(archive, part, zip_source_buffer(archive, hidden.constData(), hidden.size(), 0), ZIP_FL_OVERWRITE);
    if (zip_close(archive) != 0) throw EOfficeError(QStringLiteral("cannot write ") + path);
    return path;
}

TEST_F(OfficeImpress, AHiddenSlideIsLeftOutAndNamed) {
    const QString lesson = WithHiddenSlide(decks->value(QStringLiteral("pptx")),
                                           dir->filePath(QStringLiteral("hidden.pptx")), "ppt/slides/slide3.xml");
    auto presentation = App()->Open(lesson);
    const auto deck = StandardDeck();
    ASSERT_EQ(presentation->SlideCount(), int(deck.size()) - 1);
    // Hidden slides are named by their number in the file; the others are renumbered. TitleText(4)
    // is therefore the title of file slide 5, deck[4].
    EXPECT_EQ(presentation->HiddenSlides(), QList<int>{3});
    EXPECT_EQ(presentation->TitleText(2), deck[1].title);
    EXPECT_EQ(presentation->TitleText(4), deck[4].title);
    std::vector<QColor> colours;
    presentation->ExportSlides(
        200, [&](int, const QImage &picture) { colours.push_back(DominantColour(picture)); }, nullptr);
    ASSERT_EQ(colours.size(), deck.size() - 1);
    for (size_t i = 0; i < colours.size(); ++i) {
        // Exported pictures skip file slide 3: pictures 0 and 1 map to deck[0] and deck[1], and
        // picture 2 maps to deck[3].
        const QColor expected = deck[i < 2 ? i : i + 1].background;
        EXPECT_TRUE(Near(colours[i], expected)) << i << " " << colours[i].name().toStdString();
    }
}

// Page 2 uses style dp2, whose drawing-page properties set visibility hidden. Only "One" and
// "Three" come back as titles, and the hidden page is named by its page number, 2.
TEST(OdfTitles, PagesHiddenByTheirStyleAreLeftOutAndNamed) {
    const QByteArray xml =
        "<office:document-content xmlns:office=\"o\" xmlns:style=\"s\" xmlns:draw=\"d\" xmlns:presentation=\"p\" "
        "xmlns:text=\"t\"><office:automatic-styles><style:style style:name=\"dp2\" style:family=\"drawing-page\">"
        "<style:drawing-page-properties presentation:visibility=\"hidden\"/></style:style>"
        "<style:style style:name=\"dp1\" style:family=\"drawing-page\"><style:drawing-page-properties/></style:style>"
        "</office:automatic-styles><office:body><office:presentation>"
        "<draw:page draw:style-name=\"dp1\"><draw:frame "
        "presentation:class=\"title\"><draw:text-box><text:p>One</text:p>"
        "</draw:text-box></draw:frame></draw:page>"
        "<draw:page draw:style-name=\"dp2\"><draw:frame "
        "presentation:class=\"title\"><draw:text-box><text:p>Two</text:p>"
        "</draw:text-box></draw:frame></draw:page>"
        "<draw:page draw:style-name=\"dp1\"><draw:frame presentation:class=\"title\"><draw:text-box><text:p>Three"
        "</text:p></draw:text-box></draw:frame></draw:page>"
        "</office:presentation></office:body></office:document-content>";
    std::vector<int> hidden;
    const auto titles = office::ReadOdfPresentationXml(xml, &hidden);
    ASSERT_TRUE(titles);
    ASSERT_EQ(titles->size(), 2u);
    EXPECT_EQ((*titles)[0].text, QStringLiteral("One"));
    EXPECT_EQ((*titles)[1].text, QStringLiteral("Three"));
    EXPECT_EQ(hidden, std::vector<int>{2});
}

TEST_F(OfficeImpress, CancelEndsTheOffice) {
    // The flag is set before Open starts, so Open must raise and leave no office running.
    office::TCancelFlag cancel{true};
    EXPECT_THROW(App()->Open(decks->value(QStringLiteral("pptx")), &cancel), EOfficeError);
    EXPECT_EQ(ProcessesMentioning(profile), 0);
}

// Close removes the work folder, and a closed presentation raises on export.
TEST_F(OfficeImpress, ClosedPresentationLeavesNoWorkFiles) {
    auto presentation = App()->Open(decks->value(QStringLiteral("odp")));
    presentation->Close();
    QDirIterator it(dir->path(), {QStringLiteral("studiocast-lesson-*")}, QDir::Dirs);
    EXPECT_FALSE(it.hasNext());
    EXPECT_THROW(presentation->ExportSlides(
                     100, [](int, const QImage &) {}, nullptr),
                 EOfficeError);
}

TEST(OfficeKinds, WpsHasNoAutomationHere) {
    // Creating this kind raises at once, with the options left at their defaults.
    EXPECT_THROW(office::CreateApplication(office::TOfficeKind::Wps), EOfficeError);
}

// Extensions are matched whatever their case. A name that is only "pptx", with no dot before it,
// gets no filter, just as .docx does.
TEST(OfficeKinds, InputFiltersFollowTheExtension) {
    EXPECT_FALSE(office::TLibreOfficeImpress::InputFilter(QStringLiteral("a.PPTX")).isEmpty());
    EXPECT_FALSE(office::TLibreOfficeImpress::InputFilter(QStringLiteral("a.ppt")).isEmpty());
    EXPECT_TRUE(office::TLibreOfficeImpress::InputFilter(QStringLiteral("a.docx")).isEmpty());
    EXPECT_TRUE(office::TLibreOfficeImpress::InputFilter(QStringLiteral("pptx")).isEmpty());
}

}  // namespace
