#pragma once
// A presentation made of flat coloured slides, for the parts of the import that do not need
// the office program: the export into a folder, the worker's reports, a lesson of many pages.
// Slide n is 800 × 450 in ColourOfSlide(n); the export can be made to wait after a slide,
// and the file can be said to hold hidden slides besides.

#include "compat/office/Office.h"

#include <QColor>
#include <QThread>

#include <atomic>

inline QColor ColourOfSlide(int n) { return QColor(QColor::fromHsv((n * 47) % 360, 200, 220).rgb()); }

class TColourPresentation final : public office::IPresentation {
public:
    explicit TColourPresentation(int count, int pauseMs = 0, QList<int> hidden = {})
        : m_count(count), m_pauseMs(pauseMs), m_hidden(std::move(hidden)) {}

    int SlideCount() const override { return m_count; }
    bool HasTitle(int n) const override { return n >= 1 && n <= m_count; }
    QString TitleText(int n) const override { return QStringLiteral("Slide %1").arg(n); }
    QList<int> HiddenSlides() const override { return m_hidden; }
    void ExportSlides(int width, const TSlideHandler &onSlide, const office::TCancelFlag *cancel) override {
        for (int n = 1; n <= m_count; ++n) {
            if (cancel && cancel->load()) throw office::EOfficeError(QStringLiteral("export slides: cancelled"));
            QImage picture(width, width * 9 / 16, QImage::Format_RGB32);
            picture.fill(ColourOfSlide(n));
            onSlide(n, picture);
            if (m_pauseMs > 0) QThread::msleep(m_pauseMs);
        }
    }
    void Close() override {}

private:
    int m_count;
    int m_pauseMs;
    QList<int> m_hidden;
};

// Opens every file as a coloured lesson of `count` slides.
class TColourApplication final : public office::IPresentationApplication {
public:
    explicit TColourApplication(int count, int pauseMs = 0, QList<int> hidden = {})
        : m_count(count), m_pauseMs(pauseMs), m_hidden(std::move(hidden)) {}
    QString Name() const override { return QStringLiteral("colour slides"); }
    QString ShowUnavailableReason() const override { return QStringLiteral("no slide show here"); }
    std::unique_ptr<office::IPresentation> Open(const QString &, const office::TCancelFlag *) override {
        return std::make_unique<TColourPresentation>(m_count, m_pauseMs, m_hidden);
    }
    std::unique_ptr<office::ISlideShow> RunLoopingShow(const QString &file, office::ISlideShow::THandlers) override {
        throw office::EOfficeError(QStringLiteral("slide show of ") + file + QStringLiteral(": no slide show here"));
    }

private:
    int m_count;
    int m_pauseMs;
    QList<int> m_hidden;
};

// An office program whose every open fails with `error` (a lesson too large, too slow).
class TFailingApplication final : public office::IPresentationApplication {
public:
    explicit TFailingApplication(office::EOfficeError error) : m_error(std::move(error)) {}
    QString Name() const override { return QStringLiteral("failing office"); }
    QString ShowUnavailableReason() const override { return QStringLiteral("no slide show here"); }
    std::unique_ptr<office::IPresentation> Open(const QString &, const office::TCancelFlag *) override {
        throw m_error;
    }
    std::unique_ptr<office::ISlideShow> RunLoopingShow(const QString &file, office::ISlideShow::THandlers) override {
        throw office::EOfficeError(QStringLiteral("slide show of ") + file + QStringLiteral(": no slide show here"));
    }

private:
    office::EOfficeError m_error;
};
