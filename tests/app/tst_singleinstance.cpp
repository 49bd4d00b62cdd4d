// Runs copies of the real program from a private folder: the program keeps its files beside
// itself, and the copies share a private runtime folder for their running-copy lock. A copy
// is closed the way a session ends it, with SIGTERM.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "tests/support/ChildProcess.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using namespace std::chrono_literals;

// Upper bounds only: a slow machine waits longer, a fast one never waits for nothing.
constexpr auto StartLimit = 60s;

QByteArray ReadAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The conditions read files and /proc: a slower poll.
bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit = StartLimit) {
    return sc::test::WaitFor(condition, limit, [] { QThread::msleep(20); });
}

class ProgramCopy {
public:
    ProgramCopy(const QString &program, const QString &runtimeFolder, const QString &outputFile) {
        std::vector<std::string> variables;
        for (char **entry = environ; *entry; ++entry) {
            const std::string variable(*entry);
            if (variable.rfind("XDG_RUNTIME_DIR=", 0) != 0 && variable.rfind("QT_QPA_PLATFORM=", 0) != 0)
                variables.push_back(variable);
        }
        variables.push_back("XDG_RUNTIME_DIR=" + runtimeFolder.toStdString());
        variables.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char *> envp;
        for (std::string &variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);

        const QByteArray output = QFile::encodeName(outputFile);
        const QByteArray path = QFile::encodeName(program);
        char *argv[] = {const_cast<char *>(path.constData()), nullptr};
        const pid_t test = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            sc::test::DieWithTest(test);
            const int input = open("/dev/null", O_RDONLY);
            const int out = open(output.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (input < 0 || out < 0) _exit(126);
            dup2(input, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
    }
    ~ProgramCopy() {
        if (m_pid > 0 && !m_finished) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
        }
    }

    pid_t Pid() const { return m_pid; }
    bool Running() {
        if (m_finished) return false;
        if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_finished = true;
        return !m_finished;
    }
    bool WaitExit(std::chrono::milliseconds limit = StartLimit) {
        return WaitFor([this] { return !Running(); }, limit);
    }
    int Status() const { return m_status; }
    // True when the process has the file open.
    bool HasOpen(const QString &file) const {
        QDirIterator descriptors(QStringLiteral("/proc/%1/fd").arg(m_pid), QDir::System | QDir::Files);
        while (descriptors.hasNext())
            if (QFileInfo(descriptors.next()).symLinkTarget() == file) return true;
        return false;
    }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_finished = false;
};

std::map<QString, QByteArray> Snapshot(const QString &folder) {
    std::map<QString, QByteArray> files;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        files[entry] = ReadAll(entry);
    }
    return files;
}

TEST(SingleInstance, SecondCopyLeavesFilesAloneAndLockEndsWithTheProcess) {
    QTemporaryDir appFolder;
    QTemporaryDir runtimeFolder;
    ASSERT_TRUE(QFile::setPermissions(runtimeFolder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString program = appFolder.path() + QStringLiteral("/studiocast");
    ASSERT_TRUE(QFile::copy(QStringLiteral(STUDIOCAST_EXE), program));
    const QString ini = appFolder.path() + QStringLiteral("/Setting.ini");
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[User]\nUserName=keep\nBaseUrl=http://127.0.0.1:9/\n[Mine]\nOwnKey=1\n");
    }
    const QString logFolder = appFolder.path() + QStringLiteral("/Logs");
    const QString lockFile =
        runtimeFolder.path() + QStringLiteral("/_MyStudiocast_Only_One_Application_Instance_Run_.lock");
    QTemporaryDir outputFolder;
    const QString output = outputFolder.path() + QStringLiteral("/output.txt");
    const auto logText = [&logFolder] {
        const QStringList days = QDir(logFolder).entryList(QDir::Files);
        return days.isEmpty() ? QString() : QString::fromUtf8(ReadAll(logFolder + u'/' + days.last()));
    };
    const auto outputOnFailure = [&output] { return ReadAll(output).toStdString(); };

    ProgramCopy first(program, runtimeFolder.path(), output);
    ASSERT_GT(first.Pid(), 0);
    ASSERT_TRUE(WaitFor([&] { return logText().contains(QStringLiteral("[提示]程序启动")); })) << outputOnFailure();
    // The first copy may still log what Qt reports while its window comes up: the files are
    // taken once they stay the same for a moment.
    std::map<QString, QByteArray> before = Snapshot(appFolder.path());
    ASSERT_TRUE(WaitFor([&] {
        QThread::msleep(300);
        std::map<QString, QByteArray> now = Snapshot(appFolder.path());
        const bool settled = now == before;
        before = std::move(now);
        return settled;
    }));

    // The second copy finds the lock taken and waits in its notice box until it is closed.
    ProgramCopy second(program, runtimeFolder.path(), output);
    ASSERT_TRUE(WaitFor([&] { return second.HasOpen(lockFile) || !second.Running(); })) << outputOnFailure();
    ASSERT_TRUE(second.Running()) << "the second copy ended without showing its notice: " << outputOnFailure();
    QThread::msleep(300);
    EXPECT_TRUE(second.Running());
    kill(second.Pid(), SIGTERM);
    ASSERT_TRUE(second.WaitExit());
    EXPECT_TRUE(WIFEXITED(second.Status()) && WEXITSTATUS(second.Status()) == 0) << second.Status();
    EXPECT_EQ(Snapshot(appFolder.path()), before) << "the second copy changed the program's files";
    EXPECT_TRUE(first.Running());

    // A crash of the first copy: the report lands in the log and the kernel frees the lock.
    kill(first.Pid(), SIGSEGV);
    ASSERT_TRUE(first.WaitExit());
    EXPECT_TRUE(WIFSIGNALED(first.Status()) && WTERMSIG(first.Status()) == SIGSEGV) << first.Status();
    EXPECT_TRUE(logText().contains(QStringLiteral("[提示]程序异常终止：信号 11 (SIGSEGV)"))) << logText().toStdString();
    EXPECT_EQ(ReadAll(ini), before.at(ini)) << "settings are saved only by an orderly end";

    ProgramCopy third(program, runtimeFolder.path(), output);
    ASSERT_TRUE(WaitFor([&] { return logText().count(QStringLiteral("[提示]程序启动")) == 2 || !third.Running(); }))
        << outputOnFailure();
    ASSERT_TRUE(third.Running()) << outputOnFailure();
    // SIGTERM ends it in order: settings saved, then the log closed.
    kill(third.Pid(), SIGTERM);
    ASSERT_TRUE(third.WaitExit());
    EXPECT_TRUE(WIFEXITED(third.Status()) && WEXITSTATUS(third.Status()) == 0) << third.Status();
    EXPECT_TRUE(logText().endsWith(QStringLiteral("[提示]程序退出\r\n"))) << logText().toStdString();
    const QByteArray saved = ReadAll(ini);
    for (const char *line : {"[User]\nUserName=keep\nBaseUrl=http://127.0.0.1:9/\n", "[Mine]\nOwnKey=1\n",
                             "McfSamplesPerSec=44100\n", "[Video]\nVideoIndex=0\n"})
        EXPECT_TRUE(saved.contains(line)) << line << "\n" << saved.constData();
}

}  // namespace
