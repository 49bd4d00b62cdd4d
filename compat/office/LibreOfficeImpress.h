#pragma once
// LibreOffice Impress as the presentation program: Open converts a private copy of the file
// to PDF with a headless soffice (ended when it is done or late), the slides are rendered from
// that PDF with Poppler, and the titles are read from the file. RunLoopingShow shows another
// private copy in a soffice of its own (TImpressShow).

#include "Office.h"

#include <QPointer>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace office {

class TLibreOfficeImpress final : public IPresentationApplication {
public:
    explicit TLibreOfficeImpress(TOfficeOptions options);

    QString Name() const override { return QStringLiteral("LibreOffice Impress"); }
    QString ShowUnavailableReason() const override;
    std::unique_ptr<IPresentation> Open(const QString &file, const TCancelFlag *cancel) override;
    std::unique_ptr<ISlideShow> RunLoopingShow(const QString &file, ISlideShow::THandlers handlers) override;

    // The LibreOffice input filter for a file name's extension; empty for no presentation type.
    static QString InputFilter(const QString &file);

private:
    struct TPrivateCopy {
        std::unique_ptr<QTemporaryDir> work;
        QString copy;
    };
    // Checks that `file` looks like a presentation and copies it into a new work folder.
    TPrivateCopy MakePrivateCopy(const QString &file, const QString &step) const;
    QString WorkRoot() const;
    QString ProfileUrl();
    QString ShowProfileUrl();

    TOfficeOptions m_options;
    std::unique_ptr<QTemporaryDir> m_privateProfile;
    std::unique_ptr<QTemporaryDir> m_showProfile;
    // The show before, while it quits on that profile.
    std::shared_ptr<QPointer<QObject>> m_showQuitting = std::make_shared<QPointer<QObject>>();
    std::mutex m_profileLock;  // one soffice per profile at a time
};

}  // namespace office
