#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include "ini/ConfigHome.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A line longer than this is no line of ours.
constexpr int kMaxLine = 1 << 20;

// Splits off the first complete line of `buffer` (without its newline).
std::optional<QByteArray> takeLine(QByteArray& buffer)
{
    const int end = buffer.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    QByteArray line = buffer.left(end);
    buffer.remove(0, end + 1);
    return line.trimmed();
}

// "word rest": the word and what follows its space.
QByteArray wordOf(const QByteArray& line, QByteArray* rest)
{
    const int space = line.indexOf(' ');
    if (rest)
        *rest = space < 0 ? QByteArray() : line.mid(space + 1);
    return space < 0 ? line : line.left(space);
}

} // namespace

SingleInstance::SingleInstance(const QString& appName, const QString& runtimeDir, QObject* parent)
    : QObject(parent), appName_(appName), dir_(runtimeDir)
{
    // Not Qt's runtime location: without XDG_RUNTIME_DIR it falls back to a
    // fixed name under the shared /tmp, where another account may plant a
    // lock that makes every start of this program end.
    if (dir_.isEmpty())
        dir_ = QString::fromStdString(ini::UserRuntimeFolder());
}

SingleInstance::~SingleInstance() { release(); }

QString SingleInstance::lockPath() const
{
    // No folder could be made: the name the lock would have had first.
    const QString dir = dir_.isEmpty() ? QString::fromStdString(ini::PrivateTmpFolderName("/tmp", ::getuid())) : dir_;
    return dir + "/" + appName_ + ".lock";
}
QString SingleInstance::serverPath() const { return dir_ + "/" + appName_ + ".instance"; }

namespace {

// The flock of the lock file at `path`: the open descriptor when this start
// holds it now, else -1 and `err` says why (EWOULDBLOCK: another holds it).
// The file is made once and never removed, so a later start needs no room
// for a new file to take a dead copy's lock; a file replaced between the
// open and the flock (an older build removes its lock file) is opened again.
int lockFile(const QByteArray& path, int& err)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Close-on-exec: a program this copy starts must not keep its lock.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            err = errno;
            return -1;
        }
        int locked;
        do
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        err = locked == 0 ? 0 : errno;
        struct stat held {}, named {};
        const bool same = ::fstat(fd, &held) == 0 && ::lstat(path.constData(), &named) == 0 &&
                          held.st_ino == named.st_ino && held.st_dev == named.st_dev;
        if (err == 0 && same)
            return fd;
        ::close(fd);
        if (err != 0)
            return -1;
    }
    err = EAGAIN;
    return -1;
}

// Who holds the lock, for a message: what QLockFile writes too (process id,
// program, host), so an older build sees a live copy. A write that finds no
// room leaves the file as it was; the lock is what counts.
void sayHolder(int fd)
{
    const QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + "\n" +
                            QCoreApplication::applicationName().toUtf8() + "\n" +
                            QSysInfo::machineHostName().toUtf8() + "\n";
    if (::pwrite(fd, text.constData(), size_t(text.size()), 0) == text.size())
        (void)!::ftruncate(fd, text.size());
}

qint64 holderOf(const QByteArray& path)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readLine(32).trimmed().toLongLong();
}

} // namespace

bool SingleInstance::acquire()
{
    if (lockFd_ >= 0)
        return true;
    holderAnswered_ = false;
    declined_ = false;
    holderPid_ = 0;
    reply_.reset();
    lockError_ = 0;
    if (dir_.isEmpty()) {
        // Not even /tmp takes a folder of ours: run, and say why.
        lockError_ = ini::UserRuntimeFolderError();
        return true;
    }
    QDir().mkpath(dir_);
    const QByteArray path = QFile::encodeName(lockPath());
    int err = 0;
    int fd = lockFile(path, err);
    if (fd < 0) {
        askHolder();
        if (holderAnswered_)
            return false;
        reply_.reset();
        if (err != EWOULDBLOCK) {
            // A lock file that cannot be opened (missing, and no room or a
            // read-only /tmp to make it) is held by no copy: one that runs
            // still answers on its socket.
            lockError_ = err;
            return true;
        }
        // A holder that ended after the lock was tried answers nothing: its
        // lock is free now.
        fd = lockFile(path, err);
        if (fd < 0) {
            if (err != EWOULDBLOCK) {
                lockError_ = err;
                return true;
            }
            holderPid_ = holderOf(path);
            return false;
        }
    }
    lockFd_ = fd;
    sayHolder(fd);
    QLocalServer::removeServer(serverPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection())
            serve(s);
    });
    server_->listen(serverPath());
    return true;
}

// The later start's side. Its own event loop runs while it waits, so a
// first instance in the same thread (as in tests) still answers.
void SingleInstance::askHolder()
{
    QLocalSocket socket;
    QEventLoop loop;
    QTimer answerTime;
    answerTime.setSingleShot(true);
    QTimer noticeTime;
    noticeTime.setSingleShot(true);
    QByteArray buffer;
    // The payload before the key: a key (a path) may hold spaces.
    const QByteArray line = request_ ? "request " + request_->toBase64() + " " + key_ + "\n" : "activate " + key_ + "\n";

    auto readLines = [&] {
        if (socket.bytesAvailable() > 0)
            buffer += socket.readAll();
        while (auto got = takeLine(buffer)) {
            QByteArray rest;
            const QByteArray word = wordOf(*got, &rest);
            if (word == "ok" && !holderAnswered_) {
                holderAnswered_ = true;
                holderPid_ = rest.toLongLong();
                answerTime.stop();
                if (!request_)
                    loop.quit();
                else if (notice_)
                    noticeTime.start(noticeMs_);
            } else if (word == "reply" && holderAnswered_) {
                reply_ = QByteArray::fromBase64(rest);
                loop.quit();
            } else if (word == "none" && holderAnswered_) {
                declined_ = true;
                loop.quit();
            }
        }
        if (buffer.size() > kMaxLine)
            loop.quit();
    };
    connect(&socket, &QLocalSocket::connected, &loop, [&] { socket.write(line); });
    connect(&socket, &QLocalSocket::readyRead, &loop, readLines);
    connect(&socket, &QLocalSocket::disconnected, &loop, [&] {
        readLines();
        loop.quit();
    });
    connect(&socket, &QLocalSocket::errorOccurred, &loop, [&](QLocalSocket::LocalSocketError e) {
        if (e != QLocalSocket::PeerClosedError)
            loop.quit();
    });
    connect(&answerTime, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&noticeTime, &QTimer::timeout, &loop, [&] { notice_(); });
    answerTime.start(answerTimeoutMs_);
    socket.connectToServer(serverPath());
    if (socket.state() != QLocalSocket::UnconnectedState)
        loop.exec();
    QObject::disconnect(&socket, nullptr, &loop, nullptr);
    socket.abort();
}

// The first instance's side: one line from a later start, answered at once.
void SingleInstance::serve(QLocalSocket* s)
{
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    auto buffer = std::make_shared<QByteArray>();
    auto taken = std::make_shared<bool>(false);
    connect(s, &QLocalSocket::readyRead, this, [this, s, buffer, taken] {
        if (*taken) // one line per connection
            return;
        *buffer += s->readAll();
        const auto got = takeLine(*buffer);
        if (!got) {
            if (buffer->size() > kMaxLine)
                s->abort();
            return;
        }
        *taken = true;
        QByteArray rest;
        const QByteArray word = wordOf(*got, &rest);
        if (word != "activate" && word != "request")
            return;
        QByteArray key = rest;
        const QByteArray payload = word == "request" ? wordOf(rest, &key) : QByteArray();
        const bool ours = key_.isEmpty() || key == key_;
        s->write("ok " + QByteArray::number(QCoreApplication::applicationPid()) + "\n");
        s->flush();
        if (word == "activate") {
            if (ours)
                emit activationRequested();
            return;
        }
        if (!ours || !handler_) {
            s->write("none\n");
            s->flush();
            return;
        }
        QPointer<QLocalSocket> socket(s);
        auto replied = std::make_shared<bool>(false);
        handler_(QByteArray::fromBase64(payload), [socket, replied](const QByteArray& reply) {
            if (*replied || !socket)
                return;
            *replied = true;
            socket->write("reply " + reply.toBase64() + "\n");
            socket->flush();
        });
    });
}

void SingleInstance::release()
{
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (lockFd_ >= 0) {
        // The file stays: the next start takes it over without making one.
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

} // namespace platform
