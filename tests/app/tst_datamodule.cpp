/*
 * Tests for the data module's start and end, the single-instance lock and the choice of data
 * folder. Each test builds the module in its own temporary folder with a separate lock folder.
 * Message boxes are caught rather than shown, so tests can read their texts and captions.
 */
#include "app/DataModule.h"
#include "app/InstanceLock.h"
#include "app/Log.h"
#include "tests/support/CaughtMessageBoxes.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

// An unreadable file reads as empty, so later contains checks simply fail.
QByteArray ReadAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DataModuleTest : public ::testing::Test {
protected:
    QTemporaryDir m_appFolder;
    QTemporaryDir m_lockFolder;
    // These paths depend on the folder members above them, so the declaration order must stay.
    QString m_appPath = m_appFolder.path() + u'/';
    // The log file name comes from today's date, as the module names it.
    QString m_logPath = m_appPath + QStringLiteral("Logs/") + LogFileNameFor(QDate::currentDate());
    QString m_iniPath = m_appPath + QStringLiteral("Setting.ini");
    sc::test::CaughtMessageBoxes m_boxes;
};

TEST_F(DataModuleTest, FirstStartUsesDefaultsAndWritesEveryKeyAtTheEnd) {
    {
        TRDM dataModule(m_appPath, m_lockFolder.path());
        ASSERT_TRUE(dataModule.Started);
        TSettingIni &settings = dataModule.Settings();
        EXPECT_EQ(settings.AppFolder(), m_appPath);
        EXPECT_EQ(settings.Cam1Name, QStringLiteral("空"));
        EXPECT_EQ(ProgramLogPath(), m_logPath);
        // Settings live in memory until the module is destroyed; nothing is written at start.
        EXPECT_FALSE(QFile::exists(m_iniPath));
        EXPECT_FALSE(QFile::exists(m_appPath + QStringLiteral("Record.mdb")));  // not touched at start
        settings.UserName = QStringLiteral("t001");
        settings.Password = QStringLiteral("pw-in-memory");
    }
    // The file is complete only after the module's scope has ended.
    const QByteArray ini = ReadAll(m_iniPath);
    for (const char *key : {"[Config]", "Cam1=0", "[Audio]", "AudioKBitRate=96", "[Video]", "VideoKBitRate=1000",
                            "[User]", "UserName=t001", "BaseUrl=http://127.0.0.1:8080"})
        EXPECT_TRUE(ini.contains(key)) << key;
    // The password is set in memory but never written to the file.
    EXPECT_FALSE(ini.contains("pw-in-memory"));

    // A second start on the same day appends to the same log.
    { TRDM again(m_appPath, m_lockFolder.path()); }
    const QString log = QString::fromUtf8(ReadAll(m_logPath));
    // Two start lines and a closing exit line show appending, not a fresh file.
    EXPECT_EQ(log.count(QStringLiteral("[提示]程序启动")), 2);
    EXPECT_TRUE(log.endsWith(QStringLiteral("[提示]程序退出\r\n")));
    EXPECT_TRUE(m_boxes.texts.isEmpty());
}

TEST_F(DataModuleTest, FailedSaveAtTheEndIsReportedAndLogged) {
    {
        TRDM dataModule(m_appPath, m_lockFolder.path());
        ASSERT_TRUE(dataModule.Started);
        // A folder where the file belongs: the save cannot replace it.
        ASSERT_TRUE(QDir().mkdir(m_iniPath));
    }
    const QString expected = QStringLiteral("保存设置出错：Unable to write to ") + m_iniPath;
    ASSERT_EQ(m_boxes.texts.size(), 1);
    EXPECT_EQ(m_boxes.texts[0], expected);
    const QString log = QString::fromUtf8(ReadAll(m_logPath));
    // Logged while the log was still open, before the closing line.
    EXPECT_TRUE(log.contains(QStringLiteral("[提示]") + expected + QStringLiteral("\r\n")));
    // The save error comes before the exit line, so saving precedes the log's closing.
    EXPECT_LT(log.indexOf(expected), log.indexOf(QStringLiteral("[提示]程序退出")));
}

TEST_F(DataModuleTest, SecondCopyShowsItsNoticeAndTouchesNothing) {
    TRDM first(m_appPath, m_lockFolder.path());
    ASSERT_TRUE(first.Started);
    QTemporaryDir otherFolder;
    {
        // Same lock folder, different data folder: the lock alone refuses the second copy.
        TRDM second(otherFolder.path() + u'/', m_lockFolder.path());
        EXPECT_FALSE(second.Started);
    }
    ASSERT_EQ(m_boxes.texts.size(), 1);
    EXPECT_EQ(m_boxes.texts[0], QStringLiteral("Quillo正在启动中..."));
    EXPECT_EQ(m_boxes.captions[0], QStringLiteral("提示"));
    // The refused copy creates neither a log nor settings in its folder.
    EXPECT_TRUE(QDir(otherFolder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // The first copy's settings are its own still.
    EXPECT_EQ(first.Settings().AppFolder(), m_appPath);
}

TEST_F(DataModuleTest, LogThatCannotBeOpenedStopsTheStartWithAMessage) {
    // A plain file named Logs keeps the log folder from being created.
    QFile blocker(m_appPath + QStringLiteral("Logs"));  // a file where the folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        TRDM dataModule(m_appPath, m_lockFolder.path());
        EXPECT_FALSE(dataModule.Started);
    }
    ASSERT_EQ(m_boxes.texts.size(), 1);
    EXPECT_TRUE(m_boxes.texts[0].contains(m_appPath + QStringLiteral("Logs/"))) << m_boxes.texts[0].toStdString();
    // A refused start writes no settings either.
    EXPECT_FALSE(QFile::exists(m_iniPath));
}

TEST_F(DataModuleTest, MissingLockFolderDoesNotPreventTheStart) {
    {
        TRDM dataModule(m_appPath, m_lockFolder.path() + QStringLiteral("/missing"));
        EXPECT_TRUE(dataModule.Started);
    }
    // The lock check failing is only logged; the start goes on.
    EXPECT_TRUE(ReadAll(m_logPath).contains("[提示]无法检查程序是否已在运行："));
}

TEST(InstanceLock, OneHolderAtATime) {
    QTemporaryDir folder;
    // The lock file's name comes from the text, so the same text always meets the same file.
    EXPECT_EQ(TInstanceLock::FileNameFor(TRDM::InstanceText),
              QStringLiteral("_MyStudiocast_Only_One_Application_Instance_Run_.lock"));
    auto first = std::make_unique<TInstanceLock>(folder.path(), TRDM::InstanceText);
    EXPECT_EQ(first->Result(), TInstanceLock::TResult::Acquired);
    EXPECT_EQ(TInstanceLock(folder.path(), TRDM::InstanceText).Result(), TInstanceLock::TResult::HeldByAnother);
    // A different text gets a different file and its own lock.
    EXPECT_EQ(TInstanceLock(folder.path(), QStringLiteral("another program")).Result(),
              TInstanceLock::TResult::Acquired);
    // Releasing the first holder frees the lock for a new one.
    first.reset();
    EXPECT_EQ(TInstanceLock(folder.path(), TRDM::InstanceText).Result(), TInstanceLock::TResult::Acquired);
}

}  // namespace

TEST(DataFolder, BesideTheProgramWhenWritableElseTheUsersOwn) {
    QTemporaryDir program;
    QTemporaryDir home;
    const QString programFolder = program.path() + u'/';
    // A writable program folder is used as it is.
    EXPECT_EQ(DataFolder(programFolder), programFolder);

    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    // The data home is pointed at a temporary folder and restored afterwards, so other tests and
    // the user's own folder are unaffected.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    // A folder that cannot be written (here: one that is gone) sends the data to the user's.
    const QString fallback = DataFolder(program.path() + QStringLiteral("/absent/"));
    EXPECT_EQ(fallback, home.path() + QStringLiteral("/studiocast/"));
    // The fallback folder is created, not only named.
    EXPECT_TRUE(QDir(fallback).exists());
    if (savedDataHome.isEmpty()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", savedDataHome);
}
