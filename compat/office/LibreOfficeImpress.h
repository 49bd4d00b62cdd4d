#pragma once
// LibreOffice Impress as the presentation program: Open converts a private copy of the file
// to PDF with a headless soffice (the only LibreOffice process, ended when it is done or late),
// the slides are rendered from that PDF with Poppler, and the titles are read from the file.

#include "Office.h"

#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace office {

class TLibreOfficeImpress final : public IPresentationApplication {
public:
    explicit TLibreOfficeImpress(TOfficeOptions options);

    QString Name() const override { return QStringLiteral("LibreOffice Impress"); }
    bool CanRunShow() const override { return false; }
    std::unique_ptr<IPresentation> Open(const QString &file, const TCancelFlag *cancel) override;

    // The LibreOffice input filter for a file name's extension; empty for no presentation type.
    static QString InputFilter(const QString &file);

private:
    QString ProfileUrl();

    TOfficeOptions m_options;
    std::unique_ptr<QTemporaryDir> m_privateProfile;
    std::mutex m_profileLock;  // one soffice per profile at a time
};

}  // namespace office
