// Whole-file writes that land completely or not at all, and whole-file
// reads that stay within a format's size. Every program writes its files
// through WriteFileAtomic, so a crash or a kill leaves the old content or
// the new one, never a cut file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "platform/text/TextLanguage.h"

namespace platform {

// A temporary file in the target's folder, flushed to disk, renamed over the
// target, then the folder's entry flushed too. The target keeps its mode
// (a new file gets 0666 less the umask); a symbolic link stays a link and
// the file it points to is replaced. Returns 0, or the errno of the step
// that failed: the old file is then as it was and no temporary is left.
// The path is walked once, folder by folder on descriptors, as the kernel
// walks it; the temporary is made and renamed in the folder so found, so a
// folder or link swapped in by name meanwhile changes nothing. Links are
// followed only where the kernel would follow them: a link in a
// world-writable sticky folder (such as /tmp) that belongs to neither the
// writer (effective uid) nor the folder's owner is refused
// (kRefusedForeignLink), and so is a regular file there that belongs to
// neither (kRefusedForeignFile); this is checked again right before the
// rename, and owner and mode are taken over only from a regular file at
// the target that passes it. Only a regular file is replaced: a device,
// FIFO or socket at the target is refused (kRefusedNotRegular). ELOOP after
// 40 links, as the kernel. Temporaries that a killed writer left beside
// the target are removed; a name of up to 255 bytes can be written (a long
// one's temporary takes only its first bytes).
// The links of /proc are followed as the kernel follows them, not by their
// text. One of this process's descriptors at the end (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N) is written through, as a program writes to
// its standard output: appended where it was opened to append, at its
// offset in any other file, into a pipe or socket as it comes; nothing
// behind it is replaced (EBADF when it is open for reading only, or closed).
// Only a descriptor the program was given when it started (see
// RecordGivenDescriptors) is written through: one it opened itself (its
// lock file, a socket, its display connection, an event descriptor), also
// at the number of a given one that was closed, is refused
// (kRefusedUngivenDescriptor). Any other link of /proc at the end (another
// process's descriptor, /proc/self/exe) is refused (kRefusedForeignDescriptor).
int WriteFileAtomic(const std::string& path, std::span<const uint8_t> bytes);
inline int WriteFileAtomic(const std::string& path, std::string_view bytes)
{
    return WriteFileAtomic(path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// WriteFileAtomic's own refusals, outside the errno range: a link it does
// not follow, a file it does not replace, a device, FIFO or socket at the
// target (never replaced by a file), a link of /proc that is no descriptor
// of this process, a descriptor the program opened itself.
inline constexpr int kRefusedForeignLink = 0x10001;
inline constexpr int kRefusedForeignFile = 0x10002;
inline constexpr int kRefusedNotRegular = 0x10003;
inline constexpr int kRefusedForeignDescriptor = 0x10004;
inline constexpr int kRefusedUngivenDescriptor = 0x10005;

// Notes the descriptors open now (number and what each holds) as those the
// program was given; only these are written through. Runs once, the first
// call counts: before this executable's own initialisers by itself, and
// earlier still, before any library's, in a program that places
// PLATFORM_RECORD_GIVEN_DESCRIPTORS in its main file.
void RecordGivenDescriptors();
// What `fd` holds now is what the program was given at that number.
bool IsGivenDescriptor(int fd);
// Tests stand in for a shell's redirection: `fd`, as it is now, counts as
// given, until ForgetAddedDescriptorsForTesting.
void AddGivenDescriptorForTesting(int fd);
void ForgetAddedDescriptorsForTesting();

} // namespace platform

// At file scope of a program's main file (never in a library): the given
// descriptors are noted as the program is loaded, before any library opens
// one of its own.
#define PLATFORM_RECORD_GIVEN_DESCRIPTORS                                                                   \
    [[gnu::used, gnu::section(".preinit_array")]] static void (*const platformRecordGivenDescriptors)(void) = \
        &::platform::RecordGivenDescriptors

namespace platform {

// The system's reason for an errno, e.g. "No space left on device" (in the
// process's locale), or why WriteFileAtomic refused.
std::string SystemErrorText(int err);

// The same for an interface in `language`: in Chinese the writer's refusals
// and the errno values a save meets have their own text; any other reason,
// and English, as SystemErrorText.
std::string SystemErrorText(int err, TextLanguage language);

// Why the system cannot take `path` as a file's name, found before any file
// is opened: EINVAL for an empty path or one with a NUL byte, ENAMETOOLONG
// for a name of more than NAME_MAX bytes or a path of PATH_MAX bytes or
// more; 0 when it can. Paths are never cut to fit: one that does not fit is
// refused.
int PathProblem(const std::string& path);

// Tests stand in for a full disk: while set, every write of WriteFileAtomic
// fails with this errno after creating its temporary (0: writes work).
void SetWriteFaultForTesting(int err);
// Tests stand in for another account acting between WriteFileAtomic's check
// of the target and its rename: called with the target right after the
// check (nullptr: nothing is called).
void SetAfterWriteCheckForTesting(void (*hook)(const std::string& target));

// The marker in the names of WriteFileAtomic's temporaries ("name.tmp~XXXXXX";
// a name too long for that keeps only its first bytes before the marker).
inline constexpr std::string_view kTempMark = ".tmp~";

enum class ReadStatus {
    Ok,
    OpenFailed,  // missing or not readable (errno says why)
    NotRegular,  // a folder, FIFO, device or socket: never read
    Refused,     // reached through another account's link in a shared sticky folder
    TooLarge,    // above the format's cap
    ReadFailed,
};

// Reads a whole regular file of at most maxBytes. FIFOs and devices are
// refused without blocking; a file that grows past the cap while being
// read is refused too. The path is walked as a write's is: a link that
// another account left in a shared sticky folder is not followed (Refused).
ReadStatus ReadFileCapped(const std::string& path, size_t maxBytes, std::string& out);
// The same, and a pipe or FIFO read to its end as well (a script's
// `producer | program /dev/stdin`): more than maxBytes is TooLarge, and one
// that no writer holds open reads empty.
ReadStatus ReadFileOrPipeCapped(const std::string& path, size_t maxBytes, std::string& out);

// Why WriteFileAtomic cannot replace or create this file, found without
// opening it: its refusals (kRefusedForeignLink, kRefusedForeignFile,
// kRefusedNotRegular, kRefusedForeignDescriptor, kRefusedUngivenDescriptor),
// EINVAL for a folder, EBADF for a descriptor open for reading only or
// closed, the errno of a folder that takes no new entries (EACCES, ENOENT,
// EROFS...); 0 when it can.
int WriteProblem(const std::string& path);
// The path, walked as WriteFileAtomic walks it, follows a link of /proc
// (/dev/stdout, /dev/fd/N, /proc/self/..., /proc/<pid>/cwd/...), also when
// the walk then fails: it names what belongs to one process, so another
// process would reach something else by it.
bool LeadsThroughProcLinks(const std::string& path);
// WriteProblem says nothing against it.
bool CanWriteFile(const std::string& path);

// A readable regular file (checked without opening it, so a FIFO cannot block).
bool IsReadableRegularFile(const std::string& path);

// A short English reason for a failed read, naming the cap for TooLarge.
std::string ReadStatusText(ReadStatus status, size_t maxBytes);

// What identifies one version of a file cheaply, to read it again only when
// it changed.
struct FileStamp {
    bool exists = false;
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);

} // namespace platform
