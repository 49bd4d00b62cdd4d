/*
 * Builds and tears down the data module. The running-copy lock comes first, then the day's log,
 * then the settings and the database path, and the destructor undoes only what the constructor
 * reached. The free functions choose the folders the constructor is given.
 */
#include "app/DataModule.h"

#include "app/ErrorHandler.h"
#include "app/Errors.h"
#include "app/Log.h"
#include "app/MessageBox.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <exception>

const QUuid VideoInputCategory(0x6994AD05, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);

const QString TRDM::InstanceText = QStringLiteral("(MyStudiocast)Only One Application Instance Run!");

TRDM::TRDM(const QString &appPath, const QString &lockFolder) {
    m_instanceLock = std::make_unique<TInstanceLock>(lockFolder, InstanceText);
    // A second copy returns here with no log, no settings and no database file, so the destructor
    // has nothing to save or close.
    if (m_instanceLock->Result() == TInstanceLock::TResult::HeldByAnother) {
        Started = false;
        ShowMessageBox(QStringLiteral("Quillo正在启动中..."), QStringLiteral("提示"));
        return;
    }

    try {
        OpenProgramLog(appPath + QStringLiteral("Logs/"), LogFileNameFor(QDate::currentDate()));
        m_logOpen = true;
    } catch (const TAppError &error) {
        ReportError(error.Message());
        return;
    }
    Started = true;
    Notice(QStringLiteral("程序启动，版本 ") + QStringLiteral(STUDIOCAST_VERSION));
    // The lock could not be checked at all; the program runs on and only notes the reason in the
    // log.
    if (m_instanceLock->Result() == TInstanceLock::TResult::Unavailable)
        Notice(QStringLiteral("无法检查程序是否已在运行：") + m_instanceLock->Problem());

    m_settings = std::make_unique<TSettingIni>(appPath + QStringLiteral("Setting.ini"), appPath);
    LoadSettings();

    QryRecordSel.SetDatabaseFile(appPath + QStringLiteral("Record.mdb"));
}

TRDM::~TRDM() {
    // Settings first, while the log can still record a failed save.
    if (Started && m_settings) {
        try {
            SaveSettings();
        } catch (const TAppError &error) {
            ReportError(QStringLiteral("保存设置出错：") + error.Message());
        } catch (const std::exception &error) {
            ReportError(QStringLiteral("保存设置出错：") + QString::fromUtf8(error.what()));
        }
        m_settings.reset();
    }
    // Clearing the file disconnects the database before the log closes.
    QryRecordSel.SetDatabaseFile(QString());
    if (m_logOpen) {
        Notice(QStringLiteral("程序退出"));
        CloseProgramLog();
    }
}

// Only the result is dropped; the connection stays open for the next statement.
int TRDM::ReleaseQuery(TDbQuery &query) {
    query.Close();
    return 0;
}

int TRDM::LoadSettings() {
    m_settings->Load();
    return 0;
}

int TRDM::SaveSettings() {
    m_settings->Save();
    return 0;
}

QString ExecutableFolder() { return QCoreApplication::applicationDirPath() + u'/'; }

QString DataFolder(const QString &executableFolder) {
    if (QFileInfo(executableFolder).isWritable()) return executableFolder;
    // An installed program's folder belongs to the system: the data go to the user's own.
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/studiocast/");
    QDir().mkpath(folder);
    return folder;
}

QString RuntimeFolder() { return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation); }
