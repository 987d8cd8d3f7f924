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
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr time_t kFreshSeconds = 10;

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// Temporaries are "<name>.tmp~" and six letters or digits.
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
void removeAbandonedTemps(const std::string& target)
{
    const std::string dir = folderOf(target);
    const std::string prefix = nameOf(target) + std::string(kTempMark);
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(d)) {
        if (!isTempOf(e->d_name, prefix))
            continue;
        const std::string full = dir + "/" + e->d_name;
        const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {}, named {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_size > 0 || now - st.st_mtime >= kFreshSeconds) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(full.c_str(), &named) == 0 && named.st_ino == st.st_ino &&
            named.st_dev == st.st_dev)
            ::unlink(full.c_str());
        ::close(fd);
    }
    ::closedir(d);
}

void syncFolder(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

std::string randomTempName(const std::string& target)
{
    static thread_local std::mt19937_64 rng{std::random_device{}() ^ uint64_t(::getpid()) << 32};
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = target + std::string(kTempMark);
    for (int i = 0; i < 6; ++i)
        name += kChars[rng() % (sizeof kChars - 1)];
    return name;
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
// writer's own. `entry` is the lstat of `path`.
int refusalOf(const std::string& path, const struct stat& entry)
{
    if (!S_ISLNK(entry.st_mode) && !S_ISREG(entry.st_mode))
        return 0;
    struct stat folder {};
    if (::stat(folderOf(path).c_str(), &folder) != 0)
        return 0; // the write then fails on the folder itself
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (!shared || entry.st_uid == ::geteuid() || entry.st_uid == folder.st_uid)
        return 0;
    return S_ISLNK(entry.st_mode) ? kRefusedForeignLink : kRefusedForeignFile;
}

// Mode (and, where allowed, owner) of the file being replaced, taken only
// from a regular file the writer may trust: another account may have put a
// file or a link at the name since the check, and the new file must not
// become theirs.
void takeOver(int fd, const std::string& target)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && refusalOf(target, st) == 0) {
        ::fchmod(fd, st.st_mode & 07777);
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            (void)::fchown(fd, st.st_uid, st.st_gid); // only root may; the mode is kept anyway
    } else {
        ::fchmod(fd, 0666 & ~currentUmask());
    }
}

// Gives the unnamed file `fd` a temporary name beside the target.
int nameUnnamed(int fd, const std::string& target, std::string& temp)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = randomTempName(target);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

} // namespace

std::string SystemErrorText(int err)
{
    if (err == kRefusedForeignLink)
        return "Permission denied: another account's link in a shared sticky folder";
    if (err == kRefusedForeignFile)
        return "Permission denied: another account's file in a shared sticky folder";
    if (err == kRefusedNotRegular)
        return "not a regular file";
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

// The names of a path, in order.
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
    names.insert(names.begin(), parts.begin(), parts.end());
}

std::string joined(bool absolute, const std::vector<std::string>& names)
{
    std::string path = absolute ? "/" : "";
    for (const std::string& name : names)
        path += (path.empty() || path == "/" ? "" : "/") + name;
    return path.empty() ? "." : path;
}

// The check again right before the rename: what is at the name now.
int refusalAt(const std::string& target)
{
    struct stat st {};
    return ::lstat(target.c_str(), &st) == 0 ? refusalOf(target, st) : 0;
}

constexpr int kMaxLinks = 40; // the kernel's own limit per lookup

} // namespace

int ResolveWriteTarget(const std::string& path, std::string& target)
{
    // The path is walked name by name as the kernel walks it, so every link
    // is checked where it sits: in the middle of the path, at its end, or in
    // another link's target. `done` holds only names that are no links, so
    // ".." can simply drop the last of them.
    target = path;
    if (path.empty())
        return 0;
    bool absolute = path.front() == '/';
    std::vector<std::string> done;
    std::deque<std::string> todo;
    pushNames(todo, path);
    int links = 0, refused = 0;
    while (!todo.empty()) {
        std::string name = std::move(todo.front());
        todo.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            if (!done.empty() && done.back() != "..")
                done.pop_back();
            else if (!absolute)
                done.push_back(name);
            continue;
        }
        done.push_back(std::move(name));
        target = joined(absolute, done);
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0)
            break; // missing: made if it is the last name, else the write fails there
        if (!S_ISLNK(st.st_mode)) {
            if (todo.empty())
                refused = refusalOf(target, st);
            continue;
        }
        if (const int foreign = refusalOf(target, st))
            return foreign;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link - 1);
        if (n <= 0)
            break;
        if (++links > kMaxLinks)
            return ELOOP;
        done.pop_back();
        if (link[0] == '/') {
            absolute = true;
            done.clear();
        }
        pushNames(todo, std::string_view(link, size_t(n)));
    }
    target = joined(absolute, done);
    for (const std::string& rest : todo)
        target += "/" + rest;
    if (path.back() == '/' && target.back() != '/')
        target += '/'; // a folder's name: the write fails as it would have
    return refused;
}

int WriteFileAtomic(const std::string& path, std::span<const uint8_t> bytes)
{
    std::string target;
    if (const int refused = ResolveWriteTarget(path, target))
        return refused;
    if (const auto hook = afterWriteCheck.load())
        hook(target);
    const std::string dir = folderOf(target);
    removeAbandonedTemps(target);

    std::string temp;
    int err = 0;
    // An unnamed file vanishes with a killed writer; it gets a name only
    // when it is complete, just before the rename.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        takeOver(fd, target);
        err = writeAll(fd, bytes);
        if (!err && ::fsync(fd) != 0)
            err = errno;
        if (!err && nameUnnamed(fd, target, temp) != 0) {
            // No /proc or no link support: write it again under a name.
            ::close(fd);
            fd = -1;
            temp.clear();
        }
    }
    if (fd < 0 && !err) {
        temp = target + std::string(kTempMark) + "XXXXXX";
        fd = ::mkstemp(temp.data());
        if (fd < 0)
            return errno;
        ::flock(fd, LOCK_EX); // see removeAbandonedTemps
        takeOver(fd, target);
        err = writeAll(fd, bytes);
        if (!err && ::fsync(fd) != 0)
            err = errno;
    }
    if (!err)
        err = refusalAt(target);
    if (!err && ::rename(temp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err && !temp.empty())
        ::unlink(temp.c_str());
    // Closed only now: the lock marks the named temporary as in use.
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err)
        syncFolder(dir);
    return err;
}

ReadStatus ReadFileCapped(const std::string& path, size_t maxBytes, std::string& out)
{
    out.clear();
    // Non-blocking open: a FIFO without a writer would otherwise hang here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ReadStatus::OpenFailed;
    struct stat st {};
    ReadStatus status = ReadStatus::Ok;
    if (::fstat(fd, &st) != 0)
        status = ReadStatus::ReadFailed;
    else if (!S_ISREG(st.st_mode))
        status = ReadStatus::NotRegular;
    else if (uint64_t(st.st_size) > maxBytes)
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

int WriteProblem(const std::string& path)
{
    std::string target;
    if (const int refused = ResolveWriteTarget(path, target))
        return refused;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return EINVAL;
    return ::access(folderOf(target).c_str(), W_OK | X_OK) == 0 ? 0 : errno;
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
