/*
 * Opens a presentation through LibreOffice as a PDF that Poppler renders, or starts a looping show
 * of it. Open checks and copies the file with MakePrivateCopy, converts the copy to PDF with a
 * headless soffice while holding the profile lock, and takes the titles from the file's own XML.
 * When those titles cannot be read or their count differs from the PDF's pages, it takes each
 * page's top text line instead. The resulting TImpressPresentation owns the work folder with the
 * copy and the PDF. RunLoopingShow makes another copy the same way and passes it in a TShowSetup
 * to TImpressShow.
 */
#include "LibreOfficeImpress.h"

#include "ImpressShow.h"
#include "OfficeProcess.h"
#include "PackageSize.h"
#include "SlideTitles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <poppler-qt6.h>

namespace office {

namespace {

// Turns a pixel width into a render resolution: dpi = width × 72 / page width in points.
constexpr double kPointsPerInch = 72.0;
// A page may be at most eight times taller than wide. A page 720 points wide may be at most 5760
// points tall.
constexpr double kMaxSlideAspect = 8.0;  // height over width

// The first line of text from the top of a page, for files whose titles cannot be read
// from their XML (.ppt).
QString TopTextLine(Poppler::Page &page) {
    // Finds the smallest top of all boxes, then keeps, in textList order, each box whose top lies
    // within half its own height of that top. With top 30, a 20-high box at 38 is kept (38 ≤ 40)
    // and one at 45 is skipped. A page without text gives an empty line, which makes HasTitle
    // false.
    auto boxes = page.textList();
    if (boxes.empty()) return {};
    double top = boxes.front()->boundingBox().top();
    for (const auto &box : boxes) top = std::min(top, box->boundingBox().top());
    QString line;
    for (const auto &box : boxes) {
        const QRectF r = box->boundingBox();
        if (r.top() > top + r.height() / 2) continue;
        line += box->text();
        if (box->hasSpaceAfter()) line += QLatin1Char(' ');
    }
    return line.trimmed();
}

// The title list fixes SlideCount. m_work owns the folder that holds the PDF. After Close,
// ExportSlides throws but titles and hidden slides are still answered.
class TImpressPresentation final : public IPresentation {
public:
    TImpressPresentation(std::unique_ptr<QTemporaryDir> work, QString pdf, std::vector<TSlideTitle> titles,
                         QList<int> hidden)
        : m_work(std::move(work)), m_pdf(std::move(pdf)), m_titles(std::move(titles)), m_hidden(std::move(hidden)) {}
    // Destroying the presentation removes its work folder and the PDF in it.
    ~TImpressPresentation() override { Close(); }

    int SlideCount() const override { return int(m_titles.size()); }
    // n is 1-based; Valid keeps it inside the title list, so an out-of-range n gives false or an
    // empty text.
    bool HasTitle(int n) const override { return Valid(n) && m_titles[size_t(n - 1)].hasTitle; }
    QString TitleText(int n) const override { return Valid(n) ? m_titles[size_t(n - 1)].text : QString(); }
    QList<int> HiddenSlides() const override { return m_hidden; }

    void ExportSlides(int width, const TSlideHandler &onSlide, const TCancelFlag *cancel) override {
        if (!m_work) throw EOfficeError(QStringLiteral("export slides: the presentation is closed"));
        if (width <= 0) throw EOfficeError(QStringLiteral("export slides: width %1 is no picture width").arg(width));
        // The PDF is loaded afresh on each call and not kept between exports.
        auto document = Poppler::Document::load(m_pdf);
        if (!document || document->isLocked())
            throw EOfficeError(QStringLiteral("export slides: cannot read ") + m_pdf);
        document->setRenderHint(Poppler::Document::Antialiasing);
        document->setRenderHint(Poppler::Document::TextAntialiasing);
        document->setRenderHint(Poppler::Document::TextHinting);
        // SlideCount comes from the titles, which Open made as many as the PDF's pages.
        for (int n = 1; n <= SlideCount(); ++n) {
            // Checked before each slide: slides already handed to onSlide stay delivered when a
            // later one is cancelled.
            if (cancel && cancel->load()) throw EOfficeError(QStringLiteral("export slides: cancelled"));
            auto page = document->page(n - 1);
            if (!page) throw EOfficeError(QStringLiteral("export slides: slide %1 is missing in ").arg(n) + m_pdf);
            const QSizeF points = page->pageSizeF();
            // Rendered at a fixed width: a slide much taller than wide would be a picture of
            // gigabytes in this process.
            if (!(points.width() > 0) || points.height() > points.width() * kMaxSlideAspect)
                throw EOfficeError(QStringLiteral("export slides: slide %1 is %2 × %3 points, too large to show")
                                       .arg(n)
                                       .arg(points.width())
                                       .arg(points.height()),
                                   EOfficeError::TKind::TooLarge);
            // A 1280-pixel width on a page 960 points wide gives 1280 × 72 / 960 = 96 dpi.
            const double dpi = width * kPointsPerInch / points.width();
            QImage picture = page->renderToImage(dpi, dpi);
            if (picture.isNull())
                throw EOfficeError(QStringLiteral("export slides: slide %1 could not be rendered").arg(n));
            // Height follows the page's proportions. At 1280 wide, a 960 × 540-point page becomes
            // 1280 × 720.
            if (picture.width() != width)  // rounding of the page box
                picture = picture.scaled(width, qRound(width * points.height() / points.width()), Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation);
            onSlide(n, picture.convertToFormat(QImage::Format_RGB32));
        }
    }

    // Resetting an empty pointer does nothing, so repeated calls are harmless.
    void Close() override { m_work.reset(); }

private:
    bool Valid(int n) const { return n >= 1 && n <= SlideCount(); }

    std::unique_ptr<QTemporaryDir> m_work;
    QString m_pdf;
    std::vector<TSlideTitle> m_titles;
    QList<int> m_hidden;
};

// Chooses a title reader by extension. For .ppt and .pps, or a .fodp that cannot be opened, it
// returns nullopt and Open falls back to the PDF's text.
std::optional<std::vector<TSlideTitle>> TitlesFromFile(const QString &copy, std::vector<int> *hidden) {
    const QString suffix = QFileInfo(copy).suffix().toLower();
    if (suffix == QLatin1String("pptx") || suffix == QLatin1String("ppsx")) return ReadPptxTitles(copy, hidden);
    if (suffix == QLatin1String("odp")) return ReadOdpTitles(copy, hidden);
    if (suffix == QLatin1String("fodp")) {
        QFile file(copy);
        if (file.open(QIODevice::ReadOnly)) return ReadOdfPresentationXml(file.readAll(), hidden);
    }
    return std::nullopt;
}

// The container the extension promises: a zip package, an OLE2 compound file or XML. An
// empty or foreign file would otherwise open as a new, blank presentation.
bool HasPresentationSignature(const QString &file) {
    // An unreadable file counts as no presentation.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return false;
    // Up to 512 bytes; a shorter file is checked on what it has.
    const QByteArray head = in.read(512);
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QLatin1String("ppt") || suffix == QLatin1String("pps"))
        return head.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1"));
    if (suffix == QLatin1String("fodp")) return head.trimmed().startsWith('<');
    // Every other extension that passed InputFilter (pptx, ppsx, odp) must start as a zip package.
    return head.startsWith(QByteArray("PK\x03\x04", 4));
}

// Only zip packages are checked with PackageTooLarge; .ppt, .pps and .fodp skip that check.
bool IsZipPackage(const QString &file) {
    const QString suffix = QFileInfo(file).suffix().toLower();
    return suffix == QLatin1String("pptx") || suffix == QLatin1String("ppsx") || suffix == QLatin1String("odp");
}

// One entry per PDF page, so the counts always match. A page Poppler cannot give yields an empty
// entry without a title.
std::vector<TSlideTitle> TitlesFromPdf(Poppler::Document &document) {
    std::vector<TSlideTitle> titles;
    for (int i = 0; i < document.numPages(); ++i) {
        auto page = document.page(i);
        const QString line = page ? TopTextLine(*page) : QString();
        titles.push_back({!line.isEmpty(), line});
    }
    return titles;
}

}  // namespace

TLibreOfficeImpress::TLibreOfficeImpress(TOfficeOptions options) : m_options(std::move(options)) {}

// An empty result makes MakePrivateCopy reject the file. Open passes the name as --infilter, so
// LibreOffice reads the copy with that filter.
QString TLibreOfficeImpress::InputFilter(const QString &file) {
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QLatin1String("pptx") || suffix == QLatin1String("ppsx"))
        return QStringLiteral("Impress MS PowerPoint 2007 XML");
    if (suffix == QLatin1String("ppt") || suffix == QLatin1String("pps")) return QStringLiteral("MS PowerPoint 97");
    if (suffix == QLatin1String("odp")) return QStringLiteral("impress8");
    if (suffix == QLatin1String("fodp")) return QStringLiteral("OpenDocument Presentation Flat XML");
    return {};
}

// A configured folder is used as given, as a file URL. Otherwise a temporary folder is made on the
// first call and reused until the application object goes. Open calls this under m_profileLock, so
// two threads never create it together.
QString TLibreOfficeImpress::ProfileUrl() {
    if (!m_options.profileDir.isEmpty())
        return QUrl::fromLocalFile(QDir(m_options.profileDir).absolutePath()).toString();
    if (!m_privateProfile) {
        m_privateProfile =
            std::make_unique<QTemporaryDir>(WorkRoot() + QStringLiteral("/studiocast-office-profile-XXXXXX"));
        if (!m_privateProfile->isValid())
            throw EOfficeError(QStringLiteral("open: cannot create a LibreOffice profile folder in ") + WorkRoot());
    }
    return QUrl::fromLocalFile(m_privateProfile->path()).toString();
}

// With a configured folder /p/lo, the show uses /p/lo-show.
QString TLibreOfficeImpress::ShowProfileUrl() {
    // A profile of its own: the show's soffice runs while conversions use theirs.
    if (!m_options.profileDir.isEmpty())
        return QUrl::fromLocalFile(QDir(m_options.profileDir).absolutePath() + QStringLiteral("-show")).toString();
    if (!m_showProfile) {
        m_showProfile = std::make_unique<QTemporaryDir>(WorkRoot() + QStringLiteral("/studiocast-show-profile-XXXXXX"));
        if (!m_showProfile->isValid())
            throw EOfficeError(QStringLiteral("slide show: cannot create a LibreOffice profile folder in ") +
                               WorkRoot());
    }
    return QUrl::fromLocalFile(m_showProfile->path()).toString();
}

QString TLibreOfficeImpress::ShowUnavailableReason() const { return ImpressShowMissing(OfficeProgramDir()); }

// Availability is checked before any copy is made. The shared m_showQuitting lets each show on
// this profile wait until the one before it has quit.
std::unique_ptr<ISlideShow> TLibreOfficeImpress::RunLoopingShow(const QString &file, ISlideShow::THandlers handlers) {
    const QString step = QStringLiteral("slide show of ") + file;
    if (const QString missing = ShowUnavailableReason(); !missing.isEmpty())
        throw EOfficeError(step + QStringLiteral(": ") + missing);
    TShowSetup setup;
    auto [work, copy] = MakePrivateCopy(file, step);
    setup.work = std::move(work);
    setup.copy = copy;
    setup.programDir = OfficeProgramDir();
    setup.profileUrl = ShowProfileUrl();
    setup.startLimitMs = m_options.showStartLimitMs;
    setup.answerLimitMs = m_options.showAnswerLimitMs;
    setup.quitting = m_showQuitting;
    return std::make_unique<TImpressShow>(std::move(setup), std::move(handlers));
}

// The cheap checks come first: existence, extension, signature, then the inflated size. Only after
// all of them is a work folder created.
TLibreOfficeImpress::TPrivateCopy TLibreOfficeImpress::MakePrivateCopy(const QString &file, const QString &step) const {
    const QFileInfo source(file);
    if (!source.isFile() || !source.isReadable()) throw EOfficeError(step + QStringLiteral(": no such file"));
    if (InputFilter(file).isEmpty()) throw EOfficeError(step + QStringLiteral(": not a presentation file type"));
    if (!HasPresentationSignature(file))
        throw EOfficeError(step + QStringLiteral(": the file is empty or not a presentation"));
    if (IsZipPackage(file)) {
        if (const QString why = PackageTooLarge(file); !why.isEmpty())
            throw EOfficeError(step + QStringLiteral(": the lesson is too large: ") + why,
                               EOfficeError::TKind::TooLarge);
    }

    TPrivateCopy result;
    // On any throw past this point, result and its folder are destroyed, so no work folder is left
    // behind.
    result.work = std::make_unique<QTemporaryDir>(WorkRoot() + QStringLiteral("/studiocast-lesson-XXXXXX"));
    if (!result.work->isValid())
        throw EOfficeError(step + QStringLiteral(": cannot create a work folder in ") + WorkRoot());
    // The teacher's file is only read: LibreOffice works on a copy with a plain name.
    result.copy = result.work->filePath(QStringLiteral("lesson.") + source.suffix().toLower());
    // QFile::copy fails if the target exists, but the folder is new.
    if (!QFile::copy(file, result.copy))
        throw EOfficeError(step + QStringLiteral(": cannot copy it to ") + result.copy);
    // Only the owner may read and write the copy, whatever the source's permissions were.
    QFile::setPermissions(result.copy, QFile::ReadOwner | QFile::WriteOwner);
    return result;
}

// An empty workRoot option means the system's temporary folder.
QString TLibreOfficeImpress::WorkRoot() const {
    return m_options.workRoot.isEmpty() ? QDir::tempPath() : m_options.workRoot;
}

// The step text prefixes every error, naming the file.
std::unique_ptr<IPresentation> TLibreOfficeImpress::Open(const QString &file, const TCancelFlag *cancel) {
    const QString step = QStringLiteral("open ") + file;
    const QString filter = InputFilter(file);
    auto [work, copy] = MakePrivateCopy(file, step);

    // The output folder lies inside the work folder and goes with it.
    const QString outDir = work->filePath(QStringLiteral("pdf"));
    TOfficeRunResult run;
    {
        // Open may run on several threads at once. The lock keeps one conversion per profile and
        // also guards the lazy creation in ProfileUrl.
        std::lock_guard guard(m_profileLock);
        run = RunOffice({QStringLiteral("-env:UserInstallation=") + ProfileUrl(), QStringLiteral("--headless"),
                         QStringLiteral("--invisible"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                         QStringLiteral("--nolockcheck"), QStringLiteral("--nodefault"),
                         QStringLiteral("--infilter=") + filter, QStringLiteral("--convert-to"),
                         QStringLiteral("pdf:impress_pdf_Export"), QStringLiteral("--outdir"), outDir, copy},
                        m_options.timeLimitMs, cancel, step, m_options.memoryLimitBytes);
    }
    // LibreOffice ends with 0 whether or not it converted anything: only the file counts.
    const QString pdf = outDir + QStringLiteral("/lesson.pdf");
    // The converter names its output after the input, so the copy lesson.<ext> yields lesson.pdf.
    const QFileInfo produced(pdf);
    if (!produced.isFile() || produced.size() == 0)
        throw EOfficeError(step + QStringLiteral(": LibreOffice produced no slides (damaged or not a presentation). ") +
                           run.output.trimmed().right(300));
    auto document = Poppler::Document::load(pdf);
    if (!document || document->numPages() < 1)
        throw EOfficeError(step + QStringLiteral(": the converted slides cannot be read"));

    // LibreOffice leaves hidden slides out of the PDF, as the show does.
    std::vector<int> hidden;
    auto titles = TitlesFromFile(copy, &hidden);
    // Falls back when the file gives no titles or a different number than the PDF has pages. For
    // example, a .ppt always has no file titles and takes the PDF's lines.
    if (!titles || int(titles->size()) != document->numPages()) {
        titles = TitlesFromPdf(*document);
        // The hidden list would number slides of a title list that was just discarded.
        hidden.clear();  // not known for what the file says
    }
    return std::make_unique<TImpressPresentation>(std::move(work), pdf, std::move(*titles),
                                                  QList<int>(hidden.begin(), hidden.end()));
}

// WPS always throws. Impress needs soffice.bin beside the soffice found on the PATH.
std::unique_ptr<IPresentationApplication> CreateApplication(TOfficeKind kind, const TOfficeOptions &options) {
    switch (kind) {
    case TOfficeKind::Wps:
        throw EOfficeError(QStringLiteral("WPS Presentation: no automation interface on this platform"));
    case TOfficeKind::Impress:
        if (OfficeProgramDir().isEmpty())
            throw EOfficeError(QStringLiteral("LibreOffice Impress: not installed (soffice not found)"));
        return std::make_unique<TLibreOfficeImpress>(options);
    }
    // Reached only for a kind outside the enum's values.
    throw EOfficeError(QStringLiteral("unknown office program"));
}

}  // namespace office
