// One running instance per user and program: an flock on an open lock file
// decides which process runs (the kernel lets it go when its holder ends,
// so a dead copy's file is no running copy, and taking it over needs no
// new file on a full /tmp), and a QLocalServer in
// the user's runtime folder lets a later start ask the first to come to the
// front, or to carry out a request, before it ends. The folder is private
// to the user and per host (see ini::UserRuntimeFolder), so no other user
// can plant a lock there and a home shared by several machines plays no
// part.
//
// The lock is kept while the copy runs: a lock file that is removed (with
// its folder) or replaced is made and locked again (the folder only as the
// user's own private one, held open and used through its descriptor), and a later start that
// takes a new lock file while a copy still holds the removed one's lock
// stays away, as does one that meets a copy holding its lock in another of
// the user's /tmp folders (and asks that copy there). A socket that cannot be made (no inode left, a folder that
// takes no entries) is said on stderr and in the lock file, and tried again
// every second; a later start that finds no socket says so and what to do.
//
// On the socket, one line each way: a later start sends
// "activate <key>" or "request <base64 payload> <key>"; the running copy
// answers "ok <pid>" at once, and for a request later "reply <base64>"
// (or "none" when it serves no requests). Only "ok" counts as an answer: a
// stopped or hung copy still completes the connect.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace platform {

// The exit status of a start whose running copy (or whatever holds the
// lock) does not answer, the same for every program.
inline constexpr int kExitHolderNotAnswering = 9;
// The exit status of a start whose running copy holds the lock but cannot
// be reached (it has no socket): nothing was handed over.
inline constexpr int kExitHolderUnreachable = 8;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Sends a request's reply back to the later start (once; later calls,
    // or calls after that start went away, do nothing).
    using Reply = std::function<void(const QByteArray& reply)>;
    using RequestHandler = std::function<void(const QByteArray& payload, const Reply& reply)>;

    // runtimeDir empty: the user's private runtime folder.
    explicit SingleInstance(const QString& appName, const QString& runtimeDir = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first instance and now holds the lock
    // (also when the holder ended before it answered), or when no lock can
    // be made and no copy answers (see lockError). False when another
    // holds it; that one has then been asked to activate
    // (or given the request, see setRequest) when it answers.
    bool acquire();
    // After a successful acquire: the errno why no lock could be made (its
    // folder or file: ENOSPC, EROFS, ...), 0 when this start holds the lock.
    // The start runs then, unguarded, and should say so; a copy that runs
    // and answers still ends it.
    int lockError() const { return lockError_; }
    // After a failed acquire: whether a running copy answered. When none
    // did, the lock's holder is stopped, hung, or no copy of this program
    // at all, and the caller should say that it does not start and why.
    bool holderAnswered() const { return holderAnswered_; }
    // After a failed acquire: the holder's process id (from its answer,
    // else as the lock file's first line says), 0 when unknown.
    qint64 holderPid() const { return holderPid_; }
    // After a failed acquire: the holder could not be reached at all (it has
    // no socket, e.g. none could be made); already said on stderr, with
    // what to do.
    bool holderHasNoSocket() const { return holderHasNoSocket_; }
    // After a failed acquire: where the holder's socket was sought,
    // serverPath() unless the holder keeps its lock in another of the
    // user's folders; empty when holderLockRemoved().
    QString holderServerPath() const;
    // After a failed acquire without a socket: the holder's lock file was
    // removed with its folder (a /tmp cleaner, or another account took the
    // folder's name), so it has no socket anywhere; already said on stderr.
    bool holderLockRemoved() const { return holderLockRemoved_; }
    // The holder's side: why no socket could be made (an errno), 0 when it
    // listens. Said on stderr; tried again every second.
    int listenError() const { return listenError_; }
    // holderPid() for a message: "?" when unknown.
    QString holderPidText() const { return holderPid_ > 0 ? QString::number(holderPid_) : QStringLiteral("?"); }
    // A later start sends its key; the first comes to the front only when
    // the keys match (or it has none). Brelvik uses its executable path, so
    // a copy started from another folder still ends but fronts nothing.
    void setActivationKey(const QByteArray& key) { key_ = key; }
    // Before acquire: hand the running copy this payload instead of asking
    // it to the front. acquire() then waits for its reply (after the copy's
    // answer, for as long as the copy lives and keeps the connection).
    void setRequest(const QByteArray& payload) { request_ = payload; }
    // Before acquire with a request: `notice` runs once when the running
    // copy took it but has not replied within `ms` (its window may wait for
    // an answer), so the caller can say what it waits for.
    void setWaitNotice(int ms, std::function<void()> notice) { noticeMs_ = ms; notice_ = std::move(notice); }
    // After a failed acquire with a request: the running copy's reply;
    // nothing when it serves no requests or went away before replying.
    const std::optional<QByteArray>& reply() const { return reply_; }
    // After a failed acquire with a request: the running copy answered
    // "none" (it serves no requests), rather than going away.
    bool declined() const { return declined_; }
    // The first instance's side: requests go to this handler (none set:
    // "none" is replied). Requests from another key are not served.
    void setRequestHandler(RequestHandler handler) { handler_ = std::move(handler); }
    // The program's name that its lines on stderr begin with, when it is
    // not the lock's (Brelvik keeps the lock name OrvathPanelV7).
    void setTextName(const QString& name) { textName_ = name; }
    // How long a later start waits for a running copy's answer.
    void setAnswerTimeout(int ms) { answerTimeoutMs_ = ms; }
    void release();
    // Where the lock file is (or would have been made; with no folder of its
    // own, the holder's in another of the user's folders); empty when no
    // folder could be had and every name for one in /tmp is another account's.
    QString lockPath() const;
    QString serverPath() const;

signals:
    // A later start asked this instance to bring its window to the front.
    void activationRequested();

private:
    void askHolder();
    void serve(QLocalSocket* s);
    int takeLock(int& err);
    void listen();
    void keepReachable();
    void sayUnreachableHolder();

    QString textName() const { return textName_.isEmpty() ? appName_ : textName_; }

    QString appName_, dir_, textName_;
    QString holderDir_; // the holder's folder when it is not dir_
    QByteArray key_;
    std::optional<QByteArray> request_;
    std::optional<QByteArray> reply_;
    RequestHandler handler_;
    int answerTimeoutMs_ = 5000;
    int noticeMs_ = 0;
    std::function<void()> notice_;
    bool holderAnswered_ = false;
    bool holderReached_ = false; // the connect went through
    bool holderHasNoSocket_ = false;
    bool holderLockRemoved_ = false; // the holder's lock file is a removed one
    int listenError_ = 0;
    bool saidListenError_ = false;
    quint64 socketInode_ = 0;
    QTimer* keep_ = nullptr;
    bool declined_ = false;
    int lockError_ = 0;
    qint64 holderPid_ = 0;
    int lockFd_ = -1; // open and flocked while this start holds the lock
    int dirFd_ = -1;  // the runtime folder, checked private when opened
    bool saidFolderLost_ = false;
    QLocalServer* server_ = nullptr;
};

} // namespace platform
