#pragma once

#include "app/DbQuery.h"
#include "app/InstanceLock.h"
#include "app/SettingIni.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>

// The program's data module: created before any window and destroyed after the last one. It
// refuses a second running copy, opens the day's log, loads the settings and holds the one
// query of the recordings database.
class TRDM {
public:
    // The text that identifies a running copy of the program.
    static const QString InstanceText;

    // appPath: the program's folder with its trailing '/'; lockFolder: where the running-copy
    // lock lives (the user's runtime folder). A second copy shows its notice, stays not
    // Started and touches none of the program's files.
    TRDM(const QString &appPath, const QString &lockFolder);
    // Saves the settings (a failure is reported and logged), then closes the log.
    ~TRDM();
    TRDM(const TRDM &) = delete;
    TRDM &operator=(const TRDM &) = delete;

    bool Started = false;
    QString UserGuid;  // never assigned: every row belongs to the empty user
    QString UploadId;  // never assigned

    // The settings loaded at start, saved when the data module goes.
    TSettingIni &Settings() { return *m_settings; }

    TDbQuery &AcquireQuery() { return QryRecordSel; }
    int ReleaseQuery(TDbQuery &query);

    int LoadSettings();
    // Throws EInOutError "Unable to write to <file>" when the file cannot be written.
    int SaveSettings();

private:
    std::unique_ptr<TInstanceLock> m_instanceLock;
    std::unique_ptr<TSettingIni> m_settings;
    TDbQuery QryRecordSel;
    bool m_logOpen = false;
};

// Gives the query back when it goes out of scope, also when the work raised an error.
class TQueryRelease {
public:
    TQueryRelease(TRDM &owner, TDbQuery &query) : m_owner(owner), m_query(query) {}
    ~TQueryRelease() { m_owner.ReleaseQuery(m_query); }
    TQueryRelease(const TQueryRelease &) = delete;
    TQueryRelease &operator=(const TQueryRelease &) = delete;

private:
    TRDM &m_owner;
    TDbQuery &m_query;
};

extern const QUuid VideoInputCategory;  // {6994AD05-93EF-11D0-A3CC-00A0C9223196}

// The folder of the running executable, ending with '/'.
QString ExecutableFolder();
// Where the program keeps its data: beside the executable, as it always has, or, when that
// folder cannot be written (an installed program), the user's own data folder "studiocast".
QString DataFolder(const QString &executableFolder);
// The user's runtime folder (XDG_RUNTIME_DIR, or Qt's fallback for it).
QString RuntimeFolder();
