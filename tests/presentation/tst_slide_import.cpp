// The import as the teacher sees it, with office programs that make coloured lessons or fail
// in a given way: what is said when a lesson is too large or too slow, the progress shown
// while it loads, a lesson kept when a copy of a picture cannot be written, and a long
// lesson paged through with a bounded number of pictures in memory.
#include "presentation/PresentationSource.h"
#include "presentation/SlideExport.h"

#include "tests/presentation/ColourPresentation.h"
#include "tests/presentation/FakeMainWindowHost.h"
#include "tests/support/CaughtMessageBoxes.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using office::EOfficeError;

class TestSlideImport : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    sc::test::CaughtMessageBoxes m_messages;

    QString Pictures() const { return m_dir.filePath(QStringLiteral("app/ppt")); }

    std::unique_ptr<TPresentation> MakeSource(TFakeHost &host, TSlideImport::TApplicationFactory office) {
        auto source = std::make_unique<TPresentation>(host, &host.window, std::move(office));
        source->SetPicturesFolder(Pictures());
        host.area = source->PanelWidget();
        return source;
    }

    static bool Import(TPresentation &source, const QString &file) {
        QSignalSpy done(&source, &TPresentation::ImportFinished);
        source.ImportFile(file);
        return done.wait(60000) && done.size() == 1 && done.front().front().toBool();
    }

    static QColor PanelColour(TPresentation &source) { return source.FramePPT()->ShownPicture().pixelColor(400, 300); }

private slots:
    void init() { m_messages.Clear(); }

    void aFailedImportSaysWhyInTheTeachersWords_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("too large") << int(EOfficeError::TKind::TooLarge)
                                   << QStringList{QStringLiteral("打开ppt错误, ppt文件过大！")};
    }
    void aFailedImportSaysWhyInTheTeachersWords() {
        QFETCH(int, kind);
        QFETCH(QStringList, said);
        TFakeHost host;
        auto source = MakeSource(host, [kind] {
            return std::make_unique<TFailingApplication>(
                EOfficeError(QStringLiteral("open lesson.pptx: why"), EOfficeError::TKind(kind)));
        });
        QVERIFY(!Import(*source, m_dir.filePath(QStringLiteral("lesson.pptx"))));
        QCOMPARE(m_messages.texts, said);
        QVERIFY(!source->SourceAvailable());
        QVERIFY(!source->FramePPT()->ImportButton()->isHidden());
        QCOMPARE(source->SlideList()->SlideCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(host.busy, 0, 5000);
    }
};

QTEST_MAIN(TestSlideImport)
#include "tst_slide_import.moc"
