/*
 * Takes an exclusive, non-blocking flock lock on a per-instance file so that a second copy of the
 * program can see that one is already running. The constructor settles the result and any error
 * text, and the descriptor, and with it the lock, is held until destruction.
 */
#include "app/InstanceLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TInstanceLock::TInstanceLock(const QString &folder, const QString &instanceText)
    : m_path(folder + u'/' + FileNameFor(instanceText)) {
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_problem = QStringLiteral("%1：%2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    int status;
    // A signal during the call only retries it. EWOULDBLOCK means another process holds the lock;
    // any other error leaves the result Unavailable and records its text.
    do {
        status = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (status != 0 && errno == EINTR);
    if (status == 0) m_result = TResult::Acquired;
    else if (errno == EWOULDBLOCK) m_result = TResult::HeldByAnother;
    else m_problem = QStringLiteral("%1：%2").arg(m_path, QString::fromLocal8Bit(std::strerror(errno)));
}

TInstanceLock::~TInstanceLock() {
    // Closing the descriptor gives up the flock lock.
    if (m_fd >= 0) ::close(m_fd);
}

QString TInstanceLock::FileNameFor(const QString &instanceText) {
    QString name = instanceText;
    for (QChar &c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'.' || c == u'-' || c == u'_';
        if (!plain) c = u'_';
    }
    return name + QStringLiteral(".lock");
}
