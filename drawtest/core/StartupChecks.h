// Pellory runs only beside the device libraries and while Korvane runs.
#pragma once

#include <QString>
#include <functional>

namespace draw {

inline constexpr const char* quennetLibraryName = "libQuennet.so";
inline constexpr const char* halvernLibraryName = "libHalvern.so";
inline constexpr const char* configuratorProcessName = "Korvane";

// Both libraries in the folder above appDirPath (copies beside the program do not count).
bool checkDeviceLibraries(const QString& appDirPath);
// Names of this user's processes from <procRoot>/<pid>/comm, one a line.
QString processListText(const QString& procRoot = QStringLiteral("/proc"));
// A process of exactly that name (case-sensitive); a longer name containing it does not count.
bool isProcessListed(const QString& name, const QString& procRoot = QStringLiteral("/proc"));
// 0 when both checks pass, -1 otherwise; the process check runs only after the libraries passed.
int startupCheck(const QString& appDirPath, const std::function<bool()>& configuratorRunning);

} // namespace draw
