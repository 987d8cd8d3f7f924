// The Korvane program as a process for tests: a private runtime folder, an
// emulated new-generation frame, and a calibration file to import.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "../../support/BuildFolder.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace korvane::test {

// A new-generation .cal with two records.
inline QByteArray GoodCalFile()
{
    std::vector<uint8_t> set(8 + 2 * 36);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            set[at + i] = uint8_t(v >> (8 * i));
    };
    put32(0, uint32_t(set.size()));
    put32(4, 2);
    // Two slight shifts of the screen: a calibration an import takes.
    for (size_t m = 0; m < 2; ++m) {
        const float k[8] = {1.0f + 0.01f * float(m), 0.0f, 40.0f, 0.0f, 1.0f, 25.0f, 0.0f, 0.0f};
        for (size_t i = 0; i < 8; ++i)
            put32(8 + 36 * m + 4 * i, std::bit_cast<uint32_t>(k[i]));
        put32(8 + 36 * m + 32, uint32_t(0x5A5A0000 + m)); // reserved bytes travel too
    }
    return QByteArray(reinterpret_cast<const char*>(set.data()), int(set.size()));
}

inline QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A program folder of the test's own at `bin`, whose translation file a
// test may change (and a run may switch).
inline bool CopyProgramFolder(const QString& bin)
{
    if (!QDir().mkpath(bin + "/Resources"))
        return false;
    for (const char* name : {"Korvane", "libHalvern.so", "libQuennet.so", "libTfDevices.so", "Korvane_SwConfig.ini",
                             "Config.ini", "Resources/Touch_UI_Language.ini"})
        if (!QFile::copy(tf_test::BinFolder() + "/" + name, bin + "/" + name))
            return false;
    return true;
}

// A folder of the test's own holding the runtime folder (0700), the
// settings and the files; the environment a Korvane process gets.
struct KorvaneRun {
    QTemporaryDir dir;
    QString runtime() const { return dir.path() + "/run"; }
    QString file(const QString& name) const { return dir.path() + "/" + name; }

    KorvaneRun()
    {
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(file("work"));
    }
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("TOUCHFRAME_EMULATE", "new:Lindquay-70");
        e.insert("TOUCHFRAME_RUNTIME_DIR", runtime());
        e.insert("XDG_CONFIG_HOME", file("config"));
        e.insert("QT_QPA_PLATFORM", "offscreen");
        e.insert("LC_ALL", "C");
        // The exit status is the program's own, not the leak checker's.
        e.insert("ASAN_OPTIONS", "detect_leaks=0");
        return e;
    }
    // Starts `program` (default: the built Korvane) in the work folder.
    void start(QProcess& p, const QStringList& args, const QString& program = tf_test::BinFolder() + "/Korvane") const
    {
        p.setProcessEnvironment(env());
        p.setWorkingDirectory(file("work"));
        p.start(program, args);
    }
    bool firstCopyListens() const
    {
        return QTest::qWaitFor([&] { return QFile::exists(runtime() + "/Korvane.instance"); }, 30000);
    }
};

} // namespace korvane::test
