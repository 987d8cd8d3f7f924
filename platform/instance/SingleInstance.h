// One running instance per user and program: a QLockFile decides which
// process runs (a dead holder's lock is taken over), and a QLocalServer in
// the user's runtime folder lets a later start ask the first to come to the
// front before it ends. The folder is private to the user (see
// ini::UserRuntimeFolder), so no other user can plant a lock there.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // runtimeDir empty: the user's private runtime folder.
    explicit SingleInstance(const QString& appName, const QString& runtimeDir = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first instance and now holds the lock.
    // False when another holds it; that one has then been asked to activate
    // (when it is listening already).
    bool acquire();
    // After a failed acquire: whether a running copy took the request. When
    // none did, the lock's holder is hung or no copy of this program at
    // all, and the caller should say that it does not start and why.
    bool holderAnswered() const { return holderAnswered_; }
    // A later start sends its key; the first comes to the front only when
    // the keys match (or it has none). Brelvik uses its executable path, so
    // a copy started from another folder still ends but fronts nothing.
    void setActivationKey(const QByteArray& key) { key_ = key; }
    void release();
    QString lockPath() const;
    QString serverPath() const;

signals:
    // A later start asked this instance to bring its window to the front.
    void activationRequested();

private:
    QString appName_, dir_;
    QByteArray key_;
    bool holderAnswered_ = false;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

} // namespace platform
