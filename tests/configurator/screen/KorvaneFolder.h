// Korvane on a real X server against emulated frames: the application, and
// a program folder with the shipped translation file whose settings are
// the program's for the test's time.
#pragma once

#include "UiSettings.h"
#include "../../support/TestApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace korvane::test {

// Called before anything asks for the HID backend, which then is the
// emulated bus with one new-generation frame.
inline QApplication& app()
{
    ::setenv("TOUCHFRAME_EMULATE", "new:Lindquay-70", 0);
    tf_test::TestApp("Korvane");
    return *qApp;
}

class KorvaneFolder {
public:
    KorvaneFolder()
    {
        app();
        QDir().mkpath(dir.path() + "/bin/Resources");
        QFile::copy(QString(KORVANE_BIN_DIR) + "/Resources/Touch_UI_Language.ini",
                    dir.path() + "/bin/Resources/Touch_UI_Language.ini");
        settings = std::make_unique<UiSettings>(
            ProgramFiles(dir.path().toStdString() + "/bin", "Korvane", dir.path().toStdString() + "/xdg"));
        settings->LoadLanguageFile();
        InstallSettings(settings.get());
    }
    ~KorvaneFolder() { InstallSettings(nullptr); }
    KorvaneFolder(const KorvaneFolder&) = delete;
    KorvaneFolder& operator=(const KorvaneFolder&) = delete;

    QTemporaryDir dir;
    std::unique_ptr<UiSettings> settings;
};

} // namespace korvane::test
