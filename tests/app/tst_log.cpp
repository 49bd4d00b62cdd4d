/*
 * Tests the day log and the program-wide logging functions: file names and timestamp formats,
 * appending on reopen, errors when the file cannot be opened or written, whole lines under
 * concurrent writers, routing of Qt messages, and the debug trace switch. The helpers read a log
 * file back and split it into messages at the timestamp that starts each line, so a message
 * holding its own line breaks still counts as one entry. StderrCapture points descriptor 2 at a
 * temporary file, so the tests can check what was printed to standard error.
 */
#include "app/Errors.h"
#include "app/Log.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// A named category, so the Qt message test can check that a category other than "default" is shown
// in brackets after the text.
Q_LOGGING_CATEGORY(testCategory, "sc.test")

namespace {

// Every log line is a timestamp with milliseconds, a colon, the bracketed tag and the message.
// DotMatchesEverythingOption lets the capture take a message that contains CR LF.
const QRegularExpression LinePattern(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\d [0-2]\\d:[0-5]\\d:[0-5]\\d\\.\\d{3}:\\[提示\\](.*)$"),
    QRegularExpression::DotMatchesEverythingOption);

QByteArray ReadAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The messages of the lines in a log text, in order; fails on a line that is not whole.
QStringList Messages(const QByteArray &text) {
    QStringList messages;
    QString all = QString::fromUtf8(text);
    // An empty or unreadable file yields an empty list, and the check for a trailing line break is
    // skipped.
    if (all.isEmpty()) return messages;
    EXPECT_TRUE(all.endsWith(QStringLiteral("\r\n")));
    // Dropping the final CR LF stops split from producing a trailing empty piece that would fail
    // the pattern.
    all.chop(2);
    // A message may hold line breaks of its own: a line ends where the next timestamp begins.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n(?=\\d{4}-\\d\\d-\\d\\d )"));
    for (const QString &line : all.split(lineEnd)) {
        const QRegularExpressionMatch match = LinePattern.match(line);
        EXPECT_TRUE(match.hasMatch()) << line.toStdString();
        // When the match fails, captured(1) is empty, so a bad line still adds an entry and the
        // count checks in the tests stay meaningful.
        messages << match.captured(1);
    }
    return messages;
}

// Captures what is written to standard error while it lives.
class StderrCapture {
public:
    // The fflush runs first so that output buffered earlier still goes to the real stderr. The
    // original descriptor is kept with dup so that Finish can restore it.
    StderrCapture() {
        fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        m_file = QString::fromUtf8(m_directory.path().toUtf8() + "/stderr");
        const int fd = open(QFile::encodeName(m_file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // After dup2, descriptor 2 refers to the file, so the temporary descriptor can be closed
        // at once.
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    // Call this before the object goes, because the destructor does not restore stderr. The
    // capture file can still be read here because m_directory lives as long as the object.
    QByteArray Finish() {
        fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        return ReadAll(m_file);
    }

private:
    // Owns the temporary folder that holds the capture file.
    QTemporaryDir m_directory;
    QString m_file;
    int m_saved = -1;
};

TEST(Log, WritesTimestampedLinesAndAppendsOnReopen) {
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/Logs/");  // created by the log
    {
        TLog log(folder, QStringLiteral("140506.txt"));
        log.Notice(QStringLiteral("FilterGraphRecord.Active"));
        // An empty message still produces a full line, which appears as an empty string in the
        // expected list.
        log.Notice(QString());
        log.Notice(QStringLiteral("查询数据库出错：第一行\r\n第二行"));
    }
    // A second TLog on the same file appends to it. All four messages appear in order, so the
    // first three were not overwritten.
    TLog(folder, QStringLiteral("140506.txt")).Notice(QStringLiteral(" MP4_Start/tmp/a.mp4"));

    const QByteArray bytes = ReadAll(folder + QStringLiteral("140506.txt"));
    EXPECT_TRUE(bytes.contains(":[\xE6\x8F\x90\xE7\xA4\xBA]\xE6\x9F\xA5"));  // UTF-8 byte for byte
    const QStringList messages = Messages(bytes);
    EXPECT_EQ(messages, (QStringList{QStringLiteral("FilterGraphRecord.Active"), QString(),
                                     QStringLiteral("查询数据库出错：第一行\r\n第二行"),
                                     QStringLiteral(" MP4_Start/tmp/a.mp4")}));
}

TEST(Log, FileNamesAndTimestampsUseFixedPatterns) {
    // The file name is a two-digit year, month and day plus .txt: 2014-05-06 gives 140506.txt.
    EXPECT_EQ(LogFileNameFor(QDate(2014, 5, 6)), QStringLiteral("140506.txt"));
    EXPECT_EQ(LogFileNameFor(QDate(2031, 12, 31)), QStringLiteral("311231.txt"));
    EXPECT_EQ(FormatLogTimestamp(QDateTime(QDate(2014, 5, 6), QTime(9, 15, 3, 120))),
              QStringLiteral("2014-05-06 09:15:03.120"));
    // Milliseconds are padded to three digits, so 5 ms prints as .005.
    EXPECT_EQ(FormatLogTimestamp(QDateTime(QDate(2014, 5, 6), QTime(21, 0, 0, 5))),
              QStringLiteral("2014-05-06 21:00:00.005"));
    // The trace puts HH:mm:ss and one blank before the text and keeps the text's own leading
    // blank, which is why two blanks appear.
    EXPECT_EQ(FormatDebugTrace(QTime(9, 5, 3), QStringLiteral(" H264 no")), QStringLiteral("09:05:03  H264 no"));
}

TEST(Log, OpenFailureIsAnInputOutputErrorNamingTheFile) {
    QTemporaryDir root;
    // Only the last level of the folder is created.
    const QString folder = root.path() + QStringLiteral("/a/b/");
    try {
        TLog log(folder, QStringLiteral("x.txt"));
        // Getting here means the constructor did not throw. The expected outcome is an EInOutError
        // whose message contains the full path.
        FAIL() << "opened a log in a folder that does not exist";
    } catch (const EInOutError &error) {
        EXPECT_TRUE(error.Message().contains(folder + QStringLiteral("x.txt"))) << error.what();
    }
}

TEST(Log, ConcurrentWritersProduceWholeLines) {
    QTemporaryDir root;
    const QString folder = root.path() + u'/';
    // OpenProgramLog sets up the shared log that the free Notice function writes to. The file is
    // read back only after CloseProgramLog.
    OpenProgramLog(folder, QStringLiteral("t.txt"));
    constexpr int Threads = 4;
    constexpr int LinesEach = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < LinesEach; ++i)
                Notice(QStringLiteral("线程%1 行%2 ").arg(t).arg(i) + QString(100, QChar(u'a' + t)));
        });
    for (std::thread &writer : writers) writer.join();
    CloseProgramLog();

    const QStringList messages = Messages(ReadAll(folder + QStringLiteral("t.txt")));
    // The count shows that no line was lost or split. The set check shows that each expected
    // message arrived whole, in any order across threads.
    ASSERT_EQ(messages.size(), Threads * LinesEach);
    QSet<QString> seen(messages.begin(), messages.end());
    for (int t = 0; t < Threads; ++t)
        for (int i = 0; i < LinesEach; ++i)
            EXPECT_TRUE(seen.contains(QStringLiteral("线程%1 行%2 ").arg(t).arg(i) + QString(100, QChar(u'a' + t))));
}

TEST(Log, NoticeNeverThrowsAndSurvivesTheLogClosing) {
    // No log open: the line is dropped quietly.
    EXPECT_NO_THROW(Notice(QStringLiteral("before start")));

    // A device that refuses every write: WriteLine raises, Notice reports once and goes on.
    {
        // Every write to /dev/full fails for lack of space, which gives a log that opens but can
        // never write.
        TLog full(QStringLiteral("/dev/"), QStringLiteral("full"));
        EXPECT_THROW(full.WriteLine(QStringLiteral("x")), EInOutError);
    }
    // With the same device as the program log, Notice must swallow the failures and report "log
    // line lost" to stderr once for all three lines.
    OpenProgramLog(QStringLiteral("/dev/"), QStringLiteral("full"));
    StderrCapture capture;
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(Notice(QStringLiteral("lost")));
    const QByteArray reported = capture.Finish();
    CloseProgramLog();
    // Exactly one report across three failed lines shows that the report is not repeated for each
    // lost line.
    EXPECT_EQ(reported.count("log line lost"), 1) << reported.constData();

    // Workers keep logging while the log is closed under them.
    QTemporaryDir root;
    // Three threads keep calling Notice while the log is closed after 20 ms. The file may
    // afterwards hold only whole "worker" lines.
    OpenProgramLog(root.path() + u'/', QStringLiteral("c.txt"));
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&stop] {
            while (!stop.load()) Notice(QStringLiteral("worker"));
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CloseProgramLog();
    // Once closed, ProgramLogPath is empty, and the workers that are still running keep calling
    // Notice with no log open.
    EXPECT_TRUE(ProgramLogPath().isEmpty());
    stop = true;
    for (std::thread &writer : writers) writer.join();
    for (const QString &message : Messages(ReadAll(root.path() + QStringLiteral("/c.txt"))))
        EXPECT_EQ(message, QStringLiteral("worker"));
}

// One row of the parameterised FormatQtMessage test. The name field becomes the test name, and an
// empty expected string means that kind of message is not logged.
struct QtMessageCase {
    const char *name;
    QtMsgType type;
    const char *file;
    int line;
    const char *category;
    const char *expected;
};

class QtMessageFormat : public testing::TestWithParam<QtMessageCase> {};

TEST_P(QtMessageFormat, NamesKindCategoryAndSource) {
    const QtMessageCase &c = GetParam();
    // The function argument is null. A null file leaves out the source part, and a null category
    // or the category "default" leaves out the bracketed category.
    const QMessageLogContext context(c.file, c.line, nullptr, c.category);
    EXPECT_EQ(FormatQtMessage(c.type, context, QStringLiteral("无法连接 %1").arg(7)), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Log, QtMessageFormat,
    testing::Values(QtMessageCase{"Warning", QtWarningMsg, nullptr, 0, "default", "Qt warning: 无法连接 7"},
                    QtMessageCase{"Critical", QtCriticalMsg, nullptr, 0, nullptr, "Qt critical: 无法连接 7"},
                    QtMessageCase{"Fatal", QtFatalMsg, nullptr, 0, "default", "Qt fatal: 无法连接 7"},
                    QtMessageCase{"CategoryAndSource", QtWarningMsg, "qwidget.cpp", 812, "qt.widgets",
                                  "Qt warning: 无法连接 7 [qt.widgets] (qwidget.cpp:812)"},
                    QtMessageCase{"DebugIsNotLogged", QtDebugMsg, nullptr, 0, "default", ""},
                    QtMessageCase{"InfoIsNotLogged", QtInfoMsg, "a.cpp", 1, "default", ""}),
    [](const testing::TestParamInfo<QtMessageCase> &info) { return std::string(info.param.name); });

// What Qt itself reports reaches the day's log while it is open, and still goes on to the
// handler that was there before; closing the log gives that handler back.
TEST(Log, QtWarningsReachTheOpenLogAndGoOn) {
    // Static, so the captureless lambda below can reach it; that lambda has to convert to a plain
    // QtMessageHandler function pointer.
    static QStringList passedOn;
    passedOn.clear();
    // This handler is installed before the log opens, so it is the one the open log passes
    // messages on to and the one CloseProgramLog gives back. The handler found at the start is put
    // back at the end.
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) { passedOn << text; });
    QTemporaryDir root;
    OpenProgramLog(root.path() + u'/', QStringLiteral("q.txt"));
    qWarning("scaling %d failed", 3);
    qCritical() << "device gone";
    qDebug("not for the log");
    qCWarning(testCategory) << "in a category";
    CloseProgramLog();
    qWarning("after closing");
    qInstallMessageHandler(before);

    const QStringList messages = Messages(ReadAll(root.path() + QStringLiteral("/q.txt")));
    // Only the warnings and the critical message reach the log, and the category appears in
    // brackets. The debug message and the message after closing are absent.
    const QStringList expected{QStringLiteral("Qt warning: scaling 3 failed"),
                               QStringLiteral("Qt critical: device gone"),
                               QStringLiteral("Qt warning: in a category [sc.test]")};
    ASSERT_EQ(messages.size(), expected.size()) << messages.join(u'\n').toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i)  // a Qt built with message contexts adds the source
        EXPECT_TRUE(messages[i].startsWith(expected[i])) << messages[i].toStdString();
    // Every message, including the debug one and the one after closing, reaches the previous
    // handler with only its own text and none of the log's prefix.
    EXPECT_EQ(passedOn, (QStringList{QStringLiteral("scaling 3 failed"), QStringLiteral("device gone"),
                                     QStringLiteral("not for the log"), QStringLiteral("in a category"),
                                     QStringLiteral("after closing")}));
}

TEST(Log, DebugTraceFollowsTheBuildSwitch) {
    StderrCapture capture;
    DebugTrace(QStringLiteral("trace text"));
    DebugTraceFmt("%s %d", "formatted", 42);
    const QByteArray output = capture.Finish();
    // DebugTraceEnabled is a compile-time constant. When it is on, each call prints a time and its
    // text on a line of its own; when it is off, nothing is printed.
    if constexpr (DebugTraceEnabled) {
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d trace text\n\\d\\d:\\d\\d:\\d\\d formatted 42\n$"))
                .match(QString::fromUtf8(output))
                .hasMatch())
            << output.constData();
    } else {
        EXPECT_TRUE(output.isEmpty()) << output.constData();
    }
}

}  // namespace
