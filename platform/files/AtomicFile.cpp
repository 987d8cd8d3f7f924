#include "AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <random>
#include <csignal>
#include <utility>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr time_t kFreshSeconds = 10;

// An open descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// umask() sets as it reads, which races with other threads creating files.
mode_t currentUmask()
{
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(f);
        if (found)
            return mode_t(value);
    }
    return 022;
}

// What a temporary's name starts with: "<name>.tmp~", the name cut (at a
// character's start) so that the six letters after it stay within the
// 255 bytes a name may have.
std::string tempPrefix(const std::string& name)
{
    constexpr size_t kRoom = NAME_MAX - kTempMark.size() - 6;
    size_t keep = std::min(name.size(), kRoom);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return name.substr(0, keep) + std::string(kTempMark);
}

// Temporaries are tempPrefix() and six letters or digits.
bool isTempOf(std::string_view candidate, std::string_view prefix)
{
    return candidate.size() == prefix.size() + 6 && candidate.substr(0, prefix.size()) == prefix &&
           std::all_of(candidate.begin() + ptrdiff_t(prefix.size()), candidate.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A live writer holds a lock on its temporary from before it has a name
// (or, without unnamed files, from right after creating it), so a named
// temporary that can be locked was left by a writer that died. A fresh empty
// one may still be between creation and lock: it is left for a later write.
// `listing` is the target's folder opened for reading.
void removeAbandonedTemps(int listing, const std::string& name)
{
    const std::string prefix = tempPrefix(name);
    const int own = ::dup(listing); // closedir closes it
    DIR* d = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!d) {
        if (own >= 0)
            ::close(own);
        return;
    }
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(d)) {
        if (!isTempOf(e->d_name, prefix))
            continue;
        const Fd fd(::openat(listing, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd)
            continue;
        struct stat st {}, named {};
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            (st.st_size > 0 || now - st.st_mtime >= kFreshSeconds) && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(listing, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
            named.st_dev == st.st_dev)
            ::unlinkat(listing, e->d_name, 0);
    }
    ::closedir(d);
}

std::string randomTempName(const std::string& name)
{
    static thread_local std::mt19937_64 rng{std::random_device{}() ^ uint64_t(::getpid()) << 32};
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string temp = tempPrefix(name);
    for (int i = 0; i < 6; ++i)
        temp += kChars[rng() % (sizeof kChars - 1)];
    return temp;
}

std::atomic<int> writeFault{0};
std::atomic<void (*)(const std::string&)> afterWriteCheck{nullptr};

int writeAll(int fd, std::span<const uint8_t> bytes)
{
    if (const int fault = writeFault.load())
        return fault;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += size_t(n);
    }
    return 0;
}

// What the kernel's fs.protected_symlinks and fs.protected_regular refuse: in
// a world-writable sticky folder, a link, or a regular file to be written
// over, that belongs to neither the writer nor the folder's owner. Another
// account could have put it there to turn a write onto a file of the
// writer's own. `entry` is what sits in `folder`, not followed.
int refusalOf(const struct stat& folder, const struct stat& entry)
{
    if (!S_ISLNK(entry.st_mode) && !S_ISREG(entry.st_mode))
        return 0;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (!shared || entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid)
        return 0;
    return S_ISLNK(entry.st_mode) ? kRefusedForeignLink : kRefusedForeignFile;
}

// What the writer finds at the name in the folder now, before the write and
// again right before the rename: a folder or a device, FIFO or socket is
// never replaced by a file; a link or file is checked by the rule above.
// 0 when the name is free or may be written over.
int writeRefusal(int folder, const std::string& name)
{
    struct stat folderSt {}, st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0; // missing: made
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return kRefusedNotRegular;
    return ::fstat(folder, &folderSt) == 0 ? refusalOf(folderSt, st) : errno;
}

// Mode (and, where allowed, owner) of the file being replaced, taken only
// from a regular file the writer may trust: another account may have put a
// file or a link at the name since the check, and the new file must not
// become theirs.
void takeOver(int fd, int folder, const std::string& name)
{
    struct stat st {}, folderSt {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        ::fstat(folder, &folderSt) == 0 && refusalOf(folderSt, st) == 0) {
        ::fchmod(fd, st.st_mode & 07777);
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            (void)::fchown(fd, st.st_uid, st.st_gid); // only root may; the mode is kept anyway
    } else {
        ::fchmod(fd, 0666 & ~currentUmask());
    }
}

// Gives the unnamed file `fd` a temporary name in the folder.
int nameUnnamed(int fd, int folder, const std::string& name, std::string& temp)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = randomTempName(name);
        if (::linkat(AT_FDCWD, self.c_str(), folder, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// A new named temporary in the folder, as mkstemp makes one.
int createTemp(int folder, const std::string& name, std::string& temp, int& fd)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = randomTempName(name);
        fd = ::openat(folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// The descriptors the program was given: noted once, before it opens any
// of its own, in plain storage that needs no initialiser (the note may be
// taken before any runs). A descriptor past the room is not noted: refused.
struct GivenDescriptor {
    int fd;
    dev_t dev;
    ino_t ino;
};
constexpr int kGivenRoom = 256;
GivenDescriptor givenDescriptors[kGivenRoom];
std::atomic<int> givenCount{0};
std::atomic<int> givenAtStart{0};
std::atomic<bool> givenRecorded{false};

void noteGiven(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    const int n = givenCount.load();
    if (n >= kGivenRoom)
        return;
    givenDescriptors[n] = {fd, st.st_dev, st.st_ino};
    givenCount.store(n + 1);
}

// What `fd` holds now is what the program was given at that number.
bool isGiven(int fd, const struct stat& held)
{
    const int n = givenCount.load();
    for (int i = 0; i < n; ++i)
        if (givenDescriptors[i].fd == fd && givenDescriptors[i].dev == held.st_dev &&
            givenDescriptors[i].ino == held.st_ino)
            return true;
    return false;
}

// Before main: the program's own initialisers (and those of a library
// linked into it) open nothing before this one runs.
[[gnu::constructor(101)]] void recordGivenAtStart() { RecordGivenDescriptors(); }

} // namespace

void RecordGivenDescriptors()
{
    if (givenRecorded.exchange(true))
        return;
    // System calls only: this may run before the C++ runtime is set up.
    const int listing = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        // No /proc: the low numbers, where a shell's redirections go.
        for (int fd = 0; fd < 1024; ++fd)
            if (::fcntl(fd, F_GETFD) >= 0)
                noteGiven(fd);
        givenAtStart.store(givenCount.load());
        return;
    }
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, listing, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
            unsigned short length = 0;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            const char* name = buffer + at + 19;
            if (length == 0)
                break;
            at += length;
            if (name[0] < '0' || name[0] > '9')
                continue;
            const int fd = std::atoi(name);
            if (fd != listing)
                noteGiven(fd);
        }
    }
    ::close(listing);
    givenAtStart.store(givenCount.load());
}

bool IsGivenDescriptor(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && isGiven(fd, st);
}

void AddGivenDescriptorForTesting(int fd) { noteGiven(fd); }

void ForgetAddedDescriptorsForTesting() { givenCount.store(givenAtStart.load()); }

std::string SystemErrorText(int err)
{
    if (err == kRefusedForeignLink)
        return "Permission denied: another account's link in a shared sticky folder";
    if (err == kRefusedForeignFile)
        return "Permission denied: another account's file in a shared sticky folder";
    if (err == kRefusedNotRegular)
        return "Not a regular file"; // short: the status line holds 64 characters
    if (err == kRefusedForeignDescriptor)
        return "Not a descriptor of this program";
    if (err == kRefusedUngivenDescriptor)
        return "Not a descriptor this program was given";
    char buffer[256] = {};
    // The GNU form may return a static text instead of filling the buffer.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return text ? text : "error " + std::to_string(err);
}

std::string SystemErrorText(int err, TextLanguage language)
{
    static const std::pair<int, const char*> kChinese[] = {
        {kRefusedForeignLink, "权限不足：这是其他账户在共享的粘滞文件夹中留下的链接"},
        {kRefusedForeignFile, "权限不足：这是其他账户在共享的粘滞文件夹中留下的文件"},
        {kRefusedNotRegular, "不是普通文件"},
        {kRefusedForeignDescriptor, "不是本程序的文件描述符"},
        {kRefusedUngivenDescriptor, "不是本程序启动时得到的文件描述符"},
        {EBADF, "无效的文件描述符"},
        {EACCES, "权限不足"},
        {EPERM, "不允许的操作"},
        {EROFS, "只读文件系统"},
        {ENOSPC, "设备上没有剩余空间"},
        {EDQUOT, "超出磁盘配额"},
        {ENOENT, "文件或文件夹不存在"},
        {ENOTDIR, "路径中的某一部分不是文件夹"},
        {EISDIR, "这是一个文件夹"},
        {EEXIST, "文件已存在"},
        {ENAMETOOLONG, "文件名过长"},
        {ELOOP, "符号链接层数过多"},
        {EIO, "输入/输出错误"},
        {EINVAL, "无效的参数"},
        {EBUSY, "设备或资源忙"},
        {ETXTBSY, "文件正被使用"},
        {EMFILE, "打开的文件过多"},
        {ENFILE, "系统中打开的文件过多"},
        {EFBIG, "文件过大"},
    };
    if (language == TextLanguage::Chinese)
        for (const auto& [code, text] : kChinese)
            if (code == err)
                return text;
    return SystemErrorText(err);
}

int PathProblem(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return EINVAL;
    if (path.size() >= PATH_MAX)
        return ENAMETOOLONG;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end - start > NAME_MAX)
            return ENAMETOOLONG;
        start = end + 1;
    }
    return 0;
}

void SetWriteFaultForTesting(int err) { writeFault = err; }

void SetAfterWriteCheckForTesting(void (*hook)(const std::string& target)) { afterWriteCheck = hook; }

namespace {

// The names of a path, in order, put before those still to walk; a path
// that ends in '/' names a folder, so "." is walked last.
void pushNames(std::deque<std::string>& names, std::string_view path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (!path.empty() && path.back() == '/')
        parts.emplace_back(".");
    names.insert(names.begin(), parts.begin(), parts.end());
}

std::string joined(bool absolute, const std::vector<std::string>& names)
{
    std::string path = absolute ? "/" : "";
    for (const std::string& name : names)
        path += (path.empty() || path == "/" ? "" : "/") + name;
    return path.empty() ? "." : path;
}

constexpr int kMaxLinks = 40; // the kernel's own limit per lookup

// Where a path leads, walked once.
struct Walked {
    Fd folder;          // the folder the last name sits in (O_PATH)
    std::string name;   // the last name; "." when the path names a folder
    bool exists = false;
    struct stat entry {}; // what is at the name, not followed, when it exists
    std::string text;   // the path so found
    // When the last name is a link of /proc (/dev/stdout, /proc/self/fd/N):
    // what the kernel finds behind it (O_PATH; `entry` is its stat), and the
    // process's own descriptor it is, else -1.
    Fd object;
    int descriptor = -1;
    bool throughProc = false; // a link of /proc was followed on the way
};

bool onProc(int folder)
{
    struct statfs fs {};
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_ino == b.st_ino && a.st_dev == b.st_dev; }

// N when `name` in `folder` is /proc/self/fd/N (or the thread's) and this
// process's descriptor N still holds `object`; else -1.
int ownDescriptor(int folder, const std::string& name, const struct stat& object)
{
    if (name.empty() || name.size() > 9 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    struct stat at {}, own {}, held {};
    if (::fstat(folder, &at) != 0)
        return -1;
    const bool ours = (::stat("/proc/self/fd", &own) == 0 && sameFile(own, at)) ||
                      (::stat("/proc/thread-self/fd", &own) == 0 && sameFile(own, at));
    const int fd = std::atoi(name.c_str());
    return ours && ::fstat(fd, &held) == 0 && sameFile(held, object) ? fd : -1;
}

// Walks `path` one name at a time on descriptors, as the kernel does, and
// follows a link only where refusalOf allows it; every later step (open,
// link, rename) then goes through the folder held, so a folder or link
// swapped in by name after the check changes nothing. Links are followed
// to the end, also the last name's. 0, a refusal or the errno of the walk
// (ENOENT for a missing folder on the way, ENOTDIR, EACCES, ELOOP,
// ENAMETOOLONG for a path of PATH_MAX bytes or more).
int walkPath(const std::string& path, Walked& out)
{
    // What the kernel would not open is not opened piecewise either.
    if (path.size() >= PATH_MAX)
        return ENAMETOOLONG;
    bool absolute = !path.empty() && path.front() == '/';
    out.folder.reset(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.folder)
        return errno;
    // `done` holds only names that are no links, so ".." can simply drop the
    // last of them.
    std::vector<std::string> done;
    std::deque<std::string> todo;
    pushNames(todo, path);
    if (todo.empty())
        todo.emplace_back(".");
    int links = 0;
    while (!todo.empty()) {
        std::string name = std::move(todo.front());
        todo.pop_front();
        const bool last = todo.empty();
        if (name == "." || name == "..") {
            if (name == "..") {
                Fd up(::openat(out.folder.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!up)
                    return errno;
                out.folder = std::move(up);
                if (!done.empty() && done.back() != "..")
                    done.pop_back();
                else if (!absolute)
                    done.push_back(name);
            }
            if (!last)
                continue;
            out.name.assign(1, '.'); // GCC 12 takes = "." for an overlapping copy
            out.exists = ::fstat(out.folder.get(), &out.entry) == 0;
            out.text = joined(absolute, done);
            return out.exists ? 0 : errno;
        }
        Fd at(::openat(out.folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        done.push_back(name);
        if (!at) {
            if (errno != ENOENT || !last)
                return errno;
            out.name = std::move(name);
            out.exists = false;
            out.text = joined(absolute, done);
            return 0;
        }
        struct stat st {};
        if (::fstat(at.get(), &st) != 0)
            return errno;
        if (S_ISLNK(st.st_mode) && onProc(out.folder.get())) {
            // The kernel's own links (a process's descriptors, its folders):
            // their text ("pipe:[...]", "/x (deleted)", a path in another
            // mount namespace) is no path to follow, so the kernel follows
            // them, as it does for an open.
            out.throughProc = true;
            if (++links > kMaxLinks)
                return ELOOP;
            Fd object(::openat(out.folder.get(), name.c_str(), O_PATH | O_CLOEXEC));
            struct stat behind {};
            if (!object || ::fstat(object.get(), &behind) != 0)
                return errno;
            if (last) {
                out.descriptor = ownDescriptor(out.folder.get(), name, behind);
                out.name = std::move(name);
                out.exists = true;
                out.entry = behind;
                out.object = std::move(object);
                out.text = joined(absolute, done);
                return 0;
            }
            if (!S_ISDIR(behind.st_mode))
                return ENOTDIR;
            out.folder = std::move(object);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            struct stat folder {};
            if (::fstat(out.folder.get(), &folder) != 0)
                return errno;
            if (const int foreign = refusalOf(folder, st))
                return foreign;
            if (++links > kMaxLinks)
                return ELOOP;
            char link[PATH_MAX];
            const ssize_t n = ::readlinkat(at.get(), "", link, sizeof link - 1);
            if (n < 0)
                return errno;
            if (n == 0)
                return ENOENT;
            done.pop_back();
            if (link[0] == '/') {
                absolute = true;
                done.clear();
                out.folder.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (!out.folder)
                    return errno;
            }
            pushNames(todo, std::string_view(link, size_t(n)));
            continue;
        }
        if (last) {
            out.name = std::move(name);
            out.exists = true;
            out.entry = st;
            out.text = joined(absolute, done);
            return 0;
        }
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
        out.folder = std::move(at);
    }
    return ENOENT; // not reached: the last name returns
}

} // namespace

bool LeadsThroughProcLinks(const std::string& path)
{
    Walked w;
    (void)walkPath(path, w);
    return w.throughProc;
}

// The path walked for a write and the writer's refusal of what stands at
// its end: the walk's errno, else the refusal (EISDIR for a folder), else 0.
// A link of /proc at the end is written through when it is a descriptor
// the program was given, open for writing (EBADF when it is not), and
// refused otherwise. A missing name of /proc (a closed descriptor) is EBADF:
// nothing is ever made there.
static int walkForWrite(const std::string& path, Walked& w)
{
    if (const int err = walkPath(path, w))
        return err;
    if (w.object) {
        if (w.descriptor < 0)
            return kRefusedForeignDescriptor;
        // Its own lock file, sockets, display connection or event
        // descriptors, also at a number a closed given one had, would take
        // the bytes as if they were saved (or block): never written.
        if (!isGiven(w.descriptor, w.entry))
            return kRefusedUngivenDescriptor;
        const int flags = ::fcntl(w.descriptor, F_GETFL);
        return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? 0 : EBADF;
    }
    if (!w.exists && onProc(w.folder.get()))
        return EBADF;
    return writeRefusal(w.folder.get(), w.name);
}

namespace {

// The bytes written through an open descriptor, as `cat file` writes to its
// standard output: a file opened to append (`>>`) gets them after its old
// lines, any other file at the descriptor's offset (a shell's `>` truncated
// it already), a pipe, socket or terminal simply gets them. Nothing behind
// the descriptor is replaced, so the write is not atomic. A pipe whose
// reader is gone is EPIPE, not the end of the program.
int writeThrough(int fd, std::span<const uint8_t> bytes)
{
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    int err = writeAll(fd, bytes);
    if (err == EPIPE && !alreadyPending) {
        const timespec now {};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    struct stat st {};
    if (!err && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd) != 0)
        err = errno;
    return err;
}

} // namespace

int WriteFileAtomic(const std::string& path, std::span<const uint8_t> bytes)
{
    if (path.empty())
        return ENOENT;
    Walked w;
    if (const int err = walkForWrite(path, w))
        return err;
    if (w.descriptor >= 0)
        return writeThrough(w.descriptor, bytes);
    if (const auto hook = afterWriteCheck.load())
        hook(w.text);
    const int folder = w.folder.get();
    // Opened for reading to list and flush it; a folder that may only be
    // searched is written all the same.
    const Fd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listing)
        removeAbandonedTemps(listing.get(), w.name);

    std::string temp;
    int err = 0;
    // An unnamed file vanishes with a killed writer; it gets a name only
    // when it is complete, just before the rename.
    int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        takeOver(fd, folder, w.name);
        err = writeAll(fd, bytes);
        if (!err && ::fsync(fd) != 0)
            err = errno;
        if (!err && nameUnnamed(fd, folder, w.name, temp) != 0) {
            // No /proc or no link support: write it again under a name.
            ::close(fd);
            fd = -1;
            temp.clear();
        }
    }
    if (fd < 0 && !err) {
        if (const int made = createTemp(folder, w.name, temp, fd))
            return made;
        ::flock(fd, LOCK_EX); // see removeAbandonedTemps
        takeOver(fd, folder, w.name);
        err = writeAll(fd, bytes);
        if (!err && ::fsync(fd) != 0)
            err = errno;
    }
    if (!err)
        err = writeRefusal(folder, w.name);
    if (!err && ::renameat(folder, temp.c_str(), folder, w.name.c_str()) != 0)
        err = errno;
    if (err && !temp.empty())
        ::unlinkat(folder, temp.c_str(), 0);
    // Closed only now: the lock marks the named temporary as in use.
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && listing)
        ::fsync(listing.get());
    return err;
}

namespace {

ReadStatus readCapped(const std::string& path, size_t maxBytes, std::string& out, bool pipes)
{
    out.clear();
    // The same walk as a write's: a link another account left in a shared
    // folder is not followed to a file only the reader may read.
    Walked w;
    if (const int err = path.empty() ? ENOENT : walkPath(path, w)) {
        if (err == kRefusedForeignLink)
            return ReadStatus::Refused;
        errno = err;
        return ReadStatus::OpenFailed;
    }
    if (!w.exists) {
        errno = ENOENT;
        return ReadStatus::OpenFailed;
    }
    // Non-blocking open: a FIFO without a writer would otherwise hang here.
    // Behind a link of /proc (/dev/stdin) the file is opened again, as the
    // kernel opens it.
    int fd = w.object ? ::open(("/proc/self/fd/" + std::to_string(w.object.get())).c_str(),
                               O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                      : ::openat(w.folder.get(), w.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // A pipe another account made (a root shell's `cat f |`) cannot be
    // opened again by its mode, yet it is the program's own descriptor:
    // read from that one, as it was given (blocking or not).
    const bool given = fd < 0 && pipes && w.descriptor >= 0 && S_ISFIFO(w.entry.st_mode);
    if (given)
        fd = ::fcntl(w.descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return ReadStatus::OpenFailed;
    struct stat st {};
    ReadStatus status = ReadStatus::Ok;
    if (::fstat(fd, &st) != 0)
        status = ReadStatus::ReadFailed;
    else if (!S_ISREG(st.st_mode) && !(pipes && S_ISFIFO(st.st_mode)))
        status = ReadStatus::NotRegular;
    else if (st.st_ino != w.entry.st_ino || st.st_dev != w.entry.st_dev)
        status = ReadStatus::ReadFailed; // replaced since the walk
    else if (S_ISFIFO(st.st_mode)) {
        // A pipe is read as it comes, up to the cap; one without a writer is
        // at its end at once.
        const int flags = ::fcntl(fd, F_GETFL);
        if (!given && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
            status = ReadStatus::ReadFailed;
    } else if (uint64_t(st.st_size) > maxBytes)
        status = ReadStatus::TooLarge;
    else
        out.reserve(size_t(st.st_size));
    char buffer[65536];
    while (status == ReadStatus::Ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            status = ReadStatus::ReadFailed;
        if (n <= 0)
            break;
        if (out.size() + size_t(n) > maxBytes)
            status = ReadStatus::TooLarge;
        else
            out.append(buffer, size_t(n));
    }
    ::close(fd);
    if (status != ReadStatus::Ok)
        out.clear();
    return status;
}

} // namespace

ReadStatus ReadFileCapped(const std::string& path, size_t maxBytes, std::string& out)
{
    return readCapped(path, maxBytes, out, false);
}

ReadStatus ReadFileOrPipeCapped(const std::string& path, size_t maxBytes, std::string& out)
{
    return readCapped(path, maxBytes, out, true);
}

int WriteProblem(const std::string& path)
{
    if (path.empty())
        return ENOENT;
    Walked w;
    if (const int err = walkForWrite(path, w))
        return err == EISDIR ? EINVAL : err;
    if (w.descriptor >= 0)
        return 0;
    return ::faccessat(w.folder.get(), ".", W_OK | X_OK, 0) == 0 ? 0 : errno;
}

bool CanWriteFile(const std::string& path) { return WriteProblem(path) == 0; }

bool IsReadableRegularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

std::string ReadStatusText(ReadStatus status, size_t maxBytes)
{
    switch (status) {
    case ReadStatus::Ok: return {};
    case ReadStatus::OpenFailed: return "cannot be opened";
    case ReadStatus::NotRegular: return "is not a regular file";
    case ReadStatus::Refused: return "is reached through another account's link in a shared sticky folder";
    case ReadStatus::ReadFailed: return "cannot be read";
    case ReadStatus::TooLarge: break;
    }
    const size_t kib = maxBytes / 1024;
    return kib >= 1024 && kib % 1024 == 0 ? "is larger than " + std::to_string(kib / 1024) + " MiB"
           : kib > 0                       ? "is larger than " + std::to_string(kib) + " KiB"
                                           : "is larger than " + std::to_string(maxBytes) + " bytes";
}

FileStamp StampOf(const std::string& path)
{
    FileStamp s;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.size = uint64_t(st.st_size);
    s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.inode = uint64_t(st.st_ino);
    return s;
}

} // namespace platform
