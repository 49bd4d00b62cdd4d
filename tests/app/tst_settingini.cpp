/*
 * Tests TSettingIni against a Setting.ini in a temporary folder. It checks the defaults an empty
 * file gives, how typed values are read under the INI store's rules, that Save keeps lines it does
 * not own, and that a failed or interrupted save leaves the old file whole. Load fills public
 * fields from the file, and Save writes them back in a fixed section and key order. The fixture's
 * Loaded builds and loads a fresh object on each call, so every call sees only what is on disk.
 */
#include "app/Errors.h"
#include "app/SettingIni.h"
#include "tests/support/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

namespace {

class SettingIniTest : public ::testing::Test {
protected:
    QTemporaryDir m_folder;
    // Members are initialised in declaration order, so m_folder already exists when these paths
    // are built from it.
    QString m_appPath = m_folder.path() + u'/';
    QString m_iniPath = m_appPath + QStringLiteral("Setting.ini");

    void WriteIni(const QByteArray &content) {
        QFile file(m_iniPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    QByteArray ReadIni() const {
        QFile file(m_iniPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    TSettingIni Loaded() const {
        TSettingIni settings(m_iniPath, m_appPath);
        settings.Load();
        return settings;
    }
};

TEST_F(SettingIniTest, EmptyFileLoadsDefaultsAndSavesEveryKeyInOrder) {
    WriteIni("");
    TSettingIni settings = Loaded();
    EXPECT_EQ(settings.Cam1Name, QStringLiteral("空"));
    // The folder defaults are derived: RecordDir lies under the application path and ExportDir is
    // the home folder, each with a trailing slash.
    EXPECT_EQ(settings.RecordDir, m_appPath + QStringLiteral("mp4Files/"));
    EXPECT_EQ(settings.ExportDir, QDir::homePath() + u'/');
    EXPECT_EQ(settings.BaseUrl, QStringLiteral("http://127.0.0.1:8080"));
    settings.UserName = QStringLiteral("t001");
    settings.Password = QStringLiteral("secret-pw");
    settings.Save();

    // The expected text fixes the key order and shows that every key is written even when
    // unchanged. VideoIndex appears in both Config and Video with the same value.
    const QString expected =
        QStringLiteral(
            "[Config]\nCam1=0\nCam1Type=0\nCam2=0\nCam2Type=0\nMcf=0\nMcfSamplesPerSec=44100\nVideoIndex=0\n"
            "Audio=0\nRecordDir=%1mp4Files/\nExportDir=%2/"
            "\nLastRecordFile=\nCam1Name=空\nCam2Name=空\nCam1Id=\nCam2Id=\n"
            "IsUseOffice=1\nIsFirstUse=1\nIs4B3=1\nVideoQuality=1\nRecordMode=1\nPPTFrameRate=5\nPPTPlayType=1\n"
            "[Audio]\nAudioKBitRate=96\n"
            "[Video]\nVideoIndex=0\nVideoHeight=600\nVideoWidth=800\nVideoFramesPerSec=20\nVideoKBitRate=1000\n"
            "[User]\nUserName=t001\nBaseUrl=http://127.0.0.1:8080\n")
            .arg(m_appPath, QDir::homePath());
    EXPECT_EQ(QString::fromUtf8(ReadIni()), expected);
    // Password is held in memory but never written to the file.
    EXPECT_FALSE(ReadIni().contains("secret-pw"));
}

TEST_F(SettingIniTest, FileValuesFollowTheStoreRules) {
    WriteIni(
        "[Config]\r\nCam1=$2\r\nCam2=0x3\r\nMcf=x1\r\nMcfSamplesPerSec=22050\r\nVideoIndex=4\r\n"
        "Is4B3=0\r\nIsUseOffice=-1\r\nIsFirstUse=abc\r\nRecordMode=2\r\nCam1Name=罗技 C270\r\n"
        "Cam2Id=@device:pnp:v4l2:usb-0000:00:14.0-2\r\n"
        "Password=should-not-load\r\n"
        "[Video]\r\nVideoIndex=2\r\nVideoWidth=1280\r\n"
        "[User]\r\nUserName=张老师\r\nBaseUrl=https://school.example/platform\r\n");
    const TSettingIni settings = Loaded();
    // Cam1 uses $ hex and Cam2 uses 0x hex. Mcf's "x1" is not an integer, so it falls back to 0.
    EXPECT_EQ(settings.Cam1, 2);
    EXPECT_EQ(settings.Cam2, 3);
    EXPECT_EQ(settings.Mcf, 0);
    // The file says 22050 but 44100 is read, so this value is forced rather than taken from the
    // file.
    EXPECT_EQ(settings.McfSamplesPerSec, 44100);
    EXPECT_EQ(settings.VideoIndex, 2);  // only the Video copy is read
    EXPECT_FALSE(settings.Is4B3);
    // IsUseOffice=-1 is nonzero and therefore true. IsFirstUse=abc is not an integer, so its
    // default of true applies.
    EXPECT_TRUE(settings.IsUseOffice);
    EXPECT_TRUE(settings.IsFirstUse);
    EXPECT_EQ(settings.RecordMode, 2);
    EXPECT_EQ(settings.Cam1Name, QStringLiteral("罗技 C270"));
    EXPECT_EQ(settings.Cam2Id, QStringLiteral("@device:pnp:v4l2:usb-0000:00:14.0-2"));
    EXPECT_TRUE(settings.Cam1Id.isEmpty());
    EXPECT_EQ(settings.VideoWidth, 1280);
    EXPECT_EQ(settings.VideoHeight, 600);
    EXPECT_EQ(settings.UserName, QStringLiteral("张老师"));
    EXPECT_EQ(settings.BaseUrl, QStringLiteral("https://school.example/platform"));
    // A Password key in the file is ignored on load.
    EXPECT_TRUE(settings.Password.isEmpty());
}

TEST_F(SettingIniTest, SaveKeepsForeignKeysAndRewritesForcedValues) {
    WriteIni(
        "; written by hand\n[Config]\nMcfSamplesPerSec=22050\nVideoIndex=5\nMyOwnKey=kept\n"
        "[Video]\nVideoIndex=1\n[Extra]\nA=b\n");
    TSettingIni settings = Loaded();
    settings.Save();
    const QByteArray saved = ReadIni();
    // Save rewrites lines in place. The hand-written comment and MyOwnKey stay, McfSamplesPerSec
    // gets its forced value, and Config's VideoIndex takes the value loaded from Video.
    EXPECT_TRUE(saved.startsWith("; written by hand\n[Config]\nMcfSamplesPerSec=44100\nVideoIndex=1\nMyOwnKey=kept\n"));
    EXPECT_TRUE(saved.contains("[Extra]\nA=b\n"));
    EXPECT_EQ(Loaded().VideoIndex, 1);
}

TEST_F(SettingIniTest, FailedSaveNamesTheFileAndChangesNothing) {
    // A folder where the file should be: the replacement cannot take its place.
    ASSERT_TRUE(QDir().mkdir(m_iniPath));
    TSettingIni settings(m_iniPath, m_appPath);
    try {
        settings.Save();
        FAIL() << "the save reported success";
    } catch (const EInOutError &error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Unable to write to ") + m_iniPath);
    }
    // After the failure the folder is still in place and no file remains beside it, not even the
    // temporary replacement.
    EXPECT_TRUE(QFileInfo(m_iniPath).isDir());
    EXPECT_EQ(QDir(m_appPath).entryList(QDir::Files | QDir::Hidden).size(), 0) << "a temporary file was left";

    // The folder of the file is missing altogether.
    TSettingIni nowhere(m_appPath + QStringLiteral("missing/Setting.ini"), m_appPath);
    EXPECT_THROW(nowhere.Save(), EInOutError);
}

// A save killed at any moment leaves the old or the new file, never a mixture or a stub.
TEST_F(SettingIniTest, KillDuringSaveLeavesOldOrNewFile) {
    TSettingIni first(m_iniPath, m_appPath);
    // The large values make each save long, so a kill at a random moment can land in the middle of
    // a write.
    first.LastRecordFile = QString(200000, u'a');
    first.Save();
    const QByteArray firstBytes = ReadIni();
    TSettingIni second(m_iniPath, m_appPath);
    second.LastRecordFile = QString(150000, u'b');
    second.UserName = QStringLiteral("second");
    second.Save();
    const QByteArray secondBytes = ReadIni();

    // A fixed seed keeps the kill times the same from run to run.
    std::mt19937 random(20261211);
    const pid_t test = getpid();
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            sc::test::DieWithTest(test);
            // The child saves the two versions in turn forever; only the SIGKILL below ends it.
            for (unsigned i = 0;; ++i) (i % 2 ? first : second).Save();
        }
        usleep(useconds_t(std::uniform_int_distribution<int>(2000, 40000)(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        // WIFSIGNALED confirms the child was killed rather than exiting on its own, so the file is
        // read after an interrupted save.
        ASSERT_TRUE(WIFSIGNALED(status));
        const QByteArray now = ReadIni();
        // Whatever moment the kill hit, the file must equal one complete version byte for byte.
        EXPECT_TRUE(now == firstBytes || now == secondBytes) << "round " << round << ": " << now.size() << " bytes";
    }
    // The next save clears what the killed ones left behind.
    first.Save();
    // Only Setting.ini remains, hidden files included, so the temporary files left by the killed
    // saves were removed.
    EXPECT_EQ(QDir(m_appPath).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Setting.ini")});
}

}  // namespace
