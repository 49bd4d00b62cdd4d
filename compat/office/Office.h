#pragma once
// The presentation program as the presentation source drives it: open a lesson, read its
// slide count and titles, have every slide as a picture, and, where a back-end can, run a
// looping show that is paged by number and tracked. Opening and exporting block for seconds
// (the office program starts, converts, renders): make them off the GUI thread.

#include <QImage>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace office {

// A failed automation call; the text names the step and the file.
class EOfficeError : public std::runtime_error {
public:
    enum class TKind {
        Failed,
        TooLarge,  // the lesson inflates past what the program lets the office program take
        TimedOut,  // the office program did not finish within its time limit
    };
    explicit EOfficeError(const QString &message, TKind kind = TKind::Failed)
        : std::runtime_error(message.toStdString()), m_text(message), m_kind(kind) {}
    const QString &Message() const noexcept { return m_text; }
    TKind Kind() const noexcept { return m_kind; }

private:
    QString m_text;
    TKind m_kind;
};

// Set from another thread to end a running call early; the call then raises EOfficeError.
using TCancelFlag = std::atomic<bool>;

// One open presentation (a private copy of the teacher's file; the file itself is never
// opened for writing).
class IPresentation {
public:
    virtual ~IPresentation() = default;

    virtual int SlideCount() const = 0;
    // Slide n (1-based) has a title placeholder; its text may still be blank.
    virtual bool HasTitle(int n) const = 0;
    virtual QString TitleText(int n) const = 0;
    // The slides of the file that the show leaves out (hidden in the lesson), by their number
    // in the file; they are not among the SlideCount slides.
    virtual QList<int> HiddenSlides() const { return {}; }

    // Renders slides 1 … SlideCount in order, `width` pixels wide in the slide's own
    // proportions, and hands each to `onSlide` (on the calling thread) as soon as it exists.
    // Raises EOfficeError when a slide cannot be rendered or `cancel` is set.
    using TSlideHandler = std::function<void(int n, const QImage &picture)>;
    virtual void ExportSlides(int width, const TSlideHandler &onSlide, const TCancelFlag *cancel) = 0;

    // Removes the copy. Safe to call more than once.
    virtual void Close() = 0;
};

// A looping slide show of a private copy of a lesson, in a window of the office program's
// own that the caller embeds. It lives on the thread that made it (the GUI thread) and needs
// that thread's event loop: the start takes seconds and is reported through the handlers.
class ISlideShow {
public:
    struct THandlers {
        // The show runs in `window` (an X11 window id, a top-level still).
        std::function<void(quintptr window)> ready;
        // The show did not start, or it ended: the program crashed, hung and was ended, or
        // quit. Called once, from the event loop; the handler must not destroy the show.
        std::function<void(const QString &error)> failed;
    };

    virtual ~ISlideShow() = default;

    virtual int SlideCount() const = 0;
    // Slide n (1-based); a number outside 1 … SlideCount does nothing. Both raise
    // EOfficeError when no show runs or the program does not answer within its time limit
    // (it is then ended and `failed` follows).
    virtual void GotoSlide(int n) = 0;
    virtual int CurrentShowPosition() = 0;

    // Ends the show and every process of it and removes the copy. The caller gives the
    // show's window back to the screen first. Safe to call more than once. Close waits up to
    // a few seconds for the program to quit (at exit); CloseInBackground returns at once and
    // lets it quit, or ends it, while the event loop runs.
    virtual void Close() = 0;
    virtual void CloseInBackground() = 0;
};

// The office program.
class IPresentationApplication {
public:
    virtual ~IPresentationApplication() = default;

    virtual QString Name() const = 0;
    // Why RunLoopingShow cannot work here (no X11 display, a part of the program missing);
    // empty when it can.
    virtual QString ShowUnavailableReason() const = 0;
    bool CanRunShow() const { return ShowUnavailableReason().isEmpty(); }
    // Opens a private copy of `file`. Raises EOfficeError when the file is missing, is no
    // presentation, cannot be converted, or the program hangs past its time limit.
    virtual std::unique_ptr<IPresentation> Open(const QString &file, const TCancelFlag *cancel = nullptr) = 0;
    // Starts the looping show of a private copy of `file` (on the GUI thread; returns at
    // once). Raises EOfficeError when the file cannot be copied or CanRunShow is false.
    virtual std::unique_ptr<ISlideShow> RunLoopingShow(const QString &file, ISlideShow::THandlers handlers) = 0;
};

enum class TOfficeKind {
    Wps,      // WPS Presentation: no automation on this platform
    Impress,  // LibreOffice Impress, in the role of PowerPoint
};

struct TOfficeOptions {
    // LibreOffice's profile; empty: a private one for the application object's life. Never the
    // teacher's own profile, so a LibreOffice the teacher has open is not disturbed.
    QString profileDir;
    // Where the private copies and conversions are made; empty: the system's temporary folder.
    QString workRoot;
    // Longest time one office process may run before it is ended and reported.
    int timeLimitMs = 120000;
    // Most memory one conversion may hold before it is ended and the lesson reported as too
    // large; its address space is bounded at four times that (2 GiB at least).
    qint64 memoryLimitBytes = qint64(2) << 30;
    // Longest time from starting a slide show until its window is on the screen, and for
    // one answer of a running show.
    int showStartLimitMs = 90000;
    int showAnswerLimitMs = 5000;
};

// Raises EOfficeError when the program of `kind` is not installed here.
std::unique_ptr<IPresentationApplication> CreateApplication(TOfficeKind kind, const TOfficeOptions &options = {});

}  // namespace office
