// The one file writer: a killed writer leaves the old or the new content and
// no temporaries; mode and symbolic links survive; the capped reader refuses
// what is not a regular file of a fitting size.
#include <gtest/gtest.h>

#include "platform/files/AtomicFile.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <grp.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <random>
#include <vector>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

class Folder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/atomicfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string at(const char* name) const { return dir + "/" + name; }
    std::string content(const std::string& path) const
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    int temps() const { return tempsIn(dir); }
    static int tempsIn(const std::string& folder)
    {
        int n = 0;
        DIR* d = ::opendir(folder.c_str());
        while (const dirent* e = ::readdir(d))
            n += std::string_view(e->d_name).find(kTempMark) != std::string_view::npos;
        ::closedir(d);
        return n;
    }
    mode_t modeOf(const std::string& path) const
    {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    std::string dir;
};

} // namespace

TEST_F(Folder, KilledWriterLeavesOldOrNewAndNoTemporaries)
{
    const std::string path = at("picture.png");
    const std::string small(100, 'a');
    const std::string large(300000, 'b'); // several writes' worth of bytes
    ASSERT_EQ(WriteFileAtomic(path, small), 0);
    std::mt19937 rng(7);
    for (int round = 0; round < 30; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                WriteFileAtomic(path, i % 2 ? small : large);
        }
        ::usleep(useconds_t(rng() % 3000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string now = content(path);
        ASSERT_TRUE(now == small || now == large) << "round " << round << ": " << now.size() << " bytes";
        ASSERT_LE(temps(), 1) << "round " << round;
    }
    // The next write clears what the killed ones left.
    ASSERT_EQ(WriteFileAtomic(path, small), 0);
    EXPECT_EQ(temps(), 0);
    EXPECT_EQ(content(path), small);
}

TEST_F(Folder, KeepsModeAndWritesThroughLinks)
{
    const std::string path = at("settings.ini");
    ASSERT_EQ(WriteFileAtomic(path, std::string_view("one")), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(WriteFileAtomic(path, std::string_view("two")), 0);
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(content(path), "two");

    // A new file: what open() would give it.
    const mode_t old = ::umask(027);
    ASSERT_EQ(WriteFileAtomic(at("new.log"), std::string_view("x")), 0);
    ::umask(old);
    EXPECT_EQ(modeOf(at("new.log")), 0640u);

    // Relative and chained links stay links; the last target is replaced.
    ASSERT_EQ(::mkdir(at("real").c_str(), 0755), 0);
    ASSERT_EQ(WriteFileAtomic(at("real/file"), std::string_view("old")), 0);
    ASSERT_EQ(::symlink("real/file", at("hop").c_str()), 0);
    ASSERT_EQ(::symlink(at("hop").c_str(), at("link").c_str()), 0);
    ASSERT_EQ(WriteFileAtomic(at("link"), std::string_view("new")), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(at("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat(at("hop").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(content(at("real/file")), "new");
    // A dangling link gets its target created.
    ASSERT_EQ(::symlink("real/later", at("dangling").c_str()), 0);
    ASSERT_EQ(WriteFileAtomic(at("dangling"), std::string_view("made")), 0);
    EXPECT_EQ(content(at("real/later")), "made");
    // A path without a link is written where it says.
    ASSERT_EQ(WriteFileAtomic(at("plain"), std::string_view("plain")), 0);
    EXPECT_EQ(content(at("plain")), "plain");
}

TEST_F(Folder, FailuresAreReportedAndAbandonedTemporariesGo)
{
    EXPECT_NE(WriteFileAtomic(at("no/such/folder/x"), std::string_view("x")), 0);
    EXPECT_NE(WriteFileAtomic(dir, std::string_view("x")), 0); // a folder is not replaced
    EXPECT_EQ(temps(), 0);

    // A path the system would not open is not walked piecewise either.
    std::string deep = dir;
    int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY);
    for (int i = 0; deep.size() < PATH_MAX; ++i) {
        const std::string name(250, char('a' + i));
        deep += "/" + name;
        ASSERT_EQ(::mkdirat(folder, name.c_str(), 0700), 0);
        const int inner = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY);
        ::close(folder);
        folder = inner;
    }
    const int file = ::openat(folder, "x", O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(folder);
    std::string unread;
    EXPECT_EQ(ReadFileCapped(deep + "/x", 100, unread), ReadStatus::OpenFailed);
    EXPECT_EQ(WriteFileAtomic(deep + "/x", std::string_view("x")), ENAMETOOLONG);
    EXPECT_EQ(WriteProblem(deep + "/x"), ENAMETOOLONG);

    const std::string path = at("data.tdx");
    const std::string dead = path + std::string(kTempMark) + "Ab12Cd";
    const std::string live = path + std::string(kTempMark) + "Zz98Yy";
    std::ofstream(dead) << "cut";
    std::ofstream(live) << "being written";
    const int held = ::open(live.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_EQ(WriteFileAtomic(path, std::string_view("whole")), 0);
    EXPECT_NE(::access(dead.c_str(), F_OK), 0);
    EXPECT_EQ(::access(live.c_str(), F_OK), 0); // its writer is alive
    ::close(held);
}

TEST_F(Folder, CappedReadRefusesWhatIsNoFittingRegularFile)
{
    const std::string fifo = at("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string out;
    EXPECT_EQ(ReadFileCapped(fifo, 100, out), ReadStatus::NotRegular); // does not block
    EXPECT_EQ(ReadFileCapped("/dev/zero", 100, out), ReadStatus::NotRegular);
    EXPECT_EQ(ReadFileCapped(dir, 100, out), ReadStatus::NotRegular);
    EXPECT_EQ(ReadFileCapped(at("absent"), 100, out), ReadStatus::OpenFailed);
    EXPECT_FALSE(CanWriteFile(fifo));
    EXPECT_FALSE(CanWriteFile(at("no/such/x")));
    EXPECT_TRUE(CanWriteFile(at("new.tdx")));
    EXPECT_NE(::access(at("new.tdx").c_str(), F_OK), 0); // nothing made by asking
    ASSERT_EQ(WriteFileAtomic(at("f"), std::string(101, 'x')), 0);
    EXPECT_EQ(ReadFileCapped(at("f"), 100, out), ReadStatus::TooLarge);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ReadFileCapped(at("f"), 101, out), ReadStatus::Ok);
    EXPECT_EQ(out.size(), 101u);
    EXPECT_EQ(ReadStatusText(ReadStatus::TooLarge, 16u << 20), "is larger than 16 MiB");
    EXPECT_EQ(ReadStatusText(ReadStatus::TooLarge, 64u << 10), "is larger than 64 KiB");

    const FileStamp before = StampOf(at("f"));
    EXPECT_TRUE(before.exists);
    ASSERT_EQ(WriteFileAtomic(at("f"), std::string_view("y")), 0);
    EXPECT_NE(StampOf(at("f")), before);
    EXPECT_FALSE(StampOf(at("absent")).exists);
}

// A pipe (through /dev/fd/N, as /dev/stdin is) and a FIFO are read to their
// end when asked for, within the cap; a FIFO nobody writes to is empty at
// once. Folders and devices stay refused.
TEST_F(Folder, APipeIsReadWhenAskedFor)
{
    const struct {
        const char* name;
        std::string written;
        ReadStatus status;
    } cases[] = {
        {"within the cap", std::string(100, 'p'), ReadStatus::Ok},
        {"beyond the cap", std::string(101, 'p'), ReadStatus::TooLarge},
        {"nothing", std::string(), ReadStatus::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], c.written.data(), c.written.size()), ssize_t(c.written.size()));
        ::close(fds[1]);
        std::string out = "old";
        EXPECT_EQ(ReadFileOrPipeCapped("/dev/fd/" + std::to_string(fds[0]), 100, out), c.status);
        EXPECT_EQ(out, c.status == ReadStatus::Ok ? c.written : std::string());
        ::close(fds[0]);
    }
    const std::string fifo = at("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string out = "old";
    EXPECT_EQ(ReadFileOrPipeCapped(fifo, 100, out), ReadStatus::Ok); // does not block
    EXPECT_EQ(out, "");
    EXPECT_EQ(ReadFileOrPipeCapped("/dev/zero", 100, out), ReadStatus::NotRegular);
    EXPECT_EQ(ReadFileOrPipeCapped(dir, 100, out), ReadStatus::NotRegular);
}

// A pipe another account made (root's `cat f.cal | runuser -u user
// Korvane -import /dev/stdin`) cannot be opened again through /proc by its
// mode 0600; the reader's own descriptor is read instead (before: "could
// not be opened").
TEST_F(Folder, APipeAnotherAccountMadeIsReadThroughTheDescriptor)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another account needs root";
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        ::close(fds[1]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(100);
        std::string out;
        const ReadStatus status = ReadFileOrPipeCapped("/dev/fd/" + std::to_string(fds[0]), 100, out);
        ::_exit(status == ReadStatus::Ok && out == "calibration" ? 0 : 1 + int(status));
    }
    ::close(fds[0]);
    ASSERT_EQ(::write(fds[1], "calibration", 11), 11);
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 + the read's status, or 100: the account not taken";
}

// In a world-writable sticky folder (as /tmp) another account may leave a
// link or a file under a name the writer is going to use: the writer follows
// or replaces it only where the kernel's fs.protected_symlinks and
// fs.protected_regular would, checking every link of a chain. A read of a
// name the user gives follows the same link rule; another account's file
// itself may be read.
TEST_F(Folder, NoWriteOrReadFollowsAnotherAccountsLinkInASharedFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of other accounts needs root";
    constexpr uid_t kOther = 4242, kFolderOwner = 4343, kSelf = 0;
    const std::string shared = at("shared"), open = at("open");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);

    struct Hop {
        const std::string* folder;
        uid_t owner;
    };
    // Links anywhere in the path: `to` starting with '/' is taken inside the
    // test folder, any other is written into the link as it stands.
    struct Link {
        const char* at;
        const char* to;
        uid_t owner;
    };
    struct Case {
        const char* what;
        std::vector<Hop> links;     // from the name written to, towards the file
        std::optional<uid_t> inShared; // the file: one there of this owner, else a root-only file elsewhere
        bool refused;
        std::vector<Link> paths = {}; // with `written`: these links, then the name, both inside the test folder
        const char* written = nullptr;
        const char* file = nullptr;   // in the root-only folder "secret"; a name not made beforehand if missing
        bool exists = true;
    };
    const Case cases[] = {
        {"another account's link in a sticky folder", {{&shared, kOther}}, {}, true},
        {"the writer's own link there", {{&shared, kSelf}}, {}, false},
        {"a link of the folder's owner", {{&shared, kFolderOwner}}, {}, false},
        {"another account's link in a folder without the sticky bit", {{&open, kOther}}, {}, false},
        {"another account's file in a sticky folder", {}, kOther, true},
        {"the writer's own file there", {}, kSelf, false},
        {"a file of the folder's owner", {}, kFolderOwner, false},
        {"own link, then another account's link", {{&shared, kSelf}, {&shared, kOther}}, {}, true},
        {"own link to another account's file", {{&shared, kSelf}}, kOther, true},
        {"another account's link in an open folder, then own link", {{&open, kOther}, {&shared, kSelf}}, {}, false},
        {"another account's link to a folder, in the middle of the path", {}, {}, true,
         {{"shared/d1", "/secret", kOther}}, "shared/d1/a.cal", "a.cal"},
        {"own link to a folder, in the middle of the path", {}, {}, false,
         {{"shared/d2", "/secret", kSelf}}, "shared/d2/b.cal", "b.cal"},
        {"another account's relative link to a folder", {}, {}, true,
         {{"shared/d3", "../secret", kOther}}, "shared/d3/c.cal", "c.cal"},
        {"own relative link to a folder", {}, {}, false,
         {{"shared/d4", "../secret", kSelf}}, "shared/d4/d.cal", "d.cal"},
        {"own relative link through another account's folder link", {}, {}, true,
         {{"shared/d5", "../secret", kOther}, {"open/r5", "../shared/d5/e.cal", kSelf}}, "open/r5", "e.cal"},
        {"own link whose target passes another account's folder link", {}, {}, true,
         {{"shared/d6", "/secret", kOther}, {"shared/own6", "/shared/d6/f.cal", kSelf}}, "shared/own6", "f.cal"},
        {"a/../link form", {}, {}, true,
         {{"shared/d7", "/secret", kOther}}, "open/../shared/d7/g.cal", "g.cal"},
        {"./ forms", {}, {}, true,
         {{"shared/d8", "/secret", kOther}}, "./shared/./d8/./h.cal", "h.cal"},
        {".. after an own link goes up from the link's target", {}, {}, false,
         {{"shared/d9", "/open", kSelf}}, "shared/d9/../secret/i.cal", "i.cal"},
        {"own link to a folder, a new file there", {}, {}, false,
         {{"shared/d10", "/secret", kSelf}}, "shared/d10/j.cal", "j.cal", false},
    };
    const std::string secret = at("secret");
    ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(n++);
        const std::string file = c.file                ? secret + "/" + c.file
                                 : c.inShared          ? shared + "/" + tag + ".cal"
                                                       : at((tag + ".root-only").c_str());
        if (c.exists) {
            std::ofstream(file) << "old";
            ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
            ASSERT_EQ(::chown(file.c_str(), c.inShared.value_or(kSelf), c.inShared.value_or(kSelf)), 0);
        }
        for (const Link& l : c.paths) {
            const std::string to = l.to[0] == '/' ? dir + l.to : l.to;
            ASSERT_EQ(::symlink(to.c_str(), at(l.at).c_str()), 0);
            ASSERT_EQ(::lchown(at(l.at).c_str(), l.owner, l.owner), 0);
        }
        std::string name = c.written ? at(c.written) : file;
        for (size_t i = c.links.size(); i-- > 0;) {
            const std::string link = *c.links[i].folder + "/" + tag + "-" + std::to_string(i) + ".cal";
            ASSERT_EQ(::symlink(name.c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), c.links[i].owner, c.links[i].owner), 0);
            name = link;
        }

        const bool foreignFile = c.inShared == kOther;
        std::string read;
        EXPECT_EQ(ReadFileCapped(name, 100, read), c.refused && !foreignFile ? ReadStatus::Refused
                                                   : c.exists                 ? ReadStatus::Ok
                                                                              : ReadStatus::OpenFailed);
        EXPECT_EQ(read, c.exists && !(c.refused && !foreignFile) ? "old" : "");

        EXPECT_EQ(CanWriteFile(name), !c.refused);
        const int err = WriteFileAtomic(name, std::string_view("new"));
        EXPECT_EQ(err != 0, c.refused) << SystemErrorText(err);
        EXPECT_EQ(content(file), c.refused ? (c.exists ? "old" : "") : "new");
        if (c.refused) {
            EXPECT_NE(SystemErrorText(err).find("another account"), std::string::npos) << SystemErrorText(err);
        }
        struct stat st {};
        EXPECT_TRUE(c.links.empty() || (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)));
        for (const Link& l : c.paths)
            EXPECT_TRUE(::lstat(at(l.at).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << l.at;
    }

    // Links that lead round in a circle end the path as the kernel ends it.
    ASSERT_EQ(::symlink("l2", at("open/l1").c_str()), 0);
    ASSERT_EQ(::symlink("l1", at("open/l2").c_str()), 0);
    EXPECT_EQ(WriteProblem(at("open/l1/x.cal")), ELOOP);
    EXPECT_EQ(WriteFileAtomic(at("open/l1/x.cal"), std::string_view("new")), ELOOP);
    EXPECT_NE(ReadStatusText(ReadStatus::Refused, 100).find("another account"), std::string::npos);
}

namespace {
struct Planted {
    const char* what;
    bool link;     // a link to a file of kPlanter's elsewhere, else that file itself at the name
    uid_t owner;   // of what is planted at the name
    int expected;  // the write's result
};
constexpr uid_t kPlanter = 4242, kSharedOwner = 4343;
const Planted* planting = nullptr;
std::string plantedFile;
} // namespace

// Another account may put its own file or link at the name between the check
// and the rename; the written file must never become theirs.
TEST_F(Folder, AnAccountThatRacesTheWriteIsNotGivenTheFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making files of other accounts needs root";
    const std::string shared = at("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chown(shared.c_str(), kSharedOwner, kSharedOwner), 0);
    const Planted cases[] = {
        {"another account's file", false, kPlanter, kRefusedForeignFile},
        {"another account's link to its file", true, kPlanter, kRefusedForeignLink},
        {"the folder owner's link to another account's file", true, kSharedOwner, 0},
    };
    SetAfterWriteCheckForTesting([](const std::string& target) {
        std::ofstream(plantedFile) << "theirs";
        ::chown(plantedFile.c_str(), kPlanter, kPlanter);
        ::chmod(plantedFile.c_str(), 0666);
        if (planting->link)
            ::symlink(plantedFile.c_str(), target.c_str());
        else
            ::rename(plantedFile.c_str(), target.c_str());
        ::lchown(target.c_str(), planting->owner, planting->owner);
    });
    int n = 0;
    for (const Planted& c : cases) {
        SCOPED_TRACE(c.what);
        planting = &c;
        plantedFile = at(("theirs" + std::to_string(n)).c_str());
        const std::string name = shared + "/" + std::to_string(n++) + ".cal";
        const mode_t mask = ::umask(022);
        const int err = WriteFileAtomic(name, std::string_view("new"));
        ::umask(mask);
        EXPECT_EQ(err, c.expected) << SystemErrorText(err);
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        if (content(name) == "new") {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        } else {
            EXPECT_EQ(st.st_uid, c.owner); // what they planted stays theirs and as it was
            EXPECT_EQ(content(name), "theirs");
        }
        if (c.link) {
            EXPECT_EQ(content(plantedFile), "theirs");
        }
    }
    SetAfterWriteCheckForTesting(nullptr);
}

// A device node, FIFO or socket at the name is never replaced by a file, also
// not through a link of the user's own: the write is refused and says why.
TEST_F(Folder, NothingButARegularFileIsReplaced)
{
    struct Case {
        const char* what;
        std::string written; // the name given to the writer
        std::string node;    // what stands there
    };
    std::vector<Case> cases;
    const std::string fifo = at("fifo.cal"), socketPath = at("socket.cal");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({"a FIFO", fifo, fifo});
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    cases.push_back({"a socket", socketPath, socketPath});
    ASSERT_EQ(::symlink("fifo.cal", at("own-link.cal").c_str()), 0);
    cases.push_back({"the user's own link to a FIFO", at("own-link.cal"), fifo});
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod(at("null.cal").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
        cases.push_back({"a character device", at("null.cal"), at("null.cal")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat before {}, after {};
        ASSERT_EQ(::lstat(c.node.c_str(), &before), 0);
        EXPECT_EQ(WriteProblem(c.written), kRefusedNotRegular);
        EXPECT_FALSE(CanWriteFile(c.written));
        EXPECT_EQ(WriteFileAtomic(c.written, std::string_view("calibration")), kRefusedNotRegular);
        ASSERT_EQ(::lstat(c.node.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
    ::close(listener);
    EXPECT_EQ(temps(), 0);
    EXPECT_NE(SystemErrorText(kRefusedNotRegular).find("Not a regular file"), std::string::npos);
}

namespace {
std::string swapFolder, swapLink;
void exchange(const std::string&)
{
    ::renameat2(AT_FDCWD, swapFolder.c_str(), AT_FDCWD, swapLink.c_str(), RENAME_EXCHANGE);
}
struct KillOnExit {
    pid_t child;
    ~KillOnExit()
    {
        if (child <= 0)
            return;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
};
} // namespace

// Another account swaps its folder in a sticky folder for its link to the
// writer's own folder while the writer writes into it: the write goes to the
// folder that was checked or is refused, never to the writer's file, and no
// temporary is left in either folder.
TEST_F(Folder, AFolderSwappedForALinkDuringTheWriteChangesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another account needs root";
    constexpr uid_t kSwapper = 4301;
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0); // the other account reaches its folder
    const std::string shared = at("shared"), mine = at("mine");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    const std::string own = mine + "/file.cal";
    std::ofstream(own) << "mine";
    ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
    swapFolder = shared + "/theirs";
    swapLink = shared + "/swap";
    ASSERT_EQ(::mkdir(swapFolder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(swapFolder.c_str(), kSwapper, kSwapper), 0);
    ASSERT_EQ(::symlink(mine.c_str(), swapLink.c_str()), 0);
    ASSERT_EQ(::lchown(swapLink.c_str(), kSwapper, kSwapper), 0);
    struct stat folder {};
    ASSERT_EQ(::stat(swapFolder.c_str(), &folder), 0);
    // The folder checked, wherever its name went.
    const auto theirs = [&] {
        struct stat st {};
        return ::lstat(swapFolder.c_str(), &st) == 0 && st.st_ino == folder.st_ino ? swapFolder : swapLink;
    };
    const auto mineUntouched = [&] {
        struct stat st {};
        EXPECT_EQ(content(own), "mine");
        EXPECT_EQ(::stat(own.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(tempsIn(mine), 0);
        EXPECT_EQ(tempsIn(theirs()), 0);
    };
    const std::string written = swapFolder + "/file.cal";

    // Right after the check, every time.
    SetAfterWriteCheckForTesting(exchange);
    const int err = WriteFileAtomic(written, std::string_view("new"));
    SetAfterWriteCheckForTesting(nullptr);
    EXPECT_EQ(err, 0) << SystemErrorText(err);
    EXPECT_EQ(content(theirs() + "/file.cal"), "new");
    mineUntouched();

    // The other account swapping in a loop, as fast as it can.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgid(kSwapper) != 0 || ::setuid(kSwapper) != 0)
            ::_exit(1);
        for (;;)
            exchange({});
    }
    KillOnExit swapper{child};
    constexpr int kWrites = 1000;
    int landed = -1, refused = 0;
    for (int i = 0; i < kWrites; ++i) {
        const int result = WriteFileAtomic(written, "write " + std::to_string(i));
        ASSERT_TRUE(result == 0 || result == kRefusedForeignLink) << i << ": " << SystemErrorText(result);
        if (result == 0)
            landed = i;
        refused += result != 0;
    }
    ::kill(child, SIGKILL);
    int childStatus = 0;
    ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
    swapper.child = -1;
    EXPECT_TRUE(WIFSIGNALED(childStatus)) << "the swapper stopped early; " << refused << " writes refused";
    mineUntouched();
    if (landed >= 0) {
        EXPECT_EQ(content(theirs() + "/file.cal"), "write " + std::to_string(landed));
    }
}

// A Chinese interface says the reasons a save meets in Chinese, one text per
// reason; English keeps the system's words, and a reason without a Chinese
// text falls back to them rather than to nothing.
TEST(SystemErrorText, SaysTheReasonsInTheInterfacesLanguage)
{
    const int reasons[] = {EACCES, EPERM,    EROFS,  ENOSPC,   EDQUOT,   ENOENT,   ENOTDIR, EISDIR,
                           EEXIST, ENAMETOOLONG, ELOOP, EIO, EINVAL, EBUSY, kRefusedForeignLink, kRefusedForeignFile,
                           kRefusedNotRegular, kRefusedForeignDescriptor, kRefusedUngivenDescriptor, EBADF};
    std::vector<std::string> said;
    for (int err : reasons) {
        SCOPED_TRACE(err);
        EXPECT_EQ(SystemErrorText(err, TextLanguage::English), SystemErrorText(err));
        const std::string zh = SystemErrorText(err, TextLanguage::Chinese);
        EXPECT_TRUE(std::any_of(zh.begin(), zh.end(), [](char c) { return uint8_t(c) >= 0x80; })) << zh;
        EXPECT_EQ(std::find(said.begin(), said.end(), zh), said.end()) << zh;
        said.push_back(zh);
    }
    EXPECT_EQ(SystemErrorText(kRefusedNotRegular), "Not a regular file");
    EXPECT_EQ(SystemErrorText(ENOTRECOVERABLE, TextLanguage::Chinese), SystemErrorText(ENOTRECOVERABLE));
}

namespace {

std::string readAll(int fd)
{
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        got.append(buffer, size_t(n));
    return got;
}

ino_t inodeOf(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

} // namespace

// A path through one of the program's descriptors (`-export /dev/stdout
// >> log.txt`, `| xxd`, a deleted file's /proc/self/fd/N) is written through
// that descriptor, as a program writes to its standard output: the file
// behind it is never replaced, and no file is made by the link's text.
TEST_F(Folder, ADescriptorPathIsWrittenThroughItsDescriptor)
{
    enum Behind { AppendedFile, Pipe, DeletedFile, FileAtOffset, ReadOnlyFile };
    const struct {
        const char* what;
        const char* path; // %d: the descriptor
        Behind behind;
        bool asStdout;    // the descriptor is the program's standard output
        int expected;
        const char* after; // what the reader behind the descriptor sees
        // The test's descriptor stands for one a shell gave the program;
        // else it is one the program opened itself.
        bool given = true;
    } cases[] = {
        {"/dev/stdout >> log.txt", "/dev/stdout", AppendedFile, true, 0, "old line\nnew"},
        {"/dev/stdout | xxd", "/dev/stdout", Pipe, true, 0, "new"},
        {"/dev/fd/N of a pipe", "/dev/fd/%d", Pipe, false, 0, "new"},
        {"/proc/self/fd/N of a file opened to append", "/proc/self/fd/%d", AppendedFile, false, 0, "old line\nnew"},
        {"/proc/self/fd/N of a deleted file", "/proc/self/fd/%d", DeletedFile, false, 0, "old line\nnew"},
        {"/proc/<own pid>/fd/N at its offset", "/proc/<pid>/fd/%d", FileAtOffset, false, 0, "old newe\n"},
        {"/dev/fd/N open for reading only", "/dev/fd/%d", ReadOnlyFile, false, EBADF, "old line\n"},
        {"/dev/fd/N of a pipe the program opened itself", "/dev/fd/%d", Pipe, false, kRefusedUngivenDescriptor, "",
         false},
        {"/dev/stdout at a pipe the program put there itself", "/dev/stdout", Pipe, true, kRefusedUngivenDescriptor,
         "", false},
        {"/proc/self/fd/N of a file the program opened itself", "/proc/self/fd/%d", AppendedFile, false,
         kRefusedUngivenDescriptor, "old line\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = at("log.txt");
        std::ofstream(file, std::ios::trunc) << "old line\n";
        const ino_t inode = [&] {
            struct stat st {};
            return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
        }();
        int fds[2] = {-1, -1}; // the descriptor written, the one read back
        switch (c.behind) {
        case Pipe: ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0); std::swap(fds[0], fds[1]); break;
        case AppendedFile: fds[0] = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); break;
        case DeletedFile:
            fds[0] = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
            ASSERT_EQ(::unlink(file.c_str()), 0);
            break;
        case FileAtOffset:
            fds[0] = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_EQ(::lseek(fds[0], 4, SEEK_SET), 4);
            break;
        case ReadOnlyFile: fds[0] = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); break;
        }
        ASSERT_GE(fds[0], 0);
        std::string path = c.path;
        if (const size_t pid = path.find("<pid>"); pid != std::string::npos)
            path.replace(pid, 5, std::to_string(::getpid()));
        if (const size_t n = path.find("%d"); n != std::string::npos)
            path.replace(n, 2, std::to_string(fds[0]));
        // No test output while standard output is the descriptor.
        int err = -1, problem = -1;
        if (c.asStdout) {
            std::fflush(stdout);
            const int saved = ::dup(1);
            ASSERT_GE(saved, 0);
            ASSERT_EQ(::dup2(fds[0], 1), 1);
            if (c.given)
                AddGivenDescriptorForTesting(1);
            problem = WriteProblem(path);
            err = WriteFileAtomic(path, std::string_view("new"));
            ::dup2(saved, 1);
            ::close(saved);
        } else {
            if (c.given)
                AddGivenDescriptorForTesting(fds[0]);
            problem = WriteProblem(path);
            err = WriteFileAtomic(path, std::string_view("new"));
        }
        EXPECT_EQ(err, c.expected) << SystemErrorText(err);
        EXPECT_EQ(problem, c.expected) << SystemErrorText(problem);
        if (c.behind == Pipe) {
            ::close(fds[0]);
            EXPECT_EQ(readAll(fds[1]), c.after);
            ::close(fds[1]);
        } else if (c.behind == DeletedFile) {
            EXPECT_EQ(::lseek(fds[0], 0, SEEK_SET), 0);
            EXPECT_EQ(readAll(fds[0]), c.after);
            ::close(fds[0]);
        } else {
            EXPECT_EQ(inodeOf(fds[0]), inode) << "the file behind it was replaced";
            ::close(fds[0]);
            EXPECT_EQ(content(file), c.after);
        }
        // Nothing named by the link's text ("log.txt (deleted)", "pipe:[...]").
        std::vector<std::string> names;
        DIR* d = ::opendir(dir.c_str());
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        ::closedir(d);
        EXPECT_EQ(names, c.behind == DeletedFile ? std::vector<std::string>{} : std::vector<std::string>{"log.txt"});
        ::unlink(file.c_str());
        ForgetAddedDescriptorsForTesting();
    }

    // Another process's descriptor is not the program's to write through.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
            ::pause();
    }
    const std::string foreign = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(ready[1]);
    const int err = WriteFileAtomic(foreign, std::string_view("new"));
    EXPECT_TRUE(err == kRefusedForeignDescriptor || err == EACCES) << SystemErrorText(err);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// A name of 245 to 255 bytes (the most a name may have) is written and
// replaced: its temporary's name keeps within that limit too. A temporary a
// killed writer left for it goes, as for a short name.
TEST_F(Folder, ANameOfUpTo255BytesIsWritten)
{
    for (const size_t length : {size_t(245), size_t(250), size_t(255)}) {
        SCOPED_TRACE(length);
        // A two-byte character where the temporary's name is cut: it is cut
        // before that character, not inside it.
        const std::string name = std::string(243, 'n') + "\xc3\xa9" + std::string(length - 245, 'n');
        const std::string path = dir + "/" + name;
        ASSERT_EQ(WriteFileAtomic(path, std::string_view("one")), 0);
        const std::string dead = dir + "/" + name.substr(0, 243) + std::string(kTempMark) + "Ab12Cd";
        std::ofstream(dead) << "cut";
        EXPECT_EQ(WriteFileAtomic(path, std::string_view("two")), 0);
        EXPECT_EQ(content(path), "two");
        EXPECT_EQ(temps(), 0);
        ::unlink(path.c_str());
        ::unlink(dead.c_str());
    }
}

// What a path means only in the process that walks it (its descriptors, its
// /proc folder, also by a link to them or once the walk fails behind them),
// and what any process reaches alike.
TEST_F(Folder, APathThroughALinkOfProcBelongsToItsProcess)
{
    ASSERT_EQ(::symlink("/dev/stdout", at("out.cal").c_str()), 0);
    ASSERT_EQ(::symlink(dir.c_str(), at("here").c_str()), 0);
    const struct {
        std::string path;
        bool throughProc;
    } cases[] = {
        {"/dev/stdout", true},
        {"/dev/fd/1", true},
        {"/proc/self/fd/999999", true},
        {"/proc/" + std::to_string(::getpid()) + "/fd/1", true},
        {"/proc/self/cwd/x.cal", true},
        {at("out.cal"), true},
        {at("here/x.cal"), false},
        {at("missing/x.cal"), false},
        {"/proc/cpuinfo", false},
        {"/dev/null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(LeadsThroughProcLinks(c.path), c.throughProc);
    }
}

namespace {

// A run of the descriptor writer (see DescriptorWriter.cpp) with its
// standard output a pipe of the test's, or closed; ended by force when it
// does not end by itself within the limit.
struct WriterRun {
    bool ended = false;
    int status = -1;
    std::string said;   // its stderr
    std::string output; // what came out of its standard output
};

WriterRun RunWriter(const std::string& runtime, const std::string& path, bool stdoutClosed)
{
    WriterRun run;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err[1], 2);
        if (stdoutClosed)
            ::close(1);
        else
            ::dup2(out[1], 1);
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        ::execl(DESCRIPTOR_WRITER, DESCRIPTOR_WRITER, runtime.c_str(), path.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    for (int waited = 0; waited < 300 && !run.ended; ++waited) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            run.ended = true;
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else {
            ::usleep(100 * 1000);
        }
    }
    if (!run.ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    run.said = readAll(err[0]);
    run.output = readAll(out[0]);
    ::close(out[0]);
    ::close(err[0]);
    return run;
}

} // namespace

// A program writes only through the descriptors it was given: its own lock
// file, a socket it opened, or whatever took the number of a standard output
// that was closed at its start (Qt's event descriptor) is refused, nothing
// gets the bytes, and the program ends; a given standard output is written.
TEST_F(Folder, AProgramWritesOnlyThroughDescriptorsItWasGiven)
{
    const struct {
        const char* what;
        const char* path;
        bool stdoutClosed;
        int status;
        const char* reason; // on stderr
    } cases[] = {
        {"/dev/fd/<the lock's descriptor>", "/dev/fd/{lock}", false, 1, "Not a descriptor this program was given"},
        {"/dev/fd/<a socket the program opened>", "/dev/fd/{socket}", false, 1,
         "Not a descriptor this program was given"},
        {"/proc/self/fd/<the lock's descriptor>", "/proc/self/fd/{lock}", false, 1,
         "Not a descriptor this program was given"},
        {"/dev/stdout with descriptor 1 closed", "/dev/stdout", true, 1, nullptr},
        {"/dev/stdout given as a pipe", "/dev/stdout", false, 0, "written"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string runtime = dir + "/run" + std::to_string(++n);
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        const WriterRun run = RunWriter(runtime, c.path, c.stdoutClosed);
        EXPECT_TRUE(run.ended) << "the program hangs";
        EXPECT_EQ(run.status, c.status) << run.said;
        if (c.reason) {
            EXPECT_NE(run.said.find(c.reason), std::string::npos) << run.said;
        }
        else
            EXPECT_TRUE(run.said.find("Not a descriptor this program was given") != std::string::npos ||
                        run.said.find(SystemErrorText(EBADF)) != std::string::npos)
                << run.said;
        EXPECT_EQ(run.output, c.status == 0 ? "CAL-DATA" : "");
        const std::string lock = content(runtime + "/Writer.lock");
        EXPECT_FALSE(lock.empty());
        EXPECT_EQ(lock.find("CAL-DATA"), std::string::npos) << "the lock file took the bytes";
        EXPECT_EQ(lock.substr(0, lock.find('\n')).find_first_not_of("0123456789"), std::string::npos) << lock;
    }
}
