/*
 * Checks that exceptions thrown from event handlers become message boxes and log lines while the
 * event loop keeps running.
 */
#include "app/Application.h"
#include "app/Errors.h"
#include "app/Log.h"
#include "tests/support/CaughtMessageBoxes.h"

#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A user event carrying the action that the target runs when it receives it.
class ActionEvent : public QEvent {
public:
    explicit ActionEvent(std::function<void()> action) : QEvent(QEvent::User), action(std::move(action)) {}
    std::function<void()> action;
};

class ThrowingObject : public QObject {
public:
    int handled = 0;

protected:
    // Counts every user event before running its action, so the count also covers actions that
    // throw.
    bool event(QEvent *event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        ++handled;
        static_cast<ActionEvent *>(event)->action();
        return true;
    }
};

TEST(Application, ErrorsFromEventHandlersAreReportedAndTheLoopGoesOn) {
    int argc = 1;
    char name[] = "tst_application";
    char *argv[] = {name, nullptr};
    TApplication application(argc, argv);
    QTemporaryDir folder;
    OpenProgramLog(folder.path() + u'/', QStringLiteral("log.txt"));
    sc::test::CaughtMessageBoxes boxes;

    ThrowingObject target;
    const std::function<void()> actions[] = {
        [] { throw EDatabaseError(QStringLiteral("数据库 /x/Record.mdb 出错：locked")); },
        [] { throw std::runtime_error("plain failure"); },
        [] { throw 42; },
        [] {},
    };
    // Four actions are posted: a database error, a standard exception, a thrown int and one that
    // does nothing. Exit 7 is queued after them, and the count of 4 shows the loop survived all
    // three throws.
    for (const auto &action : actions) QCoreApplication::postEvent(&target, new ActionEvent(action));
    QTimer::singleShot(0, &application, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(TApplication::exec(), 7);

    EXPECT_EQ(target.handled, 4);
    // The thrown int has no text of its own and gets the fixed message.
    EXPECT_EQ(boxes.texts, (QStringList{QStringLiteral("数据库 /x/Record.mdb 出错：locked"),
                                        QStringLiteral("plain failure"), QStringLiteral("未知错误")}));
    EXPECT_EQ(boxes.captions, QStringList(3, QStringLiteral("提示")));
    const QString log = ProgramLogPath();
    CloseProgramLog();
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The log line carries the caption in brackets and ends in CRLF.
    EXPECT_TRUE(
        QString::fromUtf8(file.readAll()).contains(QStringLiteral("[提示]数据库 /x/Record.mdb 出错：locked\r\n")));
}

}  // namespace
