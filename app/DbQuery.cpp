/*
 * Runs SQL statements one at a time on a SQLite file through a Qt SQL connection registered under
 * a name unique to each TDbQuery. A run closes the previous result, connects if needed, prepares
 * the text set by SetSQL, binds the values given to Bind in order and executes; Next and Field
 * then read the open result. Every failure drops the result and throws EDatabaseError with the
 * file name and the driver's text, so Active is false afterwards. SetDatabaseFile and destruction
 * remove the connection, while Close keeps it.
 */
#include "app/DbQuery.h"

#include "app/Errors.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlRecord>

#include <atomic>

namespace {

// Qt keeps connections in one process-wide table by name, so each query object takes its own name
// from this counter.
QString NextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("studiocast-db-%1").arg(counter.fetch_add(1));
}

}  // namespace

TDbQuery::TDbQuery() : m_connectionName(NextConnectionName()) {}

TDbQuery::~TDbQuery() { Disconnect(); }

void TDbQuery::SetDatabaseFile(const QString &path) {
    Disconnect();
    m_databaseFile = path;
}

void TDbQuery::SetSQL(const QString &sql) {
    Close();
    m_sqlText = sql;
    m_boundValues.clear();
}

void TDbQuery::Bind(const QVariant &value) { m_boundValues.append(value); }

void TDbQuery::Open() { Run(true); }

void TDbQuery::ExecSQL() { Run(false); }

bool TDbQuery::Next() { return Active() && m_result->next(); }

QVariant TDbQuery::Field(const QString &name) const {
    // isValid is false before the first Next and after the last row, so reading a field there
    // throws.
    if (!Active() || !m_result->isValid())
        throw EDatabaseError(QStringLiteral("数据库 %1：没有当前记录，无法读取字段 %2").arg(m_databaseFile, name));
    const int index = m_result->record().indexOf(name);
    if (index < 0)
        throw EDatabaseError(QStringLiteral("数据库 %1：结果中没有字段 %2（%3）").arg(m_databaseFile, name, m_sqlText));
    return m_result->value(index);
}

int TDbQuery::RowsAffected() const { return m_result ? m_result->numRowsAffected() : -1; }

qint64 TDbQuery::LastInsertId() const { return m_result ? m_result->lastInsertId().toLongLong() : -1; }

void TDbQuery::Close() { m_result.reset(); }

void TDbQuery::Fail(const QString &what, const QString &detail) {
    m_result.reset();
    throw EDatabaseError(QStringLiteral("数据库 %1 %2出错：%3").arg(m_databaseFile, what, detail));
}

void TDbQuery::Connect() {
    if (m_connected) return;
    if (m_databaseFile.isEmpty()) Fail(QStringLiteral("打开"), QStringLiteral("没有指定数据库文件"));
    {
        QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                              ? QSqlDatabase::database(m_connectionName, false)
                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(m_databaseFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) Fail(QStringLiteral("打开"), db.lastError().text());
        // The first statements read the file's header: a file that is not a database fails
        // here, before anything is written to it.
        QSqlQuery setUp(db);
        for (const QString &statement :
             {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=FULL")}) {
            if (!setUp.exec(statement)) {
                const QString detail = setUp.lastError().text();
                // The statement is released before the connection is closed, so nothing still uses
                // the connection.
                setUp = QSqlQuery();
                db.close();
                Fail(QStringLiteral("打开"), detail);
            }
        }
    }
    m_connected = true;
}

void TDbQuery::Disconnect() {
    m_result.reset();
    m_connected = false;
    if (QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

void TDbQuery::Run(bool select) {
    Close();
    Connect();
    m_result.emplace(QSqlDatabase::database(m_connectionName, false));
    m_result->setForwardOnly(true);
    if (!m_result->prepare(m_sqlText)) Fail(QStringLiteral("语句 ") + m_sqlText + u' ', m_result->lastError().text());
    // Bound values stay after a run, so running the same statement again binds them again; only
    // SetSQL clears them.
    for (const QVariant &value : m_boundValues) m_result->addBindValue(value);
    if (!m_result->exec()) Fail(QStringLiteral("语句 ") + m_sqlText + u' ', m_result->lastError().text());
    // This check follows exec, so a statement that is not a select has already run when Open
    // throws.
    if (select && !m_result->isSelect())
        Fail(QStringLiteral("语句 ") + m_sqlText + u' ', QStringLiteral("不是查询语句"));
}
