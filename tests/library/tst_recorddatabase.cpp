#include "app/DataModule.h"
#include "app/Errors.h"
#include "app/Log.h"
#include "library/RecordDatabase.h"
#include "tests/support/CaughtMessageBoxes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fixture that gives every test its own application folder, lock folder, captured message boxes
// and a started data module.
class RecordDatabaseTest : public ::testing::Test {
protected:
    QTemporaryDir m_appFolder;
    QTemporaryDir m_lockFolder;
    // Relies on declaration order: m_appFolder is declared above, so its path exists when this
    // initializer runs. The trailing slash lets file names be appended directly, as m_dbPath does.
    QString m_appPath = m_appFolder.path() + u'/';
    QString m_dbPath = m_appPath + QStringLiteral("Record.mdb");
    // Collects the texts of message boxes the code under test would show; tests compare them and
    // expect an empty list when nothing failed.
    sc::test::CaughtMessageBoxes m_boxes;
    std::unique_ptr<TRDM> m_dataModule;

    void SetUp() override {
        m_dataModule = std::make_unique<TRDM>(m_appPath, m_lockFolder.path());
        // A module that failed to start would make every later call meaningless, so the test stops
        // here.
        ASSERT_TRUE(m_dataModule->Started);
    }

    // Fills every field with a distinct value so a round trip can be checked field by field.
    // TextBookGuid and UploadStatus are set to non-default values on purpose: the tests expect
    // insert to ignore them. The user goes into both CreateUserGuid and userGuid.
    static TRecordData Row(const QString &name, const QString &user = QString()) {
        TRecordData row;
        row.RFileName = name + QStringLiteral(".mp4");
        row.RFilePath = QStringLiteral("/data/录像/");
        row.CreateUserGuid = user;
        row.userGuid = user;
        row.Speaker = QStringLiteral("张老师");
        row.Summary = QStringLiteral("summary");
        row.Description = QStringLiteral("description");
        row.CategoryGuid = QStringLiteral("3");
        row.GradeGuid = QStringLiteral("7");
        row.LessonGuid = QStringLiteral("lesson");
        row.ApplicationGuid = QStringLiteral("app");
        row.Period = 75;
        row.VideoName = QStringLiteral("第一课 ") + name;
        row.RRemark = QStringLiteral("remark");
        row.TextBookGuid = QStringLiteral("never written");
        row.UploadStatus = 2;  // not written on insert either
        return row;
    }
    // Collects rows through the listing callback. The user is passed on as a filter: with an empty
    // QString, the filter test shows that only rows inserted with an empty user match.
    QList<TRecordData> List(const QString &user = QString()) const {
        QList<TRecordData> rows;
        ListRecordings(*m_dataModule, user, [&rows](const TRecordData &row) { rows << row; });
        return rows;
    }
    // Returns an empty array when the log cannot be opened, so a missing log makes contains()
    // checks fail instead of throwing.
    QByteArray LogText() const {
        QFile file(ProgramLogPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(RecordDatabaseTest, MissingFileIsCreatedAndRowsReadBackAsWritten) {
    ASSERT_FALSE(QFile::exists(m_dbPath));
    EXPECT_EQ(CountRecordings(*m_dataModule, QString()), 0);
    // One second of slack, because RDateText keeps whole seconds and the stored time can round
    // below a start time taken with milliseconds.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    const qint32 rid = InsertRecording(*m_dataModule, Row(QStringLiteral("a")));
    EXPECT_TRUE(QFile::exists(m_dbPath));

    const QList<TRecordData> rows = List();
    ASSERT_EQ(rows.size(), 1);
    const TRecordData &row = rows[0];
    EXPECT_EQ(row.RID, rid);
    EXPECT_EQ(row.RFileName, QStringLiteral("a.mp4"));
    EXPECT_EQ(row.RFilePath, QStringLiteral("/data/录像/"));
    EXPECT_EQ(row.Speaker, QStringLiteral("张老师"));
    EXPECT_EQ(row.Summary, QStringLiteral("summary"));
    EXPECT_EQ(row.Description, QStringLiteral("description"));
    EXPECT_EQ(row.CategoryGuid, QStringLiteral("3"));
    EXPECT_EQ(row.GradeGuid, QStringLiteral("7"));
    EXPECT_EQ(row.LessonGuid, QStringLiteral("lesson"));
    EXPECT_EQ(row.ApplicationGuid, QStringLiteral("app"));
    EXPECT_EQ(row.Period, 75);
    EXPECT_EQ(row.VideoName, QStringLiteral("第一课 a"));
    EXPECT_EQ(row.RRemark, QStringLiteral("remark"));
    EXPECT_TRUE(row.TextBookGuid.isEmpty());
    // Row() asked for status 2, yet the stored row is NotUploaded, because insert does not write
    // the status column.
    EXPECT_EQ(row.UploadStatus, UploadStatus::NotUploaded);
    EXPECT_TRUE(row.RDateValue >= before && row.RDateValue <= QDateTime::currentDateTime())
        << row.RDateText.toStdString();
    EXPECT_EQ(row.RDateText, row.RDateValue.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));

    QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
    raw.setDatabaseName(m_dbPath);
    ASSERT_TRUE(raw.open());
    {
        // Reads the file directly to see what insert stored for columns it does not take from the
        // row.
        QSqlQuery check(QStringLiteral("select RDateLen, UploadStatus from FRecord"), raw);
        ASSERT_TRUE(check.next());
        EXPECT_EQ(check.value(0).toString(), QStringLiteral("00:00:00"));
        // The column stays NULL in the file, and the listing turns that NULL into NotUploaded.
        EXPECT_TRUE(check.value(1).isNull());
        QSqlQuery mode(QStringLiteral("PRAGMA journal_mode"), raw);
        ASSERT_TRUE(mode.next());
        // The write-ahead journal mode is expected to persist in the file, so a new connection
        // reports it.
        EXPECT_EQ(mode.value(0).toString(), QStringLiteral("wal"));
    }
    raw.close();
    // Drops this last handle before removeDatabase; Qt requires that no QSqlDatabase still refers
    // to the connection name it removes.
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));

    // Every AcquireQuery needs a matching ReleaseQuery. Release returns 0 here and leaves the
    // query inactive.
    TDbQuery &query = m_dataModule->AcquireQuery();
    query.SetSQL(QStringLiteral("PRAGMA synchronous"));
    query.Open();
    ASSERT_TRUE(query.Next());
    // In SQLite, synchronous 2 is FULL.
    EXPECT_EQ(query.Field(QStringLiteral("synchronous")).toInt(), 2) << "writes are not fully synced";
    EXPECT_EQ(m_dataModule->ReleaseQuery(query), 0);
    EXPECT_FALSE(query.Active());
}

// Checks identity order, list order, which fields an update writes, which statuses are persisted,
// and deletion.
TEST_F(RecordDatabaseTest, IdentitiesOrderUpdatesAndStatuses) {
    const qint32 first = InsertRecording(*m_dataModule, Row(QStringLiteral("first")));
    const qint32 second =
        InsertRecording(*m_dataModule, Row(QStringLiteral("second")));  // very likely within the same second
    const qint32 third = InsertRecording(*m_dataModule, Row(QStringLiteral("third")));
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    QList<TRecordData> rows = List();
    ASSERT_EQ(rows.size(), 3);
    // The list is newest first, in descending identity, so index 1 keeps pointing at "second"
    // after the edits below.
    EXPECT_EQ(rows[0].RID, third);  // newest first
    EXPECT_EQ(rows[2].RID, first);

    TRecordData edited = rows[1];
    edited.Speaker = QStringLiteral("李老师");
    edited.VideoName = QStringLiteral("新标题");
    edited.CategoryGuid = QStringLiteral("11");
    edited.GradeGuid = QStringLiteral("12");
    edited.LessonGuid = QStringLiteral("13");
    edited.Summary = QStringLiteral("not stored by an update");
    edited.RFileName = QStringLiteral("not stored either.mp4");
    // Only Speaker, VideoName, CategoryGuid, GradeGuid and LessonGuid are written. Summary and
    // RFileName keep their inserted values.
    UpdateRecordingInfo(*m_dataModule, edited);
    const TRecordData stored = List()[1];
    EXPECT_EQ(stored.Speaker, QStringLiteral("李老师"));
    EXPECT_EQ(stored.VideoName, QStringLiteral("新标题"));
    EXPECT_EQ(stored.CategoryGuid, QStringLiteral("11"));
    EXPECT_EQ(stored.GradeGuid, QStringLiteral("12"));
    EXPECT_EQ(stored.LessonGuid, QStringLiteral("13"));
    EXPECT_EQ(stored.Summary, QStringLiteral("summary"));
    EXPECT_EQ(stored.RFileName, QStringLiteral("second.mp4"));

    SetUploadStatus(*m_dataModule, second, UploadStatus::Registering);
    SetUploadStatus(*m_dataModule, second, UploadStatus::Uploading);  // memory only
    EXPECT_EQ(List()[1].UploadStatus, UploadStatus::Registering);
    SetUploadStatus(*m_dataModule, second, UploadStatus::Uploaded);
    EXPECT_EQ(List()[1].UploadStatus, UploadStatus::Uploaded);
    EXPECT_EQ(List()[0].UploadStatus, UploadStatus::NotUploaded);

    // A deleted identity never comes back, not even the largest one.
    EXPECT_FALSE(DeleteRecording(*m_dataModule, third));
    // DeleteRecording returns false when there was no error, both for a deleted row and for a
    // missing one. It returns true only on a database error, as the foreign-file test shows.
    EXPECT_FALSE(DeleteRecording(*m_dataModule, third));  // already gone: not a failure
    EXPECT_TRUE(m_boxes.texts.isEmpty());
    const qint32 fourth = InsertRecording(*m_dataModule, Row(QStringLiteral("fourth")));
    // Identities are not reused: after the largest id, 3, is deleted, the next insert still gets
    // an id above it.
    EXPECT_GT(fourth, third);
    EXPECT_EQ(CountRecordings(*m_dataModule, QString()), 3);

    TRecordData missing = edited;
    missing.RID = third;
    // Updating an identity that matches no row is an error, not a silent no-op.
    EXPECT_THROW(UpdateRecordingInfo(*m_dataModule, missing), EDatabaseError);
}

// User identifiers containing quotes and statement text must match rows by value only.
// Injection-shaped strings match nothing, and the table survives for the later checks.
TEST_F(RecordDatabaseTest, UserIdentifiersAreValuesNotStatementText) {
    InsertRecording(*m_dataModule, Row(QStringLiteral("mine"), QStringLiteral("o'neil")));
    InsertRecording(*m_dataModule, Row(QStringLiteral("empty user")));
    struct Case {
        QString user;
        int count;
    };
    // The empty user matches exactly the one row inserted without a user. The "o'neil" row counts
    // only under its own id.
    for (const Case &c : {Case{QStringLiteral("o'neil"), 1}, Case{QString(), 1}, Case{QStringLiteral("' or '1'='1"), 0},
                          Case{QStringLiteral("x'; drop table FRecord; --"), 0}}) {
        SCOPED_TRACE(c.user.toStdString());
        EXPECT_EQ(CountRecordings(*m_dataModule, c.user), c.count);
        EXPECT_EQ(List(c.user).size(), c.count);
    }
    EXPECT_EQ(List(QStringLiteral("o'neil"))[0].RFileName, QStringLiteral("mine.mp4"));
    EXPECT_EQ(List(QStringLiteral("o'neil"))[0].CreateUserGuid, QStringLiteral("o'neil"));
}

// A file that already holds another table gets the FRecord table added beside it, and the other
// table's row is kept.
TEST_F(RecordDatabaseTest, MissingTableIsCreatedBesideOtherTables) {
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(m_dbPath);
        ASSERT_TRUE(other.open());
        QSqlQuery(QStringLiteral("create table Notes (Text text)"), other);
        QSqlQuery(QStringLiteral("insert into Notes values ('kept')"), other);
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));

    // The first identity in a newly created table is 1.
    EXPECT_EQ(InsertRecording(*m_dataModule, Row(QStringLiteral("a"))), 1);
    EXPECT_EQ(List().size(), 1);
    TDbQuery &query = m_dataModule->AcquireQuery();
    // Releases the query when the test scope ends, even if an assertion returns early.
    TQueryRelease release(*m_dataModule, query);
    query.SetSQL(QStringLiteral("select Text from Notes"));
    query.Open();
    ASSERT_TRUE(query.Next());
    // The field is looked up as "text" while the column is "Text", so the lookup must ignore case.
    EXPECT_EQ(query.Field(QStringLiteral("text")).toString(), QStringLiteral("kept"));
}

// An existing file that is not a database must cause errors for every operation and must be left
// byte for byte as it was.
TEST_F(RecordDatabaseTest, FileThatIsNotADatabaseIsReportedAndNeverChanged) {
    // A 20-byte header followed by 4096 generated bytes, written over the database path.
    QByteArray foreign("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    for (int i = 0; i < 4096; ++i) foreign.append(char(i * 37 % 251));
    {
        QFile file(m_dbPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(foreign);
    }

    try {
        InsertRecording(*m_dataModule, Row(QStringLiteral("a")));
        FAIL() << "insert into a foreign file reported success";
    } catch (const EDatabaseError &error) {
        // The error message names the file path, so the user can find the bad file.
        EXPECT_TRUE(error.Message().contains(m_dbPath)) << error.what();
    }
    EXPECT_THROW(List(), EDatabaseError);
    EXPECT_THROW(SetUploadStatus(*m_dataModule, 1, UploadStatus::Uploaded), EDatabaseError);
    // Count reports failure as nullopt instead of throwing, and writes a prompt line to the
    // program log.
    EXPECT_EQ(CountRecordings(*m_dataModule, QString()), std::nullopt);
    EXPECT_TRUE(LogText().contains("[提示]查询数据库出错："));
    // Delete reports the failure with a true result and one message box, instead of throwing.
    EXPECT_TRUE(DeleteRecording(*m_dataModule, 1));
    EXPECT_EQ(m_boxes.texts, QStringList{QStringLiteral("数据删除错误！")});

    QFile file(m_dbPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), foreign);
    file.close();
    // The pattern also matches journal or WAL side files. Only the original file may be present,
    // so opening created nothing beside it.
    EXPECT_EQ(QDir(m_appPath).entryList({QStringLiteral("Record.mdb*")}, QDir::Files),
              QStringList{QStringLiteral("Record.mdb")});

    // The program goes on: once the file is put aside, the next operation works.
    ASSERT_TRUE(QFile::rename(m_dbPath, m_dbPath + QStringLiteral(".old")));
    // After the bad file is renamed away, a new database is created and its first identity is 1
    // again.
    EXPECT_EQ(InsertRecording(*m_dataModule, Row(QStringLiteral("b"))), 1);
}

// A row committed by a process that is then killed must still be in the file afterwards.
TEST_F(RecordDatabaseTest, RowWrittenBeforeACrashIsThereAfterIt) {
    InsertRecording(*m_dataModule, Row(QStringLiteral("before")));
    // A connection must not cross a fork: close it, so that each process opens its own.
    m_dataModule->AcquireQuery().SetDatabaseFile(m_dbPath);
    // The child inherits the module, which now has no open connection, so it opens its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InsertRecording(*m_dataModule, Row(QStringLiteral("crash")));
        // SIGKILL skips destructors and exit handlers, so only what insert already committed to
        // the file can survive.
        raise(SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Proves the child died by the signal rather than exiting normally before or after the insert.
    ASSERT_TRUE(WIFSIGNALED(status));
    const QList<TRecordData> rows = List();
    ASSERT_EQ(rows.size(), 2);
    // The row from the killed child is the newest, so it is listed first.
    EXPECT_EQ(rows[0].RFileName, QStringLiteral("crash.mp4"));
}

}  // namespace
