// The folders of the build this test program belongs to, found from the
// program's own path rather than fixed when it was compiled: a copy of a
// build's bin/ and tests/ elsewhere (under a /tmp, say) starts the programs
// beside it.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace tf_test {

// The folder of this test program (a build's tests/).
inline QString TestProgramFolder()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

// The build's program folder (bin/, beside tests/).
inline QString BinFolder() { return QDir::cleanPath(TestProgramFolder() + QStringLiteral("/../bin")); }

} // namespace tf_test
