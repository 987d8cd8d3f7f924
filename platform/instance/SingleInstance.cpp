#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSysInfo>
#include <QTimer>
#include "ini/ConfigHome.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// A line longer than this is no line of ours.
constexpr int kMaxLine = 1 << 20;

// How often a running copy checks that its lock file and socket are still
// there (and tries again to make what is missing).
constexpr int kKeepMs = 1000;
// How long a later start that finds no socket waits for the holder's next
// try before it says so.
constexpr int kNoSocketWaitMs = 1500;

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
    // No folder could be made: the holder's, when a copy holds its lock in
    // another of the user's folders, else the name the lock would have had
    // first, never one of another account's folders.
    const QString dir = !dir_.isEmpty()       ? dir_
                        : !holderDir_.isEmpty() ? holderDir_
                                                : QString::fromStdString(ini::UnheldTmpFolderName("/tmp", ::getuid()));
    return dir.isEmpty() ? QString() : dir + "/" + appName_ + ".lock";
}
QString SingleInstance::serverPath() const { return dir_ + "/" + appName_ + ".instance"; }

namespace {

// A folder only this user may enter: what lies in it was put there by the
// user (or root), not by another account.
bool ownPrivateFolder(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_ino == b.st_ino && a.st_dev == b.st_dev; }

// The folder at `path`, open, when it is the user's own private folder and
// no link (made here when missing, unless `make` is false): -1 and `err`
// when it is not (EPERM: another account's or open to others; ELOOP: a
// link). Everything in it is then reached through the descriptor, so a
// folder put at the name later is never written to.
int openOwnFolder(const QByteArray& path, int& err, bool make = true)
{
    if (make && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        err = errno;
        return -1;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        err = errno == ENOTDIR ? ELOOP : errno;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if (!ownPrivateFolder(st)) {
        ::close(fd);
        err = EPERM;
        return -1;
    }
    err = 0;
    return fd;
}

// The flock of the lock file at `path`: the open descriptor when this start
// holds it now, else -1 and `err` says why (EWOULDBLOCK: another holds it).
// The file is made once and never removed, so a later start needs no room
// for a new file to take a dead copy's lock; a file replaced between the
// open and the flock (an older build removes its lock file) is opened again.
// A file that is there but cannot be opened for writing (a read-only /tmp)
// is locked all the same: the lock is what counts. A link at the name in
// the user's own private folder is the user's: it is replaced by a file
// (said on stderr) rather than leaving every start unguarded.
int lockFile(int folder, const QByteArray& name, int& err)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Close-on-exec: a program this copy starts must not keep its lock.
        int fd = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == ELOOP) {
            struct stat st {};
            if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
                err = ELOOP;
                return -1;
            }
            std::fprintf(stderr, "%s was a symbolic link; it is replaced by a lock file\n", name.constData());
            if (::unlinkat(folder, name.constData(), 0) != 0 && errno != ENOENT) {
                err = errno;
                return -1;
            }
            continue;
        }
        if (fd < 0) {
            err = errno;
            fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                return -1;
        }
        int locked;
        do
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        err = locked == 0 ? 0 : errno;
        struct stat held {}, named {};
        const bool same = ::fstat(fd, &held) == 0 && ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          sameFile(held, named);
        if (err == 0 && same)
            return fd;
        ::close(fd);
        if (err != 0)
            return -1;
    }
    err = EAGAIN;
    return -1;
}

// A process that holds a write flock through one of its descriptors for
// which `match(its pid, link text, what it holds)` is true, and in `heldLink`
// that descriptor's link text; 0 when none (or none of this user's: another
// account's descriptors cannot be seen). /proc/locks names the processes
// that hold flocks; a descriptor's fdinfo lists the locks taken through it.
template <typename Match>
qint64 flockHolder(Match match, QByteArray* heldLink = nullptr)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    QList<QByteArray> pids;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; "->" marks a waiter.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 6 && f[1] == "FLOCK" && f[3] == "WRITE" && !pids.contains(f[4]))
            pids += f[4];
    }
    for (const QByteArray& pid : pids) {
        const QByteArray fdFolder = "/proc/" + pid + "/fd";
        DIR* d = ::opendir(fdFolder.constData());
        if (!d)
            continue;
        bool found = false;
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            char link[PATH_MAX + 16];
            const QByteArray entry = fdFolder + "/" + e->d_name;
            const ssize_t n = ::readlink(entry.constData(), link, sizeof link);
            struct stat behind {};
            if (n <= 0 || ::stat(entry.constData(), &behind) != 0 || !match(pid, QByteArray(link, int(n)), behind))
                continue;
            QFile info(QString::fromLatin1("/proc/" + pid + "/fdinfo/" + e->d_name));
            const QByteArray text = info.open(QIODevice::ReadOnly) ? info.readAll() : QByteArray();
            for (const QByteArray& line : text.split('\n'))
                found = found || (line.startsWith("lock:") && line.contains("FLOCK") && line.contains("WRITE"));
            if (found) {
                if (heldLink)
                    *heldLink = QByteArray(link, int(n));
                break;
            }
        }
        ::closedir(d);
        if (found)
            return pid.toLongLong();
    }
    return 0;
}

// A process of this user, other than the holder of `own` (the lock file
// just taken at `path`), that holds the flock of this program's lock file
// where it counts, and in `heldFolder` the folder that file is in: a lock
// file at `path` that was removed (with its folder, while it ran), so a
// lock just taken on a new file at that name is no first copy. Where the
// folder is one of the user's /tmp names, the lock file in any other of
// them counts too, removed or not: a copy whose folder was taken (removed,
// and made again by another account) keeps the lock it holds, a later
// start takes another name, and the first name may be the user's own
// again by the next start. 0 when none.
qint64 holderElsewhere(const QByteArray& path, const struct stat& own, QByteArray& heldFolder, bool& removed)
{
    const int slash = path.lastIndexOf('/');
    const QByteArray folder = path.left(slash), name = path.mid(slash), deleted = " (deleted)";
    const QByteArray family = QFile::encodeName(QString::fromStdString(ini::PrivateTmpFolderName("/tmp", ::getuid())));
    // The places of the user's own that serve where /tmp gives no folder
    // belong to the family too: a start in /tmp meets a copy there.
    QList<QByteArray> places;
    for (const ini::OwnPlace& place : ini::OwnRuntimePlaces())
        places += QFile::encodeName(QString::fromStdString(place.folder));
    auto ofFamily = [&](const QByteArray& f) { return f == family || f.startsWith(family + "-") || places.contains(f); };
    const bool inFamily = ofFamily(folder);
    // Another name of the family is the same place only for a copy of this
    // user's that sees the same /tmp: one with a /tmp of its own (another
    // mount namespace's) is another place's copy.
    const auto ofUserSameTmp = [](const QByteArray& pid) {
        struct stat mine {}, theirs {}, process {};
        return ::stat(("/proc/" + pid).constData(), &process) == 0 && process.st_uid == ::geteuid() &&
               ::stat("/tmp", &mine) == 0 && ::stat(("/proc/" + pid + "/root/tmp").constData(), &theirs) == 0 &&
               sameFile(mine, theirs);
    };
    // A live lock file counts only in the user's own private folder.
    const auto ownPrivate = [](const QByteArray& f) {
        struct stat st {};
        return ::lstat(f.constData(), &st) == 0 && ownPrivateFolder(st);
    };
    QByteArray link;
    const qint64 pid = flockHolder(
        [&](const QByteArray& pid, const QByteArray& link, const struct stat& held) {
            const bool removed = link.endsWith(deleted);
            const QByteArray file = removed ? link.chopped(deleted.size()) : link;
            if (!file.endsWith(name) || sameFile(held, own))
                return false;
            const QByteArray in = file.chopped(name.size());
            if (in == folder)
                return removed;
            return inFamily && ofFamily(in) && ofUserSameTmp(pid) && (removed || ownPrivate(in));
        },
        &link);
    removed = pid && link.endsWith(deleted);
    heldFolder = pid && !removed ? link.chopped(name.size()) : QByteArray();
    return pid;
}

// Who holds the flock of the lock file at `path` now, 0 when unknown. The
// file's first line may be stale (a read-only file keeps an ended copy's).
qint64 holderOfLock(const QByteArray& path)
{
    struct stat file {};
    if (::stat(path.constData(), &file) != 0)
        return 0;
    return flockHolder([&](const QByteArray&, const QByteArray&, const struct stat& held) {
        return held.st_ino == file.st_ino && held.st_dev == file.st_dev;
    });
}

// A listening socket `name` in the open `folder`, made here so that the
// reason it cannot be made is known: -1 and `err` when it cannot. It is
// bound through the folder's descriptor and made 0600 by the umask, never
// by a name that could have become a link in between.
int listenSocket(int folder, const QByteArray& name, int& err, quint64& inode)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(folder) + "/" + name;
    if (size_t(path.size()) >= sizeof address.sun_path) {
        err = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    // A dead copy's socket: only a socket is ever removed.
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
        ::unlinkat(folder, name.constData(), 0);
    const mode_t mask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(mask);
    errno = bindError;
    if (bound != 0 || ::listen(fd, 50) != 0 || ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    inode = quint64(st.st_ino);
    err = 0;
    return fd;
}

} // namespace

// The lock, with a holder of a removed lock file, or of the lock file in
// another of the user's folders, counted as a holder (EWOULDBLOCK,
// holderPid_ set, and holderDir_ when that holder's folder is another).
int SingleInstance::takeLock(int& err)
{
    const QByteArray path = QFile::encodeName(lockPath());
    holderDir_.clear();
    holderLockRemoved_ = false;
    const int fd = lockFile(dirFd_, QFile::encodeName(appName_ + ".lock"), err);
    if (fd < 0)
        return -1;
    struct stat own {};
    QByteArray folder;
    if (::fstat(fd, &own) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    if (const qint64 other = holderElsewhere(path, own, folder, holderLockRemoved_)) {
        ::close(fd);
        holderPid_ = other;
        holderDir_ = QFile::decodeName(folder);
        err = EWOULDBLOCK;
        return -1;
    }
    return fd;
}

QString SingleInstance::holderServerPath() const
{
    // A holder whose lock file was removed (with its folder) has no socket
    // anywhere that could be named.
    if (holderLockRemoved_)
        return {};
    return (holderDir_.isEmpty() ? dir_ : holderDir_) + "/" + appName_ + ".instance";
}

namespace {

// Who holds the lock, for a message: what QLockFile writes too (process id,
// program, host), so an older build sees a live copy, and why it has no
// socket when it has none. A write that finds no room (or a read-only file)
// leaves the file as it was; the lock is what counts.
void sayHolder(int fd, int listenError)
{
    QByteArray text = QByteArray::number(QCoreApplication::applicationPid()) + "\n" +
                      QCoreApplication::applicationName().toUtf8() + "\n" +
                      QSysInfo::machineHostName().toUtf8() + "\n";
    if (listenError)
        text += "no socket: " + QByteArray(std::strerror(listenError)) + "\n";
    if (::pwrite(fd, text.constData(), size_t(text.size()), 0) == text.size())
        (void)!::ftruncate(fd, text.size());
}

// The lock file's lines: process id, then (from the fourth) why the holder
// has no socket.
qint64 holderOf(const QByteArray& path, QByteArray* noSocket = nullptr)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 pid = file.readLine(32).trimmed().toLongLong();
    for (int i = 0; noSocket && i < 3 && !file.atEnd(); ++i) {
        const QByteArray line = file.readLine(512).trimmed();
        if (line.startsWith("no socket: "))
            *noSocket = line.mid(11);
    }
    return pid;
}

} // namespace

bool SingleInstance::acquire()
{
    if (lockFd_ >= 0)
        return true;
    holderAnswered_ = false;
    holderReached_ = false;
    holderHasNoSocket_ = false;
    declined_ = false;
    holderPid_ = 0;
    reply_.reset();
    lockError_ = 0;
    if (dir_.isEmpty()) {
        // No place takes a folder of ours, here: a copy that holds its lock
        // in one (a start with the session's folder, before /tmp filled up)
        // is still met. Else run, and say why.
        const QByteArray family = QFile::encodeName(
            QString::fromStdString(ini::PrivateTmpFolderName("/tmp", ::getuid())) + "/" + appName_ + ".lock");
        QByteArray folder;
        struct stat none {};
        if (const qint64 other = holderElsewhere(family, none, folder, holderLockRemoved_)) {
            holderPid_ = other;
            holderDir_ = QFile::decodeName(folder);
            if (!holderDir_.isEmpty())
                askHolder();
            holderHasNoSocket_ = !holderReached_;
            if (holderHasNoSocket_)
                sayUnreachableHolder();
            return false;
        }
        lockError_ = ini::UserRuntimeFolderError();
        return true;
    }
    // Made private, as the runtime folder's rule makes it (it may have been
    // removed since it was chosen), and used through its descriptor from
    // here on.
    QDir().mkpath(QFileInfo(dir_).absolutePath());
    if (dirFd_ >= 0)
        ::close(dirFd_);
    int folderError = 0;
    dirFd_ = openOwnFolder(QFile::encodeName(dir_), folderError);
    if (dirFd_ < 0) {
        lockError_ = folderError;
        return true;
    }
    const QByteArray path = QFile::encodeName(lockPath());
    int err = 0;
    int fd = takeLock(err);
    if (fd < 0) {
        askHolder();
        // A holder without a socket may make one at its next try.
        QElapsedTimer waited;
        waited.start();
        while (err == EWOULDBLOCK && !holderReached_ && waited.elapsed() < kNoSocketWaitMs) {
            QEventLoop pause;
            QTimer::singleShot(100, &pause, &QEventLoop::quit);
            pause.exec();
            askHolder();
        }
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
        const qint64 removedHolder = holderPid_;
        fd = takeLock(err);
        if (fd < 0) {
            if (err != EWOULDBLOCK) {
                lockError_ = err;
                return true;
            }
            holderHasNoSocket_ = !holderReached_;
            if (!holderPid_)
                holderPid_ = removedHolder;
            if (!holderPid_)
                holderPid_ = holderOfLock(path);
            if (holderHasNoSocket_)
                sayUnreachableHolder();
            if (!holderPid_)
                holderPid_ = holderOf(path);
            return false;
        }
    }
    lockFd_ = fd;
    listen();
    keep_ = new QTimer(this);
    connect(keep_, &QTimer::timeout, this, &SingleInstance::keepReachable);
    keep_->start(kKeepMs);
    return true;
}

// The socket later starts reach this copy by; when it cannot be made, that
// is said once on stderr and in the lock file, and tried again by
// keepReachable.
void SingleInstance::listen()
{
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    const QByteArray socketPath = QFile::encodeName(serverPath());
    int err = 0;
    const int fd = listenSocket(dirFd_, QFile::encodeName(appName_ + ".instance"), err, socketInode_);
    listenError_ = err;
    if (fd >= 0) {
        server_ = new QLocalServer(this);
        connect(server_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* s = server_->nextPendingConnection())
                serve(s);
        });
        if (!server_->listen(qintptr(fd))) {
            ::close(fd);
            listenError_ = EIO;
        }
    }
    if (listenError_ && !saidListenError_) {
        std::fprintf(stderr,
                     "%s: cannot make its socket %s (%s): a later start cannot reach this copy until it can; "
                     "it tries again every second\n",
                     textName().toLocal8Bit().constData(), socketPath.constData(), std::strerror(listenError_));
        saidListenError_ = true;
    } else if (!listenError_ && saidListenError_) {
        std::fprintf(stderr, "%s: its socket %s is made: later starts reach this copy again\n",
                     textName().toLocal8Bit().constData(), socketPath.constData());
        saidListenError_ = false;
    }
    sayHolder(lockFd_, listenError_);
}

// Every kKeepMs: a folder removed is made again (only as the user's own
// private folder: one another account put at its name is never used, and
// that is said once), a lock file removed or replaced is made and locked
// again, before the old lock goes, and a socket that is missing, gone or
// replaced is made again. A copy that cannot have its folder keeps the
// lock it holds, so later starts stay away.
void SingleInstance::keepReachable()
{
    if (lockFd_ < 0)
        return;
    const QByteArray folder = QFile::encodeName(dir_);
    struct stat heldFolder {}, namedFolder {};
    if (::fstat(dirFd_, &heldFolder) != 0 || ::lstat(folder.constData(), &namedFolder) != 0 ||
        !sameFile(heldFolder, namedFolder)) {
        int err = 0;
        const int fd = openOwnFolder(folder, err);
        if (fd < 0) {
            if (!saidFolderLost_)
                std::fprintf(stderr,
                             "%s: its folder %s was removed, and what stands at that name now is no private "
                             "folder of this user's (%s): this copy runs on and keeps its lock, but a later start "
                             "cannot reach it and does not run beside it. End this copy and start again.\n",
                             textName().toLocal8Bit().constData(), folder.constData(),
                             err == EPERM || err == EACCES ? "another account's, or open to others"
                                                           : std::strerror(err));
            saidFolderLost_ = true;
            return;
        }
        ::close(dirFd_);
        dirFd_ = fd;
        saidFolderLost_ = false;
    }
    const QByteArray lockName = QFile::encodeName(appName_ + ".lock");
    struct stat held {}, named {};
    const bool lockInPlace = ::fstat(lockFd_, &held) == 0 &&
                             ::fstatat(dirFd_, lockName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                             sameFile(held, named);
    bool relisten = listenError_ != 0;
    if (!lockInPlace) {
        int err = 0;
        const int fd = lockFile(dirFd_, lockName, err);
        if (fd < 0)
            return; // taken meanwhile, or still no room: the next round
        ::close(lockFd_);
        lockFd_ = fd;
        relisten = true;
    }
    struct stat st {};
    const QByteArray socketName = QFile::encodeName(appName_ + ".instance");
    if (!relisten && (::fstatat(dirFd_, socketName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                      quint64(st.st_ino) != socketInode_))
        relisten = true;
    if (relisten)
        listen();
    else if (!lockInPlace)
        sayHolder(lockFd_, listenError_);
}

// A later start that finds the lock held and no socket to ask.
void SingleInstance::sayUnreachableHolder()
{
    QByteArray why;
    const QByteArray path = QFile::encodeName(lockPath());
    qint64 pid = holderPid_ > 0 ? holderPid_ : holderOfLock(path);
    // The holder's own lock file says why it has no socket (in another
    // folder of the user's, read through that folder, checked private).
    int holderFolder = -1, err = 0;
    if (!holderDir_.isEmpty())
        holderFolder = openOwnFolder(QFile::encodeName(holderDir_), err, false);
    const qint64 written =
        holderDir_.isEmpty() ? holderOf(path, &why)
        : holderFolder >= 0  ? holderOf("/proc/self/fd/" + QByteArray::number(holderFolder) + "/" +
                                           QFile::encodeName(appName_ + ".lock"),
                                       &why)
                             : 0;
    if (holderFolder >= 0)
        ::close(holderFolder);
    if (pid <= 0)
        pid = written;
    const QByteArray holder = pid > 0 ? QByteArray::number(pid) : QByteArray("?");
    const QByteArray program = textName().toLocal8Bit();
    if (holderLockRemoved_) {
        // Its folder went (a /tmp cleaner, or another account took the name
        // and the copy would not use it): no space or inode is missing, and
        // the socket this start would name is in its own new folder.
        std::fprintf(stderr,
                     "%s: a copy runs as process %s, but its lock file was removed with its folder (by a cleaner "
                     "of /tmp, or another account took the folder's name), so this start cannot reach it and does "
                     "not run beside it. End process %s and start again.\n",
                     program.constData(), holder.constData(), holder.constData());
        return;
    }
    std::fprintf(stderr,
                 "%s: a copy runs as process %s but has no socket %s%s%s%s, so this start cannot reach it. "
                 "It makes one as soon as it can (free space or inodes in its folder, or make the folder "
                 "writable, then start again), or end process %s and start again.\n",
                 program.constData(), holder.constData(), QFile::encodeName(holderServerPath()).constData(),
                 why.isEmpty() ? "" : " (", why.constData(), why.isEmpty() ? "" : ")", holder.constData());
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
    connect(&socket, &QLocalSocket::connected, &loop, [&] {
        holderReached_ = true;
        socket.write(line);
    });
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
    // A holder in another of the user's folders is reached through that
    // folder, opened and checked as the user's own private one.
    int holderFolder = -1;
    if (holderDir_.isEmpty()) {
        // Through the folder this start checked: no name that could have
        // changed since, and no path too long for a socket (a deep home).
        socket.connectToServer(dirFd_ >= 0 ? QStringLiteral("/proc/self/fd/%1/%2.instance").arg(dirFd_).arg(appName_)
                                           : serverPath());
    } else {
        int err = 0;
        holderFolder = openOwnFolder(QFile::encodeName(holderDir_), err, false);
        if (holderFolder >= 0)
            socket.connectToServer(QStringLiteral("/proc/self/fd/%1/%2.instance").arg(holderFolder).arg(appName_));
    }
    if (socket.state() != QLocalSocket::UnconnectedState)
        loop.exec();
    QObject::disconnect(&socket, nullptr, &loop, nullptr);
    socket.abort();
    if (holderFolder >= 0)
        ::close(holderFolder);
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
    delete keep_;
    keep_ = nullptr;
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
    if (dirFd_ >= 0) {
        ::close(dirFd_);
        dirFd_ = -1;
    }
}

} // namespace platform
