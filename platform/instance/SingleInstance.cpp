#include "SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include "ini/ConfigHome.h"

namespace platform {

SingleInstance::SingleInstance(const QString& appName, const QString& runtimeDir, QObject* parent)
    : QObject(parent), appName_(appName), dir_(runtimeDir)
{
    // Not Qt's runtime location: without XDG_RUNTIME_DIR it falls back to a
    // name under the shared /tmp, or to /tmp itself, where anyone may plant
    // a lock that makes every start of this program end.
    if (dir_.isEmpty())
        dir_ = QString::fromStdString(ini::UserRuntimeFolder());
}

SingleInstance::~SingleInstance() { release(); }

QString SingleInstance::lockPath() const { return dir_ + "/" + appName_ + ".lock"; }
QString SingleInstance::serverPath() const { return dir_ + "/" + appName_ + ".instance"; }

bool SingleInstance::acquire()
{
    if (lock_)
        return true;
    holderAnswered_ = false;
    if (dir_.isEmpty())
        return true; // no private folder at all: better a second copy than none
    QDir().mkpath(dir_);
    auto lock = std::make_unique<QLockFile>(lockPath());
    // Only a dead holder makes a lock stale, never its age.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        QLocalSocket socket;
        socket.connectToServer(serverPath());
        if (socket.waitForConnected(1000)) {
            holderAnswered_ = true;
            socket.write("activate " + key_ + "\n");
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
        }
        return false;
    }
    lock_ = std::move(lock);
    QLocalServer::removeServer(serverPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                while (s->canReadLine()) {
                    const QByteArray line = s->readLine(4096).trimmed();
                    if (!line.startsWith("activate"))
                        continue;
                    if (key_.isEmpty() || line.mid(8).trimmed() == key_)
                        emit activationRequested();
                }
            });
        }
    });
    server_->listen(serverPath());
    return true;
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
