#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include "ini/ConfigHome.h"

#include <cerrno>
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
    const QString dir = dir_.isEmpty() ? QStringLiteral("/tmp/touchframe-%1").arg(::getuid()) : dir_;
    return dir + "/" + appName_ + ".lock";
}
QString SingleInstance::serverPath() const { return dir_ + "/" + appName_ + ".instance"; }

bool SingleInstance::acquire()
{
    if (lock_)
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
    auto lock = std::make_unique<QLockFile>(lockPath());
    // Only a dead holder makes a lock stale, never its age.
    lock->setStaleLockTime(0);
    errno = 0;
    if (!lock->tryLock(0)) {
        // A lock file that cannot be made (no room, read-only, ...) is no
        // copy that runs: one that does still answers on its socket.
        const int madeNot = lock->error() == QLockFile::LockFailedError ? 0 : (errno ? errno : EIO);
        askHolder();
        if (madeNot && !holderAnswered_) {
            lockError_ = madeNot;
            reply_.reset();
            return true;
        }
        // A holder that ended after the lock was tried answers nothing:
        // its lock is free now, or stale.
        if (holderAnswered_ || !lock->tryLock(0)) {
            if (!holderAnswered_)
                lock->getLockInfo(&holderPid_, nullptr, nullptr);
            return false;
        }
        reply_.reset();
    }
    lock_ = std::move(lock);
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
    if (lock_) {
        lock_->unlock();
        lock_.reset();
    }
}

} // namespace platform
