// A program folder of its own with the shipped translations, English chosen,
// and every tool of the main window installed as the program installs them.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "DialogOption.h"
#include "KorvaneCalibration.h"
#include "KorvaneFactoryTools.h"
#include "KorvaneHotKeys.h"
#include "KorvaneTools.h"
#include "UiSettings.h"
#include "ui/RecordingPrompter.h"
#include "../../support/TestApp.h"

namespace korvane::test {

// Settings, the tool table and XDG_CONFIG_HOME belong to the whole process, so SetUp points them
// at this test's folder and TearDown puts them back before the next test starts.
class KorvaneAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        tf_test::TestApp("Korvane");
        std::string t = (fs::temp_directory_path() / "korvane-app-XXXXXX").string();
        root = ::mkdtemp(t.data());
        fs::create_directories(root + "/bin/Resources");
        // Saved ahead of the first ASSERT, because gtest runs TearDown even after a fatal failure
        // in SetUp. An empty string stands for "not set", so TearDown then removes the variable.
        oldConfig = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        ::setenv("XDG_CONFIG_HOME", (root + "/xdg").c_str(), 1);
        const char* src = std::getenv("TF_SOURCE_DIR");
        ASSERT_NE(src, nullptr);
        fs::copy_file(fs::path(src) / "data/configurator/Resources/Touch_UI_Language.ini",
                      root + "/bin/Resources/Touch_UI_Language.ini");
        settings = std::make_unique<UiSettings>(ProgramFiles(root + "/bin", "Korvane", root + "/xdg"));
        InstallSettings(settings.get());
        settings->LoadLanguageFile();
        ASSERT_EQ(settings->GetLanguageName(1), "English");
        ASSERT_EQ(settings->SetCurrentLanguage(1), 0);
        settings->LoadLanguageFile();
        // Handlers left by an earlier test are dropped before the four groups are installed.
        Tools() = {};
        InstallCalibrationTools();
        InstallFactoryTools();
        InstallHotKeyTools();
        InstallOptionsTools();
    }
    void TearDown() override
    {
        Tools() = {};
        // The shared pointer is cleared here while the object still exists; the settings member is
        // destroyed only after TearDown, with the fixture.
        InstallSettings(nullptr);
        if (oldConfig.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        std::filesystem::remove_all(root);
    }

    std::string root, oldConfig;
    std::unique_ptr<UiSettings> settings;
    ui::RecordingPrompter prompter;
};

} // namespace korvane::test
