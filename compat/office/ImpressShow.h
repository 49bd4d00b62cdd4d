#pragma once
// LibreOffice Impress's looping slide show of a private copy: our own soffice.bin (gtk3, its
// own profile, listening on a private UNO pipe) and the small UNO helper impress_show.py that
// loads the copy, starts the show and answers "goto" and "position". Both run in process
// groups of their own that go when the show is closed, fails or outlives a time limit, and
// with the program.

#include "Office.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace office {

struct TShowSetup {
    QString programDir;                   // LibreOffice's, with soffice.bin
    QString profileUrl;                   // a private profile, used by one show at a time
    std::unique_ptr<QTemporaryDir> work;  // holds the copy; removed with the show
    QString copy;                         // the private copy in `work`
    int startLimitMs = 90000;
    int answerLimitMs = 5000;
    // The processes of the profile's previous show while they quit: a show starts once they
    // have (two soffice on one profile would become one). Shared by the shows of a profile.
    std::shared_ptr<QPointer<QObject>> quitting;
};

// What is missing here for a show: empty when python3 with UNO and LibreOffice's gtk3 back-end
// are installed and the program runs on X11.
QString ImpressShowMissing(const QString &programDir);

class TImpressShow final : public QObject, public ISlideShow {
    Q_OBJECT
public:
    // Starts the show; `handlers` hear of its window or its failure.
    TImpressShow(TShowSetup setup, THandlers handlers);
    ~TImpressShow() override;

    int SlideCount() const override { return m_slideCount; }
    void GotoSlide(int n) override;
    int CurrentShowPosition() override;
    void Close() override;
    void CloseInBackground() override;

    // The office process (0 when not running).
    qint64 OfficePid() const { return m_officeGroup; }

private:
    enum class TState { Starting, Running, Ended };

    void Begin();
    void StartOffice();
    void StartHelper();
    void OfficeFinished(int exitCode, QProcess::ExitStatus status);
    void HelperFinished(int exitCode, QProcess::ExitStatus status);
    void HelperOutput();
    void LookForWindow();
    // One request and its answer line, within the answer limit.
    QByteArray Ask(const QByteArray &command);
    // Ends both processes; reports `error` once through the handler.
    void Fail(const QString &error);
    void EndProcesses();
    // Ends the show; LibreOffice is asked to quit first, so that its profile stays sound.
    void Quit(bool wait);
    QString OfficeTail() const;

    TShowSetup m_setup;
    THandlers m_handlers;
    TState m_state = TState::Starting;
    QProcess *m_office;  // handed to a reaper while they quit in the background
    QProcess *m_helper;
    qint64 m_officeGroup = 0;
    qint64 m_helperGroup = 0;
    int m_officeStarts = 0;
    QByteArray m_officeOutput;  // its last words, for error texts
    QByteArray m_helperOutput;  // answer lines not yet taken
    QString m_pipeName;
    int m_slideCount = 0;
    QDeadlineTimer m_startDeadline;
    QTimer m_startLimit;
    QTimer m_windowPoll;
};

}  // namespace office
